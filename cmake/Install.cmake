# Installation and the Debian package.
#
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_INSTALL_PREFIX=/usr -DUPDATER_RESOURCES=/path/to/folder
#   cmake --build build/release && cmake --install build/release   (or: cpack -G DEB)
#
# UPDATER_RESOURCES names a folder holding a device's Updater.xml and
# Updater.bin: they go into the installed bundle, and a udev rule for the
# configured ids is made from them. Without it the bundle is installed empty.

include(GNUInstallDirs)
set(UPDATER_RESOURCES "" CACHE PATH "Folder with the Updater.xml and Updater.bin to install")

set(UPDATER_INSTALL_BUNDLE ${CMAKE_INSTALL_LIBDIR}/updater/Updater.app/Contents)
install(TARGETS Updater updater-cli RUNTIME DESTINATION ${UPDATER_INSTALL_BUNDLE}/MacOS)
install(DIRECTORY DESTINATION ${UPDATER_INSTALL_BUNDLE}/Resources)
install(TARGETS updater-bundle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# `updater` on the PATH starts the bundle; the program finds its Resources from
# its real location, so a link is enough.
file(CREATE_LINK ../${UPDATER_INSTALL_BUNDLE}/MacOS/Updater ${CMAKE_BINARY_DIR}/updater SYMBOLIC)
file(CREATE_LINK ../${UPDATER_INSTALL_BUNDLE}/MacOS/updater-cli ${CMAKE_BINARY_DIR}/updater-cli SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/updater ${CMAKE_BINARY_DIR}/updater-cli DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UPDATER_RESOURCES)
  install(FILES ${UPDATER_RESOURCES}/Updater.xml ${UPDATER_RESOURCES}/Updater.bin
          DESTINATION ${UPDATER_INSTALL_BUNDLE}/Resources)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/70-updater.rules
    COMMAND updater-bundle udev-rule ${UPDATER_RESOURCES}/Updater.xml > ${CMAKE_BINARY_DIR}/70-updater.rules
    DEPENDS updater-bundle ${UPDATER_RESOURCES}/Updater.xml
    COMMENT "udev rule for the configured device")
  add_custom_target(udev-rule ALL DEPENDS ${CMAKE_BINARY_DIR}/70-updater.rules)
  install(FILES ${CMAKE_BINARY_DIR}/70-updater.rules DESTINATION lib/udev/rules.d)
endif()

set(CPACK_PACKAGE_NAME updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Updater maintainers <updater@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for a USB HID device")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt5widgets5 (>= 5.15), libqt5gui5 (>= 5.15), libqt5core5a (>= 5.15), libxml2 (>= 2.9), libhidapi-hidraw0 (>= 0.13)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
