// One job at a time in a destination folder: two writing the same files and the same checkpoint
// could each end "completed" with the other's half-written files.
#pragma once

#include <string>

namespace qlmrdl::os {

// The lock file's name in the destination (a name no entry may take).
inline constexpr char16_t kDestinationLockName[] = u".qlmrdl-lock";

class DestinationLock {
 public:
  // `folder`: a full path, the destination, which exists. "code 715" when another job holds it.
  // Where the lock file cannot be made at all (a folder that cannot be written), the job goes
  // on without it and meets that itself.
  explicit DestinationLock(const std::u16string& folder);
  // Removes the lock file and lets it go.
  ~DestinationLock();
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;

 private:
  std::u16string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace qlmrdl::os
