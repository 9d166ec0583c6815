# cmake -DUI_DIR=... -DNPM=... -DSTAMP=... -P TqllNpmInstall.cmake
# Runs `npm ci` in UI_DIR when node_modules is missing or older than the
# lockfile, and then touches STAMP, which the bundling step depends on. Build
# folders share ui/node_modules, so a new build folder does not reinstall.
set(marker ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${marker} OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${marker}
   OR ${UI_DIR}/package.json IS_NEWER_THAN ${marker})
  message(STATUS "Installing the front-end's npm packages")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
  file(TOUCH ${marker})
  file(TOUCH ${STAMP})
elseif(NOT EXISTS ${STAMP} OR ${marker} IS_NEWER_THAN ${STAMP})
  file(TOUCH ${STAMP})
endif()
