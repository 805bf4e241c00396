# vantrel_add_test_executable(NAME SOURCES... LIBS... [SOAK] [LAUNCHER script])
# One GoogleTest executable; every test in it becomes one CTest test "NAME.Suite.Test"
# (discovered when ctest starts), so that a failure reruns alone and CTest spreads the
# tests over all cores:
#   suites whose name contains "Concurrency"  label "concurrency" (also run under TSan)
#   with SOAK, suites whose name contains     label "soak": long end-to-end runs that the
#   "Soak"                                    test command runs too
#   every other test                          label "unit"
# LAUNCHER is a shell script that starts the program (discovery included), for settings
# that the environment must carry before the program starts.
# The ThreadSanitizer build registers only the concurrency tests. The programs' main is
# test/support/TestMain.cpp (it gives each test process a /dev of its own, so tests that
# bind /dev/log run side by side, and lets the tests' worker threads end before the exit).
include(GoogleTest)
find_package(GTest REQUIRED)

function(vantrel_add_test_executable name)
  cmake_parse_arguments(ARG "SOAK" "LAUNCHER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_main_support GTest::gtest vantrel_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/test)
  if(ARG_LAUNCHER)
    # Used by ctest for discovery and for every test (CMake before 3.28 applies it natively too).
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/bin/sh;${ARG_LAUNCHER}")
  endif()
  # Discovery runs the program (--gtest_list_tests) when ctest starts, under the same
  # settings as the tests (scripts/test runs ctest without address randomisation).
  set(discovery TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(NOT VANTREL_SANITIZE STREQUAL "thread")
    # Suites named "...Child" are this program started again as a child of another test;
    # run alone they would only skip.
    set(unit_filter "-*Concurrency*:*Child.*")
    if(ARG_SOAK)
      gtest_discover_tests(${name} ${discovery} TEST_FILTER "*Soak*-*Concurrency*" TEST_LIST ${name}_soak
                           PROPERTIES LABELS soak TIMEOUT 600)
      set(unit_filter "${unit_filter}:*Soak*")
    endif()
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "${unit_filter}" TEST_LIST ${name}_unit
                         PROPERTIES LABELS unit TIMEOUT 300)
  endif()
  # A flood of the control channel keeps several cores busy (the client, the service peer,
  # the files sent beside it): the floods run one at a time, not against each other. A
  # flood judges the order of what the client reads, and gives up only when nothing moves
  # for a while: under the thread sanitizer on a loaded machine one can take several
  # minutes, so its bound here is a generous one.
  gtest_discover_tests(${name} ${discovery} TEST_FILTER "*Concurrency*-*FloodConcurrency*" TEST_LIST ${name}_concurrency
                       PROPERTIES LABELS concurrency TIMEOUT 300)
  gtest_discover_tests(${name} ${discovery} TEST_FILTER "*FloodConcurrency*" TEST_LIST ${name}_flood
                       PROPERTIES LABELS concurrency RESOURCE_LOCK flood TIMEOUT 900)
endfunction()
