# The Debian package: cpack -G DEB in a build tree. Runtime dependencies are found by
# dpkg-shlibdeps from the programs' shared libraries (Qt 6, libudev, ...).
set(CPACK_PACKAGE_NAME fwload)
set(CPACK_PACKAGE_VENDOR "fwload developers")
set(CPACK_PACKAGE_CONTACT "fwload developers <fwload@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "updater for PX41DN GPS devices over USB serial")
set(CPACK_PACKAGE_DESCRIPTION
    "fwload sends firmware, voice, database, radar and WiFi settings updates\n"
    "to a PX41DN GPS device over its USB serial (CDC) port, from a window or\n"
    "from a shell script. It comes with fwload-station, a window for a service\n"
    "bench that updates many devices at once, fwload-image, which inspects and\n"
    "makes update files, and fwload-sim, a simulated device for trying it out\n"
    "without hardware.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/fwload")
# The X11 and offscreen platform plugins come with libqt6gui6; a native Wayland window
# needs Qt's Wayland plugin (without it the window opens through XWayland). Debian's and
# Ubuntu's default desktops run Wayland, so it comes along unless recommends are off.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# A bench needs only libpq (a dependency) to push its runs to a centre's PostgreSQL; the
# centre's administrator sets the bench logins' passwords with psql.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql-client")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# Installed under /usr with root as the owner of every file.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# Debian wants a copyright file and a compressed changelog in the documentation folder,
# and compressed manual pages.
set(FWLOAD_DEBIAN_DOC ${CMAKE_BINARY_DIR}/debian-doc)
file(MAKE_DIRECTORY ${FWLOAD_DEBIAN_DOC})
add_custom_command(
    OUTPUT ${FWLOAD_DEBIAN_DOC}/changelog.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${FWLOAD_DEBIAN_DOC}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(FWLOAD_MAN_PAGES fwload fwload-image fwload-sim)
if(TARGET fwload-station)
    list(APPEND FWLOAD_MAN_PAGES fwload-station)
endif()
set(FWLOAD_MAN_OUTPUTS ${FWLOAD_DEBIAN_DOC}/changelog.gz)
foreach(page ${FWLOAD_MAN_PAGES})
    add_custom_command(
        OUTPUT ${FWLOAD_DEBIAN_DOC}/${page}.1.gz
        COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${FWLOAD_DEBIAN_DOC}/${page}.1.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1)
    list(APPEND FWLOAD_MAN_OUTPUTS ${FWLOAD_DEBIAN_DOC}/${page}.1.gz)
    install(FILES ${FWLOAD_DEBIAN_DOC}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(fwload_docs ALL DEPENDS ${FWLOAD_MAN_OUTPUTS})
install(FILES packaging/copyright ${FWLOAD_DEBIAN_DOC}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
