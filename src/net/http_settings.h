// What the HTTP client is built from: the job's network options and the waits tests shorten.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/abort_signal.h"

namespace qlmrdl {

// Waits `pause`, ending early with CancelledException once `abort` is raised.
void PauseUnlessAborted(std::chrono::milliseconds pause, const AbortSignal& abort);

// A body that still moves, but too slowly to be worth waiting for: fewer than `bytes` arrived
// while its reads waited `window` in all on the network. Such a read fails with "code 311", as
// a silent one does after `stall`; the caller's own pauses between reads do not count. 1 KiB a
// minute is about 17 bytes a second, below the slowest link still in use (a 300 bit/s modem
// moves 30): only a server that trickles breaks it, never a slow line.
struct LowSpeedRule {
  uint64_t bytes = 1024;
  std::chrono::milliseconds window{60000};
};

// Settings that tests shorten or replace; the defaults are the shipped behaviour.
struct HttpTimeouts {
  std::chrono::milliseconds retryPause{2000};
  std::chrono::milliseconds connect{30000};  // name resolution, connect and TLS handshake
  std::chrono::seconds stall{60};            // longest wait without a byte received
  LowSpeedRule lowSpeed = {};
  // Windows 8.1 and later find the user's proxy themselves (WinHTTP's automatic proxy); tests
  // switch that off to take the way of Windows 7 under Wine, whose WinHTTP ignores it.
  bool platformProxyDiscovery = true;
  // How the pause between attempts is waited out.
  std::function<void(std::chrono::milliseconds, const AbortSignal&)> pause = PauseUnlessAborted;
};

struct HttpSettings {
  bool allowPlainHttp = false;  // false: a plain http URL fails with "code 304"
  std::string extraCaFile;      // trusted besides the system's store when not empty
  // Ask again for the rest of a body that broke off (see HttpClient's Resumption).
  bool resumeTransfers = false;
  // Bytes a second that all the client's responses read together, at most; 0: no cap.
  uint64_t maxBytesPerSecond = 0;
  HttpTimeouts timeouts = {};
};

}  // namespace qlmrdl
