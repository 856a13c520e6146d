# Test helpers.
#
#   kiv_add_gtest(NAME SOURCES src... [LIBS lib...] [SANDBOX] [WITH name...]
#                 [FAKETIME setting] [TIMEOUT s])
#
# Builds a GoogleTest program and registers each of its tests with CTest. With
# SANDBOX every test (and the discovery run) goes through tests/sandbox/run, so
# the product's fixed paths can be created freely; WITH names services of
# tests/sandbox/with/ started in the sandbox first (for example mpsim). With
# FAKETIME the program runs under faketime -f setting (for example "+0 x50"), so
# long fixed waits pass quickly.
find_package(GTest REQUIRED)
include(GoogleTest)

function(kiv_add_gtest name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT;FAKETIME" "SOURCES;LIBS;WITH" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kivtestsupport GTest::gmock GTest::gtest GTest::gtest_main)
  set(emulator)
  if(T_SANDBOX)
    list(APPEND emulator ${KIV_SANDBOX} --build ${CMAKE_BINARY_DIR})
    foreach(service ${T_WITH})
      list(APPEND emulator --with ${service})
    endforeach()
    list(APPEND emulator --)
    set(labels sandbox)
  else()
    set(labels plain)
  endif()
  if(T_FAKETIME)
    # The discovery run gets no test environment, and an ASan program under
    # faketime's preload needs this option.
    list(APPEND emulator env ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 faketime -f "${T_FAKETIME}")
  endif()
  if(emulator)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}"
      ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
