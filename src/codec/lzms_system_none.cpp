// No system LZMS decoder here: containers are always parsed by LzmsDecompressor.
#include "codec/lzms_system_decoder.h"

namespace qlmrdl {

std::unique_ptr<LzmsSystemDecoder> MakeLzmsSystemDecoder() {
  return nullptr;
}

}  // namespace qlmrdl
