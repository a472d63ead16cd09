// The payload's parts fetched as consecutive ranges over several connections at once and
// handed on strictly in order. At most `connections` ranges are held at a time, each in a
// buffer of its own, so the window costs connections x range size bytes. A part whose first
// range the server answers with the whole file (200) is read from that response, as one GET.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "pipeline/decode_pool.h"

namespace qlmrdl {

struct RangedPart {
  std::u16string url;
  uint64_t size = 0;
};

constexpr uint64_t kRangeSize = 4 * 1024 * 1024;
constexpr unsigned kMostConnections = 16;

class RangeWindow {
 public:
  // No network traffic until the first OpenPart. A stop requested on `stop` ends every
  // connection like a cancel.
  RangeWindow(HttpClient& client, std::vector<RangedPart> parts, unsigned connections,
              std::stop_token stop, uint64_t rangeSize = kRangeSize,
              ThreadStarter startThread = StartThread);
  ~RangeWindow();  // stops and joins the connections
  RangeWindow(const RangeWindow&) = delete;
  RangeWindow& operator=(const RangeWindow&) = delete;

  // Moves on to the next part (in order) and waits for its first response: throws what opening
  // it threw ("code 310", "code 602" for a length or range other than the part's...).
  void OpenPart();
  // The current part's next bytes, at most what is left of it; 0 only when its body ended early.
  // Throws what fetching those bytes threw, once the bytes before them are handed on.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);

 private:
  struct Piece {
    size_t part;
    uint64_t offset;
    uint64_t length;
  };
  struct Slot {
    size_t piece = SIZE_MAX;  // what it holds now
    std::vector<uint8_t> buffer;
    uint64_t filled = 0;
    bool opened = false;  // the response head was judged
    bool done = false;    // nothing more will come from the connection
    std::exception_ptr error;
    std::unique_ptr<HttpResponse> whole;  // the part came as one 200: the reader reads it
  };
  enum class PartMode { kUnknown, kRanged, kWhole, kFailed };

  void Start();
  void RunConnection();
  void Fetch(size_t index, Slot& slot);
  void FetchBody(HttpResponse& response, const Piece& piece, Slot& slot);
  Slot& SlotOf(size_t index) { return slots_[index % slots_.size()]; }
  bool Claimable(size_t index) const;
  // Waits, looking at the stops every 100 ms, until `ready` holds; CancelledException once a
  // stop or the user's cancel is seen first.
  template <typename Ready>
  void WaitFor(std::unique_lock<std::mutex>& lock, Ready ready);

  HttpClient& client_;
  const std::vector<RangedPart> parts_;
  const uint64_t rangeSize_;
  const ThreadStarter startThread_;
  std::vector<Piece> pieces_;
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> forwardStop_;
  const unsigned connections_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::vector<PartMode> modes_;
  std::vector<size_t> firstPiece_;
  std::vector<std::string> validators_;
  size_t nextToFetch_ = 0;
  size_t reading_ = 0;  // the piece the reader is on; pieces before it are done with
  size_t currentPart_ = SIZE_MAX;
  uint64_t taken_ = 0;  // bytes of the current piece (or whole part) handed on
  std::vector<std::thread> threads_;
};

}  // namespace qlmrdl
