# Helpers that give every target of ours the same warnings and sanitizer flags.

set(TQLL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    # Designated initializers that leave members at their defaults are idiomatic.
    -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 warns falsely about std::string's own memcpy when a string is built
  # with operator+ (GCC bugs 105329, 105651). Without precompiled headers the
  # warning is hidden as coming from a system header; with them it is not.
  # Its "over-read" form also fires on strings moved out of std::optional.
  list(APPEND TQLL_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
       -Wno-restrict)
endif()
# Unity builds: a target's sources are compiled a few at a time as one file,
# so the headers they share (JSON, GoogleTest, our own) are parsed and their
# templates instantiated once per batch instead of once per source; this
# roughly halves the compile work. Names private to a source file must
# therefore differ from those of the other files of its folder.
option(TQLL_UNITY "Compile each target's sources in batches" ON)
set(TQLL_UNITY_BATCH 8)
if(TQLL_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC warns of a class whose member uses a type of an unnamed namespace only
  # when the class is in an included file, which every source of a batch is.
  list(APPEND TQLL_WARNINGS -Wno-subobject-linkage)
endif()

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
  # -O1: the sanitizer tree is built for one test run; it compiles much faster
  # this way and its reports still name the file and line.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TQLL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Precompiled headers: two carrier targets build them once per tree (the
# sources' set, and that set with GoogleTest for test programs); every target of
# ours reuses one of them. All targets share the same compile options, so one
# precompiled header fits them all (-Winvalid-pch with -Werror would say if not).
# Every program of ours is threaded; -pthread everywhere also keeps the compile
# options of all targets alike (some libraries' flags bring it, others not).
# GMime's flags define _LARGEFILE64_SOURCE (harmless on 64-bit systems); every
# target defines it, so that one precompiled header fits all of them.
add_compile_options(-pthread)
add_compile_definitions(_LARGEFILE64_SOURCE)
# Line tables only: backtraces, sanitizer reports and profilers still name the
# function, file and line, and the build does a quarter less work than with
# full debug information.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-g1)
endif()
add_link_options(-pthread)

# mold links our many test programs several times faster than the default
# linker; the build falls back to the default when it is not installed.
option(TQLL_MOLD "Link with mold when it is installed" ON)
if(TQLL_MOLD)
  find_program(TQLL_MOLD_PATH mold)
  if(TQLL_MOLD_PATH)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Test programs check behaviour, not speed: -O1 compiles them a fifth faster
# than -O2 (the code under test is still built as the program is).
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TQLL_TEST_OPTIMIZE -O1)
endif()

option(TQLL_PCH "Precompile the headers that nearly every source includes" ON)
if(TQLL_PCH)
  add_library(tqll_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/pch_carrier.cpp)
  target_link_libraries(tqll_pch PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_options(tqll_pch PRIVATE ${TQLL_WARNINGS})
  target_precompile_headers(tqll_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/tqll_pch.h)
  if(TQLL_BUILD_TESTS)
    add_library(tqll_test_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/pch_carrier.cpp)
    target_link_libraries(tqll_test_pch PRIVATE nlohmann_json::nlohmann_json Threads::Threads
                          GTest::gtest GTest::gmock)
    target_compile_options(tqll_test_pch PRIVATE ${TQLL_WARNINGS} ${TQLL_TEST_OPTIMIZE})
    target_precompile_headers(tqll_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/tqll_test_pch.h)
  endif()
endif()

# tqll_target_defaults(<target> [TEST]): our warnings, batched sources, and the
# precompiled headers of a source target, or of a test program with TEST.
function(tqll_target_defaults target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${TQLL_WARNINGS})
  if(TQLL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TQLL_UNITY_BATCH})
  endif()
  if(ARG_TEST)
    target_compile_options(${target} PRIVATE ${TQLL_TEST_OPTIMIZE})
  endif()
  if(TQLL_PCH)
    if(ARG_TEST)
      target_precompile_headers(${target} REUSE_FROM tqll_test_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM tqll_pch)
    endif()
  endif()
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
  tqll_target_defaults(${name} TEST)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()
