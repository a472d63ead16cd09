#include "app/config.h"

#include "core/text.h"

namespace qlmrdl {

DownloaderConfig DefaultConfig(const std::string& host) {
  DownloaderConfig config;
  config.job.manifestUrl = Utf8ToWide("https://" + host + "/installer/eu/manifest_eu.json");
  config.job.destinationDir = kDefaultDestination;
  return config;
}

}  // namespace qlmrdl
