// The hosts a job's parts can come from: the manifest's own, those of the build or the command
// line, and the manifest's mirrors; which of them serve well, and how fast. Every piece of
// host-specific behaviour lives here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace qlmrdl {

// Whether the parts' names can be appended to `base`: an absolute https URL (http too when
// `allowPlainHttp`) with a host, ending in "/", of printable ASCII without blank, query or
// fragment (a name beyond ASCII must come in its punycode form). Anything else is never followed.
bool IsHostBase(std::u16string_view base, bool allowPlainHttp);

// A ';'-separated list of bases, as a build setting holds it; empty entries are dropped.
std::vector<std::u16string> SplitHostList(std::string_view list);

// The manifest's own base first (always one of them), then `own` (build or command line), then
// the manifest's `mirrors`; entries that are not IsHostBase, and repeats, are skipped.
std::vector<std::u16string> JobHosts(std::u16string manifestBase,
                                     const std::vector<std::u16string>& own,
                                     const std::vector<std::string>& mirrors, bool allowPlainHttp);

// A host that failed (refused, timed out, answered outside 2xx or with other bytes than asked,
// broke off or stalled) is set aside for kSetAside, twice as long after each failure in a row up
// to kMostSetAside; once that time is over it is asked again, and a success clears its record.
constexpr std::chrono::seconds kSetAside{30};
constexpr std::chrono::seconds kMostSetAside{300};

class HostPool {
 public:
  using Clock = std::chrono::steady_clock;

  // `timeouts` gives the pause after a round in which every host failed.
  HostPool(std::vector<std::u16string> bases, const HttpTimeouts& timeouts);

  size_t Count() const { return hosts_.size(); }
  std::u16string Url(size_t host, std::u16string_view name) const;

  // The host to ask next for bytes of `part`, counted as busy until Give: of those not set
  // aside nor distrusted for that part, the one that
  // would serve one more transfer soonest at its measured rate (a host not measured yet counts
  // as fast as the fastest); when every one is set aside, the one that comes back first.
  size_t Take(size_t part);
  // The end of one transfer on `host`: `bytes` came in `took`, then it ended or `failed`.
  void Give(size_t host, uint64_t bytes, Clock::duration took, bool failed);
  // After every host failed once for the same bytes.
  void PauseAfterRound(const AbortSignal& abort) const;

  // `host` sent bytes of `part`.
  void Served(size_t part, size_t host);
  // The part's digest failed: every host that sent bytes of it is never asked for it again.
  // True when one was, and another host is left for it: the job should start over.
  bool Distrust(size_t part);
  // Whether a Distrust since the last call asked for the job to start over; if so, what was
  // served so far is forgotten for the new pass.
  bool TakeStartOver();

  // Tests: whether `host` is set aside now, and its measured rate (bytes a second, 0 unknown).
  bool SetAside(size_t host) const;
  double Rate(size_t host) const;

 private:
  struct Host {
    std::u16string base;
    unsigned busy = 0;
    unsigned failures = 0;  // in a row
    Clock::time_point asideUntil{};
    double rate = 0;
    std::vector<bool> served = {}, distrusted = {};  // by part
  };

  static void Mark(std::vector<bool>& parts, size_t part);
  static bool Marked(const std::vector<bool>& parts, size_t part) {
    return part < parts.size() && parts[part];
  }

  std::vector<Host> hosts_;
  bool startOver_ = false;
  const std::chrono::milliseconds retryPause_;
  const std::function<void(std::chrono::milliseconds, const AbortSignal&)> pause_;
  mutable std::mutex mutex_;
};

// Bytes [begin, end) of one part from whichever host of the pool serves them: when a host
// fails, the rest is asked of the next one from the first byte not yet read, with Range and an
// exact Content-Range of the part's size; a host that answers with the whole file instead is
// read from its start and the bytes before are dropped. Gives up with the last host's error
// after kHttpAttempts rounds over every host without a byte. The part's digest decides.
class HostedBody {
 public:
  HostedBody(HostPool& pool, HttpClient& client, size_t part, std::u16string name,
             uint64_t partSize, uint64_t begin, uint64_t end, std::stop_token stop);
  ~HostedBody();
  HostedBody(const HostedBody&) = delete;
  HostedBody& operator=(const HostedBody&) = delete;

  // Opens a response now, so that a part no host serves fails before its first read.
  void Open();
  // Some of the next bytes, at most `capacity`; 0 only once all of them came.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);
  // Of the response now open; empty when none is.
  std::string Validator() const;

 private:
  void OpenOn(size_t host);
  void Release(bool failed);
  // Counts one failure; rethrows it when the hosts are used up, or pauses after a round.
  void Failed();

  HostPool& pool_;
  HttpClient& client_;
  const size_t part_;
  const std::u16string name_;
  const uint64_t partSize_;
  uint64_t next_;
  const uint64_t end_;
  const std::stop_token stop_;
  std::unique_ptr<HttpResponse> response_;
  size_t host_ = 0;
  bool holding_ = false;  // host_ is taken from the pool
  HostPool::Clock::time_point since_{};
  uint64_t fromHost_ = 0;  // bytes since the host was taken
  unsigned failures_ = 0;  // in a row, without a byte between
};

}  // namespace qlmrdl
