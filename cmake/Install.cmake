# `cmake --install` (GNUInstallDirs; DESTDIR and CMAKE_INSTALL_PREFIX honoured) and the Debian
# package that `make package` builds with CPack.
include(GNUInstallDirs)
# The package's documents go under its own name, as Debian has them.
set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KELTO_PROGRAM})

install(TARGETS ${KELTO_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELTO_DATA_DIR}/${KELTO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KELTO_DATA_DIR}/${KELTO_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${KELTO_ICON_SIZES})
  install(FILES ${KELTO_DATA_DIR}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${KELTO_APP_ID}.png)
endforeach()
install(FILES ${KELTO_DATA_DIR}/${KELTO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KELTO_DATA_DIR}/${KELTO_PROGRAM}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KELTO_DATA_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${KELTO_DATA_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KELTO_PROGRAM})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Kelto <packages@${KELTO_WEB_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small audio player that resumes where you left off")
set(CPACK_PACKAGE_DESCRIPTION "Kelto MP3 Player plays one MP3 or WAV file at a time in one fixed
window, with Play, Stop (pause and resume) and a volume bar. It remembers the
last file, the place reached and whether it was playing, and goes on from
there at the next start. In background mode closing the window only hides it
while the music plays on. The desktop's media keys and media controls drive it
through MPRIS.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${KELTO_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland platform plugin, for a native window in Wayland sessions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
