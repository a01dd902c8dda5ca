# Install rules for the Debian package "tablemates": the worker, its systemd
# unit, its settings under /etc/default, a man page, the changelog and the
# copyright, and the Prometheus alerting rules and Grafana dashboard under
# /usr/share/tablemates. The development tools are not installed. The unit and the
# settings file have absolute destinations; they suit the package
# (cpack in the build directory) rather than a plain cmake --install.
include(GNUInstallDirs)

set(TM_DEPLOY ${PROJECT_SOURCE_DIR}/deploy)
set(TM_PACKAGE_GEN ${CMAKE_BINARY_DIR}/package)

# The changelog's first entry must name the version the banner prints.
file(STRINGS ${TM_DEPLOY}/debian/changelog tm_changelog_head LIMIT_COUNT 1)
if(NOT tm_changelog_head MATCHES "^tablemates \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "deploy/debian/changelog does not start with version ${PROJECT_VERSION}")
endif()

# Compressed without a name or time stamp, as Debian wants them.
foreach(doc IN ITEMS debian/changelog tablemates.1)
  get_filename_component(doc_name ${doc} NAME)
  add_custom_command(OUTPUT ${TM_PACKAGE_GEN}/${doc_name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TM_PACKAGE_GEN}
    COMMAND gzip -9nc ${TM_DEPLOY}/${doc} > ${TM_PACKAGE_GEN}/${doc_name}.gz
    DEPENDS ${TM_DEPLOY}/${doc} VERBATIM)
endforeach()
add_custom_target(tm_package_docs ALL DEPENDS ${TM_PACKAGE_GEN}/changelog.gz ${TM_PACKAGE_GEN}/tablemates.1.gz)

install(TARGETS tablemates RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TM_DEPLOY}/tablemates.service DESTINATION /lib/systemd/system)
# It may hold the access-key secret; systemd reads it as root.
install(FILES ${TM_DEPLOY}/tablemates.default DESTINATION /etc/default RENAME tablemates
  PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${TM_PACKAGE_GEN}/tablemates.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TM_PACKAGE_GEN}/changelog.gz ${TM_DEPLOY}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${TM_DEPLOY}/prometheus/alerts.yaml ${TM_DEPLOY}/grafana/tablemates.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tablemates)
install(FILES ${TM_DEPLOY}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME tablemates)

# cpack builds nothing itself: scripts/package.sh builds what the package
# holds with its JOBS first, instead of a silent single-job build of all.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tablemates)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Seed 042c5d9b maintainers <maintainers@users.noreply.c-seed-042c5d9b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "co-player sets in Redis from play-user events on Kafka")
set(CPACK_PACKAGE_DESCRIPTION
  "A long-running worker of a game platform whose players meet in clubs. It
consumes play-user events from a Kafka topic as a member of a consumer group
and keeps, for every user named, a Redis sorted set of the users they played
with. Its configuration comes from an Apollo configuration service and is
followed while it runs. The package runs it as a systemd service under a
system user of its own.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${TM_DEPLOY}/debian/conffiles ${TM_DEPLOY}/debian/postinst ${TM_DEPLOY}/debian/prerm
  ${TM_DEPLOY}/debian/postrm)
include(CPack)
