#include "codec/lzms_block_reader.h"

#include <algorithm>
#include <cstring>

#include "codec/lzms_container.h"
#include "core/errors.h"

namespace qlmrdl {

namespace {

constexpr uint64_t kInitialBuffer = 1 << 20;

}  // namespace

LzmsBlockReader::LzmsBlockReader(ByteSource upstream) : upstream_(std::move(upstream)) {
  // The decompressor member exists by now, so a failure to make it is reported before
  // anything is read.
  uint8_t header[kStreamHeaderSize];
  if (ReadExactly(upstream_, header, kStreamHeaderSize) < kStreamHeaderSize) {
    ThrowError("code 202");
  }
  if (std::memcmp(header, kStreamMagic, 4) != 0)
    ThrowError("code 203");
  if (LoadLe32(header + 4) != kStreamVersion)
    ThrowError("code 204");
  largestBlockSize_ = LoadLe32(header + 8);
  if (largestBlockSize_ == 0)
    ThrowError("code 205");
}

bool LzmsBlockReader::DecodeNextBlock() {
  uint8_t header[kBlockHeaderSize];
  const uint64_t got = ReadExactly(upstream_, header, kBlockHeaderSize);
  if (got == 0)
    return false;
  if (got < kBlockHeaderSize)
    ThrowError("code 206");
  const uint32_t compressedSize = LoadLe32(header);
  const uint32_t uncompressedSize = LoadLe32(header + 4);
  if (uncompressedSize > largestBlockSize_)
    ThrowError("code 207");

  // The buffer grows with the data that actually arrives, at most doubling each time, so a
  // damaged size field cannot make the reader reserve gigabytes before the stream ends.
  uint64_t have = 0;
  while (have < compressedSize) {
    if (compressedBuffer_.size() <= have) {
      const uint64_t grown = std::max<uint64_t>(compressedBuffer_.size() * 2, kInitialBuffer);
      compressedBuffer_.resize(static_cast<size_t>(std::min<uint64_t>(grown, compressedSize)));
    }
    const uint64_t want = std::min<uint64_t>(compressedBuffer_.size(), compressedSize) - have;
    const uint64_t got = ReadExactly(upstream_, compressedBuffer_.data() + have, want);
    have += got;
    if (got < want)
      ThrowError("code 208");
  }
  blockBuffer_.resize(uncompressedSize);
  size_t produced = 0;
  if (!decompressor_.Decompress(compressedBuffer_.data(), compressedSize, blockBuffer_.data(),
                                blockBuffer_.size(), &produced)) {
    ThrowError("code 209");
  }
  if (produced != uncompressedSize)
    ThrowError("code 210");
  position_ = 0;
  return true;
}

uint64_t LzmsBlockReader::Read(uint8_t* buffer, uint64_t capacity) {
  uint64_t total = 0;
  while (total < capacity) {
    if (position_ == blockBuffer_.size()) {
      if (!DecodeNextBlock())
        return total;
      continue;  // a block of 0 bytes hands out nothing
    }
    const uint64_t k = std::min<uint64_t>(capacity - total, blockBuffer_.size() - position_);
    std::memcpy(buffer + total, blockBuffer_.data() + position_, k);
    position_ += k;
    total += k;
  }
  return total;
}

}  // namespace qlmrdl
