# One helper declares a component: its sources are every .cpp of its folder (sub-folders
# included) that is not a test, its tests every *_test.cpp, built into one test program whose
# suites ctest runs a few to a start, the starts in parallel. Tests where threads meet live in
# *_tsan_test.cpp files: they form a second program whose cases carry the ctest label "tsan", the
# only tests the ThreadSanitizer tree builds and runs. A test file named in OWN_TESTS is left to
# the folder, which declares a program of its own for it (for tests that need a harness around
# them); a source named in OWN_SOURCES is likewise kept out of the library (a program's entry
# point). A sub-folder named in EXCLUDE_DIRS is left out whole, sources and tests, for a folder
# that is a target of its own (testing/app/, whose test support links the application). Suites
# named in ALONE_SUITES keep a start of their own (test_suites.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/test_suites.cmake)

set(VELUCARTA_WARNINGS -Wall -Wextra -Wpedantic -Werror)

# Test programs' own sources compile without optimisation in every tree: they are most of what a
# build compiles, and their speed is not what a test measures. The libraries they link (the
# product and the test support of testing/) keep the tree's flags, so the optimised tree still
# tests optimised code and the sanitizer trees' instrumented libraries stay at -O1. (At -O1,
# g++ 12 also finds uninitialised reads inside std::optional that are not there.)
set(VELUCARTA_TEST_OPTIMISATION -O0)

# Libraries and test programs compile their files in batches (unity builds): the headers every
# file pulls in (the standard library, JSON, fmt, our own engine and fleet headers, and GoogleTest
# and GoogleMock in tests) are parsed and their templates emitted once per batch instead of once
# per file, which is most of a file's cost. Files of one batch must not see each other's helpers.
# A test file keeps its own inside its anonymous namespace, in a namespace named after the file's
# path below its folder (`namespace { namespace plan_node_decision_test {`;
# scripts/check-test-namespaces). A library's files use their helpers from outside the anonymous
# namespace too, so there a name at the top of a file's anonymous namespace is one no other file of
# the library gives its own (scripts/check-unity-names). No file defines a macro it does not
# undefine. VELUCARTA_UNITY=OFF compiles file by file.
#
# The processor time falls steeply with the batch's size, since one test file alone costs more in
# the headers and instantiations it shares with its neighbours than in its own cases: the service's
# tests in batches of 24 files instead of 12 cost 28 % less (54 % less under AddressSanitizer, in
# batches of 36), the engine's in one batch of 70 instead of two of 35 another 13 % less under
# AddressSanitizer, and the engine library at -O3 in batches of 24 instead of 12 19 % less. A
# target's files are split into batches of at most VELUCARTA_UNITY_BATCH, all of one size, so no
# batch is a small remainder; most test programs are one batch. The largest batch takes about 5 GB
# to compile under AddressSanitizer, so batches share a pool sized to the machine's memory
# (VELUCARTA_UNITY_POOL), whatever the number of jobs.
option(VELUCARTA_UNITY "Compile libraries and test programs in batches of files" ON)
set(VELUCARTA_UNITY_BATCH 80)
cmake_host_system_information(RESULT velucarta_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
# A gigabyte a batch to spare, for the tests of the previous tree that run beside the build.
math(EXPR velucarta_unity_pool "${velucarta_memory_mib} / 6144")
if(velucarta_unity_pool LESS 1)
  set(velucarta_unity_pool 1)
endif()
set(VELUCARTA_UNITY_POOL ${velucarta_unity_pool} CACHE STRING
    "How many batches of files compile at once (each may take 5 GB, 6 allowed)")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS velucarta_unity=${VELUCARTA_UNITY_POOL})

function(velucarta_unity target)
  if(VELUCARTA_UNITY)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    set(size 1)
    if(count GREATER 0)
      math(EXPR batches "(${count} + ${VELUCARTA_UNITY_BATCH} - 1) / ${VELUCARTA_UNITY_BATCH}")
      math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size}
                          JOB_POOL_COMPILE velucarta_unity)
    # A batch lets g++ 12 inline one file's functions into another's, and its flow-based "may be
    # used uninitialized" then fires inside the destructors of std::variant and std::expected
    # members that every path has set (g++ 12's known false positives). The certain case,
    # -Wuninitialized, stays an error. Likewise its -Wrestrict at -O3, which sees an overlapping
    # copy inside std::string's own assignment once enough of a batch is inlined (g++ 12's known
    # false positive in libstdc++'s basic_string).
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
  endif()
endfunction()

# velucarta_component(NAME <target> [LINK <our targets...>] [EXTERNAL <third-party targets...>]
#                     [TEST_LINK <extra test-only targets...>] [OWN_TESTS <files...>]
#                     [OWN_SOURCES <files...>] [EXCLUDE_DIRS <sub-folders...>]
#                     [ALONE_SUITES <suites that need a start of their own...>])
function(velucarta_component)
  cmake_parse_arguments(ARG "" "NAME"
                        "LINK;EXTERNAL;TEST_LINK;OWN_TESTS;OWN_SOURCES;EXCLUDE_DIRS;ALONE_SUITES"
                        ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE tsan_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_tsan_test.cpp)
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    foreach(list sources tests tsan_tests)
      set(kept "")
      foreach(file IN LISTS ${list})
        string(FIND "${file}" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/" at)
        if(NOT at EQUAL 0)
          list(APPEND kept ${file})
        endif()
      endforeach()
      set(${list} ${kept})
    endforeach()
  endforeach()
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(tsan_tests)
    list(REMOVE_ITEM tests ${tsan_tests})
  endif()
  foreach(own IN LISTS ARG_OWN_TESTS)
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${own})
  endforeach()
  foreach(own IN LISTS ARG_OWN_SOURCES)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${own})
  endforeach()
  # The ThreadSanitizer tree builds a library only when a tsan test program needs it.
  set(exclude "")
  if(VELUCARTA_TSAN)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  if(sources)
    add_library(${ARG_NAME} STATIC ${exclude} ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${ARG_NAME} PRIVATE ${VELUCARTA_WARNINGS})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINK} ${ARG_EXTERNAL})
    velucarta_unity(${ARG_NAME})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LINK} ${ARG_EXTERNAL})
  endif()
  if(tests AND NOT VELUCARTA_TSAN)
    velucarta_test_program(NAME ${ARG_NAME}_tests SOURCES ${tests}
                           LINK ${ARG_NAME} ${ARG_TEST_LINK} ALONE_SUITES ${ARG_ALONE_SUITES})
  endif()
  if(tsan_tests)
    velucarta_test_program(NAME ${ARG_NAME}_tsan_tests SOURCES ${tsan_tests}
                           LINK ${ARG_NAME} ${ARG_TEST_LINK} LABELS tsan
                           ALONE_SUITES ${ARG_ALONE_SUITES})
  endif()
endfunction()

# A test program over GoogleTest; each suite becomes one ctest test (cmake/test_suites.cmake).
# EMULATOR names a command that runs the program, to list its cases and to run each one in a
# start of its own, for tests that need a harness.
function(velucarta_test_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINK;LABELS;EMULATOR;ALONE_SUITES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${VELUCARTA_WARNINGS} ${VELUCARTA_TEST_OPTIMISATION})
  if(VELUCARTA_SANITIZE)
    # A test program's own code reports undefined behaviour by stopping at the faulty
    # instruction (AddressSanitizer then prints where, as for any fault) instead of through the
    # runtime's report, and checks its memory accesses through the runtime's calls instead of
    # inline code. Every check stays. Without a record per report (at -O0 hundreds of thousands,
    # each one a global AddressSanitizer registers and poisons and LeakSanitizer scans at every
    # start of a program, which ctest does once per case) a start costs about half, and the
    # smaller code compiles in about two thirds of the time. The product libraries keep inline
    # checks and the full reports. (The dynamic-type check needs the runtime's report, so test
    # code goes without it; product code keeps it.)
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize-undefined-trap-on-error
                           --param=asan-instrumentation-with-call-threshold=0)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main)
  # ctest starts a test program once per case, and a position-independent program is relocated
  # at every start: over a million relocations in a sanitizer tree, where the sanitizers' own
  # tables hold a pointer per check. Linked at a fixed address (the same objects), a start costs
  # less than half. Only test programs: what ships stays position-independent.
  target_link_options(${ARG_NAME} PRIVATE -no-pie)
  velucarta_unity(${ARG_NAME})
  if(ARG_EMULATOR)
    set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_EMULATOR}")
  endif()
  set(labels "")
  if(ARG_LABELS)
    set(labels LABELS ${ARG_LABELS})
  endif()
  if(ARG_EMULATOR)
    # A harness gives each start a world of its own (a private bus, a fresh keyring), which the
    # cases of these programs count on: one start per case.
    include(GoogleTest)
    list(LENGTH ARG_LABELS label_count)
    if(label_count GREATER 1)
      # The discovered tests' properties lose a list's separators on their way, so several
      # labels are set by a file ctest reads after the discovery's.
      set(labels "")
      set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake)
    endif()
    # Listing the cases starts the harness as well (a bus, a keyring, a display): on a loaded
    # machine that takes well past CMake's default of 5 s, and a listing cut short leaves ctest
    # without a single test of the tree.
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ENVIRONMENT "VELUCARTA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${labels})
    if(label_count GREATER 1)
      file(WRITE ${label_file}
           "foreach(test IN LISTS ${ARG_NAME}_TESTS)\n"
           "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
           "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
    endif()
  else()
    velucarta_suite_tests(TARGET ${ARG_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                          ENVIRONMENT "VELUCARTA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                          LABELS ${ARG_LABELS} ALONE_SUITES ${ARG_ALONE_SUITES})
  endif()
endfunction()

# A Google Benchmark program; ctest runs it once briefly so it cannot rot.
# EMULATOR: what the smoke run starts the program through (a benchmark that needs a desktop).
function(velucarta_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINK;EMULATOR" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${VELUCARTA_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} benchmark::benchmark)
  # The smoke run only shows that the benchmark still runs: small sizes (bench/run_size.h), one
  # short repetition.
  add_test(NAME ${ARG_NAME}_smoke COMMAND ${ARG_EMULATOR} $<TARGET_FILE:${ARG_NAME}>
                                          --benchmark_min_time=0.001)
  set_tests_properties(${ARG_NAME}_smoke PROPERTIES LABELS bench
                       ENVIRONMENT VELUCARTA_BENCH_SHORT=1)
endfunction()
