# wf_add_library(<name> [DEPS ...] [TEST_DEPS ...])
# Builds the folder's *.cpp (without *_test.cpp, and without the other platform's
# *_win32.cpp / *_posix.cpp) into the static library wf_<name>; its *_test.cpp
# files become the GoogleTest executable <name>_tests, registered in CTest.
function(wf_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  add_library(wf_${name} STATIC ${srcs})
  target_include_directories(wf_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(wf_${name} PUBLIC ${ARG_DEPS})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(WF_BUILD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE wf_${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      WF_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      WF_SHARED_FIXTURES="${PROJECT_SOURCE_DIR}/../shared/fixtures")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS unit)
  endif()
endfunction()
