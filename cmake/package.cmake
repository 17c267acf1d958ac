# Installation and the Debian package.
#   cmake --install build --prefix P   P/bin/volpar-pack, P/share/volpar/volpar.exe,
#                                      P/share/man/man1/volpar-pack.1.gz,
#                                      P/share/doc/volpar/{README.md,copyright,changelog.Debian.gz},
#                                      P/share/lintian/overrides/volpar
#   cd build && cpack                  volpar_<version>-<release>_<arch>.deb, installing under /usr
# The installed volpar-pack finds the stub in ../share/volpar/ from itself.
include(GNUInstallDirs)

set(VOLPAR_MAINTAINER "Volpar developers <volpar-dev@lists.volpar.org>")
set(VOLPAR_DEBIAN_RELEASE 1)

install(TARGETS volpar-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The stub: the DOS build's build/volpar.exe, or in a build without the DOS
# program the image its tests take from another build folder.
if(VOLPAR_STUB_EXE)
  set(VOLPAR_INSTALL_STUB ${VOLPAR_STUB_EXE})
else()
  set(VOLPAR_INSTALL_STUB ${CMAKE_BINARY_DIR}/volpar.exe)
endif()
# Read through a symbolic link: the package holds the file itself.
get_filename_component(VOLPAR_INSTALL_STUB ${VOLPAR_INSTALL_STUB} REALPATH)
install(FILES ${VOLPAR_INSTALL_STUB} DESTINATION ${CMAKE_INSTALL_DATADIR}/volpar RENAME volpar.exe)

# The manual page and the Debian changelog, compressed as Debian has them
# (gzip -9n: no name or time inside, the same bytes from every build).
set(VOLPAR_DEBIAN_VERSION ${PROJECT_VERSION}-${VOLPAR_DEBIAN_RELEASE})
# The source page reads as it is (man -l); the built one names the version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS tools/volpar-pack/volpar-pack.1)
file(READ tools/volpar-pack/volpar-pack.1 VOLPAR_MAN_PAGE)
string(REPLACE "\"volpar\" \"User Commands\"" "\"volpar ${PROJECT_VERSION}\" \"User Commands\""
       VOLPAR_MAN_PAGE "${VOLPAR_MAN_PAGE}")
if(NOT VOLPAR_MAN_PAGE MATCHES "\"volpar ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "tools/volpar-pack/volpar-pack.1: no \"volpar\" \"User Commands\" in its .TH line")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/doc/volpar-pack.1 CONTENT "${VOLPAR_MAN_PAGE}" @ONLY)
configure_file(cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/volpar-pack.1.gz ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
  COMMAND gzip -9nkf volpar-pack.1 changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/doc/volpar-pack.1 ${CMAKE_BINARY_DIR}/doc/changelog.Debian
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/doc)
add_custom_target(volpar-docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/doc/volpar-pack.1.gz ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/volpar-pack.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md cmake/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME volpar)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME volpar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VOLPAR_DEBIAN_RELEASE})
set(CPACK_PACKAGE_VENDOR "The Volpar developers")
set(CPACK_PACKAGE_CONTACT ${VOLPAR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VOLPAR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting archive stub for MS-DOS, and its packer")
set(CPACK_PACKAGE_DESCRIPTION "volpar-pack packs a folder into a self-extracting program for MS-DOS: the
Volpar stub (a small real-mode DOS program) followed by a gzip or zip payload
holding a tar archive.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # volpar_<version>-<release>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends: from dpkg-shlibdeps
set(CPACK_STRIP_FILES ON)
include(CPack)
