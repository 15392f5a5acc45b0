// The DOS clock on a Linux host, end to end: the PC's clock is the host's
// wall clock, in the zone the process was started with (TZ, else the
// system's zone), and the program counts seconds from it in the zone it
// runs under -- the TZ it was given, or the option file's zone when TZ is
// not set.  The real brak17 runs in a terminal under libfaketime at a fixed
// instant; the operator sets record 1's last call to the current time (L,
// C), the record screen shows it, and the file gets the seconds.
//
// The system's zone is the machine's when that is the one a case wants;
// otherwise the program runs in a private mount namespace (unshare) with the
// zone file bound over /etc/localtime, so the machine itself is not
// touched; without namespaces such a case is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

// 20 Dec 2026 04:26:00 UTC: early morning in UTC, the evening before on
// the US west coast.
constexpr int64_t INSTANT = 1797740760;

// True when this process may make a mount namespace and bind a file in it.
bool namespaces_usable() {
  RunResult probe =
      run_program("/usr/bin/unshare", {"--mount", "sh", "-c", "mount --bind /dev/null /etc/hostname"});
  return probe.exit_code == 0;
}

struct ClockCase {
  const char* name;
  const char* system_zone;  // the host's zone file (bound over /etc/localtime)
  const char* tz;           // TZ at start; nullptr: not set
  const char* option_zone;  // the option file's time zone
  int64_t stored;           // last_call written for "now"
  const char* shown;        // on the record screen
};

const ClockCase CLOCK_CASES[] = {
    // The wall clock 04:26 read as UTC: the host's own seconds.
    {"UtcHostUtcProgram", "/usr/share/zoneinfo/Etc/UTC", nullptr, "UTC0", INSTANT, "20 Dec 2026  04:26"},
    // The wall clock 04:26 read as PST08, as a DOS host without TZ stores it.
    {"UtcHostPst08Program", "/usr/share/zoneinfo/Etc/UTC", nullptr, "PST08", INSTANT + 8 * 3600,
     "20 Dec 2026  04:26"},
    // The wall clock of a CET host says 05:26; read as PST08.
    {"CetHostPst08Program", "/usr/share/zoneinfo/CET", nullptr, "PST08", INSTANT + 9 * 3600,
     "20 Dec 2026  05:26"},
    // TZ set: the program runs under it, the option file's zone is not used.
    {"TzSet", "/usr/share/zoneinfo/Etc/UTC", "CET-1", "PST08", INSTANT, "20 Dec 2026  05:26"},
};

class HostClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(HostClock, NowIsTheWallClockReadInTheProgramsZone) {
  const ClockCase& c = GetParam();
  platform_init_for_tests();
  std::string faketime = faketime_library();
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";
  if (access(c.system_zone, R_OK) != 0) GTEST_SKIP() << "no zone file " << c.system_zone << " (tzdata)";
  // The machine's own zone serves when it is the one wanted.
  const bool bind_zone = read_file("/etc/localtime") != read_file(c.system_zone);
  if (bind_zone && !namespaces_usable())
    GTEST_SKIP() << "no mount namespace for the system zone " << c.system_zone;

  TempDir dir;
  std::string bbs = dir.host("BBS");
  RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "5", "--seed", "3"});
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  IniOptions o = make_options(dir.dos("BBS\\"), dir.dos("BBS\\"), dir.dos("BBS\\STATUS\\"));
  o.last_index_count = 5;
  set_text_field(o.time_zone, c.option_zone);
  ASSERT_TRUE(write_option_file(bbs + "/BRAK17.INI", o));
  // The program and its option file in the host directory.
  std::error_code error;
  std::filesystem::copy_file(BRAK17_BINARY, bbs + "/brak17", error);
  ASSERT_FALSE(error) << error.message();

  E2eOptions options;
  options.cwd = bbs;
  options.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "LD_PRELOAD=" + faketime, "FAKETIME_FMT=%s",
                 "FAKETIME=@" + std::to_string(INSTANT)};
  options.env.push_back(c.tz ? std::string("TZ=") + c.tz : std::string("TZ"));
  if (bind_zone) {
    options.binary = "/usr/bin/unshare";
    options.args = {"--mount", "sh", "-c",
                    std::string("mount --bind ") + c.system_zone + " /etc/localtime && exec \"$0\" \"$@\"",
                    bbs + "/brak17"};
  } else {
    options.binary = bbs + "/brak17";
  }

  E2eTerminal term;
  ASSERT_TRUE(term.start(options)) << term.error;
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 5")) << term.screen_text();
  term.send_text("L");
  ASSERT_TRUE(term.wait_for_text("Last Call [Set/Current]:")) << term.screen_text();
  term.send_text("C");
  ASSERT_TRUE(term.wait_for_text(c.shown)) << term.screen_text();
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
  term.send_enter();
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  std::vector<UserRecord> records = read_database(bbs + "/USER.DAT");
  ASSERT_EQ(records.size(), 5u);
  // The faked clock runs on from the instant: a few seconds pass.
  EXPECT_GE(int64_t(records[0].last_call), c.stored);
  EXPECT_LT(int64_t(records[0].last_call), c.stored + 60);
}

INSTANTIATE_TEST_SUITE_P(Zones, HostClock, ::testing::ValuesIn(CLOCK_CASES),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

// The usual Linux host: the machine's zone UTC, TZ not set (as under cron),
// the option file's default zone.  The purge log of an unattended zap is
// stamped with the wall clock.
TEST(HostClockLog, PurgeLogShowsTheWallClock) {
  platform_init_for_tests();
  std::string faketime = faketime_library();
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";
  if (read_file("/etc/localtime") != read_file("/usr/share/zoneinfo/Etc/UTC"))
    GTEST_SKIP() << "the machine's zone is not UTC";
  TempDir dir;
  std::string bbs = dir.host("BBS");
  RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "20", "--seed", "3"});
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;

  RunResult run =
      run_program(BRAK17_BINARY, {"/Z90"},
                  {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ", "LD_PRELOAD=" + faketime, "FAKETIME_FMT=%s",
                   "FAKETIME=@" + std::to_string(INSTANT), "PATH=" + bbs + ":/usr/bin:/bin"},
                  bbs);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("TZ Environment Variable NOT Set! (TimeZone)\n  Using: PST08\n"),
            std::string::npos)
      << run.output;
  std::string log = read_file(bbs + "/USER.DEL");
  ASSERT_NE(log.find("BRAK Removed: "), std::string::npos) << "nothing was removed:\n" << run.output;
  for (size_t at = log.find("BRAK Removed: "); at != std::string::npos;
       at = log.find("BRAK Removed: ", at + 1)) {
    size_t line = log.rfind('+', at);
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(log.substr(line, 14), "+ 20 Dec 04:26") << log.substr(line, at - line);
  }
}

}  // namespace
