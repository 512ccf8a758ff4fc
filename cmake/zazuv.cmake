# Small helpers so that a feature folder needs only a few lines of CMake.
# Sources are found by glob; a folder's CMakeLists.txt names the target and
# what it may link, so a forbidden dependency fails to link.

# Unity builds: most of a translation unit's cost is the shared headers and
# the inline code they instantiate (gtest, fmt, the JSON field tables), so
# compiling a few sources together pays that once per batch. Batches stay
# small so that editing one file rebuilds a handful, not a library.
option(ZAZUV_UNITY "Compile each target's sources in small unity batches" ON)
set(ZAZUV_UNITY_BATCH 6 CACHE STRING "Sources per unity batch")

function(zazuv_unity name)
  if(ZAZUV_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZAZUV_UNITY_BATCH})
  endif()
endfunction()

# Precompiled headers: after unity batches, about half of a test-build
# unit's time is parsing the standard library, fmt and GoogleTest and
# instantiating their templates again. With ZAZUV_PCH one header set is
# compiled once per tree and every target reuses it. The test build (clang,
# which also instantiates the header's templates once, in the header) turns
# it on: it halves a cold test tree. Off by default: with g++ it gained less
# than the noise of a loaded machine, and GCC 12 inlines differently enough
# with it in release builds to raise false array-bounds and string-overflow
# errors. Sources compiled with their own language flags skip it (a
# mismatched precompiled header is an error under -Werror).
option(ZAZUV_PCH "Reuse one precompiled header (standard library, fmt, the base layer) in every target" OFF)
set(ZAZUV_PCH_HEADERS
  <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <cstddef> <cstdint>
  <cstdlib> <cstring> <expected> <filesystem> <functional> <limits> <map>
  <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread>
  <type_traits> <unordered_map> <unordered_set> <utility> <variant> <vector>
  <fmt/format.h>
  # The base layer's records, errors and file access, which three units in
  # four include; they change rarely and include only the standard library.
  [["base/error.hpp"]] [["base/io_error.hpp"]] [["base/unicode.hpp"]]
  [["base/json/value.hpp"]] [["base/json/record.hpp"]] [["base/json/read_error.hpp"]]
  [["base/json/parse.hpp"]] [["base/json/writer.hpp"]] [["base/json/codec.hpp"]]
  [["base/json/generic_codec.hpp"]] [["base/yaml/value.hpp"]] [["base/yaml/generic.hpp"]]
  [["base/fs/watch_event.hpp"]] [["base/fs/file_access.hpp"]])

# Called once fmt (and, for tests, GoogleTest) is found: the two targets
# whose precompiled headers the others reuse.
function(zazuv_pch_targets)
  if(NOT ZAZUV_PCH)
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/zazuv_pch.cpp "// Owner of the shared precompiled header.\n")
  add_library(zazuv_pch STATIC ${PROJECT_BINARY_DIR}/zazuv_pch.cpp)
  target_include_directories(zazuv_pch PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zazuv_pch PUBLIC fmt::fmt)
  target_precompile_headers(zazuv_pch PRIVATE ${ZAZUV_PCH_HEADERS})
  if(ZAZUV_TESTS)
    add_library(zazuv_test_pch STATIC ${PROJECT_BINARY_DIR}/zazuv_pch.cpp)
    target_include_directories(zazuv_test_pch PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zazuv_test_pch PUBLIC fmt::fmt GTest::gtest GTest::gmock)
    target_precompile_headers(zazuv_test_pch PRIVATE ${ZAZUV_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  # clang writes the header's time stamp into it, which would make every
  # compile that reads it a miss for ccache.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(owner zazuv_pch zazuv_test_pch)
      if(TARGET ${owner})
        target_compile_options(${owner} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
      endif()
    endforeach()
  endif()
endfunction()

function(zazuv_reuse_pch name from)
  if(ZAZUV_PCH AND TARGET ${from})
    target_precompile_headers(${name} REUSE_FROM ${from})
  endif()
endfunction()

# zazuv_library(<name> [FLAT] [DEPS <targets>...]): FLAT takes only the
# folder's own sources, for a folder whose subfolders are libraries of their
# own.
function(zazuv_library name)
  cmake_parse_arguments(A "FLAT" "" "DEPS" ${ARGN})
  if(A_FLAT)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  zazuv_unity(${name})
  zazuv_reuse_pch(${name} zazuv_pch)
endfunction()

# zazuv_test(<name> [ALONE] [SHARDS <n>] [DEPS <targets>...]): the tests of
# every .cpp in the folder. Inside a test group (ZAZUV_TEST_GROUP set by a
# parent folder) they join the group's one program, unless ALONE (for a
# folder whose dependencies are found in its own scope); else they are a
# program of their own. A program's units each parse GoogleTest and the
# project's headers and emit the standard library's templates again, so one
# program for many small folders builds in a fraction of the units. SHARDS
# sets how many processes CTest runs the program in, for a program of few
# sources whose cases take long.
function(zazuv_test name)
  cmake_parse_arguments(A "ALONE" "SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ZAZUV_TEST_GROUP AND NOT A_ALONE)
    set_property(GLOBAL APPEND PROPERTY ZAZUV_TEST_GROUP_${ZAZUV_TEST_GROUP}_SOURCES ${srcs})
    set_property(GLOBAL APPEND PROPERTY ZAZUV_TEST_GROUP_${ZAZUV_TEST_GROUP}_DEPS ${A_DEPS})
  else()
    zazuv_test_program(${name} "${srcs}" "${A_DEPS}" ${ZAZUV_TEST_COST_LONG} "${A_SHARDS}")
  endif()
endfunction()

# zazuv_test_group(<name>): the program of the group <name>, from what its
# folders gave.
function(zazuv_test_group name)
  get_property(srcs GLOBAL PROPERTY ZAZUV_TEST_GROUP_${name}_SOURCES)
  get_property(deps GLOBAL PROPERTY ZAZUV_TEST_GROUP_${name}_DEPS)
  list(REMOVE_DUPLICATES deps)
  zazuv_test_program(${name} "${srcs}" "${deps}" ${ZAZUV_TEST_COST_SHORT} "")
endfunction()

# CTest starts tests in descending COST. Without timings of an earlier run
# (a fresh build folder has none) it would start them in the order they are
# declared, and a long program declared last runs alone at the end while the
# other core idles. The programs of their own and the end-to-end tests run
# for seconds each and go first; a group's shards are many short ones and
# go last, filling the cores while the long ones finish.
set(ZAZUV_TEST_COST_LONG 2)
set(ZAZUV_TEST_COST_SHORT 1)

# One test program. CTest runs it in <shards> shards (GoogleTest's own
# sharding; when <shards> is empty, about one shard per eight source files)
# rather than one process per test case: a sanitized process costs a third
# of a CPU-second to start, which over some nine hundred cases was most of
# the test run. A failing shard's output names the failing cases;
# `<program> --gtest_filter=...` runs one alone.
function(zazuv_test_program name srcs deps cost shards)
  if(NOT shards)
    list(LENGTH srcs count)
    math(EXPR shards "(${count} + 7) / 8")
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZAZUV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZAZUV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  zazuv_unity(${name})
  zazuv_reuse_pch(${name} zazuv_test_pch)
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/shard-${i} COMMAND ${name})
    set_tests_properties(${name}/shard-${i} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}"
      COST ${cost})
  endforeach()
endfunction()

# zazuv_qpdf_source(<file>): a source that includes libqpdf's headers, which
# compile as C++17 only (with clang); it is compiled on its own to that
# standard, outside the unity batches and the precompiled header.
function(zazuv_qpdf_source file)
  set_source_files_properties(${file} PROPERTIES
    COMPILE_OPTIONS "-std=c++17" SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Adds every immediate subfolder of <dir> that has a CMakeLists.txt.
function(zazuv_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zazuv_bench(<name> [DEPS <targets>...]): a Google Benchmark program from
# every .cpp in the folder.
function(zazuv_bench name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()

# zazuv_fuzz(<name> [DEPS <targets>...]): a libFuzzer target from every .cpp
# in the folder.
function(zazuv_fuzz name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
endfunction()

# zazuv_lazy_libraries(<program> <main source> LIBS <sonames>...): the
# program opens the shared libraries named only when it first calls one of
# their functions, so that a run that needs none of them never loads them
# (and what they load in turn). The program is linked once as usual, as
# <program>-eager, to learn which functions it takes from them; the entry
# points written from that stand in for the libraries at the real link,
# which then leaves out each library it no longer needs. x86-64 only; other
# machines link as usual.
function(zazuv_lazy_libraries target main)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    return()
  endif()
  add_executable(${target}-eager ${main})
  get_target_property(libs ${target} LINK_LIBRARIES)
  target_link_libraries(${target}-eager PRIVATE ${libs})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_lazy_stubs.cpp)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/lazy_stubs.sh $<TARGET_FILE:${target}-eager> ${out_cpp} ${A_LIBS}
    DEPENDS ${target}-eager ${PROJECT_SOURCE_DIR}/cmake/lazy_stubs.sh
    COMMENT "Lazy entry points of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${PROJECT_SOURCE_DIR}/cmake/lazy_symbols.cpp)
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
