# GoogleTest: the system's package on a native build, Debian's googletest
# sources compiled with the cross compiler otherwise.
if(CMAKE_CROSSCOMPILING)
  set(GTEST_SRC /usr/src/googletest/googletest)
  add_library(tavu_gtest_main STATIC ${GTEST_SRC}/src/gtest-all.cc ${GTEST_SRC}/src/gtest_main.cc)
  target_include_directories(tavu_gtest_main PUBLIC ${GTEST_SRC}/include PRIVATE ${GTEST_SRC})
  target_compile_options(tavu_gtest_main PRIVATE -w)
  # GCC 12 for MinGW warns falsely about overlapping copies in inlined
  # std::string code of the tests at -O3.
  target_compile_options(tavu_gtest_main INTERFACE -Wno-restrict)
else()
  find_package(GTest REQUIRED)
  add_library(tavu_gtest_main INTERFACE)
  target_link_libraries(tavu_gtest_main INTERFACE GTest::gtest GTest::gtest_main pthread)
endif()
