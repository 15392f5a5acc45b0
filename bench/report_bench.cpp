// The report of all 65,534 users of a sample database (tools/mkbbs) into a
// file, formatted for printing at 6 lines per inch with every Normal group,
// blank lines and passwords, written in process through the report's own
// listing; the Wide report of its three groups the same way.  Each round
// times, one after the other, a durable copy of the database (read and
// written through user space in 8 MB pieces, then fdatasync: the floor),
// cat of the database into a file, and the two reports.  Prints min, median
// and max of each and the ratios of the medians (target for Normal: within
// 1.5x the durable copy).
//
//   report_bench [rounds]          (default 7)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_run.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "utilities/report.h"

// The database the passes are handed, as start-up hands its own.
static Database database;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One report of the whole database into dir/REPORT.TXT; seconds, or -1.
double report_once(const std::string& dir, bool wide) {
  ReportRun run;
  reset_report_options(database, run.options);
  run.options.destination = REPORT_FILE;
  std::snprintf(run.options.output_name, sizeof run.options.output_name, "%s",
                (dos_form(dir) + "\\REPORT.TXT").c_str());
  run.options.page_length = REPORT_PAGE_6_LPI;
  run.options.formatted = true;
  run.options.blank_line = true;
  run.options.wide = wide;
  run.options.groups = wide ? uint8_t(REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3)
                            : uint8_t(REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3 | REPORT_GROUP_4);
  run.options.include_passwords = true;
  run.options.password_level = PRIV_SYSOP;
  run_state.clock_now = int64_t(std::time(nullptr));
  Clock::time_point start = Clock::now();
  write_report(database, run);
  double seconds = seconds_since(start);
  return file_size(dir + "/REPORT.TXT") > 0 ? seconds : -1;
}

struct Figures {
  std::vector<double> times;
  double min() const { return *std::min_element(times.begin(), times.end()); }
  double max() const { return *std::max_element(times.begin(), times.end()); }
  double median() const {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  ScratchDir scratch;
  std::string host = scratch.path + "/BBS";
  const unsigned users = 65534;
  if (scratch.path.empty() || !make_host(host, users)) {
    std::printf("mkbbs failed\n");
    return 1;
  }
  std::string db = host + "/USER.DAT";

  platform_init_for_tests();  // no terminal, pauses return at once
  setenv("TZ", "UTC0", 1);
  tzset();
  std::memset(&options, 0, sizeof options);
  set_text_field(options.database_name, "USER.DAT");
  set_text_field(options.database_path, (dos_form(host) + "\\").c_str());
  database.handle = open_database_file(SH_DENYNONE);
  if (database.handle < 0) {
    std::printf("cannot open %s\n", db.c_str());
    return 1;
  }
  count_records_or_end(database);

  Figures copy, cat, normal, wide;
  long normal_bytes = 0, wide_bytes = 0;
  for (int round = 0; round < rounds; round++) {
    double copied = durable_copy(db, host + "/COPY.DAT");
    TimedRun catted = timed_run({"/bin/cat", db}, {}, host, host + "/cat.out");
    double n = report_once(host, false);
    normal_bytes = file_size(host + "/REPORT.TXT");
    double w = report_once(host, true);
    wide_bytes = file_size(host + "/REPORT.TXT");
    if (copied < 0 || catted.exit_code != 0 || n < 0 || w < 0) {
      std::printf("round %d failed\n", round + 1);
      return 1;
    }
    copy.times.push_back(copied);
    cat.times.push_back(catted.seconds);
    normal.times.push_back(n);
    wide.times.push_back(w);
  }
  close_database(database);

  std::printf("report of %u users (%ld bytes of records) into a file, %d rounds\n",
              unsigned(database.record_count), file_size(db), rounds);
  std::printf("%-38s %8s %8s %8s %12s %9s %8s\n", "", "min s", "median s", "max s", "bytes", "x durable",
              "x cat");
  auto row = [&](const char* what, const Figures& f, long bytes) {
    std::printf("%-38s %8.4f %8.4f %8.4f %12ld %9.2f %8.2f\n", what, f.min(), f.median(), f.max(), bytes,
                f.median() / copy.median(), f.median() / cat.median());
  };
  row("durable copy (8 MB pieces, fdatasync)", copy, file_size(db));
  row("cat of the database into a file", cat, file_size(db));
  row("Normal, groups 1-4, formatted 6 lpi", normal, normal_bytes);
  row("Wide, groups 1-3, formatted 6 lpi", wide, wide_bytes);
  std::printf("(ratios of medians; target for the Normal report: within 1.5x the durable copy)\n");
  return 0;
}
