/*
 * Checks the container header field by field, then walks the blocks, each a 4-byte little-endian
 * compressed size followed by that many bytes, until the header's total is written. On this path
 * `at` moves through the input and `done` through the output, and *produced stays 0 unless both
 * end exactly. The constructor makes raw_ only without a system decoder, so Decompress has to
 * settle the system path first.
 */
#include "codec/lzms_decompressor.h"

#include <algorithm>
#include <cstring>

#include "codec/lzms_container.h"
#include "codec/lzms_raw_decoder.h"
#include "codec/lzms_system_decoder.h"

namespace qlmrdl {

LzmsDecompressor::LzmsDecompressor(const std::atomic<bool>* giveUp)
    : system_(MakeLzmsSystemDecoder()), giveUp_(giveUp) {
  if (system_ == nullptr)
    raw_ = MakeLzmsRawDecoder(kContainerMaxBlockSize);
}

LzmsDecompressor::~LzmsDecompressor() = default;

bool LzmsDecompressor::Decompress(const uint8_t* input, size_t inputSize, uint8_t* output,
                                  size_t capacity, size_t* produced) {
  *produced = 0;
  if (system_ != nullptr)
    return system_->Decompress(input, inputSize, output, capacity, produced);
  if (inputSize < kContainerHeaderSize)
    return false;
  if (std::memcmp(input, kContainerSignature, 4) != 0)
    return false;
  const uint16_t headerSize = LoadLe16(input + 4);
  if (headerSize < kContainerHeaderSize || headerSize > inputSize)
    return false;
  if (input[6] != ContainerCheckByte(input))
    return false;
  if (input[7] != kContainerAlgorithmLzms)
    return false;
  const uint64_t total = LoadLe64(input + 8);
  const uint64_t blockSize = LoadLe32(input + 16);
  const uint16_t flags = LoadLe16(input + 20);
  // Variable block sizes (flag bit 0) are never written by the compressor; refused like any
  // unknown flag.
  if (flags != 0)
    return false;
  if (total == 0 || total > capacity)
    return false;
  if (blockSize == 0 || blockSize > kContainerMaxBlockSize)
    return false;
  if (blockSize < kContainerMinMultiBlockSize && total > blockSize)
    return false;

  size_t at = headerSize;
  uint64_t done = 0;
  while (done < total) {
    // The last block takes what is left: a total of 2.5 block sizes gives two full blocks and a
    // half one.
    const size_t blockOut = static_cast<size_t>(std::min<uint64_t>(blockSize, total - done));
    // `at` never passes inputSize, as the header size and each block were checked against it, so
    // the subtraction cannot wrap.
    if (inputSize - at < 4)
      return false;
    const uint32_t compressed = LoadLe32(input + at);
    at += 4;
    if (compressed == 0 || compressed > blockOut || compressed > inputSize - at)
      return false;
    // Equal sizes mark a block stored uncompressed, which is copied and never reaches the raw
    // decoder.
    if (compressed == blockOut) {
      std::memcpy(output + done, input + at, blockOut);
    } else if (!raw_->Decode(input + at, compressed, output + done, blockOut, giveUp_)) {
      return false;
    }
    at += compressed;
    done += blockOut;
  }
  if (at != inputSize)
    return false;
  *produced = static_cast<size_t>(total);
  return true;
}

}  // namespace qlmrdl
