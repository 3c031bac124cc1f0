# Build helpers shared by every folder.

# Warnings are errors in the test command's build and in CI (scripts/test.sh
# turns QVN_WERROR on); anyone else's configure only shows them, so that a
# newer compiler's new warning does not stop a build.
option(QVN_WERROR "Treat compiler warnings as errors" OFF)
set(QVN_WARNINGS -Wall -Wextra)
if(QVN_WERROR)
  list(APPEND QVN_WARNINGS -Werror)
  # g++ 12 at -O2/-O3 reports overlapping copies inside libstdc++'s own
  # string concatenation (-Wrestrict, fixed in g++ 13): shown, not fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND QVN_WARNINGS -Wno-error=restrict)
  endif()
endif()
set(QVN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# The fuzzing build (clang only): every target of our own code carries the
# fuzzer's coverage instrumentation and the address and undefined-behaviour
# sanitizers; the fuzz targets (qvn_fuzz) link libFuzzer's driver.
option(QVN_FUZZ "Build the libFuzzer targets (clang; -DCMAKE_CXX_COMPILER=clang++)" OFF)
set(QVN_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
if(QVN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QVN_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  enable_testing()
  # One line per fuzz target, "name program corpus", for scripts/fuzz.sh.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "")
endif()

# Applies the project's warnings (and sanitizers when enabled) to a target of
# our own code.
function(qvn_target_options target)
  target_compile_options(${target} PRIVATE ${QVN_WARNINGS})
  if(QVN_FUZZ)
    target_compile_options(${target} PRIVATE ${QVN_FUZZ_FLAGS})
    target_link_options(${target} PRIVATE ${QVN_FUZZ_FLAGS})
  elseif(QVN_SANITIZE)
    target_compile_options(${target} PRIVATE ${QVN_SAN_FLAGS})
    target_link_options(${target} PRIVATE ${QVN_SAN_FLAGS})
  endif()
endfunction()

# qvn_library(NAME [SHARED|STATIC] [NOINSTALL] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE dir])
# A shared library goes to lib/ of an installation (`cmake --install`)
# unless NOINSTALL (a test's own library).
function(qvn_library name)
  cmake_parse_arguments(A "SHARED;STATIC;NOINSTALL" "INCLUDE" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
    if(NOT A_NOINSTALL)
      install(TARGETS ${name} LIBRARY DESTINATION lib)
    endif()
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  if(A_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  qvn_target_options(${name})
endfunction()

# qvn_program(NAME [NOINSTALL] SOURCES ... [LIBS ...])
# The program goes to bin/ of an installation unless NOINSTALL (a test's
# fixture or a benchmark's driver).
function(qvn_program name)
  cmake_parse_arguments(A "NOINSTALL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(NOT A_NOINSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION bin)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  qvn_target_options(${name})
endfunction()

# qvn_test(NAME LABEL label SOURCES ... [LIBS ...])
# A GoogleTest binary whose cases each become a CTest test carrying the label
# (the top folder's name, so `ctest -L server` runs the server's tests).
# QVN_BIN_DIR tells integration tests where the built programs are.
function(qvn_test name)
  if(NOT QVN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qvn_testkit GTest::gtest GTest::gtest_main Threads::Threads)
  qvn_target_options(${name})
  # QVN_SOURCE_DIR reaches the test as a compile definition: a list in the
  # ENVIRONMENT property would be split by gtest_discover_tests.
  target_compile_definitions(${name} PRIVATE QVN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QVN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  # TIMEOUT is a base: ctest scales it with the machine's load when it
  # starts (cmake/PlazoTests.cmake), after reading the cases above.
  set(plazo ${CMAKE_CURRENT_BINARY_DIR}/${name}_plazo.cmake)
  file(WRITE ${plazo} "set(QVN_PLAZO_BASE ${A_TIMEOUT})\nset(QVN_PLAZO_LISTA ${name}_TESTS)\n"
                      "set(QVN_PLAZO_ENTORNO \"QVN_BIN_DIR=${CMAKE_BINARY_DIR}/bin\")\n"
                      "include(\"${CMAKE_SOURCE_DIR}/cmake/PlazoTests.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${plazo})
endfunction()

# qvn_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program, built
# only when QVN_BENCH is on (the optimised build).
function(qvn_bench name)
  if(NOT QVN_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  # A benchmark built on the test kit needs the tests' build (GoogleTest).
  if("qvn_testkit" IN_LIST A_LIBS AND NOT TARGET qvn_testkit)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  qvn_target_options(${name})
endfunction()

find_package(Threads REQUIRED)

# qvn_fuzz(NAME SOURCES ... [LIBS ...] CORPUS <dir> [RUNS <n>])
# A libFuzzer target, built only in the fuzzing build (-DQVN_FUZZ=ON with
# clang); elsewhere it is ignored. Contract for whoever adds one:
#   - SOURCES define `extern "C" int LLVMFuzzerTestOneInput(const uint8_t*,
#     size_t)` (no main); the target must take any input without a crash, a
#     leak, a hang or a sanitizer report, and must not write outside a
#     temporary directory of its own;
#   - CORPUS is the seed directory in the source tree (the golden fixtures of
#     the decoder's tests, one input per file); every input that once made
#     the target fail is kept there too;
#   - each target becomes a CTest test "fuzz.NAME" (label "fuzz") that runs
#     every seed and then RUNS mutated inputs (default 20000) with a fixed
#     seed, from the seeds alone (the inputs it finds go to a directory under
#     the build tree that every run starts empty), so that every run, on a
#     fresh clone too, does the same. The test command runs these tests;
#     scripts/fuzz.sh runs the targets for a chosen time and keeps what they
#     find.
# Targets land in bin/ as fuzz_NAME; the custom target qvn_fuzz_all builds
# them all.
function(qvn_fuzz name)
  if(NOT QVN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT A_CORPUS)
    message(FATAL_ERROR "qvn_fuzz(${name}): CORPUS is required")
  endif()
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  get_filename_component(corpus ${A_CORPUS} ABSOLUTE)
  set(t fuzz_${name})
  add_executable(${t} ${A_SOURCES})
  target_link_libraries(${t} PRIVATE ${A_LIBS})
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  qvn_target_options(${t})
  target_link_options(${t} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET qvn_fuzz_all)
    add_custom_target(qvn_fuzz_all)
  endif()
  add_dependencies(qvn_fuzz_all ${t})
  set(nuevos ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(fallos ${CMAKE_BINARY_DIR}/fuzz-fallos)
  add_test(NAME fuzz.${name}
           COMMAND sh -c "rm -rf '${nuevos}' && mkdir -p '${nuevos}' '${fallos}' && exec \"$0\" \"$@\""
                   $<TARGET_FILE:${t}>
                   -runs=${A_RUNS} -seed=1 -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
                   -artifact_prefix=${fallos}/${name}- ${nuevos} ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name} ${CMAKE_BINARY_DIR}/bin/${t} ${corpus}\n")
endfunction()
