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

#include "crypto/sha256.h"
#include "extract/disk.h"
#include "extract/tar_extractor.h"
#include "pipeline/checkpoint_schedule.h"
#include "pipeline/finished_entries.h"
#include "pipeline/payload_position.h"

namespace qlmrdl {

// Beside the extracted tree, in the destination itself, under names no entry may take
// (kOwnNamePrefix): the checkpoint, and the record of the entries finished before it.
inline constexpr char16_t kCheckpointFileName[] = u".qlmrdl-checkpoint";
inline constexpr char16_t kFinishedEntriesFileName[] = u".qlmrdl-entries";
// A checkpoint of any other version is never read: the job starts over. Version 1 did not
// record the entries finished.
constexpr uint32_t kCheckpointVersion = 2;
constexpr size_t kMaxCheckpointSize = 64 * 1024;
// Past this much record (some 500,000 files), no more checkpoints are taken in that job.
constexpr uint64_t kMaxFinishedEntriesSize = 32ull << 20;

struct Checkpoint {
  std::string manifestSha256;     // 64 lowercase hex digits: the manifest it belongs to
  uint32_t largestBlockSize = 0;  // from the stream header, read only at the start
  PayloadPosition payload;        // at a block boundary
  uint64_t extractedBytes = 0;    // bytes of the tar stream read up to there
  TarResumePoint tar;
  uint64_t entriesLength = 0;  // bytes of the finished entries' record up to there
  std::string entriesSha256;   // their SHA-256, 64 lowercase hex digits

  bool operator==(const Checkpoint&) const = default;
};

// Little-endian: "QLMRCKPT", the version, the fields in the order above (strings as a u32
// length and bytes), and the SHA-256 of all that at the end. A validator that could not go out
// as a header is not one EncodeCheckpoint wrote.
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
  // The record of finished entries that `checkpoint` covers; none when it is not all there as
  // the checkpoint has it.
  std::optional<std::string> LoadEntries(const Checkpoint& checkpoint);
  // Replaces the checkpoint atomically and durably: a system error on failure.
  void Save(const Checkpoint& checkpoint);
  // The record cut to `offset` bytes, then `bytes` after them, durably: a system error on
  // failure.
  void SaveEntries(uint64_t offset, std::string_view bytes);
  // Whatever is there goes, also a replacement cut short. False only when a checkpoint is
  // still there afterwards.
  bool Remove();

 private:
  bool Open();

  std::u16string destination_;
  std::unique_ptr<Disk> disk_;
};

// Takes a new checkpoint at a block boundary once one is due (kCheckpointInterval bytes or
// kCheckpointPeriod since the last), where the tar reader can be taken up again. A thread of its
// own makes what the checkpoint covers durable and only then writes it, while extraction goes
// on; of the checkpoints taken meanwhile, only the newest is written next. A checkpoint that
// cannot be written is passed over: the last one written stays, and the job goes on.
class CheckpointRecorder {
 public:
  // `entriesBefore`: the record of entries finished before `base`, as on disk.
  CheckpointRecorder(CheckpointFile& file, Checkpoint base, std::string_view entriesBefore,
                     TarExtractor& extractor, uint64_t interval = kCheckpointInterval,
                     std::chrono::milliseconds period = kCheckpointPeriod,
                     CheckpointSeam seam = nullptr);
  // Waits for a checkpoint being written; a failure then is dropped.
  ~CheckpointRecorder();
  CheckpointRecorder(const CheckpointRecorder&) = delete;
  CheckpointRecorder& operator=(const CheckpointRecorder&) = delete;

  // Waits for the checkpoint being written; throws what making the files durable for it threw,
  // which a flush of the same files after it might not see again.
  void Finish();

  // On the extracting thread, as each entry is finished.
  void EntryDone(const FinishedEntry& entry);
  // On the extracting thread. `extracted`: tar stream bytes read so far. Throws what making the
  // files durable for the last checkpoint threw.
  void AtBlockBoundary(const PayloadPosition& position, uint64_t extracted);

 private:
  void Stop();
  void Write();  // the writing thread
  void WriteOne(Checkpoint checkpoint);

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
  std::string unwritten_;              // records from byte `unwrittenFrom_` of the whole record
  uint64_t unwrittenFrom_ = 0;
  uint64_t recorded_ = 0;  // the whole record's length
  // The writing thread's own: the record's length on disk and its running digest.
  uint64_t entriesOnDisk_ = 0;
  Sha256Hasher entriesDigest_{true};
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread writer_;
};

}  // namespace qlmrdl
