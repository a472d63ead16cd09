#include "pipeline/range_window.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/errors.h"
#include "net/http_range.h"

namespace qlmrdl {

namespace {

// A response for the part as one GET: its length, when announced, must be the part's.
void CheckWholeLength(const HttpResponse& response, uint64_t size) {
  if (response.contentLength != UINT64_MAX && response.contentLength != size)
    ThrowError(ErrorCode::kPartLengthMismatch);
}

}  // namespace

RangeWindow::RangeWindow(HttpClient& client, std::vector<RangedPart> parts, unsigned connections,
                         std::stop_token stop, uint64_t rangeSize, ThreadStarter startThread,
                         HostPool* hosts)
    : client_(client),
      parts_(std::move(parts)),
      rangeSize_(std::max<uint64_t>(rangeSize, 1)),
      startThread_(std::move(startThread)),
      hosts_(hosts),
      forwardStop_(std::move(stop), [this] { stop_.request_stop(); }),
      connections_(std::clamp(connections, 1u, kMostConnections)),
      heldBound_(kHeldRangesPerConnection * connections_ * rangeSize_),
      // Every host's answer is judged range by range: no part waits for its first one.
      modes_(parts_.size(), hosts ? PartMode::kRanged : PartMode::kUnknown),
      validators_(parts_.size()) {
  // Counts, not a list of pieces: a size the server announces costs nothing up front. An empty
  // part is still asked for, as one GET, so that a missing one fails as before.
  uint64_t start = 0;
  for (const RangedPart& part : parts_) {
    partStart_.push_back(start);
    start += part.size == 0 ? 1 : (part.size - 1) / rangeSize_ + 1;
  }
  partStart_.push_back(start);
}

RangeWindow::~RangeWindow() {
  stop_.request_stop();
  changed_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

void RangeWindow::Start() {
  const uint64_t count = std::min<uint64_t>(connections_, PieceCount());
  for (uint64_t i = 0; i < count; ++i) {
    try {
      threads_.push_back(startThread_([this] { RunConnection(); }));
    } catch (const std::exception& e) {
      // Fewer connections still fetch everything; none cannot.
      if (threads_.empty())
        ThrowError(std::string("failed to start a thread: ") + e.what());
      break;
    }
  }
}

template <typename Ready>
void RangeWindow::WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
  while (!ready()) {
    if (stop_.stop_requested() || client_.abortRequested.load())
      ThrowCancelled();
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

RangeWindow::Piece RangeWindow::PieceAt(uint64_t index) const {
  const size_t part =
      std::upper_bound(partStart_.begin(), partStart_.end(), index) - partStart_.begin() - 1;
  const uint64_t offset = (index - partStart_[part]) * rangeSize_;
  return {part, offset, std::min(rangeSize_, parts_[part].size - offset)};
}

bool RangeWindow::Claimable() const {
  if (nextToFetch_ >= PieceCount())
    return false;
  const Piece piece = PieceAt(nextToFetch_);
  if (!held_.empty() && heldBytes_ + piece.length > heldBound_)
    return false;
  if (piece.offset > 0 && modes_[piece.part] != PartMode::kRanged)
    return false;  // later ranges wait until the first response says that ranges are served
  // Nothing beyond a part read as one GET (or one that failed) before the reader is past it. A
  // first range may go out before the parts ahead of it are known: a whole answer to it is
  // dropped unless the reader is on its part, so no response ever waits unread.
  for (size_t p = currentPart_ == SIZE_MAX ? 0 : currentPart_; p < piece.part; ++p) {
    if (modes_[p] == PartMode::kWhole || modes_[p] == PartMode::kFailed)
      return false;
  }
  return true;
}

void RangeWindow::Decide(size_t part, PartMode mode) {
  modes_[part] = mode;
  if (mode == PartMode::kWhole)
    nextToFetch_ = std::max(nextToFetch_, partStart_[part + 1]);  // its other ranges never go
}

void RangeWindow::RunConnection() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!stop_.stop_requested() && nextToFetch_ < PieceCount() && !Claimable())
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    if (stop_.stop_requested() || nextToFetch_ >= PieceCount())
      return;
    auto slot = std::make_shared<Slot>();
    slot->index = nextToFetch_++;
    slot->piece = PieceAt(slot->index);
    heldBytes_ += slot->piece.length;
    held_.push_back(slot);
    lock.unlock();
    Fetch(*slot);
    slot.reset();
    lock.lock();
  }
}

bool RangeWindow::KeepWhole(const Piece& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  Decide(piece.part, PartMode::kWhole);
  return currentPart_ == piece.part;
}

void RangeWindow::Fetch(Slot& slot) {
  const Piece piece = slot.piece;
  const RangedPart& part = parts_[piece.part];
  const bool first = piece.offset == 0;
  if (hosts_) {
    FetchHosted(slot);
    return;
  }
  try {
    std::unique_ptr<HttpResponse> whole;
    bool reopen = false;
    if (part.size == 0) {
      CheckWholeLength(*client_.OpenWithRetry(part.url, stop_.get_token()), 0);
      std::lock_guard<std::mutex> lock(mutex_);
      Decide(piece.part, PartMode::kEmpty);
      slot.opened = slot.done = true;
      changed_.notify_all();
      return;
    }
    std::string validator;
    if (!first) {
      std::lock_guard<std::mutex> lock(mutex_);
      validator = validators_[piece.part];
    }
    const uint64_t last = piece.offset + piece.length - 1;
    std::unique_ptr<HttpResponse> response =
        client_.OpenRangeWithRetry(part.url, piece.offset, last, validator, stop_.get_token());
    if (first && (response->statusCode != 206 || response->validator.empty())) {
      // Whole (the server does not serve ranges of it), or ranges that nothing ties to one
      // version of the file: the part is read from one GET.
      if (response->statusCode == 206)
        response.reset();
      else
        CheckWholeLength(*response, part.size);
      if (KeepWhole(piece)) {
        whole = response ? std::move(response) : client_.OpenWithRetry(part.url, stop_.get_token());
        CheckWholeLength(*whole, part.size);
      } else {
        reopen = true;  // an idle server would close it long before the reader came
        response.reset();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      slot.whole = std::move(whole);
      slot.reopen = reopen;
      slot.opened = slot.done = true;
      changed_.notify_all();
      return;
    }
    // A later range answered whole, or by another version of the file, means it changed since
    // the first range: none of its bytes are taken.
    bool fits = response->statusCode == 206 &&
                AnswersExactly(response->contentRange, response->contentLength, piece.offset, last,
                               part.size);
    if (!first) {
      std::lock_guard<std::mutex> lock(mutex_);
      fits = fits && response->validator == validators_[piece.part];
    }
    if (!fits)
      ThrowError(ErrorCode::kPartLengthMismatch);
    // Not zero-filled: only the bytes below `filled` are ever read.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece.length]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (first) {
        Decide(piece.part, PartMode::kRanged);
        validators_[piece.part] = response->validator;
      }
      slot.buffer = std::move(buffer);
      slot.opened = true;
      changed_.notify_all();
    }
    FetchBody(*response, slot);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first && modes_[piece.part] == PartMode::kUnknown)
      modes_[piece.part] = PartMode::kFailed;
    slot.whole.reset();
    slot.error = std::current_exception();
    slot.opened = slot.done = true;
    changed_.notify_all();
  }
}

void RangeWindow::FetchHosted(Slot& slot) {
  const Piece piece = slot.piece;
  const RangedPart& part = parts_[piece.part];
  try {
    HostedBody body(*hosts_, client_, part.index, part.name, part.size, piece.offset,
                    piece.offset + piece.length, stop_.get_token());
    body.Open();
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<uint64_t>(piece.length, 1)]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (piece.offset == 0)
        validators_[piece.part] = body.Validator();
      slot.buffer = std::move(buffer);
      slot.opened = true;
      slot.done = piece.length == 0;
      changed_.notify_all();
    }
    FillSlot(slot, [&body](uint8_t* to, uint64_t n) { return body.Read(to, n); });
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.error = std::current_exception();
    slot.opened = slot.done = true;
    changed_.notify_all();
  }
}

void RangeWindow::FetchBody(HttpResponse& response, Slot& slot) {
  FillSlot(slot, [&response](uint8_t* to, uint64_t n) { return response.Read(to, n); });
}

void RangeWindow::FillSlot(Slot& slot, const std::function<uint64_t(uint8_t*, uint64_t)>& read) {
  // Only this thread writes beyond `filled`, and the reader reads only below it. The last
  // bytes and `done` are published together: once the reader has taken them, the slot goes.
  uint8_t* const data = slot.buffer.get();
  const uint64_t length = slot.piece.length;
  uint64_t filled = 0;
  while (filled < length) {
    const uint64_t got = read(data + filled, length - filled);
    if (got == 0)
      ThrowError(ErrorCode::kPartCutShort);
    filled += got;
    std::lock_guard<std::mutex> lock(mutex_);
    slot.filled = filled;
    slot.done = filled == length;
    changed_.notify_all();
  }
}

void RangeWindow::ReleaseFront(std::vector<std::shared_ptr<Slot>>& later) {
  std::shared_ptr<Slot> slot = std::move(held_.front());
  held_.pop_front();
  heldBytes_ -= slot->piece.length;
  later.push_back(std::move(slot));
  changed_.notify_all();
}

void RangeWindow::OpenWholeForReader(std::unique_lock<std::mutex>& lock, Slot& slot) {
  const RangedPart& part = parts_[slot.piece.part];
  slot.reopen = false;
  lock.unlock();
  std::unique_ptr<HttpResponse> whole;
  std::exception_ptr error;
  try {
    whole = client_.OpenWithRetry(part.url, stop_.get_token());
    CheckWholeLength(*whole, part.size);
  } catch (...) {
    whole.reset();
    error = std::current_exception();
  }
  lock.lock();
  slot.whole = std::move(whole);
  slot.error = error;
}

void RangeWindow::OpenPart() {
  std::vector<std::shared_ptr<Slot>> finished;  // destroyed after the lock, last
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t part = currentPart_ == SIZE_MAX ? 0 : currentPart_ + 1;
  if (part >= parts_.size())
    ThrowError(ErrorCode::kPartCutShort);  // no such part: a caller's fault, never the server's
  currentPart_ = part;
  reading_ = partStart_[part];
  taken_ = 0;
  while (!held_.empty() && held_.front()->index < reading_)
    ReleaseFront(finished);
  nextToFetch_ = std::max(nextToFetch_, reading_);
  changed_.notify_all();
  if (threads_.empty()) {
    lock.unlock();
    Start();
    lock.lock();
  }
  WaitFor(lock, [&] {
    return !held_.empty() && held_.front()->index == reading_ && held_.front()->opened;
  });
  std::shared_ptr<Slot> slot = held_.front();
  if (slot->reopen)
    OpenWholeForReader(lock, *slot);
  if (slot->error && slot->filled == 0)
    std::rethrow_exception(slot->error);
}

std::string RangeWindow::CurrentValidator() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (currentPart_ == SIZE_MAX)
    return {};
  if (!held_.empty() && held_.front()->whole)
    return held_.front()->whole->validator;
  return validators_[currentPart_];
}

uint64_t RangeWindow::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0)
    return 0;
  std::vector<std::shared_ptr<Slot>> finished;
  std::unique_lock<std::mutex> lock(mutex_);
  if (currentPart_ == SIZE_MAX || reading_ >= partStart_[currentPart_ + 1])
    return 0;  // every range of the part was taken
  WaitFor(lock, [&] {
    if (held_.empty() || held_.front()->index != reading_)
      return false;
    const Slot& slot = *held_.front();
    return slot.whole || slot.filled > taken_ || slot.done;
  });
  Slot& slot = *held_.front();
  if (slot.whole) {
    // Only the reader touches a whole part's response once it was handed over.
    HttpResponse& whole = *slot.whole;
    lock.unlock();
    const uint64_t got = whole.Read(buffer, capacity);
    taken_ += got;
    return got;
  }
  if (slot.filled > taken_) {
    const uint64_t n = std::min(capacity, slot.filled - taken_);
    const uint8_t* from = slot.buffer.get() + taken_;
    lock.unlock();
    std::memcpy(buffer, from, n);
    lock.lock();
    taken_ += n;
    if (taken_ == slot.piece.length) {
      ReleaseFront(finished);  // room for a range further on
      ++reading_;
      taken_ = 0;
    }
    lock.unlock();
    return n;
  }
  if (slot.error)
    std::rethrow_exception(slot.error);
  return 0;
}

}  // namespace qlmrdl
