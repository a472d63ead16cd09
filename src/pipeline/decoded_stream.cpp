#include "pipeline/decoded_stream.h"

#include <algorithm>
#include <thread>

namespace qlmrdl {

DecodedStream::DecodedStream(PartStream& parts, unsigned threads, std::stop_source stopDownloads,
                             const std::atomic<bool>& cancelRequested,
                             const std::optional<DecodeResume>& resume, bool tracksPosition)
    : parts_(parts), handedOut_(resume ? resume->handedOut : 0) {
  ByteSource source = [&parts](uint8_t* b, uint64_t n) { return parts.Read(b, n); };
  if (threads == 1) {
    if (resume)
      serial_.emplace(std::move(source), resume->largestBlockSize, &cancelRequested);
    else
      serial_.emplace(std::move(source), &cancelRequested);
    return;
  }
  std::function<PayloadPosition()> position;
  if (tracksPosition)
    position = [&parts] { return parts.Position(); };
  const unsigned decoders =
      threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  parallel_.emplace(std::move(source), std::move(stopDownloads), cancelRequested, decoders,
                    StartThread, resume ? resume->largestBlockSize : 0, std::move(position));
}

uint64_t DecodedStream::Read(uint8_t* buffer, uint64_t capacity) {
  const uint64_t got =
      serial_ ? serial_->Read(buffer, capacity) : parallel_->Read(buffer, capacity);
  handedOut_ += got;
  return got;
}

std::span<const uint8_t> DecodedStream::Lend(uint64_t most) {
  const std::span<const uint8_t> lent = serial_ ? serial_->Lend(most) : parallel_->Lend(most);
  handedOut_ += lent.size();
  return lent;
}

uint32_t DecodedStream::largestBlockSize() const {
  return serial_ ? serial_->largestBlockSize() : parallel_->largestBlockSize();
}

void DecodedStream::OnBlockBoundary(BlockBoundaryHook hook) {
  // Both readers call back at the start of a read, before it hands out a byte.
  if (serial_) {
    // Decoding as it reads, the part stream stands right after the block just handed out.
    serial_->OnBlockBoundary(
        [this, hook = std::move(hook)] { hook(parts_.Position(), handedOut_); });
  } else {
    // Read ahead, the position was taken when the block was read from the part stream.
    parallel_->OnBlockBoundary(
        [this, hook = std::move(hook)](const PayloadPosition& at) { hook(at, handedOut_); });
  }
}

}  // namespace qlmrdl
