# One CTest test per GoogleTest suite, rather than one per test case.
#
# Every test process pays for loading FFmpeg and its hundred or so libraries
# (relocations alone take about half the CPU of a per-case run, more under the
# sanitizers), and encodes its test media again. A suite runs in one process,
# as GoogleTest itself runs it, so that cost is paid once per suite; a failure
# still names the suite, and the output shows the failing cases.
#
# Like gtest_discover_tests(... DISCOVERY_MODE PRE_TEST): the suites are listed
# when CTest runs, from the executable as built, and kept until it changes.
#
#   tmc_add_test_suites(TARGET
#     [TIMEOUT seconds] [DISCOVERY_TIMEOUT seconds]
#     [ENVIRONMENT var=value...] [ENVIRONMENT_MODIFICATION op...])

set(_TMC_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tmc_add_test_suites target)
  cmake_parse_arguments(S "" "TIMEOUT;DISCOVERY_TIMEOUT" "ENVIRONMENT;ENVIRONMENT_MODIFICATION" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 300)
  endif()
  if(NOT S_DISCOVERY_TIMEOUT)
    set(S_DISCOVERY_TIMEOUT 60)
  endif()
  set(prefix "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(tests_file "${prefix}_suites.cmake")
  # Lists are handed over joined with '|': CTest reads this file as a script.
  string(REPLACE ";" "|" environment "${S_ENVIRONMENT}")
  string(REPLACE ";" "|" modification "${S_ENVIRONMENT_MODIFICATION}")
  file(GENERATE OUTPUT "${prefix}_suites_include.cmake" CONTENT
"set(_exe \"$<TARGET_FILE:${target}>\")
if(NOT EXISTS \"${tests_file}\" OR \"\${_exe}\" IS_NEWER_THAN \"${tests_file}\")
  include(\"${_TMC_GTEST_SUITES_SCRIPT}\")
  _tmc_write_suite_tests(\"${CMAKE_CROSSCOMPILING_EMULATOR}\" \"\${_exe}\" \"${tests_file}\" \"${CMAKE_CURRENT_BINARY_DIR}\"
    \"${S_TIMEOUT}\" \"${S_DISCOVERY_TIMEOUT}\" \"${environment}\" \"${modification}\")
endif()
include(\"${tests_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${prefix}_suites_include.cmake")
endfunction()

# Run by CTest: lists the suites of `exe` and writes their tests to `out`.
# `emulator` runs a cross-built executable (wine for Windows' programs); empty
# for a native build.
function(_tmc_write_suite_tests emulator exe out directory timeout discoveryTimeout environment modification)
  execute_process(COMMAND ${emulator} "${exe}" --gtest_list_tests
    WORKING_DIRECTORY "${directory}"
    TIMEOUT ${discoveryTimeout}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # As gtest_discover_tests does: the run fails instead of going on without
    # the executable's tests, and the next run lists them again.
    file(REMOVE "${out}")
    message(FATAL_ERROR "Listing the tests of ${exe} failed (${result}):\n${listing}${errors}")
  endif()
  string(REPLACE "|" ";" environment "${environment}")
  string(REPLACE "|" ";" modification "${modification}")
  # Parameters shown in the listing may hold characters that CMake lists
  # treat specially; suite names never do.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "[" "(" listing "${listing}")
  string(REPLACE "]" ")" listing "${listing}")
  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    # Suites start at the first column and end with a dot; a typed suite has
    # a comment after it. Cases are indented; other lines are not listings.
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        continue()
      endif()
      string(APPEND content
        "add_test([=[${suite}]=] ${emulator} [=[${exe}]=] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${directory}]=]"
        " TIMEOUT ${timeout}")
      if(environment)
        string(APPEND content " ENVIRONMENT [=[${environment}]=]")
      endif()
      if(modification)
        string(APPEND content " ENVIRONMENT_MODIFICATION [=[${modification}]=]")
      endif()
      string(APPEND content ")\n")
    endif()
  endforeach()
  file(WRITE "${out}" "${content}")
endfunction()
