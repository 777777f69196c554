# What fwload-station brings besides itself (station/ui installs the program): its desktop
# entry, icon and AppStream component, beside the updater's. Its manual page is compressed
# and installed with the others (packaging/package.cmake). Included once every target is
# defined; a build without the station has none of it.
if(NOT TARGET fwload-station)
    return()
endif()

install(FILES packaging/org.example.fwload.station.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES res/org.example.fwload.station.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Released with the updater: the same version and date (packaging/integration.cmake).
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.example.fwload.station.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/org.example.fwload.station.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.example.fwload.station.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
