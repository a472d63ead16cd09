// A point of the payload between two blocks, with what reading on from there needs: which part
// and how far into it, the part's validator, and both digests' running states.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/sha256.h"

namespace qlmrdl {

struct PayloadPosition {
  uint32_t part = 0;           // the part the next byte belongs to (the count of parts at the end)
  uint64_t partOffset = 0;     // its bytes already read; 0 when none were
  uint64_t payloadOffset = 0;  // bytes of the whole payload already read
  std::string partValidator;   // what If-Range carries for the rest of the part begun
  Sha256SavedState archiveState{};
  Sha256SavedState partState{};  // of the part begun; zero when partOffset is 0

  bool operator==(const PayloadPosition&) const = default;
};

}  // namespace qlmrdl
