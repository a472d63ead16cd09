#include "pipeline/job_status.h"

#include <chrono>

#include <gtest/gtest.h>

#include "pipeline/job_rate.h"

namespace qlmrdl {
namespace {

TEST(JobStatus, StartsZeroedAndPending) {
  JobStatus status;
  EXPECT_EQ(status.phase.load(), JobPhase::Starting);
  EXPECT_EQ(status.bytesDone.load(), 0u);
  EXPECT_EQ(status.bytesTotal.load(), 0u);
  EXPECT_FALSE(status.cancelRequested.load());
  EXPECT_EQ(status.result, JobResult::Pending);
  // Inserting or reordering enumerators so that these numbers shift fails here.
  EXPECT_EQ(static_cast<int>(JobResult::Pending), -1);
  EXPECT_EQ(static_cast<int>(JobResult::DiskFull), 3);
  EXPECT_EQ(static_cast<int>(JobPhase::Finished), 3);
}

// The result is rounded down and stays within 0 to 1000: 1 of 3 is 333.3 and gives 333, 11 of 10
// gives 1000, and a total of 0 gives 0 whatever was done.
TEST(JobStatus, ProgressPositionIsClampedPerMille) {
  struct Case {
    uint64_t done, total;
    uint32_t expected;
  } cases[] = {
      {0, 0, 0},
      {5, 0, 0},
      {0, 10, 0},
      {1, 3, 333},
      {999, 1000, 999},
      {10, 10, 1000},
      {11, 10, 1000},
      {UINT64_MAX, 1, 1000},
      // Above 2^64 / 1000 the product would wrap in plain 64-bit arithmetic.
      {UINT64_MAX / 2, UINT64_MAX, 499},
      {UINT64_MAX - 1, UINT64_MAX, 999},
      {uint64_t{1} << 63, (uint64_t{1} << 63) + (uint64_t{1} << 62), 666},
      {UINT64_MAX / 1000 + 1, 3 * (UINT64_MAX / 1000), 333},
      {UINT64_MAX / 1000 + 1, UINT64_MAX / 1000 + 2, 999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPosition(c.done, c.total), c.expected) << c.done << "/" << c.total;
  }
}

// Sampled every 200 ms: 1 MB/s for 5 s, then 3 MB/s. The rate follows over the last 5 s, not
// the last tick, and a counter that goes back (a job started over) begins it again.
TEST(JobRate, OverTheLastSecondsNotTheLastTick) {
  using namespace std::chrono_literals;
  const JobRate::Clock::time_point start{};
  JobRate rate;
  EXPECT_EQ(rate.BytesPerSecond(), 0u);
  EXPECT_EQ(rate.SecondsLeft(0, 100), std::nullopt);
  uint64_t bytes = 0;
  struct Check {
    int tick;  // of 200 ms
    uint64_t bytesPerSecond;
  } checks[] = {{1, 1000000}, {25, 1000000}, {26, 1080000}, {38, 2040000}, {50, 3000000}};
  int tick = 0;
  for (const Check& check : checks) {
    for (; tick <= check.tick; ++tick) {
      if (tick > 0)
        bytes += tick <= 25 ? 200000 : 600000;
      rate.Add(start + tick * 200ms, bytes);
    }
    EXPECT_NEAR(static_cast<double>(rate.BytesPerSecond()), check.bytesPerSecond, 2) << check.tick;
  }
  EXPECT_EQ(rate.SecondsLeft(bytes, bytes + 3000001), 2u);  // a second and a byte: rounded up
  EXPECT_EQ(rate.SecondsLeft(bytes, bytes), 0u);
  rate.Add(start + 51 * 200ms, 10);
  EXPECT_EQ(rate.BytesPerSecond(), 0u);
  rate.Add(start + 56 * 200ms, 1000010);
  EXPECT_EQ(rate.BytesPerSecond(), 1000000u);
}

}  // namespace
}  // namespace qlmrdl
