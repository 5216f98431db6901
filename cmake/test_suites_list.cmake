# Run by ctest (see test_suites.cmake): lists the suites of `program` and writes one add_test per
# suite into `list_file`. A program that cannot list its cases fails the whole run loudly rather
# than leaving its tests out.
execute_process(COMMAND "${program}" --gtest_list_tests
                WORKING_DIRECTORY "${working_directory}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${program} could not list its tests (${status}):\n${listing}${listing_errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# A run of a fixed length starts among the first, so it never ends a tree's tests alone on a
# small machine (ctest starts the costliest first).
set(cost "")
if(labels MATCHES "(^|;)e2e(;|$)")
  set(cost " COST 60")
endif()

set(content "")
set(suite "")
set(cases 0)
macro(velucarta_write_suite)
  if(NOT suite STREQUAL "" AND cases GREATER 0)
    string(APPEND content
      "add_test([==[${prefix}${suite}]==] \"${program}\" [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${prefix}${suite}]==] PROPERTIES WORKING_DIRECTORY \"${working_directory}\""
      " ENVIRONMENT [==[${environment}]==]")
    if(NOT labels STREQUAL "")
      string(APPEND content " LABELS [==[${labels}]==]")
    endif()
    string(APPEND content "${cost}")
    string(APPEND content ")\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ #]+)")
    # A case of the current suite; one whose name marks it disabled is not run.
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR cases "${cases} + 1")
    endif()
  elseif(line MATCHES "^([^ #]+)\\.( |$)")
    # Taken before the previous suite is written, which may match texts of its own.
    set(next_suite "${CMAKE_MATCH_1}")
    velucarta_write_suite()
    set(suite "${next_suite}")
    set(cases 0)
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    endif()
  endif()
endforeach()
velucarta_write_suite()
file(WRITE "${list_file}" "${content}")
