# Build helpers shared by every folder.

# Warnings are errors in the test command's build and in CI (scripts/test.sh
# turns QVN_WERROR on); anyone else's configure only shows them, so that a
# newer compiler's new warning does not stop a build.
option(QVN_WERROR "Treat compiler warnings as errors" OFF)
set(QVN_WARNINGS -Wall -Wextra)
if(QVN_WERROR)
  list(APPEND QVN_WARNINGS -Werror)
endif()
set(QVN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# Applies the project's warnings (and sanitizers when enabled) to a target of
# our own code.
function(qvn_target_options target)
  target_compile_options(${target} PRIVATE ${QVN_WARNINGS})
  if(QVN_SANITIZE)
    target_compile_options(${target} PRIVATE ${QVN_SAN_FLAGS})
    target_link_options(${target} PRIVATE ${QVN_SAN_FLAGS})
  endif()
endfunction()

# qvn_library(NAME [SHARED|STATIC] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE dir])
function(qvn_library name)
  cmake_parse_arguments(A "SHARED;STATIC" "INCLUDE" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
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

# qvn_program(NAME SOURCES ... [LIBS ...])
function(qvn_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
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
endfunction()

# qvn_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program, built
# only when QVN_BENCH is on (the optimised build).
function(qvn_bench name)
  if(NOT QVN_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  qvn_target_options(${name})
endfunction()

find_package(Threads REQUIRED)
