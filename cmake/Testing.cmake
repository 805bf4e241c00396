# vantrel_add_test_executable(NAME SOURCES... LIBS... [SYSLOG_TESTS filter])
# One GoogleTest executable; every test in it becomes one CTest test "NAME.Suite.Test"
# (discovered when ctest starts), so that a failure reruns alone and CTest spreads the
# tests over all cores:
#   suites whose name contains "Concurrency"  label "concurrency" (also run under TSan)
#   the tests of SYSLOG_TESTS (a gtest filter)  label "unit", RESOURCE_LOCK "syslog": they
#                                               bind /dev/log, one at a time
#   every other test                            label "unit"
# The ThreadSanitizer build registers only the concurrency tests. The programs' main is
# test/support/TestMain.cpp (it lets the tests' worker threads end before the exit).
include(GoogleTest)
find_package(GTest REQUIRED)

function(vantrel_add_test_executable name)
  cmake_parse_arguments(ARG "" "SYSLOG_TESTS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_main_support GTest::gtest vantrel_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/test)
  # Discovery runs the program (--gtest_list_tests) when ctest starts, under the same
  # settings as the tests (scripts/test runs ctest without address randomisation).
  set(discovery TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(NOT VANTREL_SANITIZE STREQUAL "thread")
    set(unit_filter "-*Concurrency*")
    if(ARG_SYSLOG_TESTS)
      gtest_discover_tests(${name} ${discovery} TEST_FILTER "${ARG_SYSLOG_TESTS}-*Concurrency*"
                           PROPERTIES LABELS unit RESOURCE_LOCK syslog TIMEOUT 300)
      set(unit_filter "-*Concurrency*:${ARG_SYSLOG_TESTS}")
    endif()
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "${unit_filter}" PROPERTIES LABELS unit TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} ${discovery} TEST_FILTER "*Concurrency*" PROPERTIES LABELS concurrency TIMEOUT 300)
endfunction()
