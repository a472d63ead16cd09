/*
 * Checks the values a fresh JobStatus starts with and the numbers behind three enumerators, then
 * runs ProgressPosition over a table of byte counts, up to the top of the 64-bit range.
 */
#include "pipeline/job_status.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qlmrdl
