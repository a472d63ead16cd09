# 32-bit x86 Linux on an x86-64 Debian: the multilib compiler and the i386 libraries of
# Multi-Arch (bash scripts/install-deps.sh --i386). The programs have the data model of the
# shipped 32-bit Windows program: 4-byte pointers and size_t, 64-bit integers aligned to 4, and
# its SSE2 code paths.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Libraries, CMake packages and pkg-config files from the i386 folders only.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
