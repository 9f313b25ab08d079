# CTest's time limits scale with the cores, as the tests' own bounds do
# (tests/time_scale.h): a limit of T seconds on 8 cores or more is
# T * ceil(8 / cores) below, so that a wait that fails on a small machine
# says what it waited for instead of ending as a bare timeout. The cores are
# counted where the build is configured (nproc: the affinity, so taskset
# counts); scripts/test configures each preset where it runs.
execute_process(COMMAND nproc OUTPUT_VARIABLE quarn_cores RESULT_VARIABLE quarn_nproc_status
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(QUARN_TIME_SCALE 1)
if(quarn_nproc_status EQUAL 0 AND quarn_cores GREATER 0 AND quarn_cores LESS 8)
  math(EXPR QUARN_TIME_SCALE "(8 + ${quarn_cores} - 1) / ${quarn_cores}")
endif()

# quarn_scaled_timeout(VAR SECONDS): SECONDS scaled into VAR.
function(quarn_scaled_timeout var seconds)
  math(EXPR scaled "${seconds} * ${QUARN_TIME_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# Scales the TIMEOUT of every test of the current directory, once its
# CMakeLists.txt has been read to the end (quarn_scale_timeouts()). The
# cases that CTest lists itself (GoogleTest's, quarn_case_tests') get
# their limit scaled where they are declared.
function(quarn_scale_directory_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT limit)
    if(limit)
      quarn_scaled_timeout(limit ${limit})
      set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
    endif()
  endforeach()
endfunction()
macro(quarn_scale_timeouts)
  cmake_language(DEFER CALL quarn_scale_directory_timeouts)
endmacro()
