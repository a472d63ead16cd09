# The same sources for 64-bit Windows: what runs the Windows tests under wine64 on machines
# whose kernel cannot execute 32-bit programs, and so cannot run wine32.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QLMRDL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
