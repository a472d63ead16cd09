# Every test program and its sources, for the Linux and the Windows build alike, so that the two
# lists cannot drift apart. <suite>_ALL: sources both builds run; <suite>_LINUX and
# <suite>_WINDOWS: those of one platform only (the platform's own calls, or loopback servers,
# the packer and wimlib, which only the Linux build has). Each becomes the program
# <suite>_tests of the builds that have sources for it. The end-to-end tests are a program of
# their own (tests/CMakeLists.txt), since they run once for each program under test.
set(QLMRDL_SUITES core manifest crypto net transfer codec extract pipeline pipeline_alloc os app tools)

set(core_ALL core/errors_test.cpp core/text_test.cpp core/byte_source_test.cpp
             core/block_buffer_test.cpp)
set(core_LINUX core/system_error_posix_test.cpp core/paths_test.cpp core/error_codes_test.cpp)
set(core_WINDOWS core/system_error_win32_test.cpp core/paths_win32_test.cpp)

set(manifest_ALL manifest/json_test.cpp manifest/manifest_test.cpp
                 manifest/manifest_signature_test.cpp)
set(manifest_LABELS one-thread)

set(crypto_ALL crypto/sha256_test.cpp crypto/sha256_stream_test.cpp crypto/ecdsa_p256_test.cpp)

set(net_ALL net/url_test.cpp)
set(net_LINUX net/http_client_test.cpp)
set(net_WINDOWS net/http_transport_winhttp_test.cpp)
# Scripted servers and proxies that both builds meet; the program runs inside
# support/scripted_server.py, which starts them (see qlmrdl_test).
set(transfer_ALL net/transfer_cases_test.cpp)

set(codec_ALL codec/lzms_block_reader_test.cpp)
# Our LZMS decoder against wimlib's.
set(codec_LINUX codec/lzms_decoder_test.cpp)

set(extract_ALL extract/file_output_test.cpp extract/disk_continue_test.cpp)
set(extract_LINUX extract/tar_extractor_test.cpp extract/disk_posix_test.cpp)
set(extract_WINDOWS extract/disk_win32_test.cpp)

set(pipeline_ALL pipeline/job_status_test.cpp pipeline/checkpoint_test.cpp)
list(APPEND pipeline_ALL pipeline/host_pool_test.cpp)
set(pipeline_LINUX
  pipeline/part_stream_test.cpp
  pipeline/range_window_test.cpp
  pipeline/parallel_block_reader_test.cpp
  pipeline/pipeline_test.cpp
  pipeline/many_hosts_test.cpp
  pipeline/continuation_test.cpp
)
# Replaces the global operator new, so it is a program of its own.
set(pipeline_alloc_LINUX pipeline/read_ahead_alloc_test.cpp)

set(os_WINDOWS os/os_win32_test.cpp)

# The window's behaviour and the hand-off's steps; the entry point's tests use POSIX paths.
set(app_ALL app/main_window_test.cpp app/installer_launch_test.cpp)
set(app_LINUX app/entry_test.cpp app/folder_choice_test.cpp)

set(tools_LINUX tools/pack_test.cpp tools/portable_names_test.cpp)

# One program per suite through the build's own qlmrdl_test, from the sources of `platform`
# (LINUX or WINDOWS), with the suite's labels (<suite>_LABELS: those of all its tests).
macro(qlmrdl_suites platform)
  foreach(suite IN LISTS QLMRDL_SUITES)
    set(suiteSources ${${suite}_ALL} ${${suite}_${platform}})
    if(suiteSources)
      qlmrdl_test(${suite}_tests ${suiteSources} LABELS ${${suite}_LABELS})
    endif()
  endforeach()
endmacro()
