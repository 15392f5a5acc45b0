// The DOS clock in process: the host's wall clock (kept in the host zone)
// counted in the zone TZ gives now.  The difference to the host's own
// seconds is the host zone's offset minus the program zone's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// What a record's time is in the host's zone, found the plain way: the wall
// time the program's zone gives it, then mktime of that wall time with the
// host's zone in force.  nullopt where mktime cannot.
std::optional<long> host_offset_plainly(uint32_t stored, const char* host_zone, const char* program_zone) {
  const time_t t = time_t(stored);
  tm local{};
  setenv("TZ", program_zone, 1);
  tzset();
  localtime_r(&t, &local);
  tm as_utc = local;
  const int64_t wall = int64_t(timegm(&as_utc));
  setenv("TZ", host_zone, 1);
  tzset();
  tm host_wall = local;
  host_wall.tm_isdst = -1;
  const time_t instant = mktime(&host_wall);
  setenv("TZ", program_zone, 1);
  tzset();
  if (instant == time_t(-1)) return std::nullopt;
  return long(wall - int64_t(instant));
}

// The clock finds the host zone's offsets a year of days at a time: every
// quarter hour through the days either zone changes (and the days around
// them), the ends of the range and times at random give the offset the
// plain way gives, in both directions between two zones that change on
// other days, and with a zone that keeps one offset.
TEST(PlatformClockOffsets, TheHostZonesOffsetOfEveryRecordTime) {
  struct Pair {
    const char* host;
    const char* program;
  };
  const Pair pairs[] = {{"PST8PDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3"},
                        {"CET-1CEST,M3.5.0,M10.5.0/3", "PST8PDT,M3.2.0,M11.1.0"},
                        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "UTC0"},
                        {"UTC0", "NST3:30NDT,M3.2.0,M11.1.0"}};
  // Around the changes of 2024 (March, April, October, November), 1970 and 2106.
  const uint32_t starts[] = {1709251200, 1711843200, 1727740800, 1730419200, 0, 4294512000u};
  for (const Pair& p : pairs) {
    platform_init_for_tests();
    clock_set_host_zone_for_tests(p.host);
    std::vector<uint32_t> times;
    for (uint32_t start : starts)
      for (uint64_t t = start; t < uint64_t(start) + 10ull * 86400 && t <= UINT32_MAX; t += 900)
        times.push_back(uint32_t(t));
    std::mt19937 generator(5);
    for (int i = 0; i < 5000; i++) times.push_back(uint32_t(generator()));
    for (uint32_t time : times) {
      const std::optional<long> expected = host_offset_plainly(time, p.host, p.program);
      int64_t wall = 0;
      long offset = 0;
      const bool found = record_time_as_instant(time, &wall, &offset);
      ASSERT_EQ(found, expected.has_value()) << p.host << " / " << p.program << " " << time;
      if (found) {
        ASSERT_EQ(offset, *expected) << p.host << " / " << p.program << " " << time;
      }
    }
    EXPECT_STREQ(std::getenv("TZ"), p.program) << "the program's zone is in force again";
  }
  unsetenv("TZ");
  platform_init_for_tests();
}

}  // namespace
