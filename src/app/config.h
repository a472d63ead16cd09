// The downloader's settings: built-in defaults only, nothing is read at run time.
#pragma once

#include <string>

namespace qlmrdl {

struct DownloaderConfig {
  std::u16string manifestUrl;
  std::u16string destinationDir;
  bool allowPlainHttp = false;
  bool skipInstallerLaunch = true;
  bool resumeTransfers = false;  // ask again for the rest of a body that broke off
  unsigned connections = 1;      // connections per part at once (ranges); 1 to 16
  bool continueJobs = false;     // keep a checkpoint; the next run goes on from it
};

// The default destination, next to the program; also the folder made inside a picked folder.
inline constexpr char16_t kDefaultDestination[] = u"./QLMRFullSetup_EU";

// Defaults for a download server `host` (optionally "host:port").
DownloaderConfig DefaultConfig(const std::string& host);

}  // namespace qlmrdl
