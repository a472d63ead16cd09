# Shared by the MinGW-w64 toolchain files: Debian's cross compilers of the posix thread model
# (which has std::thread and std::mutex), linked statically so that the programs import system
# DLLs only. The including file sets QLMRDL_MINGW_TRIPLE and the processor.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QLMRDL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLMRDL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QLMRDL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QLMRDL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
