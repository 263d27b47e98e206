# Where `cmake --install` (and so the Debian package) puts wiremap:
#
#   <prefix>/bin/wiremap
#   <prefix>/share/wiremap/templates/, static/   the page; the service's working directory
#   <prefix>/share/wiremap/wiremap.env.sample    what the package copies to /etc/wiremap/
#   <prefix>/lib/systemd/system/wiremap.service  its paths rewritten for <prefix>
#   <prefix>/share/doc/wiremap/                  README, the sample settings, an nginx example
#
# The binary's own rule sits beside its target in src/CMakeLists.txt.
include(GNUInstallDirs)

set(WIREMAP_SYSTEMD_UNITDIR "lib/systemd/system"
    CACHE STRING "Where the systemd unit goes, relative to the install prefix")
set(wiremap_datadir "${CMAKE_INSTALL_DATADIR}/wiremap")

# static/vendor/ is not in git: scripts/build-page makes it. A package without it would serve a
# page that cannot draw anything, so refuse to install rather than ship that.
install(CODE "
  if(NOT EXISTS \"${PROJECT_SOURCE_DIR}/static/vendor/cytoscape/cytoscape.min.js\")
    message(FATAL_ERROR \"static/vendor/ is missing or incomplete: run scripts/build-page first\")
  endif()")

# Dot-files are build-page's half-made staging folders and editors' leftovers, never the page.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/templates/ DESTINATION ${wiremap_datadir}/templates
        PATTERN ".*" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/static/ DESTINATION ${wiremap_datadir}/static
        PATTERN ".*" EXCLUDE PATTERN "vendor.old" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/wiremap.env.sample DESTINATION ${wiremap_datadir})

# The committed unit names the /usr paths of the package. The prefix is known only at install
# time (CPack installs into /usr whatever the configured prefix), so the copy is made then.
set(wiremap_unit_out "${PROJECT_BINARY_DIR}/deploy/wiremap.service")
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  file(READ \"${PROJECT_SOURCE_DIR}/deploy/wiremap.service\" unit)
  string(REPLACE \"=/usr/bin/wiremap\" \"=\${prefix}/${CMAKE_INSTALL_BINDIR}/wiremap\" unit \"\${unit}\")
  string(REPLACE \"=/usr/share/wiremap\" \"=\${prefix}/${wiremap_datadir}\" unit \"\${unit}\")
  string(REPLACE \"file:///usr/share/doc/wiremap/\" \"file://\${prefix}/${CMAKE_INSTALL_DOCDIR}/\"
         unit \"\${unit}\")
  file(WRITE \"${wiremap_unit_out}\" \"\${unit}\")")
install(FILES ${wiremap_unit_out} DESTINATION ${WIREMAP_SYSTEMD_UNITDIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/deploy/wiremap.env.sample
              ${PROJECT_SOURCE_DIR}/deploy/nginx-wiremap.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
