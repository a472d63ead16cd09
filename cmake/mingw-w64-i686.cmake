# The shipped program: 32-bit Windows. SSE2 is there on every processor that runs a Windows of
# this century, and the LZMS decoder's x86 filter scans 16 bytes at a time with it.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QLMRDL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
