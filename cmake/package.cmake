# The Debian package: `cpack -G DEB` in a configured build tree (`make package` does it all).
# Its files are the install rules' (install.cmake) under /usr; its library dependencies are
# computed from the binary by dpkg-shlibdeps; the maintainer scripts in deploy/debian/ make
# /etc/wiremap/ and its settings file once, and never overwrite them.
set(WIREMAP_PACKAGE_MAINTAINER "wiremap developers <wiremap@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wiremap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WIREMAP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "wiremap reads devices, cables and virtual machines from a NetBox server's REST API over
HTTPS on every request and serves them as a graph: the page that draws it, its assets and
the graph data as JSON. It listens on 127.0.0.1:5000 only; put a reverse proxy in front
of it to reach it from other hosts.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries: the system's roots verify NetBox's certificate, and the MIME databases
# label the static files.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "media-types, shared-mime-info")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
