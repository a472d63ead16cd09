#include "pipeline/range_window.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/errors.h"

namespace qlmrdl {

RangeWindow::RangeWindow(HttpClient& client, std::vector<RangedPart> parts, unsigned connections,
                         std::stop_token stop, uint64_t rangeSize, ThreadStarter startThread)
    : client_(client),
      parts_(std::move(parts)),
      rangeSize_(std::max<uint64_t>(rangeSize, 1)),
      startThread_(std::move(startThread)),
      forwardStop_(std::move(stop), [this] { stop_.request_stop(); }),
      connections_(std::clamp(connections, 1u, kMostConnections)),
      slots_(connections_),
      modes_(parts_.size(), PartMode::kUnknown),
      validators_(parts_.size()) {
  for (size_t p = 0; p < parts_.size(); ++p) {
    firstPiece_.push_back(pieces_.size());
    // An empty part is still asked for, as one GET, so that a missing one fails as before.
    uint64_t offset = 0;
    do {
      const uint64_t length = std::min(rangeSize_, parts_[p].size - offset);
      pieces_.push_back({p, offset, length});
      offset += length;
    } while (offset < parts_[p].size);
  }
}

RangeWindow::~RangeWindow() {
  stop_.request_stop();
  changed_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

void RangeWindow::Start() {
  const size_t count = std::min<size_t>(connections_, pieces_.size());
  for (size_t i = 0; i < count; ++i) {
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

bool RangeWindow::Claimable(size_t index) const {
  if (index >= reading_ + slots_.size())
    return false;  // its slot still holds a piece the reader has not taken
  const Piece& piece = pieces_[index];
  // Later ranges wait until the part's first response says whether the server serves ranges.
  return piece.offset == 0 || modes_[piece.part] != PartMode::kUnknown;
}

void RangeWindow::RunConnection() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!stop_.stop_requested() && nextToFetch_ < pieces_.size() && !Claimable(nextToFetch_))
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    if (stop_.stop_requested() || nextToFetch_ >= pieces_.size())
      return;
    const size_t index = nextToFetch_++;
    const Piece& piece = pieces_[index];
    if (piece.offset > 0 && modes_[piece.part] != PartMode::kRanged)
      continue;  // the part came whole or failed: the reader never asks for this piece
    Slot& slot = SlotOf(index);
    std::unique_ptr<HttpResponse> previous = std::move(slot.whole);
    slot.piece = index;
    slot.filled = 0;
    slot.opened = slot.done = false;
    slot.error = nullptr;
    if (slot.buffer.size() < piece.length)
      slot.buffer.resize(piece.length);
    lock.unlock();
    previous.reset();
    Fetch(index, slot);
    lock.lock();
  }
}

void RangeWindow::Fetch(size_t index, Slot& slot) {
  const Piece& piece = pieces_[index];
  const RangedPart& part = parts_[piece.part];
  const bool first = piece.offset == 0;
  try {
    if (part.size == 0) {
      const std::unique_ptr<HttpResponse> response =
          client_.OpenWithRetry(part.url, stop_.get_token());
      if (response->contentLength != UINT64_MAX && response->contentLength != 0)
        ThrowError("code 602");
      std::lock_guard<std::mutex> lock(mutex_);
      modes_[piece.part] = PartMode::kWhole;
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
    if (first && response->statusCode != 206) {
      // The server does not serve ranges of it: the whole part, as one GET.
      if (response->contentLength != UINT64_MAX && response->contentLength != part.size)
        ThrowError("code 602");
      std::lock_guard<std::mutex> lock(mutex_);
      modes_[piece.part] = PartMode::kWhole;
      slot.whole = std::move(response);
      slot.opened = slot.done = true;
      changed_.notify_all();
      return;
    }
    // A later range answered whole means the file changed since the first one.
    const std::optional<ContentRange>& range = response->contentRange;
    if (response->statusCode != 206 || !range || range->first != piece.offset ||
        range->last != last || (range->total != UINT64_MAX && range->total != part.size) ||
        (response->contentLength != UINT64_MAX && response->contentLength != piece.length)) {
      ThrowError("code 602");
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (first) {
        modes_[piece.part] = PartMode::kRanged;
        validators_[piece.part] = response->validator;
      }
      slot.opened = true;
      changed_.notify_all();
    }
    FetchBody(*response, piece, slot);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first && modes_[piece.part] == PartMode::kUnknown)
      modes_[piece.part] = PartMode::kFailed;
    slot.error = std::current_exception();
    slot.opened = slot.done = true;
    changed_.notify_all();
  }
}

void RangeWindow::FetchBody(HttpResponse& response, const Piece& piece, Slot& slot) {
  // Only this thread writes beyond `filled`, and the reader reads only below it. The last
  // bytes and `done` are published together: once the reader has taken them, the slot may
  // at once hold another range.
  uint64_t filled = 0;
  while (filled < piece.length) {
    const uint64_t got = response.Read(slot.buffer.data() + filled, piece.length - filled);
    if (got == 0)
      ThrowError("code 601");
    filled += got;
    std::lock_guard<std::mutex> lock(mutex_);
    slot.filled = filled;
    slot.done = filled == piece.length;
    changed_.notify_all();
  }
}

void RangeWindow::OpenPart() {
  std::unique_ptr<HttpResponse> finished;
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t part = currentPart_ == SIZE_MAX ? 0 : currentPart_ + 1;
  if (part >= parts_.size())
    ThrowError("code 601");  // no such part: a caller's fault, never the server's
  if (currentPart_ != SIZE_MAX)
    finished = std::move(SlotOf(firstPiece_[currentPart_]).whole);
  currentPart_ = part;
  reading_ = firstPiece_[part];
  taken_ = 0;
  changed_.notify_all();
  if (threads_.empty()) {
    lock.unlock();
    finished.reset();
    Start();
    lock.lock();
  }
  Slot& slot = SlotOf(reading_);
  WaitFor(lock, [&] { return slot.piece == reading_ && slot.opened; });
  if (slot.error && slot.filled == 0)
    std::rethrow_exception(slot.error);
}

uint64_t RangeWindow::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0)
    return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = SlotOf(reading_);
  WaitFor(lock, [&] {
    return slot.piece == reading_ && (slot.whole || slot.filled > taken_ || slot.done);
  });
  if (slot.whole) {
    // Only the reader touches a whole part's response once it was handed over.
    HttpResponse& whole = *slot.whole;
    lock.unlock();
    const uint64_t got = whole.Read(buffer, capacity);
    taken_ += got;
    return got;
  }
  if (slot.filled > taken_) {
    const Piece& piece = pieces_[reading_];
    const uint64_t n = std::min(capacity, slot.filled - taken_);
    const uint8_t* from = slot.buffer.data() + taken_;
    lock.unlock();
    std::memcpy(buffer, from, n);
    lock.lock();
    taken_ += n;
    if (taken_ == piece.length && reading_ + 1 < pieces_.size() &&
        pieces_[reading_ + 1].part == piece.part) {
      ++reading_;  // frees the slot for the range `connections` further on
      taken_ = 0;
      changed_.notify_all();
    }
    return n;
  }
  if (slot.error)
    std::rethrow_exception(slot.error);
  return 0;
}

}  // namespace qlmrdl
