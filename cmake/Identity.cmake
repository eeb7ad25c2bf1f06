# The application id, one reverse-DNS name from the maker's web address: www.kelto.example
# gives example.kelto.Mp3Player. It names the desktop entry, the icon, the AppStream
# component and the player on the session bus.
string(REPLACE "." ";" _kelto_domain "${KELTO_WEB_ADDRESS}")
list(REMOVE_ITEM _kelto_domain www)
list(REVERSE _kelto_domain)
list(JOIN _kelto_domain "." _kelto_rdns)
string(REPLACE "-" "_" _kelto_rdns "${_kelto_rdns}")
set(KELTO_APP_ID "${_kelto_rdns}.Mp3Player")
set(KELTO_PROGRAM kelto-mp3-player)
# The title: the window's, the error boxes' and the sound server's name for the player.
set(KELTO_APP_TITLE "Kelto MP3 Player")
# The types of file the player opens (the content decides, not the name): MP3 and WAV, each
# under its shared-mime-info name and the aliases that name has there. The desktop entry, the
# AppStream metainfo and the media controls offer the same list.
set(KELTO_MIME_TYPES audio/mpeg audio/x-mp3 audio/x-mpg audio/x-mpeg audio/mp3
                     audio/x-wav audio/wav audio/vnd.wave)
list(JOIN KELTO_MIME_TYPES ";" KELTO_MIME_TYPE_LIST)
# The four for the code, in one header of the build tree: #include "generated/Identity.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/Identity.h.in ${CMAKE_BINARY_DIR}/generated/Identity.h @ONLY)

# This release, for the AppStream metainfo, the man page and the package's changelog.
set(KELTO_RELEASE_DATE "2026-12-17")
set(KELTO_CHANGELOG_DATE "Thu, 17 Dec 2026 00:00:00 +0000")
