# Run by ctest (see test_suites.cmake): lists the suites of `program` and writes their add_tests
# into `list_file`, several suites to a test. A program that cannot list its cases fails the whole
# run loudly rather than leaving its tests out.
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
macro(velucarta_write_test name filter)
  string(APPEND content
    "add_test([==[${prefix}${name}]==] \"${program}\" [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${prefix}${name}]==] PROPERTIES WORKING_DIRECTORY \"${working_directory}\""
    " ENVIRONMENT [==[${environment}]==]")
  if(NOT labels STREQUAL "")
    string(APPEND content " LABELS [==[${labels}]==]")
  endif()
  string(APPEND content "${cost}")
  string(APPEND content ")\n")
endmacro()

# Suites share a start in groups of `group_size`, in the order the program lists them: a start
# costs about 0.1 processor-second in the optimised tree and several times that in a sanitizer
# tree (its runtime set up, every leak scanned at exit), more than most suites' cases together. A
# test is named after its suites, so `ctest -R <suite>` still finds each one. A run of a fixed
# length starts alone, and so does a suite named in `alone`: one that needs a process no other
# suite has touched (a process-wide setting it checks before anything set it).
set(group "")
set(group_filter "")
macro(velucarta_flush_group)
  if(NOT group STREQUAL "")
    velucarta_write_test("${group}" "${group_filter}")
  endif()
  set(group "")
  set(group_filter "")
  set(group_count 0)
endmacro()
set(group_count 0)
set(suite "")
set(cases 0)
macro(velucarta_write_suite)
  if(NOT suite STREQUAL "" AND cases GREATER 0)
    # (ctest reads this without the policies that give if() its IN_LIST)
    list(FIND alone "${suite}" alone_at)
    if(NOT cost STREQUAL "" OR alone_at GREATER -1)
      velucarta_write_test("${suite}" "${suite}.*")
    else()
      if(group STREQUAL "")
        set(group "${suite}")
        set(group_filter "${suite}.*")
      else()
        string(APPEND group "+${suite}")
        string(APPEND group_filter ":${suite}.*")
      endif()
      math(EXPR group_count "${group_count} + 1")
      if(group_count EQUAL group_size)
        velucarta_flush_group()
      endif()
    endif()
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
velucarta_flush_group()
file(WRITE "${list_file}" "${content}")
