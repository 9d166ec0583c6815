# The front-end is built from ui/ (TypeScript, bundled by Vite) into build/ui,
# beside the executables, where the program looks for it. `npm ci` runs when
# ui/node_modules is missing or older than the lockfile (TqllNpmInstall.cmake);
# the bundler runs when a source changed. Node.js and npm come with the machine.
option(TQLL_BUILD_FRONTEND "Build the web front-end with npm" ON)

set(TQLL_UI_SRC ${CMAKE_SOURCE_DIR}/ui)
set(TQLL_UI_OUT ${CMAKE_BINARY_DIR}/ui)

if(NOT TQLL_BUILD_FRONTEND)
  add_custom_target(tqll_frontend)
  return()
endif()

find_program(TQLL_NODE node REQUIRED)
find_program(TQLL_NPM npm REQUIRED)

# Checked on every build (cheap); the stamp changes only when the modules did.
set(TQLL_UI_MODULES_STAMP ${CMAKE_BINARY_DIR}/ui-modules.stamp)
add_custom_target(tqll_frontend_modules
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${TQLL_UI_SRC} -DNPM=${TQLL_NPM} -DSTAMP=${TQLL_UI_MODULES_STAMP}
          -P ${CMAKE_SOURCE_DIR}/cmake/TqllNpmInstall.cmake
  BYPRODUCTS ${TQLL_UI_MODULES_STAMP}
  VERBATIM)

file(GLOB_RECURSE TQLL_UI_SOURCES CONFIGURE_DEPENDS
     ${TQLL_UI_SRC}/src/*.ts ${TQLL_UI_SRC}/src/*.tsx ${TQLL_UI_SRC}/src/*.css)
set(TQLL_UI_INPUTS ${TQLL_UI_SOURCES} ${TQLL_UI_SRC}/index.html ${TQLL_UI_SRC}/vite.config.ts
    ${TQLL_UI_SRC}/tsconfig.json ${TQLL_UI_MODULES_STAMP})

# The tray icon's image, when the source folder has one; the glob notices when
# it appears or goes.
file(GLOB TQLL_UI_LOGO CONFIGURE_DEPENDS ${TQLL_UI_SRC}/logo.png)
set(TQLL_UI_COPY_LOGO)
if(TQLL_UI_LOGO)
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
add_dependencies(tqll_frontend tqll_frontend_modules)
