# quarn_case_tests(<name> LIST <command>... RUN <command>... [TIMEOUT <seconds>]
#                  [WORKING_DIRECTORY <dir>] [ENVIRONMENT <var=value>...]
#                  [PROPERTIES <property> <value>...])
#
# The cases of a suite that is not GoogleTest (the Python and .NET
# bindings' tests, the programs' shell suites) as CTest entries of their
# own, as quarn_gtest lists GoogleTest's: each named <name>.<case>,
# labelled <name>, and run in a process of its own by the RUN command with
# the case's name after it. The LIST command prints the cases, one a line;
# CTest runs it when it starts (generator expressions in both commands are
# resolved first), so a case added to a suite is an entry at the next run.
# A LIST that fails gives one failing entry, <name>.LIST, that says so.
function(quarn_case_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;WORKING_DIRECTORY"
                        "LIST;RUN;ENVIRONMENT;PROPERTIES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  quarn_scaled_timeout(arg_TIMEOUT ${arg_TIMEOUT})  # cmake/time_scale.cmake
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(quoted_list "")
  foreach(word IN LISTS arg_LIST)
    string(APPEND quoted_list " [==[${word}]==]")
  endforeach()
  set(quoted_run "")
  foreach(word IN LISTS arg_RUN)
    string(APPEND quoted_run " [==[${word}]==]")
  endforeach()
  set(properties "TIMEOUT ${arg_TIMEOUT} LABELS ${name} WORKING_DIRECTORY [==[${arg_WORKING_DIRECTORY}]==]")
  if(arg_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  foreach(word IN LISTS arg_PROPERTIES)
    string(APPEND properties " [==[${word}]==]")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "\
execute_process(COMMAND ${quoted_list}
  WORKING_DIRECTORY [==[${arg_WORKING_DIRECTORY}]==]
  OUTPUT_VARIABLE cases ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  add_test([==[${name}.LIST]==] [==[${CMAKE_COMMAND}]==] -E echo
           \"listing the cases failed (\${status}): \${problem}\")
  set_tests_properties([==[${name}.LIST]==] PROPERTIES WILL_FAIL ON LABELS ${name})
  return()
endif()
string(REGEX REPLACE \"\\r?\\n\" \";\" cases \"\${cases}\")
foreach(case IN LISTS cases)
  if(case STREQUAL \"\")
    continue()
  endif()
  add_test(\"${name}.\${case}\"${quoted_run} \${case})
  set_tests_properties(\"${name}.\${case}\" PROPERTIES ${properties})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
