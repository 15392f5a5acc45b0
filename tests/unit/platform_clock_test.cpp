// The DOS clock in process: the host's wall clock (kept in the host zone)
// counted in the zone TZ gives now.  The difference to the host's own
// seconds is the host zone's offset minus the program zone's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/dos.h"

namespace {

struct ZoneCase {
  const char* name;
  const char* host_zone;     // nullptr: the tests' clock follows TZ as it is
  const char* program_zone;  // TZ while the clock is read
  int64_t ahead;             // dos_time() - time(), in seconds
};

const ZoneCase ZONES[] = {
    {"NoHostZone", nullptr, "PST08", 0},           {"SameZone", "CET-1", "CET-1", 0},
    {"UtcHostPst08", "UTC0", "PST08", 8 * 3600},   {"CetHostPst08", "CET-1", "PST08", 9 * 3600},
    {"Pst08HostCet", "PST08", "CET-1", -9 * 3600},
};

class PlatformClock : public ::testing::TestWithParam<ZoneCase> {
 protected:
  void TearDown() override {
    unsetenv("TZ");
    platform_init_for_tests();
  }
};

TEST_P(PlatformClock, WallClockReadInTheProgramsZone) {
  const ZoneCase& c = GetParam();
  platform_init_for_tests();
  if (c.host_zone) clock_set_host_zone_for_tests(c.host_zone);
  setenv("TZ", c.program_zone, 1);
  tzset();
  const int64_t before = int64_t(std::time(nullptr));
  const int64_t clock = dos_time();
  const int64_t after = int64_t(std::time(nullptr));
  EXPECT_GE(clock - c.ahead, before);
  EXPECT_LE(clock - c.ahead, after);
  // The program's zone is in force again afterwards.
  EXPECT_STREQ(std::getenv("TZ"), c.program_zone);
}

INSTANTIATE_TEST_SUITE_P(Zones, PlatformClock, ::testing::ValuesIn(ZONES),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

}  // namespace
