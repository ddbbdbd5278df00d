# SPDX-License-Identifier: MIT
# Installation. The Debian package is built from it by debian/rules
# (dpkg-buildpackage); elsewhere:
#
#   cmake -S . -B build/install -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF \
#         -DUPDATER_DEMO=OFF -DUPDATER_RESOURCES=/path/to/folder
#   cmake --build build/install && cmake --install build/install
#
# UPDATER_RESOURCES names a folder holding a device's Updater.xml and
# Updater.bin (and their signatures, Updater.xml.minisig and
# Updater.bin.minisig, which a build with UPDATER_TRUSTED_KEYS needs): the
# build refuses a pair that `updater-bundle check` refuses; an accepted pair
# goes into the installed bundle with its signatures, and (UPDATER_LINUX) a
# udev rule for its ids (for the logged-in user and the station's group updater)
# into UPDATER_UDEV_RULES_DIR. Without it the bundle is
# installed empty.

include(GNUInstallDirs)
set(UPDATER_RESOURCES "" CACHE PATH "Folder with the Updater.xml and Updater.bin to install")
if(UPDATER_LINUX)
  set(UPDATER_UDEV_RULES_DIR /usr/lib/udev/rules.d CACHE PATH
      "Where the udev rule goes: udev reads packaged rules only there, whatever the prefix")
  set(UPDATER_SYSTEMD_UNIT_DIR /usr/lib/systemd/system CACHE PATH
      "Where the station's systemd unit goes: systemd reads packaged units only there")
  set(UPDATER_SYSUSERS_DIR /usr/lib/sysusers.d CACHE PATH
      "Where the station's account is declared: systemd-sysusers reads packaged files only there")
endif()
set(UPDATER_APP_ID org.example.updater CACHE STRING
    "Reverse-DNS id of the desktop entry, icon and AppStream metadata")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A private program folder, the same on every architecture.
set(UPDATER_INSTALL_BUNDLE lib/updater/Updater.app/Contents)
install(TARGETS Updater updater-cli RUNTIME DESTINATION ${UPDATER_INSTALL_BUNDLE}/MacOS)
install(DIRECTORY DESTINATION ${UPDATER_INSTALL_BUNDLE}/Resources)
install(FILES ${UPDATER_QM} DESTINATION ${UPDATER_INSTALL_BUNDLE}/Translations)
install(TARGETS updater-bundle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET updater-sim)
  install(TARGETS updater-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# `updater` on the PATH starts the bundle; the program finds its Resources from
# its real location, so a link is enough.
# The links point into the installed tree: they are made in a folder of their
# own, where nobody takes them for programs of the build.
set(UPDATER_LINKS ${CMAKE_BINARY_DIR}/installed-links)
file(MAKE_DIRECTORY ${UPDATER_LINKS})
file(CREATE_LINK ../${UPDATER_INSTALL_BUNDLE}/MacOS/Updater ${UPDATER_LINKS}/updater SYMBOLIC)
file(CREATE_LINK ../${UPDATER_INSTALL_BUNDLE}/MacOS/updater-cli ${UPDATER_LINKS}/updater-cli SYMBOLIC)
install(FILES ${UPDATER_LINKS}/updater ${UPDATER_LINKS}/updater-cli DESTINATION ${CMAKE_INSTALL_BINDIR})

# The station as a systemd service, installed but not enabled: a line starts
# an instance of its own (updater-station@LINE). It runs as the account
# updater, which systemd-sysusers makes (the package's postinst runs it).
if(UPDATER_LINUX)
  configure_file(packaging/updater-station@.service.in
    ${CMAKE_BINARY_DIR}/updater-station@.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/updater-station@.service
    DESTINATION ${UPDATER_SYSTEMD_UNIT_DIR})
  install(FILES packaging/updater.sysusers RENAME updater.conf DESTINATION ${UPDATER_SYSUSERS_DIR})
endif()

# The desktop entry and its icon.
set(UPDATER_SHARE ${CMAKE_BINARY_DIR}/share)
configure_file(packaging/updater.desktop.in ${UPDATER_SHARE}/${UPDATER_APP_ID}.desktop @ONLY)
install(FILES ${UPDATER_SHARE}/${UPDATER_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The station window's, for the operator at a fixture.
configure_file(packaging/updater-station.desktop.in ${UPDATER_SHARE}/${UPDATER_APP_ID}.station.desktop
  @ONLY)
install(FILES ${UPDATER_SHARE}/${UPDATER_APP_ID}.station.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/updater.svg RENAME ${UPDATER_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Bash completion, where bash-completion looks for it on demand.
install(FILES packaging/completion/updater-cli packaging/completion/updater-bundle
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The README; the package adds the licence and its changelog.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/updater)

# Manual pages from the programs' --help and --version.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(UPDATER_MAN ${CMAKE_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${UPDATER_MAN})
  set(manpages)
  set(pages updater updater-cli updater-bundle)
  if(TARGET updater-sim)
    list(APPEND pages updater-sim)
  endif()
  foreach(page ${pages})
    if(page STREQUAL updater)
      set(target Updater)
      set(summary "firmware updater for a USB HID device")
    elseif(page STREQUAL updater-cli)
      set(target updater-cli)
      set(summary "update many USB HID devices from the command line")
    elseif(page STREQUAL updater-sim)
      set(target updater-sim)
      set(summary "show and replay captures of updater runs, or serve the device protocol")
    else()
      set(target updater-bundle)
      set(summary "make and check the Updater.xml and Updater.bin of an Updater bundle")
    endif()
    # Sections --help does not give: examples, exit status, the JSON fields.
    set(include)
    set(include_file)
    if(EXISTS ${CMAKE_SOURCE_DIR}/packaging/man/${page}.h2m)
      set(include_file ${CMAKE_SOURCE_DIR}/packaging/man/${page}.h2m)
      set(include --include ${include_file})
    endif()
    # Run under the installed name, which --help's usage line shows.
    add_custom_command(OUTPUT ${UPDATER_MAN}/${page}.1.gz
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${target}> ${UPDATER_MAN}/${page}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              ${HELP2MAN} --no-info --section 1 --name ${summary} ${include}
              --output ${UPDATER_MAN}/${page}.1 ${UPDATER_MAN}/${page}
      COMMAND gzip -9nf ${UPDATER_MAN}/${page}.1
      DEPENDS ${target} ${include_file}
      COMMENT "Manual page ${page}(1)")
    list(APPEND manpages ${UPDATER_MAN}/${page}.1.gz)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${manpages})
  install(FILES ${manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual pages (scripts/setup installs it)")
endif()

if(UPDATER_RESOURCES)
  foreach(file Updater.xml Updater.bin)
    if(NOT EXISTS ${UPDATER_RESOURCES}/${file})
      message(FATAL_ERROR "UPDATER_RESOURCES=${UPDATER_RESOURCES} holds no ${file}: it names "
                          "the folder that holds the device's Updater.xml and Updater.bin")
    endif()
  endforeach()
  set(pair_files ${UPDATER_RESOURCES}/Updater.xml ${UPDATER_RESOURCES}/Updater.bin)
  foreach(file Updater.xml.minisig Updater.bin.minisig)
    if(EXISTS ${UPDATER_RESOURCES}/${file})
      list(APPEND pair_files ${UPDATER_RESOURCES}/${file})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/resources-accepted
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:updater-bundle> -DRESOURCES=${UPDATER_RESOURCES}
            -DSTAMP=${CMAKE_BINARY_DIR}/resources-accepted -DREPORT=${CMAKE_BINARY_DIR}/resources-refused.txt
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckResources.cmake
    DEPENDS updater-bundle ${pair_files} ${CMAKE_SOURCE_DIR}/cmake/CheckResources.cmake
    COMMENT "Checking the pair in ${UPDATER_RESOURCES}")
  install(FILES ${pair_files} DESTINATION ${UPDATER_INSTALL_BUNDLE}/Resources)
  if(UPDATER_LINUX)
    set(rule ${UPDATER_UDEV_RULES_DIR}/70-updater.rules)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/70-updater.rules
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              $<TARGET_FILE:updater-bundle> udev-rule --group updater --installed-as ${rule}
              ${UPDATER_RESOURCES}
              > ${CMAKE_BINARY_DIR}/70-updater.rules
      DEPENDS updater-bundle ${CMAKE_BINARY_DIR}/resources-accepted
      COMMENT "udev rule for the configured device")
    add_custom_target(udev-rule ALL DEPENDS ${CMAKE_BINARY_DIR}/70-updater.rules)
    install(FILES ${CMAKE_BINARY_DIR}/70-updater.rules DESTINATION ${UPDATER_UDEV_RULES_DIR})
    set(metainfo_rule ${CMAKE_BINARY_DIR}/70-updater.rules)
  else()
    add_custom_target(resources-check ALL DEPENDS ${CMAKE_BINARY_DIR}/resources-accepted)
  endif()
endif()

# The AppStream metadata; with a pair it names the device's USB ids, read from
# the rule that updater-bundle made of them.
set(metainfo ${UPDATER_SHARE}/${UPDATER_APP_ID}.metainfo.xml)
add_custom_command(OUTPUT ${metainfo}
  COMMAND ${CMAKE_COMMAND} -DRULE=${metainfo_rule} -DIN=${CMAKE_SOURCE_DIR}/packaging/updater.metainfo.xml.in
          -DOUT=${metainfo} -DUPDATER_APP_ID=${UPDATER_APP_ID} -DPROJECT_VERSION=${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/Metainfo.cmake
  DEPENDS ${metainfo_rule} packaging/updater.metainfo.xml.in cmake/Metainfo.cmake
  COMMENT "AppStream metadata")
add_custom_target(metainfo ALL DEPENDS ${metainfo})
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
