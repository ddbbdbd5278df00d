# SPDX-License-Identifier: MIT
# Refuses a pair the updater would refuse: a package must never ship a bundle
# that cannot start. Run as
#   cmake -DTOOL=updater-bundle -DRESOURCES=DIR [-DSTAMP=FILE] [-DREPORT=FILE] -P CheckResources.cmake
# and fails with `updater-bundle check`'s lines, also written to REPORT for a
# build to repeat as its last words; touches STAMP on success.

# Leaks are the tests' business, not the build's (a sanitizer build runs this).
set(ENV{ASAN_OPTIONS} detect_leaks=0)
execute_process(COMMAND ${TOOL} check ${RESOURCES}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
set(refusal "UPDATER_RESOURCES=${RESOURCES} holds no pair the updater accepts (updater-bundle check says):\n${report}")
if(REPORT)
  if(status EQUAL 0)
    file(REMOVE ${REPORT})
  else()
    file(WRITE ${REPORT} "${refusal}")
  endif()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${refusal}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
