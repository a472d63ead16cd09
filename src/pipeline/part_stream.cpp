#include "pipeline/part_stream.h"

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"

namespace qlmrdl {

PartStream::PartStream(HttpClient& client, std::u16string baseUrl, std::vector<ManifestPart> parts,
                       std::string archiveSha256, JobStatus& jobStatus, std::stop_token stop,
                       unsigned connections)
    : client_(client),
      baseUrl_(std::move(baseUrl)),
      parts_(std::move(parts)),
      expectedArchiveDigest_(std::move(archiveSha256)),
      jobStatus_(jobStatus),
      stop_(std::move(stop)) {
  if (connections > 1) {
    std::vector<RangedPart> ranged;
    for (const ManifestPart& part : parts_)
      ranged.push_back({PartUrl(part), part.size});
    ranges_ = std::make_unique<RangeWindow>(client_, std::move(ranged), connections, stop_);
  }
}

std::u16string PartStream::PartUrl(const ManifestPart& part) const {
  // The name is appended as it stands: the manifest names files, it does not write URLs.
  return baseUrl_ + Utf8ToWide(part.name);
}

uint64_t PartStream::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0)
    return 0;
  uint64_t delivered = 0;
  uint64_t left = capacity;
  while (left > 0) {
    if (!partOpen_) {
      if (!OpenNextPart()) {
        if (!archiveChecked_)
          CheckArchive();
        break;
      }
    }
    if (partRemaining_ > 0) {
      const uint64_t chunk = std::min(left, partRemaining_);
      const uint64_t got = ranges_ ? ranges_->Read(buffer + delivered, chunk)
                                   : response_->Read(buffer + delivered, chunk);
      if (got == 0)
        ThrowError("code 601");
      partHasher_->Update(buffer + delivered, got);
      archiveHasher_.Update(buffer + delivered, got);
      delivered += got;
      left -= got;
      partRemaining_ -= got;
      jobStatus_.bytesDone.fetch_add(got);
    }
    if (partRemaining_ == 0) {
      FinishPart();
      response_.reset();
      partOpen_ = false;
    }
  }
  return delivered;
}

bool PartStream::OpenNextPart() {
  if (jobStatus_.cancelRequested.load() || client_.abortRequested.load() ||
      stop_.stop_requested()) {
    ThrowCancelled();
  }
  if (nextPart_ >= parts_.size())
    return false;
  const ManifestPart& part = parts_[nextPart_];
  if (ranges_) {
    ranges_->OpenPart();  // judges the length itself
  } else {
    response_ = client_.OpenWithRetry(PartUrl(part), stop_);
    if (response_->contentLength != UINT64_MAX && response_->contentLength != part.size)
      ThrowError("code 602");
  }
  partOpen_ = true;
  expectedPartDigest_ = part.sha256;
  partRemaining_ = part.size;
  partHasher_.emplace();
  ++nextPart_;
  return true;
}

void PartStream::FinishPart() {
  const std::string digest = partHasher_->FinishHex();
  if (!SameDigest(digest, expectedPartDigest_))
    ThrowError("code 603");
  partHasher_.reset();
}

void PartStream::CheckArchive() {
  archiveChecked_ = true;  // first, so that the check never runs twice
  if (!SameDigest(archiveHasher_.FinishHex(), expectedArchiveDigest_))
    ThrowError("code 604");
}

}  // namespace qlmrdl
