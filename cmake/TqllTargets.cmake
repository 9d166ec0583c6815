# Helpers that give every target of ours the same warnings and sanitizer flags.

set(TQLL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    # Designated initializers that leave members at their defaults are idiomatic.
    -Wno-missing-field-initializers)
if(TQLL_WERROR AND NOT TQLL_ASAN AND NOT TQLL_TSAN)
  list(APPEND TQLL_WARNINGS -Werror)
endif()

if(TQLL_ASAN OR TQLL_TSAN)
  # GCC reports false "may be used uninitialized" through std::optional when
  # sanitizers are on.
  list(APPEND TQLL_WARNINGS -Wno-maybe-uninitialized)
endif()

if(TQLL_ASAN AND TQLL_TSAN)
  message(FATAL_ERROR "TQLL_ASAN and TQLL_TSAN cannot be combined")
endif()
if(TQLL_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TQLL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

function(tqll_target_defaults target)
  target_compile_options(${target} PRIVATE ${TQLL_WARNINGS})
endfunction()

# tqll_library(<name> DEPS <targets...>): a static library of every .cpp in the
# calling folder except the *_main.cpp process entries. Headers are included by their path from the repository root,
# for example "tessalykit/filestore.h".
function(tqll_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Process entries (*_main.cpp) become executables of their own.
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(NOT sources)
    # A folder whose first source has not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tqll_target_defaults(${name})
endfunction()

# tqll_test(<name> LABELS <labels...> DEPS <targets...>): one GoogleTest program of
# every .cpp in the calling folder, each case registered with CTest.
function(tqll_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS;SOURCES;PROPERTIES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tqll_test_support GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  tqll_target_defaults(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()
