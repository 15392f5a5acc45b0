// The report of all 65,534 users of a sample database (tools/mkbbs) into a
// file, formatted for printing at 6 lines per inch with every Normal group
// and blank lines, written in process through the report's own listing:
// wall time against cat of the same database file in the same run (best of
// three each), and the bytes and records per second.  A Wide report of its
// three groups is measured the same way.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "bench_run.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "utilities/report.h"

// One report of the whole database into dir/REPORT.TXT; seconds, or -1.
static double report_once(const std::string& dir, bool wide) {
  reset_report_options();
  report_options.destination = REPORT_FILE;
  std::snprintf(report_options.output_name, sizeof report_options.output_name, "%s",
                (dos_form(dir) + "\\REPORT.TXT").c_str());
  report_options.page_length = REPORT_PAGE_6_LPI;
  report_options.formatted = true;
  report_options.blank_line = true;
  report_options.wide = wide;
  report_options.groups = wide ? uint8_t(REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3)
                               : uint8_t(REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3 | REPORT_GROUP_4);
  report_options.include_passwords = true;
  report_options.password_level = PRIV_SYSOP;
  clock_now = int64_t(std::time(nullptr));
  auto start = std::chrono::steady_clock::now();
  write_report();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return file_size(dir + "/REPORT.TXT") > 0 ? seconds : -1;
}

int main() {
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
  database_handle = open_database_file(SH_DENYNONE);
  if (database_handle < 0) {
    std::printf("cannot open %s\n", db.c_str());
    return 1;
  }
  count_records();

  std::printf("report of %u users (%ld bytes of records) into a file, best of three\n",
              unsigned(record_count), file_size(db));
  std::printf("%-36s %10s %12s %10s %12s %10s\n", "", "seconds", "report bytes", "cat s", "records/s",
              "ratio");
  for (bool wide : {false, true}) {
    double best = 1e9, cat_best = 1e9;
    for (int i = 0; i < 3; i++) {
      double seconds = report_once(host, wide);
      if (seconds < 0) {
        std::printf("the report failed\n");
        return 1;
      }
      if (seconds < best) best = seconds;
      TimedRun cat = timed_run({"/bin/cat", db}, {}, host, host + "/cat.out");
      if (cat.exit_code == 0 && cat.seconds < cat_best) cat_best = cat.seconds;
    }
    long bytes = file_size(host + "/REPORT.TXT");
    std::printf("%-36s %10.3f %12ld %10.4f %12.0f %10.1f\n",
                wide ? "Wide, groups 1-3, formatted" : "Normal, groups 1-4, formatted 6 lpi", best, bytes,
                cat_best, record_count / best, cat_best > 0 ? best / cat_best : 0.0);
  }
  close_database();
  std::printf("(ratio = report time / cat time of the database; cat writes its copy to a file)\n");
  return 0;
}
