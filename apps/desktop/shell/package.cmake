# `make package`: a Debian package of what `make install` puts in place,
# installed under /usr. Its runtime dependencies come from the libraries the
# program links (dpkg-shlibdeps): libssh, WebKitGTK, OpenSSL, libargon2,
# libcurl and what they stand on; and the fonts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${CORVANE_DESCRIPTION})
set(CPACK_PACKAGE_VENDOR "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "corvane developers")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A Latin sans and monospace face (a plain system may have none: the window
# and the terminal would fall back to a Chinese face), and the page's
# characters beyond it (the terminal menu's Chinese item, the escape key's
# picture, the viewer's maximize and restore); keep in step with
# scripts/setup.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-dejavu-core, fonts-wqy-microhei, fonts-freefont-ttf, fonts-symbola")
set(CPACK_STRIP_FILES ON)
# The desktop's menus and icon caches are refreshed by the triggers of the
# packages that own those folders.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
include(CPack)
