# Installation and the Debian package.
#   cmake --install build --prefix P   P/bin/volpar-pack, P/share/volpar/volpar.exe,
#                                      P/share/doc/volpar/README.md
#   cd build && cpack                  volpar_<version>_<arch>.deb, installing under /usr
# The installed volpar-pack finds the stub in ../share/volpar/ from itself.
include(GNUInstallDirs)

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
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME volpar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Volpar developers")
set(CPACK_PACKAGE_CONTACT "The Volpar developers <volpar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting archive stub for MS-DOS, and its packer")
set(CPACK_PACKAGE_DESCRIPTION "volpar-pack packs a folder into a self-extracting program for MS-DOS: the
Volpar stub (a small real-mode DOS program) followed by a gzip or zip payload
holding a tar archive.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # volpar_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends: from dpkg-shlibdeps
set(CPACK_STRIP_FILES ON)
include(CPack)
