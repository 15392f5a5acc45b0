// brakutil export's record times: the day arithmetic and the clock's
// answers kept for each day give the text the C library's broken-down time
// and strftime give, in zones with and without summer time, at the edges of
// what a record holds and on the days a zone changes its offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include "brakutil/brakutil.h"
#include "platform/dos.h"

namespace {

// The time's text as strftime gives it from the clock's answer.
std::string strftime_iso_time(uint32_t time) {
  if (time == 0) return "";
  int64_t wall = 0;
  long offset = 0;
  if (!record_time_as_instant(time, &wall, &offset)) return "";
  time_t as_utc = time_t(wall);
  struct tm parts {};
  if (gmtime_r(&as_utc, &parts) == nullptr) return "";
  char text[48];
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  if (offset == 0) return std::string(text, n) + "Z";
  long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

std::string kept_iso_time(uint32_t time, RecordTimes* times) {
  char text[ISO_TIME_ROOM];
  char* end = write_iso_time(text, time, times);
  return end ? std::string(text, end) : std::string();
}

void use_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

struct DateCase {
  const char* zone;
  uint32_t time;
  const char* text;
};

const DateCase date_cases[] = {
    {"UTC0", 0, ""},
    {"UTC0", 1, "1970-01-01T00:00:01Z"},
    {"PST08", 1, "1969-12-31T16:00:01-08:00"},
    {"UTC0", 68169600, "1972-02-29T00:00:00Z"},   // the first leap day
    {"UTC0", 951782400, "2000-02-29T00:00:00Z"},  // 2000 is a leap year
    {"UTC0", 978220800, "2000-12-31T00:00:00Z"},  // its 366th day
    {"UTC0", 1078012800, "2004-02-29T00:00:00Z"},
    {"UTC0", 2147483647, "2038-01-19T03:14:07Z"},
    {"UTC0", 2147483648u, "2038-01-19T03:14:08Z"},
    {"UTC0", 4102358400u, "2099-12-31T00:00:00Z"},
    {"UTC0", 4107542399u, "2100-02-28T23:59:59Z"},  // 2100 is none
    {"UTC0", 4107542400u, "2100-03-01T00:00:00Z"},
    {"UTC0", 4294967295u, "2106-02-07T06:28:15Z"},
    {"PST08", 4294967295u, "2106-02-06T22:28:15-08:00"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, "2024-07-01T14:00:00+02:00"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846799, "2024-03-31T01:59:59+01:00"},  // the last second of winter
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800, "2024-03-31T03:00:00+02:00"},
    {"<+0545>-5:45", 1719835200, "2024-07-01T17:45:00+05:45"},
    {"NST3:30NDT,M3.2.0,M11.1.0", 1719835200, "2024-07-01T09:30:00-02:30"},
};

TEST(BrakutilExportTimes, EachTimeIsWrittenAsTheCLibraryWritesIt) {
  platform_init_for_tests();
  for (const DateCase& c : date_cases) {
    use_zone(c.zone);
    RecordTimes times;
    EXPECT_EQ(iso_time(c.time), c.text) << c.zone << " " << c.time;
    EXPECT_EQ(kept_iso_time(c.time, &times), c.text) << c.zone << " " << c.time;
    EXPECT_EQ(strftime_iso_time(c.time), c.text) << c.zone << " " << c.time;
  }
}

// Every quarter hour through each day on which the zone changes (and the
// days around them), then times at random over the whole range, through
// one set of kept answers each: as strftime has them.
TEST(BrakutilExportTimes, TheKeptAnswersHoldOnTheDaysAZoneChanges) {
  platform_init_for_tests();
  const char* zones[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "PST8PDT,M3.2.0,M11.1.0", "NST3:30NDT,M3.2.0,M11.1.0",
                         "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "UTC0"};
  // Around the changes of 2024 (March, April, October, November), 1970 and 2106.
  const uint32_t starts[] = {1709251200, 1711843200, 1727740800, 1730419200, 0, 4294512000u};
  for (const char* zone : zones) {
    use_zone(zone);
    RecordTimes times;
    for (uint32_t start : starts)
      for (uint64_t t = start; t < uint64_t(start) + 10ull * 86400 && t <= UINT32_MAX; t += 900) {
        uint32_t time = uint32_t(t);
        ASSERT_EQ(kept_iso_time(time, &times), strftime_iso_time(time)) << zone << " " << time;
      }
    std::mt19937 generator(7);
    for (int i = 0; i < 20000; i++) {
      uint32_t time = uint32_t(generator());
      ASSERT_EQ(kept_iso_time(time, &times), strftime_iso_time(time)) << zone << " " << time;
    }
  }
}

// The database's times read in a zone other than the one the host's clock
// keeps (brak17 started without TZ, the option file's zone taken): the
// offset is the host's, as the clock has it.
TEST(BrakutilExportTimes, AHostClockInAnotherZoneKeepsItsOffset) {
  platform_init_for_tests();
  clock_set_host_zone_for_tests("PST8PDT,M3.2.0,M11.1.0");
  use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  RecordTimes times;
  std::mt19937 generator(11);
  for (int i = 0; i < 20000; i++) {
    uint32_t time = uint32_t(generator());
    ASSERT_EQ(kept_iso_time(time, &times), strftime_iso_time(time)) << time;
  }
}

// A zone whose file counts leap seconds: the C library's UTC calendar
// counts them too, and the text follows it.
TEST(BrakutilExportTimes, AZoneWithLeapSecondsIsWrittenAsTheCLibraryHasIt) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/right/UTC"))
    GTEST_SKIP() << "the machine has no zone file right/UTC (tzdata's leap-second zones)";
  platform_init_for_tests();
  use_zone("right/UTC");
  RecordTimes times;
  EXPECT_EQ(kept_iso_time(788918400, &times), strftime_iso_time(788918400));
  EXPECT_NE(kept_iso_time(788918400, &times), "1995-01-01T00:00:00Z") << "19 leap seconds by then";
  std::mt19937 generator(13);
  for (int i = 0; i < 5000; i++) {
    uint32_t time = uint32_t(generator());
    ASSERT_EQ(kept_iso_time(time, &times), strftime_iso_time(time)) << time;
  }
}

}  // namespace
