# Debian packages (cpack -G DEB in the build folder):
#   zarn-update-server  the server, its systemd units, the HAProxy template
#   zarn-launcher       the launcher, its desktop entry and icons
# Each install() names its component; the package files go to /usr.
include(GNUInstallDirs)

set(ZARN_DEB_VERSION "${ZARN_VERSION}")
set(ZARN_DEB_DOCS ${CMAKE_BINARY_DIR}/debian-docs)

# Per package: copyright, a changelog (a native package's: changelog.gz) compressed the way Debian wants it
# (gzip -9n: no name or time stamp inside, so the package is reproducible),
# and the lintian overrides with their reasons.
foreach(package zarn-update-server zarn-launcher)
  set(PACKAGE ${package})
  set(VERSION ${ZARN_DEB_VERSION})
  configure_file(${CMAKE_SOURCE_DIR}/deploy/debian/changelog ${ZARN_DEB_DOCS}/${package}/changelog @ONLY)
  add_custom_command(OUTPUT ${ZARN_DEB_DOCS}/${package}/changelog.gz
                     COMMAND gzip -9nkf ${ZARN_DEB_DOCS}/${package}/changelog
                     DEPENDS ${ZARN_DEB_DOCS}/${package}/changelog)
  list(APPEND ZARN_DEB_CHANGELOGS ${ZARN_DEB_DOCS}/${package}/changelog.gz)
endforeach()
add_custom_target(zarn-deb-docs ALL DEPENDS ${ZARN_DEB_CHANGELOGS})

set(server_doc ${CMAKE_INSTALL_DATADIR}/doc/zarn-update-server)
set(launcher_doc ${CMAKE_INSTALL_DATADIR}/doc/zarn-launcher)
install(TARGETS zarn-update-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# Debian 12 keeps unit files in /lib/systemd/system whatever the prefix.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/zarn-update-server.service
              ${CMAKE_SOURCE_DIR}/deploy/zarn-update-server-replica@.service
        DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/haproxy.cfg.in ${CMAKE_SOURCE_DIR}/docs/operations.md
        DESTINATION ${server_doc} COMPONENT server)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/deploy/haproxy-config DESTINATION ${server_doc} COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/debian/copyright ${ZARN_DEB_DOCS}/zarn-update-server/changelog.gz
        DESTINATION ${server_doc} COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/debian/zarn-update-server.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zarn-update-server COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/debian/copyright ${ZARN_DEB_DOCS}/zarn-launcher/changelog.gz
        DESTINATION ${launcher_doc} COMPONENT launcher)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/debian/zarn-launcher.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zarn-launcher COMPONENT launcher)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VERSION ${ZARN_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "ZarnLauncher developers")
set(CPACK_PACKAGE_CONTACT "ZarnLauncher developers <packages@zarnlauncher.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server launcher)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zarn-update-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS haproxy)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "update server for the ZARN game launcher
Publishes a game folder to ZARN launchers over their own framed TCP protocol:
every file compressed once with bzip2 into a content-addressed cache, served
to many launchers at once. Runs as one process (systemd unit
zarn-update-server) or as read-only replicas of one publish behind a load
balancer (zarn-update-server-replica@PORT, HAProxy template included), with
Prometheus metrics.")
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME zarn-launcher)
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_LAUNCHER_DESCRIPTION "launcher and updater for the ZARN game
Brings the player's copy of the game up to date from the update server and
starts it: a window with the game's news, progress and status, or a console
front end (zarn-launcher --console).")
include(CPack)
