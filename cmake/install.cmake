# Installing the POSIX build: the executable, the man page tavu(1) (made
# from doc/tavu.1.scd with scdoc), bash completion and the systemd user unit
# that restores remembered drives at logon; and `cpack -G DEB`, a Debian
# package of the same.
include(GNUInstallDirs)

install(TARGETS tavu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed program keeps its files in the user's folders, never beside
# itself in the system's folder.
set_property(SOURCE src/platform/posix/base/userdirs-posix.cc src/platform/posix/base/userdirs-posix_test.cc
             APPEND PROPERTY COMPILE_DEFINITIONS TAVU_INSTALL_BINDIR="${CMAKE_INSTALL_FULL_BINDIR}")

find_program(SCDOC scdoc)
if(SCDOC)
  set(TAVU_MAN_SOURCE ${CMAKE_SOURCE_DIR}/doc/tavu.1.scd)
  set(TAVU_MAN_PAGE ${CMAKE_BINARY_DIR}/tavu.1)
  add_custom_command(
    OUTPUT ${TAVU_MAN_PAGE}
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${SCDOC} ${TAVU_MAN_SOURCE} ${TAVU_MAN_PAGE}
    DEPENDS ${TAVU_MAN_SOURCE}
    COMMENT "Man page tavu(1)"
    VERBATIM)
  add_custom_target(manpage ALL DEPENDS ${TAVU_MAN_PAGE})
  install(FILES ${TAVU_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "scdoc not found: the man page tavu(1) is neither built nor installed")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/dist/tavu.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tavu)

set(TAVU_INSTALLED_EXE ${CMAKE_INSTALL_FULL_BINDIR}/tavu)
configure_file(${CMAKE_SOURCE_DIR}/dist/tavu-restore.service.in
               ${CMAKE_BINARY_DIR}/tavu-restore.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tavu-restore.service DESTINATION lib/systemd/user)

# The Debian package installs where this build was configured to install
# (configure with -DCMAKE_INSTALL_PREFIX=/usr for it), so that the unit
# names the executable where the package puts it.
set(CPACK_PACKAGE_NAME tavu)
set(CPACK_PACKAGE_VENDOR "Tavu")
set(CPACK_PACKAGE_CONTACT "Tavu developers <support@tavu.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TAVU_SUPPORT_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Named here as well as found by dpkg-shlibdeps: a library the program
# loads at run time is not seen there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsmbclient, fuse3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
configure_file(${CMAKE_SOURCE_DIR}/dist/postinst.in ${CMAKE_BINARY_DIR}/debian/postinst @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/dist/prerm.in ${CMAKE_BINARY_DIR}/debian/prerm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
