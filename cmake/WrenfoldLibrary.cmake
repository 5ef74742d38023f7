# wf_add_library(<name> [RUNTIME] [DEPS ...] [TEST_DEPS ...] [TEST_LAUNCHER ...] [TEST_TIMEOUT s] [EXCLUDE ...])
# Builds the folder's *.cpp (without *_test.cpp, and without the other platform's
# *_win32.cpp / *_posix.cpp) into the static library wf_<name>; its *_test.cpp
# files become the GoogleTest executable <name>_tests, registered in CTest.
#
# EXCLUDE: file names of the folder left out of the library (built into another target).
#
# TEST_LAUNCHER: a command that runs the test executable given as its last argument
# (the GUI tests' private X server, say); the executable is then one CTest test.
#
# TEST_TIMEOUT: seconds after which CTest fails each of the folder's tests.
#
# RUNTIME: the folder's objects go into the one shared library libwrenfold-core.so
# (target wf_runtime, see wf_add_runtime_library) and wf_<name> stands for that
# library. The program and its modules (wrenfold-fftrim.so, ...) link it, so they
# share one copy of the process-wide state it holds: logger, options, identity,
# installed platform hooks.
#
# Every library is position-independent: the modules link them too.
function(wf_add_library name)
  cmake_parse_arguments(ARG "RUNTIME" "TEST_TIMEOUT" "DEPS;TEST_DEPS;TEST_LAUNCHER;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  if(ARG_RUNTIME)
    # Other runtime members are depended on through their objects' usage requirements:
    # wf_<member> itself is the runtime library, which would depend on itself.
    set(deps)
    foreach(dep ${ARG_DEPS})
      if(TARGET ${dep}_objects)
        list(APPEND deps ${dep}_objects)
      else()
        list(APPEND deps ${dep})
      endif()
    endforeach()
    add_library(wf_${name}_objects OBJECT ${srcs})
    set_target_properties(wf_${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # Calls inside the library go straight to its own functions (see wf_add_runtime_library).
    target_compile_options(wf_${name}_objects PRIVATE -fno-semantic-interposition)
    target_include_directories(wf_${name}_objects PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(wf_${name}_objects PUBLIC ${deps})
    set_property(GLOBAL APPEND PROPERTY WF_RUNTIME_MEMBERS wf_${name}_objects)
    add_library(wf_${name} INTERFACE)
    target_link_libraries(wf_${name} INTERFACE wf_runtime)
  else()
    add_library(wf_${name} STATIC ${srcs})
    set_target_properties(wf_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(wf_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(wf_${name} PUBLIC ${ARG_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(WF_BUILD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE wf_${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      WF_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      WF_SHARED_FIXTURES="${PROJECT_SOURCE_DIR}/../shared/fixtures")
    if(ARG_TEST_LAUNCHER)
      add_test(NAME ${name}_tests COMMAND ${ARG_TEST_LAUNCHER} $<TARGET_FILE:${name}_tests>)
      set_tests_properties(${name}_tests PROPERTIES LABELS unit)
    else()
      set(timeout)
      if(ARG_TEST_TIMEOUT)
        set(timeout TIMEOUT ${ARG_TEST_TIMEOUT})
      endif()
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS unit ${timeout})
    endif()
  endif()
endfunction()

# Builds libwrenfold-core.so from the objects of the RUNTIME libraries, beside the program.
function(wf_add_runtime_library)
  get_property(members GLOBAL PROPERTY WF_RUNTIME_MEMBERS)
  add_library(wf_runtime SHARED)
  target_link_libraries(wf_runtime PUBLIC ${members})
  # Its own functions bind inside it when loaded, without a symbol lookup each, and no other
  # binary replaces them: every start pays for the lookups. Data is still bound by name, so the
  # program and the modules share the library's one copy of its state.
  target_link_options(wf_runtime PRIVATE LINKER:-Bsymbolic-functions)
  set_target_properties(wf_runtime PROPERTIES
    OUTPUT_NAME wrenfold-core
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS wf_runtime LIBRARY DESTINATION lib/wrenfold)
endfunction()

# wf_add_module(<short name> SOURCES ... DEPS ...)
# A module of the program: wrenfold-<short name>.so, opened on demand by the loader
# (core/programModules.h). Built beside the program, installed in lib/wrenfold/.
function(wf_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(wrenfold-${name} MODULE ${ARG_SOURCES})
  target_link_libraries(wrenfold-${name} PRIVATE ${ARG_DEPS})
  set_target_properties(wrenfold-${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  add_dependencies(wrenfold wrenfold-${name})
  install(TARGETS wrenfold-${name} LIBRARY DESTINATION lib/wrenfold)
endfunction()
