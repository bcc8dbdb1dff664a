# The Debian package nelvo-qg3: everything the install rules put under /usr.
# `cpack -G DEB` in a build folder makes nelvo-qg3_VERSION_ARCH.deb. Once it
# is installed, gdk-pixbuf's and shared-mime-info's triggers refresh the
# loader cache and the MIME database; the package's own scripts add the
# file(1) rule to /etc/magic and take it out again.
# Named after the release, the first three numbers of the project's version.
set(CPACK_PACKAGE_VERSION ${NELVO_RELEASE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nelvo-qg3)
set(CPACK_PACKAGE_VENDOR NELVO)
set(CPACK_PACKAGE_CONTACT "NELVO developers <nelvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QG3 pictures on Linux desktops")
set(CPACK_PACKAGE_DESCRIPTION
    "The qg3 converter; a gdk-pixbuf loader, so that GTK programs open QG3
pictures and file managers draw their thumbnails; the image/x-qg3 MIME
type; and a file(1) rule.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from what the programs link (dpkg-shlibdeps); the MIME
# database is what gdk-pixbuf picks the loader by; the thumbnailer entry runs
# gdk-pixbuf-thumbnailer, and the rule is for file(1).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS shared-mime-info)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgdk-pixbuf2.0-bin, file")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm
    ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
