#include "pipeline/part_stream.h"

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"
#include "net/http_range.h"

namespace qlmrdl {

PartStream::PartStream(HttpClient& client, std::u16string baseUrl, std::vector<ManifestPart> parts,
                       std::string archiveSha256, JobStatus& jobStatus, std::stop_token stop,
                       unsigned connections, bool savable, std::shared_ptr<HostPool> hosts)
    : client_(client),
      savable_(savable),
      connections_(connections),
      baseUrl_(std::move(baseUrl)),
      parts_(std::move(parts)),
      expectedArchiveDigest_(std::move(archiveSha256)),
      jobStatus_(jobStatus),
      stop_(std::move(stop)),
      hosts_(std::move(hosts)),
      archiveHasher_(savable) {
  StartRanges(0);
}

void PartStream::StartRanges(uint32_t firstPart) {
  ranges_.reset();
  firstRanged_ = firstPart;
  if (connections_ <= 1)
    return;
  std::vector<RangedPart> ranged;
  for (size_t i = firstPart; i < parts_.size(); ++i)
    ranged.push_back({PartUrl(parts_[i]), parts_[i].size, Utf8ToWide(parts_[i].name), i});
  ranges_ = std::make_unique<RangeWindow>(client_, std::move(ranged), connections_, stop_,
                                          kRangeSize, StartThread, hosts_.get());
}

void PartStream::ContinueFrom(const PayloadPosition& at) {
  if (!savable_ || at.part > parts_.size() || (at.part == parts_.size() && at.partOffset != 0) ||
      (at.part < parts_.size() && at.partOffset >= parts_[at.part].size)) {
    throw CannotContinue("the position is not one of these parts");
  }
  if (!archiveHasher_.Restore(at.archiveState))
    throw CannotContinue("the payload's digest state is damaged");
  nextPart_ = at.part;
  payloadRead_ = at.payloadOffset;
  jobStatus_.bytesDone.store(at.payloadOffset);
  if (at.partOffset > 0) {
    const ManifestPart& part = parts_[at.part];
    partHasher_.emplace(true);
    if (!partHasher_->Restore(at.partState))
      throw CannotContinue("the part's digest state is damaged");
    if (hosts_) {
      // From any host: hosts' validators differ, so the part's digest alone decides, and a
      // failed one starts the job over.
      hosted_ = std::make_unique<HostedBody>(*hosts_, client_, at.part, Utf8ToWide(part.name),
                                             part.size, at.partOffset, part.size, stop_);
      hosted_->Open();
      partOpen_ = true;
      expectedPartDigest_ = part.sha256;
      partRemaining_ = part.size - at.partOffset;
      ++nextPart_;
      StartRanges(nextPart_);
      return;
    }
    response_ = client_.OpenRangeWithRetry(PartUrl(part), at.partOffset, part.size - 1,
                                           at.partValidator, stop_);
    // The rest must be of the same version of the file: a validator that changed (or came or
    // went) means another file, whose bytes are never joined to the ones already extracted.
    if (response_->validator != at.partValidator)
      throw CannotContinue("the part changed on the server");
    const uint64_t rest = part.size - at.partOffset;
    if (response_->statusCode == 206) {
      if (!AnswersExactly(response_->contentRange, response_->contentLength, at.partOffset,
                          part.size - 1, part.size)) {
        ThrowError(ErrorCode::kPartLengthMismatch);
      }
    } else {
      // The whole file from a server that ignores ranges: read up to the position and dropped.
      if (response_->contentLength != UINT64_MAX && response_->contentLength != part.size)
        ThrowError(ErrorCode::kPartLengthMismatch);
      std::vector<uint8_t> scratch(1 << 20);
      for (uint64_t left = at.partOffset; left > 0;) {
        const uint64_t got =
            response_->Read(scratch.data(), std::min<uint64_t>(left, scratch.size()));
        if (got == 0)
          ThrowError(ErrorCode::kPartCutShort);
        left -= got;
      }
    }
    partOpen_ = true;
    expectedPartDigest_ = part.sha256;
    partRemaining_ = rest;
    ++nextPart_;
  }
  StartRanges(nextPart_);
}

PayloadPosition PartStream::Position() const {
  PayloadPosition at;
  at.part = partOpen_ ? nextPart_ - 1 : nextPart_;
  at.partOffset = partOpen_ ? parts_[at.part].size - partRemaining_ : 0;
  at.payloadOffset = payloadRead_;
  if (const std::optional<Sha256SavedState> state = archiveHasher_.Save())
    at.archiveState = *state;
  if (at.partOffset > 0) {
    if (const std::optional<Sha256SavedState> state = partHasher_->Save())
      at.partState = *state;
    at.partValidator = response_ ? response_->validator
                       : hosted_ ? hosted_->Validator()
                                 : ranges_->CurrentValidator();
  }
  return at;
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
      const uint64_t got = response_ ? response_->Read(buffer + delivered, chunk)
                           : hosted_ ? hosted_->Read(buffer + delivered, chunk)
                                     : ranges_->Read(buffer + delivered, chunk);
      if (got == 0)
        ThrowError(ErrorCode::kPartCutShort);
      partHasher_->Update(buffer + delivered, got);
      archiveHasher_.Update(buffer + delivered, got);
      delivered += got;
      payloadRead_ += got;
      left -= got;
      partRemaining_ -= got;
      jobStatus_.bytesDone.fetch_add(got);
    }
    if (partRemaining_ == 0) {
      FinishPart();
      response_.reset();
      hosted_.reset();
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
  if (ranges_ && nextPart_ >= firstRanged_) {
    ranges_->OpenPart();  // judges the length itself
  } else if (hosts_) {
    hosted_ = std::make_unique<HostedBody>(*hosts_, client_, nextPart_, Utf8ToWide(part.name),
                                           part.size, 0, part.size, stop_);
    hosted_->Open();
  } else {
    response_ = client_.OpenWithRetry(PartUrl(part), stop_);
    if (response_->contentLength != UINT64_MAX && response_->contentLength != part.size)
      ThrowError(ErrorCode::kPartLengthMismatch);
  }
  partOpen_ = true;
  expectedPartDigest_ = part.sha256;
  partRemaining_ = part.size;
  partHasher_.emplace(savable_);
  ++nextPart_;
  return true;
}

void PartStream::FinishPart() {
  const std::string digest = partHasher_->FinishHex();
  if (!SameDigest(digest, expectedPartDigest_)) {
    if (hosts_)
      hosts_->Distrust(nextPart_ - 1);  // the job may start over without them
    ThrowError(ErrorCode::kPartDigestMismatch);
  }
  partHasher_.reset();
}

void PartStream::CheckArchive() {
  archiveChecked_ = true;  // first, so that the check never runs twice
  if (!SameDigest(archiveHasher_.FinishHex(), expectedArchiveDigest_))
    ThrowError(ErrorCode::kArchiveDigestMismatch);
}

}  // namespace qlmrdl
