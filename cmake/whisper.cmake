# whisper.cpp 1.8.3 (with ggml 0.9.5), processor back end only, linked statically.
#
# scripts/whisper-prepare assembles the source tree from pinned npm tarballs into the user's cache
# folder; here it is checked again file by file, so that a tree changed since then never gets
# built. Our code links sayloom::whisper.

set(SAYLOOM_WHISPER_LIST ${PROJECT_SOURCE_DIR}/third_party/whisper/whisper.cpp-1.8.3.sha256)
set(SAYLOOM_WHISPER_PREPARE ${PROJECT_SOURCE_DIR}/scripts/whisper-prepare)
# Configure again when the pinned tree changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${SAYLOOM_WHISPER_LIST} ${SAYLOOM_WHISPER_PREPARE})

# The script is the one place that knows where the cache folder is.
execute_process(
  COMMAND ${SAYLOOM_WHISPER_PREPARE} --print-dir
  OUTPUT_VARIABLE SAYLOOM_WHISPER_DIR
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT SAYLOOM_WHISPER_DIR)
  message(FATAL_ERROR "whisper.cpp: scripts/whisper-prepare --print-dir failed")
endif()
execute_process(
  COMMAND ${SAYLOOM_WHISPER_PREPARE} --verify
  ERROR_VARIABLE problems
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR
    "whisper.cpp: ${SAYLOOM_WHISPER_DIR} is missing or differs from the pinned sources:\n"
    "${problems}\nRun scripts/whisper-prepare (or scripts/setup) and configure again.")
endif()
message(STATUS "whisper.cpp: ${SAYLOOM_WHISPER_DIR} verified")

# whisper.cpp asks for CMake 3.5, whose policies make option() replace a plain variable, so the
# choices below are cache entries. The forced ones are not ours to change: we link statically,
# build no tools, and want no build-time downloads or compiler wrappers.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
# Processor back end only.
set(GGML_CPU ON CACHE BOOL "" FORCE)
foreach(backend CUDA HIP VULKAN METAL OPENCL SYCL MUSA CANN BLAS RPC WEBGPU ZDNN)
  set(GGML_${backend} OFF CACHE BOOL "" FORCE)
endforeach()
# ggml's own thread pool instead of OpenMP: ThreadSanitizer cannot see libgomp's synchronisation
# (it reports races that are not there), and the threaded tests should run the same code as the
# program.
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
# Not native: with GGML_NATIVE off ggml builds for SSE4.2, AVX, AVX2, FMA, F16C and BMI2 (every
# x86-64 processor since 2013-2015), so a build runs on any such machine rather than only on the
# one that compiled it; what -march=native adds here (AVX-512) buys little for these models.
# A developer may still configure with -DGGML_NATIVE=ON.
set(GGML_NATIVE OFF CACHE BOOL "ggml: optimize the build for the current system")
# Its warning flags stay, but never as errors: GCC 12 gives false -Wstringop-overflow warnings in
# ggml-cpu's repack.cpp.
set(GGML_FATAL_WARNINGS OFF CACHE BOOL "" FORCE)
set(WHISPER_FATAL_WARNINGS OFF CACHE BOOL "" FORCE)

# whisper.cpp's configure asks git for the commit and the commit count of the folder its sources
# lie in (cmake/build-info.cmake, without ERROR_QUIET). They come from npm tarballs, not from a
# checkout, so git can only fail, and it says "fatal: not a git repository" on the terminal twice
# (or, with a cache folder inside some other repository, names that repository's commit). For
# its configure alone, its git is a program that fails without a word; its build info stays
# "unknown". ggml's own probe asks quietly and is left alone.
find_program(SAYLOOM_FALSE_PROGRAM false REQUIRED)
mark_as_advanced(SAYLOOM_FALSE_PROGRAM)
if(DEFINED CACHE{GIT_EXECUTABLE})
  set(sayloom_git_executable "$CACHE{GIT_EXECUTABLE}")
endif()
set(GIT_EXECUTABLE "${SAYLOOM_FALSE_PROGRAM}" CACHE FILEPATH "" FORCE)

# SYSTEM: its headers are system headers for our targets, so our -Werror never trips on them.
add_subdirectory(${SAYLOOM_WHISPER_DIR} ${CMAKE_BINARY_DIR}/third_party/whisper EXCLUDE_FROM_ALL
  SYSTEM)

if(DEFINED sayloom_git_executable)
  set(GIT_EXECUTABLE "${sayloom_git_executable}" CACHE FILEPATH "Git command line client" FORCE)
else()
  unset(GIT_EXECUTABLE CACHE)
endif()

add_library(sayloom_whisper INTERFACE)
target_link_libraries(sayloom_whisper INTERFACE whisper)
add_library(sayloom::whisper ALIAS sayloom_whisper)

# Optimised even in Debug builds: at -O0 under AddressSanitizer a single transcription with the
# test model takes over a minute, and nobody steps through whisper.cpp itself. Its code is still
# instrumented by the sanitizers.
foreach(target whisper ggml ggml-base ggml-cpu)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O2>)
endforeach()
# With the sanitizers GCC 12 warns falsely that std::regex internals "may be used uninitialized".
if(SAYLOOM_SANITIZE)
  target_compile_options(whisper PRIVATE -Wno-maybe-uninitialized)
endif()
