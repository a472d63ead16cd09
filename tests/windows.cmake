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
)
target_include_directories(qlmrdl_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qlmrdl_test_support PUBLIC qlmrdl)

# One test program per subsystem, run as one test each: a Wine start costs about a second, so
# one per test case would multiply the run time. Passing needs GoogleTest's own closing line, so
# a program that prints nothing (an i686 .exe without wine32) can never pass.
function(qlmrdl_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qlmrdl_test_support gtest gtest_main gmock)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
                       PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* test"
                       FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
endfunction()

qlmrdl_test(core_tests
  core/errors_test.cpp
  core/system_error_win32_test.cpp
  core/text_test.cpp
  core/paths_win32_test.cpp
  core/byte_source_test.cpp
)
qlmrdl_test(manifest_tests
  manifest/json_test.cpp
  manifest/manifest_test.cpp
)
qlmrdl_test(crypto_tests
  crypto/sha256_test.cpp
)
qlmrdl_test(net_tests
  net/url_test.cpp
)
qlmrdl_test(codec_tests
  codec/lzms_block_reader_test.cpp
)
qlmrdl_test(extract_tests
  extract/file_output_test.cpp
  extract/disk_win32_test.cpp
)
qlmrdl_test(pipeline_tests
  pipeline/job_status_test.cpp
)
qlmrdl_test(os_tests
  os/os_win32_test.cpp
)

# Corpus replays; the tar target plants a POSIX symbolic link, so it stays on Linux.
foreach(name manifest_fuzz lzms_fuzz)
  add_executable(${name}_replay fuzz/${name}.cpp fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE qlmrdl)
  add_test(NAME ${name}_corpus
           COMMAND ${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(${name}_corpus PROPERTIES PASS_REGULAR_EXPRESSION "replayed [1-9]")
endforeach()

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

# The shipped programs' version block, read back the way Explorer reads it.
add_executable(version_probe win32/version_probe.cpp)
target_link_options(version_probe PRIVATE -municode)
target_link_libraries(version_probe PRIVATE version)
foreach(program IN ITEMS qlmr-fetch)
  add_test(NAME version_block_of_${program}
           COMMAND version_probe $<TARGET_FILE:${program}>)
  set_tests_properties(version_block_of_${program} PROPERTIES PASS_REGULAR_EXPRESSION
    "fixed: ${PROJECT_VERSION_MAJOR}\\.${PROJECT_VERSION_MINOR}\\.${PROJECT_VERSION_PATCH}\\.0\r?\nFileVersion: ${PROJECT_VERSION}\r?\nProductVersion: ${PROJECT_VERSION}\r?\nProductName: QLMR Downloader\r?\nFileDescription: [^\r\n(]+\r?\nOriginalFilename: ${program}\\.exe")
endforeach()
