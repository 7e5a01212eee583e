# Helpers shared by every folder of our own code.

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# Warnings on our own targets only; third-party code keeps its own flags. They are errors in our
# own builds (scripts/build and scripts/fuzz turn SAYLOOM_WERROR on, and so the CI), not for
# everyone who builds the project: another compiler or optimisation level brings warnings of its
# own, some false (GCC 12 at -O3 raises -Wrestrict inside std::char_traits).
option(SAYLOOM_WERROR "Treat warnings in our own code as errors" OFF)
function(sayloom_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(SAYLOOM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# sayloom_library(name [STATIC|INTERFACE] SOURCES ... [LIBS ...] [INCLUDE dir...])
function(sayloom_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  sayloom_warnings(${name})
  if(ARG_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# sayloom_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds])
# Labels: "desktop" needs the desktop test environment (scripts/with-desktop);
# "tsan" marks threaded tests that also run under ThreadSanitizer; "e2e" drives the real program.
function(sayloom_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(SAYLOOM_TSAN_ONLY AND NOT "tsan" IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  sayloom_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # "tsan" only chooses what the ThreadSanitizer build compiles; ctest sees one label per test,
  # because CMake 3.25's test discovery splits a list-valued property into separate arguments.
  set(labels ${ARG_LABELS})
  list(REMOVE_ITEM labels tsan)
  if(labels)
    list(GET labels 0 label)
  else()
    set(label unit)
  endif()
  # Tests that share the desktop (one display, one keyboard, one sound server) take turns.
  set(lock "")
  if(label STREQUAL "desktop" OR label STREQUAL "e2e")
    set(lock RESOURCE_LOCK desktop)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT} ${lock}
               ENVIRONMENT "SAYLOOM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# sayloom_bench(name SOURCES ... [LIBS ...]): Google Benchmark programs, never run by the tests.
function(sayloom_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(SAYLOOM_TSAN_ONLY OR SAYLOOM_SANITIZE)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  sayloom_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src
                                             ${PROJECT_SOURCE_DIR}/bench/support)
endfunction()
