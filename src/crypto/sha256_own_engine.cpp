// Sha256Stream behind the engine interface, for platforms whose library hides a digest's state.
#include "crypto/sha256_engine.h"

namespace qlmrdl {

namespace {

class OwnSha256 final : public Sha256Engine {
 public:
  bool Update(const uint8_t* data, size_t count) override {
    stream_.Update(data, count);
    // The stream reports no failures, so there is never a refusal to pass on.
    return true;
  }
  bool Finish(uint8_t (&digest)[kSha256Size]) override {
    stream_.Finish(digest);
    return true;
  }
  std::optional<Sha256SavedState> Save() const override { return stream_.Save(); }
  bool Restore(std::span<const uint8_t> saved) override {
    // Built as a separate stream first, so that a refused state leaves the running one untouched.
    std::optional<Sha256Stream> restored = Sha256Stream::Restore(saved);
    if (!restored)
      return false;
    // Replaces everything at once: words, length, pending bytes and the compressor.
    stream_ = *restored;
    return true;
  }

 private:
  Sha256Stream stream_;
};

}  // namespace

std::unique_ptr<Sha256Engine> MakeOwnSha256Engine() {
  return std::make_unique<OwnSha256>();
}

}  // namespace qlmrdl
