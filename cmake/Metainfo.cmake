# SPDX-License-Identifier: MIT
# Writes the AppStream metadata OUT from the template IN. Given the udev rule
# RULE of a pair, it provides the device's modalias, by which a software
# centre can offer the updater when that device is plugged in.
#   cmake -DIN=FILE -DOUT=FILE -DUPDATER_APP_ID=ID -DPROJECT_VERSION=V [-DRULE=FILE] -P Metainfo.cmake

set(UPDATER_MODALIAS "")
if(RULE)
  file(READ ${RULE} rule)
  if(NOT rule MATCHES "idVendor}==\"([0-9a-fA-F]+)\"")
    message(FATAL_ERROR "${RULE} names no idVendor")
  endif()
  string(TOUPPER ${CMAKE_MATCH_1} vid)
  if(NOT rule MATCHES "idProduct}==\"([0-9a-fA-F]+)\"")
    message(FATAL_ERROR "${RULE} names no idProduct")
  endif()
  string(TOUPPER ${CMAKE_MATCH_1} pid)
  set(UPDATER_MODALIAS "\n    <modalias>usb:v${vid}p${pid}d*</modalias>")
endif()
configure_file(${IN} ${OUT} @ONLY)
