# Writes the source revision header at every build, rewriting it only when the revision
# changed, so that only what shows the revision is compiled again.
# Usage: cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> [-DOVERRIDE=<text>] -P SourceRevision.cmake
set(_revision "${OVERRIDE}")
if(NOT _revision)
  execute_process(COMMAND git rev-parse --short=10 HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE _revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT _revision)
  set(_revision "unknown")
endif()
set(_text "#pragma once\n// Written at build time (cmake/SourceRevision.cmake).\n#define TALLYWICK_REVISION \"${_revision}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${_text}")
