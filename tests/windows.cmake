# The suites cross-built for Windows and run under Wine (through CMAKE_CROSSCOMPILING_EMULATOR):
# every suite that does not need Linux itself, plus the tests of the Windows backends. Suites
# that serve payloads from loopback servers, pack with wimlib or look at Linux file systems stay
# Linux-only; the Windows transport and qlmr-fetch.exe meet nginx in the end-to-end run instead.

# GoogleTest from the sources that Debian's googletest package installs, built with the cross
# compiler.
set(QLMRDL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QLMRDL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(qlmrdl_test_support STATIC
  support/temp_dir.cpp
  support/tree.cpp
  support/fake_disk.cpp
  support/proxy_setting_win32.cpp
)
set_target_properties(qlmrdl_test_support PROPERTIES UNITY_BUILD ${QLMRDL_UNITY_TESTS})
target_include_directories(qlmrdl_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qlmrdl_test_support PUBLIC qlmrdl)

# One test program per subsystem, run as one test each: a Wine start costs about a second, so
# one per test case would multiply the run time. Passing needs GoogleTest's own closing line, so
# a program that prints nothing (an i686 .exe without wine32) can never pass.
function(qlmrdl_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QLMRDL_UNITY_TESTS})
  target_link_libraries(${name} PRIVATE qlmrdl_test_support gtest gtest_main gmock)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "${arg_LABELS}"
                       PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* test"
                       FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
endfunction()

include(suites.cmake)
qlmrdl_suites(WINDOWS)
target_link_libraries(net_tests PRIVATE ws2_32)  # the silent server of the transport's test
# Under Wine inside the scripted servers' process (support/scripted_server.py), which runs on the
# Linux side: the test server cannot be built for Windows.
set_property(TARGET transfer_tests PROPERTY CROSSCOMPILING_EMULATOR
             python3 ${CMAKE_CURRENT_SOURCE_DIR}/support/scripted_server.py
             ${CMAKE_CROSSCOMPILING_EMULATOR})
# Another process that holds a file of the disk's without sharing, for its retries.
add_executable(hold_file win32/hold_file.cpp)
target_link_options(hold_file PRIVATE -municode)
add_dependencies(extract_tests hold_file)
target_compile_definitions(extract_tests PRIVATE QLMRDL_HOLD_FILE_PROGRAM=L"$<TARGET_FILE:hold_file>")

# A program of this build's width that must print a known line: Wine without wine32 prints
# nothing for a 32-bit program and still exits 0.
math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
add_executable(wine_probe win32/wine_probe.cpp)
add_test(NAME wine_runs_${bits}_bit_programs COMMAND wine_probe)
set_tests_properties(wine_runs_${bits}_bit_programs PROPERTIES
                     PASS_REGULAR_EXPRESSION "qlmr wine probe: ${bits}-bit Windows program ran")

# Not a test: bench/wine-abort-latency.sh measures with it how fast a cancel ends a waiting read.
add_executable(abort_latency ${PROJECT_SOURCE_DIR}/bench/win32/abort_latency.cpp)
target_link_libraries(abort_latency PRIVATE qlmrdl)
# Nor this: bench/wine.sh measures with it the SHA-256 the Windows job uses, Wine's and ours.
add_executable(sha256_rate ${PROJECT_SOURCE_DIR}/bench/win32/sha256_rate.cpp)
target_link_libraries(sha256_rate PRIVATE qlmrdl)

if(QLMRDL_BUILD_GUI)
  # The window program's icon and manifest, read from the built program itself.
  qlmrdl_test(ui_win32_tests win32/resources_test.cpp)
  target_compile_definitions(ui_win32_tests PRIVATE
    QLMRDL_WINDOW_PROGRAM=L"$<TARGET_FILE:QLMRDownloader>")
  add_dependencies(ui_win32_tests QLMRDownloader)
  # The taskbar button's calls, through its seam.
  target_sources(ui_win32_tests PRIVATE win32/taskbar_progress_test.cpp)
  target_link_libraries(ui_win32_tests PRIVATE qlmrdl_win32_ui)

  # The window test (tests/ui/win32/window_test.sh, run from a Linux build that has the packer
  # and nginx): a build of the window program for a local nginx on localhost with the test CA
  # the test makes, one with the hand-off switched on, one with continuation switched on, and a
  # probe that looks at the window from outside. The port is one the system called free when
  # this folder was configured.
  qlmrdl_guitest_port(QLMRDL_GUITEST_PORT)
  qlmrdl_window_program(QLMRDownloader-guitest "localhost:${QLMRDL_GUITEST_PORT}"
                        "${CMAKE_BINARY_DIR}/guitest/pki/ca.pem" "" OFF)
  qlmrdl_window_program(QLMRDownloader-guitest-launch "localhost:${QLMRDL_GUITEST_PORT}"
                        "${CMAKE_BINARY_DIR}/guitest/pki/ca.pem" "" ON)
  qlmrdl_window_program(QLMRDownloader-guitest-continue "localhost:${QLMRDL_GUITEST_PORT}"
                        "${CMAKE_BINARY_DIR}/guitest/pki/ca.pem" "" OFF ON)
  add_executable(window_probe win32/window_probe.cpp)
  target_link_options(window_probe PRIVATE -municode)
  add_executable(setup_standin WIN32 win32/setup_standin.cpp)
  target_link_options(setup_standin PRIVATE -municode)
endif()

# A stand-in cabinet.dll with the Compression API over our decoder, for the end-to-end run
# through the ordinal path (scripts/wine-prefix.sh installs it into a prefix of its own). The
# decoder comes from the library; the backend without a system decoder is part of the DLL, so
# the linker never takes the library's own, which would call cabinet.dll, that is this DLL.
add_library(cabinet_standin SHARED
  win32/cabinet_standin.cpp
  win32/cabinet_standin.def
  ${PROJECT_SOURCE_DIR}/src/codec/lzms_system_none.cpp
)
target_link_libraries(cabinet_standin PRIVATE qlmrdl)
set_target_properties(cabinet_standin PROPERTIES OUTPUT_NAME cabinet PREFIX "")
target_link_options(cabinet_standin PRIVATE -static -Wl,--kill-at)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def names the exports plainly; 32-bit __stdcall symbols carry an "@N" suffix.
  target_link_options(cabinet_standin PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# The shipped programs' version block, read back the way Explorer reads it.
add_executable(version_probe win32/version_probe.cpp)
target_link_options(version_probe PRIVATE -municode)
target_link_libraries(version_probe PRIVATE version)
set(versionedPrograms qlmr-fetch)
if(TARGET QLMRDownloader)
  list(APPEND versionedPrograms QLMRDownloader)
endif()
foreach(program IN LISTS versionedPrograms)
  add_test(NAME version_block_of_${program}
           COMMAND version_probe $<TARGET_FILE:${program}>)
  set_tests_properties(version_block_of_${program} PROPERTIES PASS_REGULAR_EXPRESSION
    "fixed: ${PROJECT_VERSION_MAJOR}\\.${PROJECT_VERSION_MINOR}\\.${PROJECT_VERSION_PATCH}\\.0\r?\nFileVersion: ${PROJECT_VERSION}\r?\nProductVersion: ${PROJECT_VERSION}\r?\nProductName: QLMR Downloader\r?\nFileDescription: [^\r\n(]+\r?\nOriginalFilename: ${program}\\.exe")
endforeach()
