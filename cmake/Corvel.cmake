# Shared build settings and the helpers every folder uses:
#   corvel_library(name SOURCES ... DEPS ...)      static library corvel_<name>, alias corvel::<name>
#   corvel_test(name SOURCES ... DEPS ...)         GoogleTest executable registered with CTest
#   corvel_benchmark(name SOURCES ... DEPS ...)    Google Benchmark executable (not run by ctest)
#   corvel_fuzz_target(name SOURCES ... DEPS ... CORPUS dir...)
#       libFuzzer target under clang with CORVEL_FUZZ=ON; otherwise a replay executable that runs
#       the seed corpus through the same entry point, registered with CTest.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CORVEL_DATA_DIR ${CMAKE_BINARY_DIR}/share/corvel)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(pugixml REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(msgpack-cxx QUIET)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
if(CORVEL_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(CORVEL_BENCHMARKS AND NOT CORVEL_SANITIZE)
  find_package(benchmark REQUIRED)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# Fuzz builds instrument every library for coverage; only the fuzz targets link libFuzzer's main.
if(CORVEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(CORVEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(CORVEL_SANITIZE)
  message(FATAL_ERROR "CORVEL_SANITIZE must be address or thread")
endif()

# Build marker shown by -V: " git" in a git work tree, " src" in a plain source tree, nothing in a
# release build.
if(CORVEL_RELEASE)
  set(CORVEL_BUILD_MARKER "")
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  set(CORVEL_BUILD_MARKER " git")
else()
  set(CORVEL_BUILD_MARKER " src")
endif()

function(corvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(corvel_${name} STATIC ${ARG_SOURCES})
  add_library(corvel::${name} ALIAS corvel_${name})
  target_include_directories(corvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corvel_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

function(corvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    CORVEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    CORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "CORVEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

function(corvel_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

function(corvel_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;CORPUS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(CORVEL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(CORVEL_TESTS AND ARG_CORPUS)
      add_test(NAME fuzz_replay.${name} COMMAND ${name} ${ARG_CORPUS})
    endif()
  endif()
endfunction()

# Adds every listed subfolder that exists, so libraries can land one at a time.
macro(corvel_add_existing)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
