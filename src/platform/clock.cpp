// The clock: calendar time, pauses in whole seconds and delays in
// milliseconds.  A pause is a wait, so the screen is rendered first and the
// operator sees the message it is for.  In the tests a pause returns at
// once and only adds to platform_paused_ms.
//
// The calendar time is the PC's clock.  A PC keeps the local wall-clock
// time, and a DOS C library turns it into seconds since 1970 with the zone
// TZ gives it.  So the wall clock here is the host's, in the zone this
// process was started with (its TZ, else the system's zone), and it is read
// back with the TZ in force now -- the one start-up sets from the option
// file when there was none.  With TZ set from the start the two zones are
// the same and this is the host's own time().
#include "platform/clock.h"

#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos.h"
#include "platform/state.h"

static uint64_t paused_ms = 0;

// The process's zone at start: its TZ, or none (the system's zone).  In the
// tests the clock follows TZ as it is (no zone of its own) unless a test
// names one with clock_set_host_zone_for_tests.
static bool host_zone_known = false;
static std::optional<std::string> host_zone;

// Zeroes the pause count (platform_init_for_tests).
void clock_reset() {
  paused_ms = 0;
  host_zone_known = false;
  host_zone.reset();
}

// Remembers the zone the process was started with (platform_init).
void clock_take_host_zone() {
  const char* zone = getenv("TZ");
  host_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
  host_zone_known = true;
}

void clock_set_host_zone_for_tests(const char* zone) {
  host_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
  host_zone_known = true;
}

// Sets TZ to zone (none: unset) and lets the C library read it.
static void use_zone(const std::optional<std::string>& zone) {
  if (zone) {
    setenv("TZ", zone->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

int64_t dos_time() {
  const time_t now = time(nullptr);
  if (!host_zone_known) return int64_t(now);
  const char* current = getenv("TZ");
  std::optional<std::string> program_zone = current ? std::optional<std::string>(current) : std::nullopt;
  if (program_zone == host_zone) return int64_t(now);

  // The same second in the same zones gives the same answer; the key
  // readers ask many times a second.
  static time_t last_now = -1;
  static std::optional<std::string> last_host, last_program;
  static int64_t last_answer = 0;
  if (now == last_now && last_host == host_zone && last_program == program_zone) return last_answer;

  tm wall{};
  use_zone(host_zone);
  const bool have_wall = localtime_r(&now, &wall) != nullptr;
  use_zone(program_zone);
  if (!have_wall) return int64_t(now);
  wall.tm_isdst = -1;  // as the program's zone has it on that date
  const time_t read_back = mktime(&wall);
  if (read_back == time_t(-1)) return int64_t(now);

  last_now = now;
  last_host = host_zone;
  last_program = program_zone;
  last_answer = int64_t(read_back);
  return last_answer;
}

// The program's zone now: its TZ, or none.
static std::optional<std::string> program_zone_now() {
  const char* current = getenv("TZ");
  return current ? std::optional<std::string>(current) : std::nullopt;
}

// The host zone's offset on each day of wall time asked for so far, for
// the zones it was found in.  Each zone switch makes the C library read
// its zone again, so the offsets are found a year of days at a time, in
// one switch to the host zone: the offset at each day's noon.  A day whose
// noon offset differs from the noon before or after it holds a change
// (zones change their offset on the hour or the half hour, once a day at
// most); its offsets are found at each half hour asked for, as a time of
// that day comes.
static constexpr long CHANGING_DAY = -1'000'000;  // no zone is that far off
static std::unordered_map<int64_t, long> host_day_offsets;
static std::unordered_map<int64_t, long> host_offsets;  // half hours of the changing days
static std::optional<std::string> offsets_host, offsets_program;

static int64_t floor_div(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The host zone's offset at wall time wall (seconds since 1970 as if the
// wall clock were UTC), as mktime of that wall time in the host zone finds
// it; false when mktime cannot.  The zone must be the host's.
static bool host_offset_at(int64_t wall, long* offset) {
  const time_t as_utc = time_t(wall);
  tm host_wall{};
  if (gmtime_r(&as_utc, &host_wall) == nullptr) return false;
  host_wall.tm_isdst = -1;  // as the host's zone has it on that date
  const time_t instant = mktime(&host_wall);
  if (instant == time_t(-1)) return false;
  *offset = long(wall - int64_t(instant));
  return true;
}

// Finds the offsets of the days around day (half a year either side).
static void learn_host_days(int64_t day) {
  constexpr int64_t REACH = 183;
  std::vector<long> noon(size_t(2 * REACH + 3));
  use_zone(host_zone);
  for (size_t i = 0; i < noon.size(); i++) {
    const int64_t d = day - REACH - 1 + int64_t(i);
    if (!host_offset_at(d * 86400 + 43200, &noon[i])) noon[i] = CHANGING_DAY;
  }
  use_zone(offsets_program);
  for (size_t i = 1; i + 1 < noon.size(); i++) {
    const bool steady = noon[i] != CHANGING_DAY && noon[i - 1] == noon[i] && noon[i + 1] == noon[i];
    host_day_offsets.emplace(day - REACH - 1 + int64_t(i), steady ? noon[i] : CHANGING_DAY);
  }
}

bool record_time_as_instant(uint32_t stored, int64_t* wall, long* offset) {
  const time_t t = time_t(stored);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  const long local_offset = local.tm_gmtoff;
  tm as_utc = local;  // timegm rewrites what it is given
  *wall = int64_t(timegm(&as_utc));
  const std::optional<std::string> program_zone = program_zone_now();
  if (!host_zone_known || program_zone == host_zone) {
    *offset = local_offset;
    return true;
  }
  if (offsets_host != host_zone || offsets_program != program_zone) {
    host_day_offsets.clear();
    host_offsets.clear();
    offsets_host = host_zone;
    offsets_program = program_zone;
  }
  const int64_t day = floor_div(*wall, 86400);
  auto known = host_day_offsets.find(day);
  if (known == host_day_offsets.end()) {
    learn_host_days(day);
    known = host_day_offsets.find(day);
  }
  if (known != host_day_offsets.end() && known->second != CHANGING_DAY) {
    *offset = known->second;
    return true;
  }
  const int64_t bucket = floor_div(*wall, 1800);
  auto found = host_offsets.find(bucket);
  if (found != host_offsets.end()) {
    *offset = found->second;
    return true;
  }
  use_zone(host_zone);
  const bool have = host_offset_at(*wall, offset);
  use_zone(program_zone);
  if (!have) return false;
  host_offsets.emplace(bucket, *offset);
  return true;
}

bool instant_as_record_time(int64_t instant, int64_t* stored) {
  const std::optional<std::string> program_zone = program_zone_now();
  if (!host_zone_known || program_zone == host_zone) {
    *stored = instant;
    return true;
  }
  const time_t t = time_t(instant);
  tm wall{};
  use_zone(host_zone);
  const bool have_wall = localtime_r(&t, &wall) != nullptr;
  use_zone(program_zone);
  if (!have_wall) return false;
  wall.tm_isdst = -1;  // as the program's zone has it on that date
  const time_t read_back = mktime(&wall);
  if (read_back == time_t(-1)) return false;
  *stored = int64_t(read_back);
  return true;
}

static void pause_ms(uint64_t milliseconds) {
  paused_ms += milliseconds;
  console_render();
  if (platform_in_test_mode()) return;
  // SIGTERM or SIGHUP ends the pause (the handler interrupts the sleep).
  timespec left = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (!platform_operator_signalled() && nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

void dos_sleep(unsigned seconds) {
  if (platform_in_tool_mode()) return;  // no one reads a pause on standard error
  pause_ms(uint64_t(seconds) * 1000);
}

void dos_delay(unsigned milliseconds) {
  pause_ms(milliseconds);
}

uint64_t platform_paused_ms() {
  return paused_ms;
}
