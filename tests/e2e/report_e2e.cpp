// The report in a real terminal, on a host directory of 60 users made by
// tools/mkbbs (seed 3), the program installed in that directory so that it
// reads the option file mkbbs wrote there.
//
// - On the screen the report pages: 8 records on the first page (its header
//   counts 9 lines, each record and its blank line 2, a page of 24), 12 on
//   each later one, "--> More? [Y,n] " between them, and at the end
//   " Done. " and "Press Any Key...", after which the record screen is back.
// - To the printer, with `lp` on PATH replaced by a script that keeps what
//   it is given: Wide, groups 1 to 3, passwords hidden from SysOp up, 8 lines
//   per inch; 17 records a page, a form feed and CR LF between pages, a form
//   feed at the end, the text in UTF-8.
// - Into a file, typed in the line editor: the database's own name is
//   refused, a new name is taken, and the unformatted file holds one page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/user_record.h"

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

// The number column of a record line as the terminal shows it: "%-5u│".
std::string number_cell(int record) {
  char cell[16];
  std::snprintf(cell, sizeof cell, "%-5d", record);
  return std::string(cell) + "\xE2\x94\x82";  // U+2502
}

class ReportE2e : public ::testing::Test {
 public:
  void SetUp() override {
    platform_init_for_tests();
    bbs = dir.host("BBS");
    RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "60", "--seed", "3"});
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    original = read_file(bbs + "/USER.DAT");
    ASSERT_EQ(original.size(), 60u * 1024);
  }

  E2eOptions options(const std::vector<std::string>& extra_env = {}) const {
    E2eOptions o;
    o.cwd = bbs;
    o.install_in_cwd = true;
    o.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"};
    o.env.insert(o.env.end(), extra_env.begin(), extra_env.end());
    return o;
  }

  // From the record screen through the utilities menu to the report.
  void open_report(E2eTerminal& term) {
    ASSERT_TRUE(term.wait_for_text("Record:     1 of 60")) << term.screen_text();
    term.send_text("*");
    ASSERT_TRUE(term.wait_for_text("[Adduser/rEstore/Find/Global/sOrt/Report/User_status/sWap_records/Zap]:"))
        << term.screen_text();
    term.send_text("R");
    ASSERT_TRUE(term.wait_for_text("Send Report to Where? [Printer/File/Screen]:")) << term.screen_text();
  }

  // Answers a question once it shows (trailing spaces are not on the screen).
  void answer(E2eTerminal& term, const std::string& question, const std::string& keys) {
    ASSERT_TRUE(term.wait_for_text(question)) << question << "\n" << term.screen_text();
    if (keys == "\r")
      term.send_enter();
    else
      term.send_text(keys);
  }

  // Back on the record screen, then out without changes.
  void quit(E2eTerminal& term) {
    ASSERT_TRUE(term.wait_for_text("Record:     1 of 60")) << term.screen_text();
    term.send_escape();
    EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
    EXPECT_TRUE(term.modes_restored());
  }

  TempDir dir;
  std::string bbs;
  std::string original;
};

TEST_F(ReportE2e, ScreenReportPagesWithMore) {
  E2eTerminal term;
  ASSERT_TRUE(term.start(options())) << term.error;
  open_report(term);
  term.send_text("S");
  EXPECT_FALSE(term.screen_contains("Report Width?")) << "80 columns: Normal without asking";
  answer(term, "Include Which Detail Groups? [1,2,3,4] [1]", "\r");
  answer(term, "Include ONLY a Specific Range of Records? [y,N]", "\r");
  answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");

  // The last record of each page stands above its blank line and the
  // question on the bottom row.
  const int last_of_page[] = {8, 20, 32, 44, 56};
  for (int last : last_of_page) {
    ASSERT_TRUE(term.wait_for_row(24, "--> More? [Y,n]")) << "after " << last << "\n" << term.screen_text();
    EXPECT_EQ(term.row_text(22).rfind(number_cell(last), 0), 0u) << last << "\n" << term.screen_text();
    EXPECT_FALSE(term.screen_contains(number_cell(last + 1))) << last << "\n" << term.screen_text();
    if (last == 8) {
      EXPECT_TRUE(term.screen_contains("Brackenfel User Report for Opus")) << term.screen_text();
    }
    term.send_text("y");
    ASSERT_TRUE(term.wait_for_text(number_cell(last + 1))) << term.screen_text();
  }
  ASSERT_TRUE(term.wait_for_text(" Done. Press Any Key...")) << term.screen_text();
  EXPECT_TRUE(term.screen_contains(number_cell(60))) << term.screen_text();
  EXPECT_EQ(count_of(term.screen_text(), "Brackenfel User Report for Opus"), 0u) << "one header, on page 1";
  term.send_text("x");
  quit(term);
  EXPECT_TRUE(read_file(bbs + "/USER.DAT") == original) << "the report changes no record";
}

// N at the More question ends the listing; the end is the same.
TEST_F(ReportE2e, ScreenReportEndsAtNo) {
  E2eTerminal term;
  ASSERT_TRUE(term.start(options())) << term.error;
  open_report(term);
  term.send_text("S");
  answer(term, "Include Which Detail Groups? [1,2,3,4] [1]", "\r");
  answer(term, "Include ONLY a Specific Range of Records? [y,N]", "\r");
  answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");
  ASSERT_TRUE(term.wait_for_row(24, "--> More? [Y,n]")) << term.screen_text();
  term.send_text("n");
  ASSERT_TRUE(term.wait_for_text(" Done. Press Any Key...")) << term.screen_text();
  EXPECT_FALSE(term.screen_contains(number_cell(9)));
  term.send_enter();
  quit(term);
}

// Every line of the report (all four groups, so that a page does not end on
// a record's blank line) as a terminal of that many rows shows it, page by
// page: the rows above the bottom one while "--> More?" waits there.
std::set<std::string> lines_shown(ReportE2e& test, int rows) {
  std::set<std::string> seen;
  E2eTerminal term;
  E2eOptions o = test.options();
  o.rows = rows;
  if (!term.start(o)) {
    ADD_FAILURE() << term.error;
    return seen;
  }
  test.open_report(term);
  term.send_text("S");
  test.answer(term, "Include Which Detail Groups? [1,2,3,4] [1]", "1234");
  term.send_enter();
  test.answer(term, "Include ONLY a Specific Range of Records? [y,N]", "\r");
  test.answer(term, "Include Users' Password in Report? [y,N]", "\r");
  test.answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");
  const int bottom = rows - 1;
  std::string last_page;
  for (int page = 0; page < 60; page++) {
    // The next page, or the end: the screen has changed since the last one.
    bool more = false, done = false;
    for (int wait = 0; wait < 200 && !more && !done; wait++) {
      more = term.wait_for_row(bottom, "--> More? [Y,n]", 50) && term.screen_text() != last_page;
      done = !more && term.screen_contains(" Done. Press Any Key...");
    }
    last_page = term.screen_text();
    if (!more && !done) {
      ADD_FAILURE() << rows << " rows, page " << page << "\n" << term.screen_text();
      break;
    }
    for (int r = 0; r < bottom; r++)
      if (!term.row_text(r).empty()) seen.insert(term.row_text(r));
    if (done) break;
    term.send_text("y");
  }
  term.send_text("x");
  test.quit(term);
  return seen;
}

// A terminal of 24 rows shows the prompt line in place of row 24 while the
// question is up; every line a 25-row terminal shows must still be seen.
TEST_F(ReportE2e, ScreenReportIn24RowsHidesNoLine) {
  const std::set<std::string> full = lines_shown(*this, 25);
  const std::set<std::string> short_rows = lines_shown(*this, 24);
  ASSERT_GT(full.size(), 200u);
  int missing = 0;
  for (const std::string& line : full)
    if (short_rows.count(line) == 0 && line.find(" Done. Press Any Key...") == std::string::npos) {
      ADD_FAILURE() << "not shown in 24 rows: " << line;
      missing++;
    }
  EXPECT_EQ(missing, 0);
}

TEST_F(ReportE2e, PrinterReportReachesTheSpooler) {
  if (access("/dev/lp0", W_OK) == 0) GTEST_SKIP() << "a real printer port is writable here";
  std::string bin = dir.host("BIN");
  std::string paper = dir.host("printed.prn");
  ASSERT_TRUE(make_dirs(bin));
  ASSERT_TRUE(write_file(bin + "/lp", "#!/bin/sh\nexec cat > '" + paper + "'\n"));
  ASSERT_EQ(chmod((bin + "/lp").c_str(), 0755), 0);

  E2eTerminal term;
  ASSERT_TRUE(term.start(options({"PATH=" + bin + ":/usr/bin:/bin"}))) << term.error;
  open_report(term);
  term.send_text("P");
  answer(term, "Output to with printer port? [LPT1/LPT2/LPT3] [1]:", "\r");
  answer(term, "Lines Per Inch (Verticle) [6/8]: [6]", "8");
  answer(term, "Place Blank Line Between Each Record? [Y,n]", "\r");
  answer(term, "Report Width? [Normal(80)/Wide(132)] [N]", "W");
  answer(term, "Include Which Detail Groups? [1,2,3] [1]", "23");
  ASSERT_TRUE(term.wait_for_text("[1] 2 3")) << term.screen_text();
  term.send_enter();
  answer(term, "Include ONLY a Specific Range of Records? [y,N]", "\r");
  answer(term, "Include Users' Password in Report? [y,N]", "y");
  answer(term, "Exclude Passwords for What Privilege Level and Higher? [?=list/SPACE=None]", "S");
  answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");
  // "Excluding SysOp Access Passwords... " stands on the screen only while the
  // listing runs; the end is what can be waited for.
  ASSERT_TRUE(term.wait_for_text(" Done.")) << term.screen_text();
  quit(term);

  std::string printed = read_file(paper);
  ASSERT_FALSE(printed.empty());
  // 11 header lines and 4 a record: 17 records a page, 4 pages for 60.
  EXPECT_EQ(count_of(printed, "                                         Page - "), 4u);
  EXPECT_EQ(count_of(printed, "\f\r\n"), 3u);
  EXPECT_EQ(count_of(printed, "\f"), 4u);
  EXPECT_EQ(printed.back(), '\f');
  EXPECT_EQ(
      count_of(printed, "                                              Brackenfel User Report for Opus\r\n"),
      4u);
  for (int r = 1; r <= 60; r++) {
    char cell[16];
    std::snprintf(cell, sizeof cell, "\r\n%-5d\u2502 ", r);
    EXPECT_EQ(count_of(printed, cell), 1u) << r;
  }
  size_t page_2 = printed.find("Page - 2");
  ASSERT_NE(page_2, std::string::npos);
  EXPECT_NE(printed.rfind("\r\n17   \u2502 ", page_2), std::string::npos);
  EXPECT_EQ(printed.rfind("\r\n18   \u2502 ", page_2), std::string::npos);
  // Record 1 is the SysOp: no password in the column.
  size_t one = printed.find("\r\n1    \u2502 ");
  size_t line_2 = printed.find("\r\n", one + 2);
  size_t end_2 = printed.find("\r\n", line_2 + 2);
  EXPECT_EQ(printed.substr(end_2 - 19, 19), "\u2500                ");
}

TEST_F(ReportE2e, FileReportTypedInTheLineEditor) {
  E2eTerminal term;
  ASSERT_TRUE(term.start(options())) << term.error;
  open_report(term);
  term.send_text("F");
  answer(term, "Enter Name of File:", "other\\user.dat");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Filename Matches Database Name!  Not Allowed!")) << term.screen_text();
  answer(term, "Enter Name of File:", "users.rpt");
  term.send_enter();
  answer(term, "Format File for Printing? [Y,n]", "n");
  answer(term, "Place Blank Line Between Each Record? [Y,n]", "n");
  answer(term, "Report Width? [Normal(80)/Wide(132)] [N]", "\r");
  answer(term, "Include Which Detail Groups? [1,2,3,4] [1]", "\r");
  answer(term, "Include ONLY a Specific Range of Records? [y,N]", "\r");
  answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");
  ASSERT_TRUE(term.wait_for_text(" Done.")) << term.screen_text();
  quit(term);

  std::string report = read_file(bbs + "/USERS.RPT");
  ASSERT_FALSE(report.empty()) << "the name is taken in upper case";
  EXPECT_EQ(count_of(report, "Brackenfel User Report for Opus"), 1u);
  EXPECT_EQ(report.find('\f'), std::string::npos);
  EXPECT_EQ(report.find("Page - "), std::string::npos);
  EXPECT_EQ(count_of(report, "\xB3 "), 60u * 3 + 3);
  EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  EXPECT_FALSE(file_exists(bbs + "/OTHER/USER.DAT"));
}

// On a host whose drives are mapped (C on the test's directory, D on OUT
// below it) a file name typed as a host path is taken in its DOS form, so the
// report lands where the path points; a host path that no drive holds names
// no file the program can create, and is asked again.
TEST_F(ReportE2e, FileReportTypedAsAHostPathOnMappedDrives) {
  const std::string root = dir.host("MAPPED");
  const std::string drives = "BRAK_DRIVES=C=" + root + ";D=" + root + "/OUT";
  ASSERT_TRUE(make_dirs(root + "/OUT"));
  RunResult made = run_program(MKBBS_BINARY, {root + "/BBS", "--users", "60", "--seed", "3"}, {drives});
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  E2eOptions o;
  o.cwd = root + "/BBS";
  o.install_in_cwd = true;
  o.env = {drives, "OPUS=C:\\BBS\\OPUS.PRM", "TZ=UTC0"};
  E2eTerminal term;
  ASSERT_TRUE(term.start(o)) << term.error;
  open_report(term);
  term.send_text("F");
  // "/" itself lies outside drive C here.
  const std::string elsewhere = "/users.rpt";
  answer(term, "Enter Name of File:", elsewhere);
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Can't Create [" + elsewhere + "]!")) << term.screen_text();
  ASSERT_TRUE(term.wait_for_row(24, "Enter Name of File:")) << term.screen_text();
  term.send_text(root + "/OUT/Users.rpt");
  term.send_enter();
  answer(term, "Format File for Printing? [Y,n]", "n");
  answer(term, "Place Blank Line Between Each Record? [Y,n]", "n");
  answer(term, "Report Width? [Normal(80)/Wide(132)] [N]", "\r");
  answer(term, "Include Which Detail Groups? [1,2,3,4] [1]", "\r");
  answer(term, "Include ONLY a Specific Range of Records? [y,N]", "\r");
  answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");
  ASSERT_TRUE(term.wait_for_text(" Done.")) << term.screen_text();
  quit(term);

  std::string report = read_file(root + "/OUT/USERS.RPT");
  EXPECT_EQ(count_of(report, "\xB3 "), 60u * 3 + 3) << "the report of D:\\USERS.RPT";
  EXPECT_FALSE(file_exists("/users.rpt"));
  EXPECT_FALSE(file_exists("/USERS.RPT"));
  EXPECT_EQ(read_file(root + "/BBS/USER.DAT"), original) << "the report changes no record";
}

// Pins the whole file, byte for byte, of a formatted report of the sample
// database's records 1 to 12 as the program writes it: Normal, groups 1 to 4,
// 6 lines per inch, blank lines, passwords excluded from SysOp up (records 1
// and 11 are SysOps and 12 is Hidden: their column stays empty).  The header
// counts 12 lines and a record 5, so page 1 ends after record 9 with a form
// feed and CR LF; the file ends with CR LF and a form feed.  The clock
// starts at 1 June 2024 12:00 UTC (libfaketime), the sample's own "now" plus
// half a day, so no day count lies near a day boundary.  The golden file is
// tests/unit/golden/report_mkbbs_normal.txt (BRAK_UPDATE_GOLDEN=1 rewrites
// it).
TEST_F(ReportE2e, FileReportOfTheSampleDatabaseIsGolden) {
  std::string faketime = faketime_library();
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";
  E2eTerminal term;
  ASSERT_TRUE(term.start(options({"LD_PRELOAD=" + faketime, "FAKETIME=@2024-06-01 12:00:00"}))) << term.error;
  open_report(term);
  term.send_text("F");
  answer(term, "Enter Name of File:", "mkbbs.rpt");
  term.send_enter();
  answer(term, "Format File for Printing? [Y,n]", "\r");
  answer(term, "Lines Per Inch (Verticle) [6/8]: [6]", "\r");
  answer(term, "Place Blank Line Between Each Record? [Y,n]", "\r");
  answer(term, "Report Width? [Normal(80)/Wide(132)] [N]", "\r");
  answer(term, "Include Which Detail Groups? [1,2,3,4] [1]", "234");
  ASSERT_TRUE(term.wait_for_text("[1] 2 3 4")) << term.screen_text();
  term.send_enter();
  answer(term, "Include ONLY a Specific Range of Records? [y,N]", "y");
  answer(term, "Starting Record [1]:", "\r");
  answer(term, "Ending Record [60]:", "12");
  term.send_enter();
  answer(term, "Include Users' Password in Report? [y,N]", "y");
  answer(term, "Exclude Passwords for What Privilege Level and Higher? [?=list/SPACE=None]", "S");
  answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");
  ASSERT_TRUE(term.wait_for_text(" Done.")) << term.screen_text();
  quit(term);

  std::string report = read_file(bbs + "/MKBBS.RPT");
  ASSERT_FALSE(report.empty());
  std::string golden = std::string(BRAK_SOURCE_DIR) + "/tests/unit/golden/report_mkbbs_normal.txt";
  const char* update = getenv("BRAK_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(write_file(golden, report));
    return;
  }
  std::string want = read_file(golden);
  ASSERT_FALSE(want.empty()) << "no golden report " << golden;
  EXPECT_TRUE(report == want) << "the report differs from " << golden;
  EXPECT_EQ(count_of(report, "June 01, 2024                 Page - "), 2u);
  EXPECT_EQ(count_of(report, "\f"), 2u);
  EXPECT_EQ(report.substr(report.size() - 3), "\r\n\f");
  EXPECT_EQ(report.find("\r\n13   \xB3"), std::string::npos) << "the range ends at 12";
}

}  // namespace
