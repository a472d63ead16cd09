// The checkpoint a job keeps in its destination so that the next run can go on where it
// stopped: its format and version rule, reading and writing it, and when to write a new one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "extract/disk.h"
#include "extract/tar_extractor.h"
#include "pipeline/payload_position.h"

namespace qlmrdl {

// Beside the extracted tree, in the destination itself.
inline constexpr char16_t kCheckpointFileName[] = u".qlmrdl-checkpoint";
// A checkpoint of any other version is never read: the job starts over.
constexpr uint32_t kCheckpointVersion = 1;
// A checkpoint is due at the first block boundary after this many payload bytes, or after this
// long on a slow link, since the last one.
constexpr uint64_t kCheckpointInterval = 16ull << 20;
constexpr std::chrono::milliseconds kCheckpointPeriod{2000};
constexpr size_t kMaxCheckpointSize = 64 * 1024;

// The steps of taking a checkpoint, where a test can stop the process: Taken on the extracting
// thread (where a test can wait for the writer, so that no checkpoint is passed over), the others
// on the writing thread.
enum class CheckpointStep { Taken, FilesFlushed, CheckpointWritten };
using CheckpointSeam = std::function<void(CheckpointStep)>;

struct Checkpoint {
  std::string manifestSha256;     // 64 lowercase hex digits: the manifest it belongs to
  uint32_t largestBlockSize = 0;  // from the stream header, read only at the start
  PayloadPosition payload;        // at a block boundary
  uint64_t extractedBytes = 0;    // bytes of the tar stream read up to there
  TarResumePoint tar;

  bool operator==(const Checkpoint&) const = default;
};

// Little-endian: "QLMRCKPT", the version, the fields in the order above (strings as a u32
// length and bytes), and the SHA-256 of all that at the end.
std::string EncodeCheckpoint(const Checkpoint& checkpoint);
// None for anything EncodeCheckpoint at this version could not have written.
std::optional<Checkpoint> DecodeCheckpoint(std::string_view bytes);

// The checkpoint file of one destination.
class CheckpointFile {
 public:
  // Nothing is touched yet; a destination that is not there holds no checkpoint.
  explicit CheckpointFile(std::u16string destination);

  // None when there is no checkpoint, or one that cannot be read or is not one.
  std::optional<Checkpoint> Load();
  // Replaces the checkpoint atomically and durably: a system error on failure.
  void Save(const Checkpoint& checkpoint);
  // Whatever is there goes, also a replacement cut short; nothing happens when nothing is.
  void Remove();

 private:
  bool Open();

  std::u16string destination_;
  std::unique_ptr<Disk> disk_;
};

// Takes a new checkpoint at a block boundary once one is due (kCheckpointInterval bytes or
// kCheckpointPeriod since the last), where the tar reader can be taken up again. A thread of its
// own makes what the checkpoint covers durable and only then writes it, while extraction goes
// on; of the checkpoints taken meanwhile, only the newest is written next.
class CheckpointRecorder {
 public:
  CheckpointRecorder(CheckpointFile& file, Checkpoint base, TarExtractor& extractor,
                     uint64_t interval = kCheckpointInterval,
                     std::chrono::milliseconds period = kCheckpointPeriod,
                     CheckpointSeam seam = nullptr);
  // Waits for a checkpoint being written; a failure then is dropped.
  ~CheckpointRecorder();
  CheckpointRecorder(const CheckpointRecorder&) = delete;
  CheckpointRecorder& operator=(const CheckpointRecorder&) = delete;

  // On the extracting thread. `extracted`: tar stream bytes read so far. Throws what the last
  // checkpoint's writing threw.
  void AtBlockBoundary(const PayloadPosition& position, uint64_t extracted);

 private:
  void Write();  // the writing thread

  CheckpointFile& file_;
  Checkpoint last_;  // the newest checkpoint taken
  TarExtractor& extractor_;
  const uint64_t interval_;
  const std::chrono::milliseconds period_;
  const CheckpointSeam seam_;
  std::chrono::steady_clock::time_point lastTime_ = std::chrono::steady_clock::now();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Checkpoint> pending_;  // taken, not yet written
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread writer_;
};

}  // namespace qlmrdl
