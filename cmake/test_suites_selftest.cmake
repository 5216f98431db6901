# Run by ctest as `cmake -P`: feeds the suite lister a fixed listing and checks that every suite
# with a case to run becomes one test, with its labels and cost, and nothing else does.
set(work "${CMAKE_CURRENT_BINARY_DIR}/test_suites_selftest")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
set(program "${work}/fake_tests")
file(WRITE "${program}" "#!/bin/sh
cat <<'LIST'
Running main() from gtest_main.cc
First.
  OneCase
  OtherCase
OnlyDisabled.
  DISABLED_Off
Second.
  Case  # GetParam() = 1
DISABLED_Whole.
  Case
Table/Third.
  Row/0  # GetParam() = (1, 2)
Last.
  Case
LIST
")
file(CHMOD "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(list_file "${work}/suites.cmake")
set(working_directory "${work}")
set(environment "A=1")
set(labels "tsan;e2e")
set(prefix "fake.")
include("${CMAKE_CURRENT_LIST_DIR}/test_suites_list.cmake")

file(READ "${list_file}" written)
# Brackets would keep a list's semicolons from separating its items.
string(REPLACE "[==[" "<" plain "${written}")
string(REPLACE "]==]" ">" plain "${plain}")
string(REGEX MATCHALL "add_test\\(<[^>]+" added "${plain}")
set(names "")
foreach(one IN LISTS added)
  string(SUBSTRING "${one}" 10 -1 name)
  list(APPEND names "${name}")
endforeach()
set(expected "fake.First;fake.Second;fake.Table/Third;fake.Last")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "suites written: '${names}', expected '${expected}'")
endif()
string(REGEX MATCHALL "LABELS <tsan.e2e> COST 60\\)" tagged "${plain}")
list(FILTER tagged INCLUDE REGEX "e2e")
list(LENGTH tagged tagged_count)
if(NOT tagged_count EQUAL 4)
  message(FATAL_ERROR "labels and cost missing on some suites:\n${written}")
endif()
