# The front-end is built from ui/ (TypeScript, bundled by Vite) into build/ui,
# beside the executables, where the program looks for it. `npm ci` runs when
# ui/node_modules is missing or the lockfile changed; the bundler runs when a
# source changed. Node.js and npm come with the machine.
option(TQLL_BUILD_FRONTEND "Build the web front-end with npm" ON)

set(TQLL_UI_SRC ${CMAKE_SOURCE_DIR}/ui)
set(TQLL_UI_OUT ${CMAKE_BINARY_DIR}/ui)

if(NOT TQLL_BUILD_FRONTEND)
  add_custom_target(tqll_frontend)
  return()
endif()

find_program(TQLL_NODE node REQUIRED)
find_program(TQLL_NPM npm REQUIRED)

# npm writes node_modules/.package-lock.json on every install, so it stands for
# "the installed modules match the lockfile".
set(TQLL_UI_MODULES_STAMP ${TQLL_UI_SRC}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${TQLL_UI_MODULES_STAMP}
  COMMAND ${TQLL_NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${TQLL_UI_MODULES_STAMP}
  DEPENDS ${TQLL_UI_SRC}/package.json ${TQLL_UI_SRC}/package-lock.json
  WORKING_DIRECTORY ${TQLL_UI_SRC}
  COMMENT "Installing the front-end's npm packages"
  VERBATIM)

file(GLOB_RECURSE TQLL_UI_SOURCES CONFIGURE_DEPENDS
     ${TQLL_UI_SRC}/src/*.ts ${TQLL_UI_SRC}/src/*.tsx ${TQLL_UI_SRC}/src/*.css)
set(TQLL_UI_INPUTS ${TQLL_UI_SOURCES} ${TQLL_UI_SRC}/index.html ${TQLL_UI_SRC}/vite.config.ts
    ${TQLL_UI_SRC}/tsconfig.json ${TQLL_UI_MODULES_STAMP})

set(TQLL_UI_COPY_LOGO)
if(EXISTS ${TQLL_UI_SRC}/logo.png)
  set(TQLL_UI_COPY_LOGO COMMAND ${CMAKE_COMMAND} -E copy ${TQLL_UI_SRC}/logo.png ${TQLL_UI_OUT}/logo.png)
  list(APPEND TQLL_UI_INPUTS ${TQLL_UI_SRC}/logo.png)
endif()

add_custom_command(
  OUTPUT ${TQLL_UI_OUT}/index.html
  # Type-check first: a type error fails the build like a C++ error does.
  COMMAND ${TQLL_NODE} node_modules/typescript/bin/tsc --noEmit
  COMMAND ${CMAKE_COMMAND} -E env TQLL_UI_OUT=${TQLL_UI_OUT}
          ${TQLL_NODE} node_modules/vite/bin/vite.js build --logLevel warn
  ${TQLL_UI_COPY_LOGO}
  DEPENDS ${TQLL_UI_INPUTS}
  WORKING_DIRECTORY ${TQLL_UI_SRC}
  COMMENT "Building the front-end into build/ui"
  VERBATIM)

add_custom_target(tqll_frontend ALL DEPENDS ${TQLL_UI_OUT}/index.html)
