// The read-ahead: frames blocks from the part stream into the queue, ahead of decoding, on a
// thread of its own.
#pragma once

#include <cstdint>
#include <functional>

#include "core/byte_source.h"
#include "pipeline/block_queue.h"

namespace qlmrdl {

// Runs on the read-ahead thread until the stream ends, a failure is met, a block fails to decode
// or the queue stops; it never throws. Every slot it begins is published: Framed, or Failed
// with the failure met at that point of the stream, or End. After Failed or End it reads
// nothing more, so no later part is requested.
// With `position` set, each framed block records what it says right after the block.
void RunBlockReadAhead(const ByteSource& upstream, uint32_t largestBlockSize, BlockQueue& queue,
                       const std::function<PayloadPosition()>& position = nullptr);

}  // namespace qlmrdl
