# Run by ctest as `cmake -P`: feeds the suite lister a fixed listing and checks that every suite
# with a case to run is in exactly one test, grouped as the lister groups them, with its labels and
# cost, and nothing else is.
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
set(working_directory "${work}")
set(environment "A=1")
set(prefix "fake.")

# Brackets would keep a list's semicolons from separating its items.
function(read_written out_names out_plain)
  file(READ "${list_file}" written)
  string(REPLACE "[==[" "<" plain "${written}")
  string(REPLACE "]==]" ">" plain "${plain}")
  string(REGEX MATCHALL "add_test\\(<[^>]+> [^<]+<[^>]+" added "${plain}")
  set(names "")
  foreach(one IN LISTS added)
    string(REGEX REPLACE "^add_test\\(<([^>]+)> [^<]+<--gtest_filter=([^>]+)$" "\\1 \\2" pair
           "${one}")
    list(APPEND names "${pair}")
  endforeach()
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_plain} "${plain}" PARENT_SCOPE)
endfunction()

# Suites share starts two by two in the listed order; one named alone keeps a start of its own
# and the group around it goes on after it.
set(list_file "${work}/grouped.cmake")
set(labels "tsan")
set(alone "Table/Third")
set(group_size 2)
include("${CMAKE_CURRENT_LIST_DIR}/test_suites_list.cmake")
read_written(names plain)
set(expected "fake.First+Second First.*:Second.*;fake.Table/Third Table/Third.*;fake.Last Last.*")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "grouped tests written: '${names}', expected '${expected}'")
endif()
string(REGEX MATCHALL "LABELS <tsan>\\)" tagged "${plain}")
list(LENGTH tagged tagged_count)
if(NOT tagged_count EQUAL 3)
  message(FATAL_ERROR "labels missing on some tests:\n${plain}")
endif()

# A run of a fixed length (label e2e) starts alone, with its cost, whatever the group's size.
set(list_file "${work}/e2e.cmake")
set(labels "tsan;e2e")
set(alone "")
set(group_size 8)
include("${CMAKE_CURRENT_LIST_DIR}/test_suites_list.cmake")
read_written(names plain)
set(expected
    "fake.First First.*;fake.Second Second.*;fake.Table/Third Table/Third.*;fake.Last Last.*")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "suites written: '${names}', expected '${expected}'")
endif()
string(REGEX MATCHALL "LABELS <tsan.e2e> COST 60\\)" tagged "${plain}")
list(FILTER tagged INCLUDE REGEX "e2e")
list(LENGTH tagged tagged_count)
if(NOT tagged_count EQUAL 4)
  message(FATAL_ERROR "labels and cost missing on some suites:\n${plain}")
endif()
