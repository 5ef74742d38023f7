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

if(WF_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(WF_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
