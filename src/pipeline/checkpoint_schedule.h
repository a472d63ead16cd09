// When a job with checkpoints takes one, and where a test can stop it while it does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qlmrdl {

// A checkpoint is due at the first block boundary after this many payload bytes, or after this
// long on a slow link, since the last one.
constexpr uint64_t kCheckpointInterval = 16ull << 20;
constexpr std::chrono::milliseconds kCheckpointPeriod{2000};

// The steps of taking a checkpoint, where a test can stop the process: Taken on the extracting
// thread (where a test can wait for the writer, so that no checkpoint is passed over), the others
// on the writing thread.
enum class CheckpointStep { Taken, FilesFlushed, CheckpointWritten };
using CheckpointSeam = std::function<void(CheckpointStep)>;

}  // namespace qlmrdl
