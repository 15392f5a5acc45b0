// When a pass told of a lease break stops and is undone rather than
// finishing: only while twice the time its pace predicts for the rest, and
// a second for the ending, fits in what the kernel leaves.
#include "platform/lease.h"

#include <gtest/gtest.h>

namespace {

struct YieldCase {
  const char* what;
  int64_t elapsed_ms, left_ms;
  uint64_t done, total;
  bool yield;
};

TEST(Lease, YieldsOnlyWhenThePassWouldNotFinishInTime) {
  const YieldCase cases[] = {
      {"time up", 100, 0, 10, 100, true},
      {"all done: only the ending is left", 40000, 1, 100, 100, false},
      {"half done in 10 s, 40 s left: 21 s needed", 10000, 40000, 50, 100, false},
      {"half done in 20 s, 30 s left: 41 s needed", 20000, 30000, 50, 100, true},
      {"a tenth done in 1 s, 45 s left: 19 s needed", 1000, 45000, 10, 100, false},
      {"a tenth done in 3 s, 45 s left: 55 s needed", 3000, 45000, 10, 100, true},
      {"nothing done yet, just begun", 100, 45000, 0, 100, false},
      {"nothing done after 30 s", 30000, 45000, 0, 100, true},
  };
  for (const YieldCase& c : cases)
    EXPECT_EQ(lease_yield_due(c.elapsed_ms, c.left_ms, c.done, c.total), c.yield) << c.what;
}

}  // namespace
