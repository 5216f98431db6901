# One ctest test per few GoogleTest suites of a test program (VELUCARTA_SUITES_PER_START): the
# program starts once for all their cases instead of once per case or per suite. A start is most
# of what a short case costs, above all in the sanitizer trees (a sanitizer's runtime set up, a few
# hundred megabytes of shadow mapped, every leak scanned at exit): about 0.3 processor-seconds
# under AddressSanitizer, where eight suites to a start take 158 starts instead of 814.
#
# The suites are listed when ctest starts (the program's `--gtest_list_tests`), again whenever
# the program is newer than the list, so a new suite needs no new configure.

set(VELUCARTA_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_suites_list.cmake)

# Suites that share a start; suites named in ALONE_SUITES each have one of their own.
set(VELUCARTA_SUITES_PER_START 8)

# velucarta_suite_tests(TARGET <program> [WORKING_DIRECTORY dir] [ENVIRONMENT env...]
#                       [LABELS label...] [ALONE_SUITES suite...])
function(velucarta_suite_tests)
  cmake_parse_arguments(ARG "" "TARGET;WORKING_DIRECTORY" "ENVIRONMENT;LABELS;ALONE_SUITES"
                        ${ARGN})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_suites_include.cmake)
  set(program "$<TARGET_FILE:${ARG_TARGET}>")
  # Tests are named after the program and the suite ("service_tsan.FleetThread"): one component's
  # programs may hold suites of one name.
  string(REGEX REPLACE "^velucarta_" "" prefix "${ARG_TARGET}")
  string(REGEX REPLACE "_tests$" "" prefix "${prefix}")
  set(prefix "${prefix}.")
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS \"${program}\")
  if(NOT EXISTS \"${list_file}\" OR \"${program}\" IS_NEWER_THAN \"${list_file}\")
    set(program \"${program}\")
    set(list_file \"${list_file}\")
    set(working_directory \"${ARG_WORKING_DIRECTORY}\")
    set(environment \"${ARG_ENVIRONMENT}\")
    set(labels \"${ARG_LABELS}\")
    set(prefix \"${prefix}\")
    set(alone \"${ARG_ALONE_SUITES}\")
    set(group_size ${VELUCARTA_SUITES_PER_START})
    include(\"${VELUCARTA_SUITES_SCRIPT}\")
  endif()
  include(\"${list_file}\")
else()
  add_test(${ARG_TARGET}_NOT_BUILT ${ARG_TARGET}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
