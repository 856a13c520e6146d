# Test helpers.
#
#   kiv_add_gtest(NAME SOURCES src... [LIBS lib...] [SANDBOX] [TIMEOUT s])
#
# Builds a GoogleTest program and registers each of its tests with CTest. With
# SANDBOX every test (and the discovery run) goes through tests/sandbox/run, so
# the product's fixed paths can be created freely.
find_package(GTest REQUIRED)
include(GoogleTest)

function(kiv_add_gtest name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kivtestsupport GTest::gmock GTest::gtest GTest::gtest_main)
  if(T_SANDBOX)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${KIV_SANDBOX};--build;${CMAKE_BINARY_DIR};--")
    set(labels sandbox)
  else()
    set(labels plain)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}"
      ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
