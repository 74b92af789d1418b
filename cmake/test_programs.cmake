# GoogleTest from the sources Debian's googletest package installs.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

include(GoogleTest)

# A test program of ours. Natively each test case is its own CTest test; under Wine the
# program is one test, so Wine starts once per program rather than once per case. It links
# the stand-in host with the waveshaper, or with CORE_ONLY the stand-in host and the
# host-interface core alone: then the program defines createModule itself.
function(ombrelune_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "CORE_ONLY" "" "")
  add_executable(${name} ${test_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(test_CORE_ONLY)
    target_link_libraries(${name} PRIVATE standin_host_without_module ombrelune_host gtest_main)
  else()
    target_link_libraries(${name} PRIVATE standin_host gtest_main)
  endif()
  target_link_options(${name} PRIVATE ${OMBRELUNE_EXE_LINK_OPTIONS})
  ombrelune_warnings(${name})
  if(WIN32)
    # End-to-end tests load the library file users get.
    target_compile_definitions(${name} PRIVATE OMBRELUNE_SEM_PATH="${OMBRELUNE_SEM_PATH}")
    add_dependencies(${name} ombrelune_sem)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
