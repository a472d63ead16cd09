// LzmsSystemDecoder over the Compression API of Cabinet.dll, imported by ordinal: the export
// names are not in every import library, and Windows 7 (like Wine) has no such exports at all,
// in which case there is no system decoder and our own one serves.
#include <windows.h>

#include "codec/lzms_system_decoder.h"

namespace qlmrdl {

namespace {

constexpr DWORD kCompressAlgorithmLzms = 5;  // COMPRESS_ALGORITHM_LZMS, buffer (non-raw) mode

using DecompressorHandle = void*;
using CreateDecompressorFn = BOOL(WINAPI*)(DWORD algorithm, void* allocationRoutines,
                                           DecompressorHandle* handle);
using DecompressFn = BOOL(WINAPI*)(DecompressorHandle handle, const void* input, SIZE_T inputSize,
                                   void* output, SIZE_T outputCapacity, SIZE_T* produced);
using CloseDecompressorFn = BOOL(WINAPI*)(DecompressorHandle handle);

struct CabinetApi {
  CreateDecompressorFn create = nullptr;
  DecompressFn decompress = nullptr;
  CloseDecompressorFn close = nullptr;
};

// Loaded once from the system folder only, so that no Cabinet.dll beside the program or in the
// current folder is picked up; never unloaded.
const CabinetApi& Api() {
  static const CabinetApi api = [] {
    CabinetApi found;
    wchar_t path[MAX_PATH];
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    const wchar_t kName[] = L"\\cabinet.dll";
    if (n == 0 || n + sizeof kName / sizeof kName[0] > MAX_PATH)
      return found;
    for (size_t i = 0; i < sizeof kName / sizeof kName[0]; ++i)
      path[n + i] = kName[i];
    HMODULE cabinet = LoadLibraryW(path);
    if (cabinet == nullptr)
      return found;
    auto byOrdinal = [cabinet](WORD ordinal) {
      return GetProcAddress(cabinet, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
    };
    FARPROC create = byOrdinal(40), decompress = byOrdinal(43), close = byOrdinal(45);
    if (create == nullptr || decompress == nullptr || close == nullptr)
      return found;
    found.create = reinterpret_cast<CreateDecompressorFn>(reinterpret_cast<void*>(create));
    found.decompress = reinterpret_cast<DecompressFn>(reinterpret_cast<void*>(decompress));
    found.close = reinterpret_cast<CloseDecompressorFn>(reinterpret_cast<void*>(close));
    return found;
  }();
  return api;
}

class CabinetLzmsDecoder final : public LzmsSystemDecoder {
 public:
  explicit CabinetLzmsDecoder(DecompressorHandle handle) : handle_(handle) {}
  ~CabinetLzmsDecoder() override { Api().close(handle_); }

  bool Decompress(const uint8_t* input, size_t inputSize, uint8_t* output, size_t capacity,
                  size_t* produced) override {
    SIZE_T got = 0;
    const BOOL ok = Api().decompress(handle_, input, inputSize, output, capacity, &got);
    *produced = ok ? got : 0;
    return ok != FALSE;
  }

 private:
  DecompressorHandle handle_;
};

}  // namespace

std::unique_ptr<LzmsSystemDecoder> MakeLzmsSystemDecoder() {
  const CabinetApi& api = Api();
  DecompressorHandle handle = nullptr;
  if (api.create == nullptr || !api.create(kCompressAlgorithmLzms, nullptr, &handle))
    return nullptr;
  return std::make_unique<CabinetLzmsDecoder>(handle);
}

}  // namespace qlmrdl
