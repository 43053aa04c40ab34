# Installation and the Debian package. `cmake --install build` lays the program out as
#   /usr/lib/tarvelo/TARVELO_V2 with static/, page/ and version.txt beside it (the program finds
#                               its files beside the executable, links resolved)
#   /usr/bin/tarvelo            a symbolic link to it
#   /usr/lib/systemd/system/tarvelo.service and /etc/tarvelo/sources.yaml (root only: it may hold
#                               broker passwords)
# and `cpack -G DEB` in the build directory makes the package of that layout.
# Only the program and its files are installed: installing (and cpack) need not build the tests and
# benchmarks first. Build TARVELO_V2, tarvelo_web_files and icons (or everything) before.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# A program's private files go under lib/, not the multiarch library directory.
set(TARVELO_INSTALL_DIR lib/tarvelo)

install(TARGETS TARVELO_V2 RUNTIME DESTINATION ${TARVELO_INSTALL_DIR})
install(DIRECTORY ${TARVELO_RUNTIME_DIR}/static ${TARVELO_RUNTIME_DIR}/page DESTINATION ${TARVELO_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/version.txt DESTINATION ${TARVELO_INSTALL_DIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${TARVELO_INSTALL_DIR}/TARVELO_V2 \"\${bin}/tarvelo\" SYMBOLIC)
")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarvelo.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sources.yaml DESTINATION /etc/tarvelo
  PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/tarvelo)

set(CPACK_PACKAGE_NAME tarvelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TARVELO_V2 maintainers <maintainers@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live air traffic on a map in the web browser")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tarvelo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# CPack names the build machine's architecture; a cross-build's package is for its target.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
# The run-time dependencies are the packages of the shared libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
