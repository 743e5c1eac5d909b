# Desktop integration, the manual page, the documents of the package, and the Debian package made
# by CPack (cpack -G DEB in a build folder configured with CMAKE_INSTALL_PREFIX=/usr).

set(SKYLOUPE_APP_ID net.example.skyloupe.Uploader)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${SKYLOUPE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${SKYLOUPE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/skyloupe-uploader-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME skyloupe-uploader.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/skyloupe-uploader.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The headless mode as a service of the user: systemctl --user enable --now skyloupe-uploader.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/skyloupe-uploader.service DESTINATION lib/systemd/user)

# The manual page and the changelog, compressed as Debian keeps them (no time stamp inside).
set(VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_CURRENT_LIST_DIR}/skyloupe-uploader.1 ${CMAKE_BINARY_DIR}/packaging/skyloupe-uploader.1 @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/skyloupe-uploader.1.gz
    COMMAND ${GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/packaging/skyloupe-uploader.1 > ${CMAKE_BINARY_DIR}/packaging/skyloupe-uploader.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/skyloupe-uploader.1)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
add_custom_target(skyloupe_documents ALL
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/skyloupe-uploader.1.gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/skyloupe-uploader.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skyloupe-uploader)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skyloupe-uploader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "SkyloupeWeb team")
set(CPACK_PACKAGE_CONTACT "SkyloupeWeb team <contact@skyloupe.example.net>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://skyloupe.example.net/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries come from dpkg-shlibdeps; these are loaded at run time: GStreamer's test pattern and
# conversion elements, its camera source and its HTTP and RTSP sources (libsoup and GLib's TLS for
# those); H.264 from network cameras is decoded by libav's plugin where it is installed, and
# time-lapse videos are encoded by x264enc of the ugly plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libsoup-3.0-0, glib-networking")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, gstreamer1.0-libav, gstreamer1.0-plugins-ugly")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "publish a webcam's picture on a web site over FTP or SFTP
SkyloupeWeb Image Uploader shows the live picture of a camera. While uploading
is on, it counts down an interval, grabs a frame, finishes it (greyscale,
negative, resize, a free text and the date and time), encodes it as JPEG or
BMP, optionally keeps a dated copy in a local folder, and sends it to an FTP,
FTPS or SFTP server under a fixed name, so that a web page always shows the
latest picture.
.
It lives in the notification area, can start hidden at log-on, keeps the FTP
password in the desktop's keyring, and also runs without a desktop as a
service of the user.")
include(CPack)
