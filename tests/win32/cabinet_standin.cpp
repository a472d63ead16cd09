// A stand-in cabinet.dll for tests only: the three Compression API exports, at the ordinals the
// program imports them by, over our own LZMS container decoder. Installed as the system's
// cabinet.dll in a test Wine prefix, it lets the program's ordinal path run where Wine's own
// cabinet.dll has no Compression API. When QLMRDL_CABINET_STANDIN_LOG names a file, each closed
// decompressor appends a line with the number of buffers it decoded.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "codec/lzms_decompressor.h"

namespace {

constexpr DWORD kAlgorithmLzms = 5;  // COMPRESS_ALGORITHM_LZMS, buffer mode (no COMPRESS_RAW)
constexpr DWORD kBadCompressionBuffer = 605;  // ERROR_BAD_COMPRESSION_BUFFER

struct Decompressor {
  qlmrdl::LzmsDecompressor decoder;
  unsigned long decoded = 0;
};

}  // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI
    CreateDecompressor(DWORD algorithm, void* allocationRoutines, void** handle) {
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (algorithm != kAlgorithmLzms || allocationRoutines != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *handle = new (std::nothrow) Decompressor;
  if (*handle == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    Decompress(void* handle, const void* input, SIZE_T inputSize, void* output,
               SIZE_T outputCapacity, SIZE_T* produced) {
  auto* decompressor = static_cast<Decompressor*>(handle);
  if (decompressor == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  size_t got = 0;
  const bool ok =
      decompressor->decoder.Decompress(static_cast<const uint8_t*>(input), inputSize,
                                       static_cast<uint8_t*>(output), outputCapacity, &got);
  if (produced != nullptr)
    *produced = got;
  if (!ok) {
    SetLastError(kBadCompressionBuffer);
    return FALSE;
  }
  ++decompressor->decoded;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI CloseDecompressor(void* handle) {
  auto* decompressor = static_cast<Decompressor*>(handle);
  if (decompressor == nullptr)
    return FALSE;
  if (const char* log = std::getenv("QLMRDL_CABINET_STANDIN_LOG")) {
    if (FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "stand-in decompressor decoded %lu buffers\n", decompressor->decoded);
      std::fclose(file);
    }
  }
  delete decompressor;
  return TRUE;
}

}  // extern "C"
