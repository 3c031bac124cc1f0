# Read by ctest (not by cmake) after a test program's list of cases: sets the
# time-out of each case (QVN_PLAZO_BASE seconds, the list in the variable
# named by QVN_PLAZO_LISTA) times a factor that grows with the machine's
# load when ctest starts: 1 + ceil(load average / processors). The time-out
# only catches a hung test; a test that is merely slow on a busy machine
# must not fail for it. QVN_FACTOR_CARGA in the environment sets the factor.
if(NOT DEFINED QVN_FACTOR_CARGA)
  set(QVN_FACTOR_CARGA 1)
  if(DEFINED ENV{QVN_FACTOR_CARGA})
    set(QVN_FACTOR_CARGA $ENV{QVN_FACTOR_CARGA})
  elseif(EXISTS /proc/loadavg)
    file(READ /proc/loadavg carga)
    string(REGEX MATCH "^[0-9]+" carga "${carga}")
    cmake_host_system_information(RESULT nucleos QUERY NUMBER_OF_LOGICAL_CORES)
    if(carga MATCHES "^[0-9]+$" AND nucleos GREATER 0)
      math(EXPR QVN_FACTOR_CARGA "1 + (${carga} + ${nucleos} - 1) / ${nucleos}")
    endif()
  endif()
endif()
math(EXPR plazo "${QVN_PLAZO_BASE} * ${QVN_FACTOR_CARGA}")
# The factor reaches the test too (QVN_FACTOR_CARGA), for the deadlines it
# sets itself; QVN_PLAZO_ENTORNO is the rest of its environment. The tests
# run in the C locale whatever the shell's. Output to a file or a pipe keeps
# its bytes under every locale anyway; the tests of the conversion a UTF-8
# terminal gets, and of the bytes staying the same elsewhere, set their
# locale themselves.
foreach(caso IN LISTS ${QVN_PLAZO_LISTA})
  set_tests_properties("${caso}" PROPERTIES TIMEOUT ${plazo}
                       ENVIRONMENT "${QVN_PLAZO_ENTORNO};LC_ALL=C;QVN_FACTOR_CARGA=${QVN_FACTOR_CARGA}")
endforeach()
