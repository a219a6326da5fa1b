# Small helpers so that adding a unit or a test is one line.

# Asio and Beast are compiled once (in zt_platform) instead of in every TU.
set(ZT_COMMON_DEFINITIONS
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)

# CI fails on any warning; local builds only show them.
option(ZT_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
if(ZT_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
# GCC 12 false positives: Asio's coroutine frames freed by their own operator delete are taken
# for mismatched new/delete, and std::string copies inlined into operator+ for out-of-bounds or
# overflowing memcpy (reported as either warning).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-mismatched-new-delete -Wno-array-bounds -Wno-stringop-overflow)
endif()

# Every function and object in its own section, so that the shipped libraries can leave out
# what nothing of theirs reaches: a page of code the program never runs still costs memory once
# a neighbour on it runs.
add_compile_options($<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-ffunction-sections>
                    $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-fdata-sections>)

# A library the program loads: unreached code left out, and the code the compiler marks cold or
# run once at start kept apart from the code that runs (lld mixes them unless told).
function(zt_shipped_library name)
  target_link_options(${name} PRIVATE "LINKER:--gc-sections" "LINKER:-z,keep-text-section-prefix")
endfunction()

# zt_add_library(name SOURCES ... [DEPS ...] [PCH ...])
function(zt_add_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;DEPS;PCH" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC ${ZT_COMMON_DEFINITIONS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# The tests' own code is optimised less than what ships: the libraries they link keep the
# build's flags, while -O1 cut a fifth of the tests' compile time (the largest part of a build).
set(ZT_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

# zt_add_test(name SOURCES ... [DEPS ...] [PCH_FROM host | NO_PCH] [BATCH n]
#             [LABEL unit|e2e] [TIMEOUT seconds])
# One executable per folder of tests; every TEST becomes a ctest case. Tests share one
# precompiled header (zt_test_pch, or the host named), built once for all of them; a test whose
# compile flags differ from the host's (no Boost definitions, say) says NO_PCH.
function(zt_add_test name)
  cmake_parse_arguments(ARG "NO_PCH;SERIAL" "PCH_FROM;BATCH;LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter ${ZT_TEST_OPTIMIZATION})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  # A folder's tests instantiate the same fixtures and templates; compiled in batches, each
  # batch does it once. Names in one folder's anonymous namespaces must not clash. In a batch a
  # test file is an included file, so GCC flags its own helper types used by header templates
  # (-Wsubobject-linkage); GCC 12 also takes the copy of an optional into a coroutine frame for
  # a read of uninitialised memory. BATCH makes the batches of a folder of heavy files smaller,
  # so that no compiler needs more than about 1.5 GB.
  if(NOT ARG_BATCH)
    set(ARG_BATCH 4)
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(NOT ARG_NO_PCH)
    if(NOT ARG_PCH_FROM)
      set(ARG_PCH_FROM zt_test_pch)
    endif()
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
  endif()
  # unit: runs anywhere, no network namespace and no X server of its own (`ctest -L unit`);
  # e2e: real instances in namespaces, browsers, displays. Each case has its program's limit:
  # the slowest unit case waits 30 s of timers, the slowest e2e case about as long.
  if(NOT ARG_LABEL)
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/e2e$")
      set(ARG_LABEL e2e)
    else()
      set(ARG_LABEL unit)
    endif()
  endif()
  if(NOT ARG_TIMEOUT)
    if(ARG_LABEL STREQUAL "unit")
      set(ARG_TIMEOUT 60)
    else()
      set(ARG_TIMEOUT 180)
    endif()
  endif()
  # SERIAL: each case runs with no other test beside it.
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_LABEL} RUN_SERIAL ${serial}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# zt_add_test_pch(name HEADERS ... [DEPS ...])
# The precompiled header the tests reuse, compiled with the tests' flags (-fPIE as in an
# executable, GoogleTest's definitions); DEPS bring the definitions of the libraries the tests
# link, which must match theirs.
function(zt_add_test_pch name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch_host.cpp)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_definitions(${name} PRIVATE ${ZT_COMMON_DEFINITIONS})
  target_compile_options(${name} PRIVATE -fPIE -Wall -Wextra -Wno-unused-parameter
                                         ${ZT_TEST_OPTIMIZATION})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

include(GoogleTest)
