#include "pipeline/checkpoint.h"

#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/paths.h"
#include "crypto/sha256.h"
#include "net/http_range.h"

namespace qlmrdl {

namespace {

constexpr char kMagic[8] = {'Q', 'L', 'M', 'R', 'C', 'K', 'P', 'T'};
constexpr size_t kDigestSize = 32;
// Tested before a text is allocated, so a damaged length such as 0xFFFFFFFF does not ask for a 4
// GiB string.
constexpr uint32_t kMaxText = 16 * 1024;

// The digest so far, the running one left to go on; none when its state cannot be had.
std::optional<std::string> DigestSoFar(const Sha256Hasher& running) {
  const std::optional<Sha256SavedState> state = running.Save();
  Sha256Hasher copy(true);
  if (!state || !copy.Restore(*state))
    return std::nullopt;
  return copy.FinishHex();
}

class Writer {
 public:
  void Bytes(const void* data, size_t size) { out.append(static_cast<const char*>(data), size); }
  void U8(uint8_t v) { out.push_back(static_cast<char>(v)); }
  // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i)
      U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Text(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    Bytes(text.data(), text.size());
  }

  std::string out;
};

// Reads fields in order; once anything is missing, every later read fails too.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool Bytes(void* data, size_t size) {
    // at_ never passes the end, so the subtraction cannot wrap, while at_ + size could. A failed
    // read leaves the target as it was, which is why the number readers start from zeroed bytes.
    if (!ok_ || in_.size() - at_ < size)
      return ok_ = false;
    std::memcpy(data, in_.data() + at_, size);
    at_ += size;
    return true;
  }
  uint8_t U8() {
    uint8_t v = 0;
    Bytes(&v, 1);
    return v;
  }
  uint32_t U32() {
    uint8_t b[4] = {};
    Bytes(b, 4);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  uint64_t U64() {
    // A statement of its own fixes the order: the operands of | may be evaluated in either order,
    // which could swap the halves.
    const uint64_t low = U32();
    return low | uint64_t{U32()} << 32;
  }
  std::string Text() {
    const uint32_t size = U32();
    if (size > kMaxText)
      ok_ = false;
    std::string text(ok_ ? size : 0, '\0');
    Bytes(text.data(), text.size());
    return text;
  }
  bool done() const { return ok_ && at_ == in_.size(); }
  bool ok() const { return ok_; }

 private:
  std::string_view in_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string EncodeCheckpoint(const Checkpoint& c) {
  Writer w;
  w.Bytes(kMagic, sizeof kMagic);
  w.U32(kCheckpointVersion);
  w.Text(c.manifestSha256);
  w.U32(c.largestBlockSize);
  w.U32(c.payload.part);
  w.U64(c.payload.partOffset);
  w.U64(c.payload.payloadOffset);
  w.Text(c.payload.partValidator);
  w.Bytes(c.payload.archiveState.data(), c.payload.archiveState.size());
  w.Bytes(c.payload.partState.data(), c.payload.partState.size());
  w.U64(c.extractedBytes);
  w.U8(static_cast<uint8_t>(c.tar.at));
  w.Text(c.tar.pendingPath);
  w.Text(c.tar.entryName);
  w.U64(c.tar.entrySize);
  w.U64(c.tar.entryDone);
  w.U64(c.entriesLength);
  w.Text(c.entriesSha256);
  const std::string digest = Sha256Hasher::DigestHex(w.out);
  w.Text(digest);
  return std::move(w.out);
}

std::optional<Checkpoint> DecodeCheckpoint(std::string_view bytes) {
  Reader r(bytes);
  char magic[sizeof kMagic] = {};
  // The version comes before anything whose layout it could change.
  if (!r.Bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
      r.U32() != kCheckpointVersion) {
    return std::nullopt;
  }
  Checkpoint c;
  c.manifestSha256 = r.Text();
  c.largestBlockSize = r.U32();
  c.payload.part = r.U32();
  c.payload.partOffset = r.U64();
  c.payload.payloadOffset = r.U64();
  c.payload.partValidator = r.Text();
  r.Bytes(c.payload.archiveState.data(), c.payload.archiveState.size());
  r.Bytes(c.payload.partState.data(), c.payload.partState.size());
  c.extractedBytes = r.U64();
  const uint8_t at = r.U8();
  c.tar.at = static_cast<TarResumePoint::At>(at);
  c.tar.pendingPath = r.Text();
  c.tar.entryName = r.Text();
  c.tar.entrySize = r.U64();
  c.tar.entryDone = r.U64();
  c.entriesLength = r.U64();
  c.entriesSha256 = r.Text();
  if (!r.ok())
    return std::nullopt;
  const size_t covered = bytes.size() - (4 + 2 * kDigestSize);
  const std::string digest = r.Text();
  if (!r.done() || digest != Sha256Hasher::DigestHex(bytes.substr(0, covered)))
    return std::nullopt;
  const bool inFile = c.tar.at == TarResumePoint::At::FileData;
  if ((at != 1 && at != 2) || c.manifestSha256.size() != 2 * kDigestSize ||
      c.largestBlockSize == 0 || c.payload.partOffset > c.payload.payloadOffset ||
      !IsSafeHeaderValue(c.payload.partValidator) || c.entriesSha256.size() != 2 * kDigestSize ||
      c.entriesLength > kMaxFinishedEntriesSize * 2 ||
      (inFile && (c.tar.entryName.empty() || c.tar.entryDone > c.tar.entrySize))) {
    return std::nullopt;
  }
  return c;
}

CheckpointFile::CheckpointFile(std::u16string destination) : destination_(std::move(destination)) {}

bool CheckpointFile::Open() {
  if (disk_)
    return true;
  std::u16string root = destination_;
  // One character is kept, so a path that is nothing but separators still names the root.
  while (root.size() > 1 && IsPathSeparator(root.back()))
    root.pop_back();
  auto disk = MakeSystemDisk();
  if (!disk->OpenRoot(ToLongPath(FullPath(root))).ok())
    return false;
  // Kept only after the root has opened: a failed try leaves disk_ null, and the next call tries
  // again.
  disk_ = std::move(disk);
  return true;
}

std::optional<Checkpoint> CheckpointFile::Load() {
  std::string bytes;
  if (!Open() || !disk_->ReadRootFile(kCheckpointFileName, kMaxCheckpointSize, bytes).ok())
    return std::nullopt;
  return DecodeCheckpoint(bytes);
}

std::optional<std::string> CheckpointFile::LoadEntries(const Checkpoint& checkpoint) {
  std::string bytes;
  if (checkpoint.entriesLength == 0) {
    bytes.clear();
  } else if (!Open() ||
             !disk_->ReadRootFile(kFinishedEntriesFileName, kMaxFinishedEntriesSize * 2, bytes)
                  .ok() ||
             bytes.size() < checkpoint.entriesLength) {
    return std::nullopt;
  }
  // What was written after the checkpoint is not covered by it.
  bytes.resize(static_cast<size_t>(checkpoint.entriesLength));
  if (Sha256Hasher::DigestHex(bytes) != checkpoint.entriesSha256)
    return std::nullopt;
  return bytes;
}

void CheckpointFile::SaveEntries(uint64_t offset, std::string_view bytes) {
  if (!Open())
    ThrowError("failed to open the destination for its checkpoint");
  const DiskResult result = disk_->WriteRootFileAt(kFinishedEntriesFileName, offset, bytes);
  if (!result.ok())
    ThrowSystemError("failed to write the record of finished entries", result.systemCode);
}

void CheckpointFile::Save(const Checkpoint& checkpoint) {
  if (!Open())
    ThrowError("failed to open the destination for its checkpoint");
  const DiskResult result =
      disk_->ReplaceRootFile(kCheckpointFileName, EncodeCheckpoint(checkpoint));
  if (result.kind == DiskErrorKind::DiskFull)
    ThrowDiskFull(0, 0);
  if (!result.ok())
    ThrowSystemError("failed to write the checkpoint", result.systemCode);
}

bool CheckpointFile::Remove() {
  if (!Open())
    return true;  // no destination, no checkpoint
  const DiskResult removed = disk_->RemoveRootFile(kCheckpointFileName);
  // What a replacement cut short left, and the record, are never read without the checkpoint.
  disk_->RemoveRootFile(std::u16string(kCheckpointFileName) + u".new");
  disk_->RemoveRootFile(kFinishedEntriesFileName);
  return removed.ok() || removed.kind == DiskErrorKind::NotFound;
}

CheckpointRecorder::CheckpointRecorder(CheckpointFile& file, Checkpoint base,
                                       std::string_view entriesBefore, TarExtractor& extractor,
                                       uint64_t interval, std::chrono::milliseconds period,
                                       CheckpointSeam seam)
    : file_(file),
      last_(std::move(base)),
      extractor_(extractor),
      interval_(interval),
      period_(period),
      seam_(std::move(seam)),
      unwrittenFrom_(entriesBefore.size()),
      recorded_(entriesBefore.size()),
      entriesOnDisk_(entriesBefore.size()) {
  entriesDigest_.Update(reinterpret_cast<const uint8_t*>(entriesBefore.data()),
                        entriesBefore.size());
  extractor_.KeepDurable();
  writer_ = std::thread([this] { Write(); });
}

CheckpointRecorder::~CheckpointRecorder() {
  Stop();
}

void CheckpointRecorder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable())
    writer_.join();
}

void CheckpointRecorder::Finish() {
  Stop();
  if (failure_)
    std::rethrow_exception(std::exchange(failure_, nullptr));
}

void CheckpointRecorder::EntryDone(const FinishedEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (recorded_ > kMaxFinishedEntriesSize)
    return;  // no checkpoint will cover it: kept for nobody
  const size_t before = unwritten_.size();
  AppendFinishedEntry(unwritten_, entry);
  recorded_ += unwritten_.size() - before;
}

void CheckpointRecorder::AtBlockBoundary(const PayloadPosition& position, uint64_t extracted) {
  const uint64_t since = position.payloadOffset - last_.payload.payloadOffset;
  const auto now = std::chrono::steady_clock::now();
  if (since == 0 || (since < interval_ && now - lastTime_ < period_))
    return;
  if (recorded_ > kMaxFinishedEntriesSize)
    return;  // the record would be more than a run could check quickly
  std::optional<TarResumePoint> tar = extractor_.ResumePoint();
  if (!tar)
    return;  // inside a header or padding: the next boundary will do
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_)
      std::rethrow_exception(std::exchange(failure_, nullptr));
    last_.payload = position;
    last_.extractedBytes = extracted;
    last_.tar = std::move(*tar);
    last_.entriesLength = recorded_;
    pending_ = last_;  // replaces one the writer has not taken yet
  }
  lastTime_ = now;
  changed_.notify_all();
  if (seam_)
    seam_(CheckpointStep::Taken);
}

void CheckpointRecorder::Write() {
  for (;;) {
    Checkpoint checkpoint;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || pending_; });
      if (!pending_)
        return;  // stopping, nothing taken
      checkpoint = std::move(*pending_);
      pending_.reset();
    }
    WriteOne(std::move(checkpoint));
  }
}

void CheckpointRecorder::WriteOne(Checkpoint checkpoint) {
  // The files come first: a checkpoint never covers bytes that are not on the storage yet.
  // Whatever was written after the boundary is flushed too, which does no harm. A failure here
  // means the disk may have lost what was written: the job fails.
  try {
    extractor_.MakeDurable();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::current_exception();
    return;
  }
  if (seam_)
    seam_(CheckpointStep::FilesFlushed);
  std::string records;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    records = unwritten_.substr(0, static_cast<size_t>(checkpoint.entriesLength - unwrittenFrom_));
  }
  // A checkpoint is a convenience: one that cannot be written (an I/O error, a scanner holding
  // the file) leaves the last one written in place, and the job goes on.
  try {
    if (!records.empty()) {
      file_.SaveEntries(entriesOnDisk_, records);
      entriesDigest_.Update(reinterpret_cast<const uint8_t*>(records.data()), records.size());
      entriesOnDisk_ = checkpoint.entriesLength;
      std::lock_guard<std::mutex> lock(mutex_);
      unwritten_.erase(0, records.size());
      unwrittenFrom_ = checkpoint.entriesLength;
    }
    std::optional<std::string> digest = DigestSoFar(entriesDigest_);
    if (!digest)
      return;
    checkpoint.entriesSha256 = std::move(*digest);
    file_.Save(checkpoint);
  } catch (const std::exception&) {
    return;
  }
  if (seam_)
    seam_(CheckpointStep::CheckpointWritten);
}

}  // namespace qlmrdl
