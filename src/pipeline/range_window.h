// The payload's parts fetched as consecutive ranges over several connections at once and
// handed on strictly in order. Ranges the reader has not taken yet are held in buffers of their
// own, at most kHeldRangesPerConnection x connections x range size bytes in all, so that a
// connection whose range is done goes on with a later one while an earlier one still comes in.
//
// Every range of a part must carry the validator (strong ETag or Last-Modified) of the part's
// first response, so that two versions of a file are never spliced. A part is read from one
// response, as one GET, when the server answers its first range with the whole file (200) or
// names no validator; nothing beyond such a part is opened until the reader has come to it,
// and its GET is not opened before the reader is on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_starter.h"
#include "net/http_client.h"
#include "pipeline/host_pool.h"

namespace qlmrdl {

struct RangedPart {
  std::u16string url;
  uint64_t size = 0;
  std::u16string name;  // appended to a host's base, with a HostPool
  size_t index = 0;     // the manifest's, for the HostPool
};

constexpr uint64_t kRangeSize = 4 * 1024 * 1024;
constexpr unsigned kMostConnections = 16;
constexpr uint64_t kHeldRangesPerConnection = 2;

class RangeWindow {
 public:
  // No network traffic until the first OpenPart. A stop requested on `stop` ends every
  // connection like a cancel. Memory and set-up time do not depend on the parts' sizes. With
  // `hosts`, every range is asked of the pool's hosts (HostedBody) and spread over them, each
  // checked by its exact Content-Range; the part's digest ties them together.
  RangeWindow(HttpClient& client, std::vector<RangedPart> parts, unsigned connections,
              std::stop_token stop, uint64_t rangeSize = kRangeSize,
              ThreadStarter startThread = StartThread, HostPool* hosts = nullptr);
  ~RangeWindow();  // stops and joins the connections
  RangeWindow(const RangeWindow&) = delete;
  RangeWindow& operator=(const RangeWindow&) = delete;

  // Moves on to the next part (in order) and waits for its first response: throws what opening
  // it threw ("code 310", "code 602" for a length, range or validator other than the part's...).
  void OpenPart();
  // The current part's next bytes, at most what is left of it; 0 only when its body ended early.
  // Throws what fetching those bytes threw, once the bytes before them are handed on.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);

  // The validator the current part's bytes are tied to; empty when there is none.
  std::string CurrentValidator();

  // The most bytes of ranges held at once.
  uint64_t HeldBytesBound() const { return heldBound_; }

 private:
  struct Piece {
    size_t part = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  struct Slot {
    uint64_t index = 0;
    Piece piece;
    std::unique_ptr<uint8_t[]> buffer;  // the range's length, filled from the front
    uint64_t filled = 0;
    bool opened = false;  // the response head was judged
    bool done = false;    // nothing more will come from the connection
    std::exception_ptr error;
    std::unique_ptr<HttpResponse> whole;  // the part as one GET: the reader reads it
    bool reopen = false;                  // as one GET, which the reader opens when it comes
  };
  enum class PartMode { kUnknown, kRanged, kWhole, kEmpty, kFailed };

  void Start();
  void RunConnection();
  void Fetch(Slot& slot);
  void FetchBody(HttpResponse& response, Slot& slot);
  void FetchHosted(Slot& slot);
  void FillSlot(Slot& slot, const std::function<uint64_t(uint8_t*, uint64_t)>& read);
  // Whether the part is read from one GET, and whether that response is kept: only for the part
  // the reader is on, never for one it has still to come to.
  bool KeepWhole(const Piece& piece);
  void Decide(size_t part, PartMode mode);  // under the lock
  Piece PieceAt(uint64_t index) const;
  uint64_t PieceCount() const { return partStart_.back(); }
  bool Claimable() const;  // the next piece, under the lock
  // Drops the oldest held piece; what must be destroyed outside the lock goes to `later`.
  void ReleaseFront(std::vector<std::shared_ptr<Slot>>& later);
  void OpenWholeForReader(std::unique_lock<std::mutex>& lock, Slot& slot);
  // Waits, looking at the stops every 100 ms, until `ready` holds; CancelledException once a
  // stop or the user's cancel is seen first.
  template <typename Ready>
  void WaitFor(std::unique_lock<std::mutex>& lock, Ready ready);

  HttpClient& client_;
  const std::vector<RangedPart> parts_;
  const uint64_t rangeSize_;
  const ThreadStarter startThread_;
  HostPool* const hosts_;
  std::vector<uint64_t> partStart_;  // each part's first piece, then the count of all
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> forwardStop_;
  const unsigned connections_;
  const uint64_t heldBound_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // The pieces claimed and not yet taken, oldest first. A connection shares its slot, so that
  // a slot dropped by the reader (after a failure) stays valid until its fetch ends.
  std::deque<std::shared_ptr<Slot>> held_;
  uint64_t heldBytes_ = 0;
  std::vector<PartMode> modes_;
  std::vector<std::string> validators_;
  uint64_t nextToFetch_ = 0;
  uint64_t reading_ = 0;  // the piece the reader is on
  size_t currentPart_ = SIZE_MAX;
  uint64_t taken_ = 0;  // bytes of the current piece (or whole part) handed on
  std::vector<std::thread> threads_;
};

}  // namespace qlmrdl
