// The payload's parts, fetched one after the other and read as one stream. Every byte lands in
// the caller's buffer and is hashed there twice: for its part and for the whole payload.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "manifest/manifest.h"
#include "net/http_client.h"
#include "pipeline/host_pool.h"
#include "pipeline/job_status.h"
#include "pipeline/payload_position.h"
#include "pipeline/range_window.h"

namespace qlmrdl {

class PartStream {
 public:
  // Opens the whole-payload hasher; no network traffic yet. A stop requested on `stop` ends
  // the downloads like a cancel, for a pipeline that tears down early after a failure. With
  // more than one connection, each part is fetched as ranges over that many at once. With
  // `savable`, Position can be asked for. With `hosts` (more than the manifest's own), the parts
  // come from any of them and a failing host is left for another (HostPool).
  PartStream(HttpClient& client, std::u16string baseUrl, std::vector<ManifestPart> parts,
             std::string archiveSha256, JobStatus& jobStatus, std::stop_token stop = {},
             unsigned connections = 1, bool savable = false,
             std::shared_ptr<HostPool> hosts = nullptr);

  // Before the first Read of a savable stream: goes on from a position an earlier run reached,
  // asking for the rest of the part begun with Range and If-Range at once. CannotContinue when
  // the position does not fit the parts or the part changed on the server since; a server that
  // ignores the range is read and its bytes before the position dropped.
  void ContinueFrom(const PayloadPosition& position);

  // Fills the buffer unless the payload ends first; codes 601 to 604. One thread at a time.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);

  // Where the next Read begins; a savable stream only, on the thread that reads.
  PayloadPosition Position() const;

 private:
  std::u16string PartUrl(const ManifestPart& part) const;
  void StartRanges(uint32_t firstPart);
  bool OpenNextPart();
  void FinishPart();
  void CheckArchive();

  HttpClient& client_;
  const bool savable_;
  const unsigned connections_;
  std::u16string baseUrl_;
  std::vector<ManifestPart> parts_;
  std::string expectedArchiveDigest_;
  JobStatus& jobStatus_;
  std::stop_token stop_;
  uint32_t nextPart_ = 0;
  bool partOpen_ = false;
  std::unique_ptr<HttpResponse> response_;  // one GET per part
  std::unique_ptr<RangeWindow> ranges_;     // or ranges over several connections
  std::shared_ptr<HostPool> hosts_;
  std::unique_ptr<HostedBody> hosted_;  // or one part from several hosts
  uint32_t firstRanged_ = 0;            // the part the window begins with
  std::optional<Sha256Hasher> partHasher_;
  Sha256Hasher archiveHasher_;
  uint64_t partRemaining_ = 0;
  uint64_t payloadRead_ = 0;
  std::string expectedPartDigest_;
  bool archiveChecked_ = false;
};

}  // namespace qlmrdl
