// The downloader's settings: the one record the build (the window program) or the command line
// (qlmr-fetch) fills, from which the job and its HTTP client are built. A new option is a field
// here or in JobSettings, its build setting or command-line line, and the code that uses it.
#pragma once

#include <string>

#include "pipeline/job_settings.h"

namespace qlmrdl {

struct DownloaderConfig {
  JobSettings job;  // manifestUrl, destinationDir and the rest, handed whole to the job
  bool skipInstallerLaunch = true;
};

// The default destination, next to the program; also the folder made inside a picked folder.
inline constexpr char16_t kDefaultDestination[] = u"./QLMRFullSetup_EU";

// Defaults for a download server `host` (optionally "host:port").
DownloaderConfig DefaultConfig(const std::string& host);

// The window program's configuration: DefaultConfig with the settings it was built with.
// Defined by each window program (built_in_config.cpp.in); "code 113" when a built-in key is
// not one.
DownloaderConfig BuiltInConfig();

}  // namespace qlmrdl
