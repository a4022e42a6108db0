# Included by ctest (a build's TEST_INCLUDE_FILES) in a cross build and in
# the sanitizer build: one test per GoogleTest suite of a test program
# instead of one per case. Under the emulator or the sanitizers, starting a
# test program costs more than most of its cases, so the cases of a suite
# share one process. Set by the including file: program, emulator (a list,
# empty for the sanitizer build), filter, prefix, working_dir, timeout,
# labels, environment (lists).
execute_process(COMMAND ${emulator} "${program}" --gtest_list_tests "--gtest_filter=${filter}"
  WORKING_DIRECTORY "${working_dir}" TIMEOUT 120 RESULT_VARIABLE listed OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
if(NOT listed EQUAL 0)
  # A test that shows the program's own words and fails whatever they are,
  # rather than no test at all.
  add_test("${prefix}${program}_NOT_LISTED" ${emulator} "${program}" --gtest_list_tests "--gtest_filter=${filter}")
  set_tests_properties("${prefix}${program}_NOT_LISTED" PROPERTIES WORKING_DIRECTORY "${working_dir}"
    ENVIRONMENT "${environment}" PASS_REGULAR_EXPRESSION "the tests could not be listed")
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites stand at the start of a line ("Suite." or "Prefix/Suite.  #
  # TypeParam = ..."), their cases indented under them.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${prefix}${suite}" ${emulator} "${program}" "--gtest_filter=${suite}.*")
    # Skipped only when no case of the suite ran.
    set_tests_properties("${prefix}${suite}" PROPERTIES WORKING_DIRECTORY "${working_dir}" TIMEOUT ${timeout}
      LABELS "${labels}" ENVIRONMENT "${environment}" SKIP_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
  endif()
endforeach()
