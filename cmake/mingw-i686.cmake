# Cross build of the Windows executable: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The -posix variant of the MinGW compiler (threads through winpthreads) is
# used; with the -static link options of tavucore the C++ runtime, libgcc and
# winpthreads are all linked in, so the executables import only system DLLs
# (KERNEL32, ADVAPI32, MPR, msvcrt). scripts/test-windows.sh checks this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
