# Every third-party library comes from Debian packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(ZLIB REQUIRED)
# The update check's download, linked only into the settings window's module.
find_package(CURL REQUIRED)

find_package(PNG REQUIRED)

# wxWidgets: the program links the base library only (zlib streams, zip, file names):
# its GUI library brings GTK, which a command-line start must not load.
find_package(wxWidgets REQUIRED COMPONENTS base)
add_library(wf_wxbase INTERFACE)
target_include_directories(wf_wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(wf_wxbase INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(wf_wxbase INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(wf_wxbase INTERFACE ${wxWidgets_LIBRARIES})

# The GUI library (wxImage and friends): for src/gui and for tests that compare with it.
find_package(wxWidgets REQUIRED COMPONENTS core base)
add_library(wf_wxgui INTERFACE)
target_include_directories(wf_wxgui SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(wf_wxgui INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(wf_wxgui INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(wf_wxgui INTERFACE ${wxWidgets_LIBRARIES})

# RapidJSON and SimpleIni are header-only.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)

pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

# Libraries that only some commands use (ICU, libpng, ISA-L, zlib) are opened on their first use (core/onDemandLibrary.h),
# not linked: a start that needs none of them does not pay for loading them.
# wf_on_demand_library(<target> <library file the linker would take> <include dirs...>)
# makes <target> give their headers and, as the definition <TARGET>_PATH (WF_ICU_UC_PATH for
# wf_icu_uc), the absolute path the dynamic loader would find them at: the library file's folder
# and its SONAME (/usr/lib/x86_64-linux-gnu/libicuuc.so.72 for libicuuc.so).
function(wf_on_demand_library target library)
  file(REAL_PATH "${library}" real)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(NOT status EQUAL 0 OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No SONAME found in ${real} (${CMAKE_OBJDUMP} -p)")
  endif()
  get_filename_component(folder "${library}" DIRECTORY)
  set(path "${folder}/${CMAKE_MATCH_1}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${library} has the SONAME ${CMAKE_MATCH_1}, but ${path} does not exist")
  endif()
  string(TOUPPER "${target}_PATH" definition)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${ARGN})
  target_compile_definitions(${target} INTERFACE ${definition}="${path}")
endfunction()
wf_on_demand_library(wf_icu_uc "${ICU_UC_LIBRARY}" ${ICU_INCLUDE_DIRS})
wf_on_demand_library(wf_png "${PNG_LIBRARY}" ${PNG_INCLUDE_DIRS})
wf_on_demand_library(wf_isal "${ISAL_LINK_LIBRARIES}" ${ISAL_INCLUDE_DIRS})
wf_on_demand_library(wf_zlib "${ZLIB_LIBRARY}" ${ZLIB_INCLUDE_DIRS})

if(WF_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(WF_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
