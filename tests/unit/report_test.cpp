// The user report in process: golden report files, byte for byte (code page
// 437, CR LF), for a database of twelve users built here; the shown values
// as tables (download:upload, birth dates, days, the password column, names
// last name first); the separators of every line in their columns, and
// figures wider than theirs; the dialog's questions, defaults and refusals;
// the listing's progress, its messages, the abort and a failed write;
// print_report whole to LPT1, whose print job goes to a stand-in "lp" on
// PATH (skipped where a real parallel port is writable).
//
// The golden files live in tests/unit/golden/report_<name>.txt;
// BRAK_UPDATE_GOLDEN=1 writes them afresh (look at each before keeping it).
// The clock is fixed (run_state.clock_now) and TZ is UTC0.
#include "utilities/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "editor/editor_loop.h"
#include "fixtures/case_names.h"
#include "unit/utility_db.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"
#include "utilities/report_layouts.h"

namespace {

// 5 March 2024 00:00:00 UTC: the time T of every report here.
constexpr int64_t T = 1709596800;
constexpr int64_t DAY = 86400;

const std::string ESC = "\x1b";

// ------------------------------------------------------------ the users

void put(char* field, size_t size, const char* text) {
  set_text_field(field, size, text);
}
#define PUT(field, text) put(field, sizeof field, text)

// Twelve users, so that a formatted Normal page of four groups with blank
// lines (12 header lines, 5 a record) breaks after the ninth.
std::vector<UserRecord> sample_users() {
  std::vector<UserRecord> users;
  auto add = [&](const RecordSpec& fields) -> UserRecord& {
    users.push_back(make_record(fields));
    return users.back();
  };

  UserRecord& ann = add({.name = "Ann Ash",
                         .city = "Fernwood, OR",
                         .alias = "Sysop",
                         .password = "root1",
                         .phone = "(503) 555-0101",
                         .priv = PRIV_SYSOP,
                         .keys = 0x9,
                         .first_call = 946684800,
                         .last_call = uint32_t(T - 10 * DAY),
                         .birth_month = 3,
                         .birth_day = 5,
                         .birth_year = 1965});
  PUT(ann.address, "1 Main St");
  PUT(ann.answer, "Blue");
  PUT(ann.comment, "The sysop herself");
  ann.download_kb = 500;
  ann.upload_kb = 100;

  UserRecord& bert = add({.name = "Bert Bly",
                          .city = "Oakdale, CA",
                          .password = "hidden2",
                          .phone = "(209) 555-0102",
                          .priv = PRIV_HIDDEN,
                          .last_call = 0});
  PUT(bert.comment, "Never called; birth year 0");

  UserRecord& cora = add({.name = "Cora Mae Dunn",
                          .city = "Lyon",
                          .alias = "CMD",
                          .password = "cora3",
                          .priv = PRIV_NORMAL,
                          .language = 0,
                          .last_call = uint32_t(T - DAY - 1),
                          .birth_month = 1,
                          .birth_day = 1,
                          .birth_year = 2001});
  cora.upload_kb = 20000;
  PUT(cora.answer, "Cats");

  UserRecord& zephyr = add({.name = "Zephyr",
                            .city = "Nowhere",
                            .password = "zed4",
                            .priv = PRIV_ASST_SYSOP,
                            .birth_month = 13,
                            .birth_day = 9,
                            .birth_year = 1970});
  zephyr.download_kb = 100;
  zephyr.upload_kb = 500;
  PUT(zephyr.comment, "One word; month 13");

  UserRecord& lead = add({.name = " Lead Space",
                          .password = "lead5",
                          .priv = PRIV_WORTHY,
                          .birth_month = 7,
                          .birth_day = 14,
                          .birth_year = 1850});
  PUT(lead.comment, "Leading space; born 1850");

  UserRecord& full = add({.name = "Maximilian Bartholomew Featherstone",
                          .city = "Llanfairpwllgwyngyll, Anglesey, UK",
                          .alias = "The Featherstone of Anglesey Wa",
                          .password = "fifteen-chars15",
                          .phone = "+44 1248 555010",
                          .priv = PRIV_EXTRA,
                          .language = 9,
                          .keys = 0xFFFFFFFF,
                          .first_call = 1000000000,
                          .birth_month = 12,
                          .birth_day = 31,
                          .birth_year = 1999});
  PUT(full.address, "Ty Mawr, 1234 Ffordd Caergybi W");
  PUT(full.answer, "A long answer to the sysop's question that fills sixty-three ch");
  PUT(full.comment, "Every text field full: this comment is seventy-nine characters long, exactly..");
  full.download_kb = 4000000000u;
  full.upload_kb = 3;

  UserRecord& dora = add({.name = "Dora Eck", .city = "Unknown Priv", .password = "dora7", .priv = 100});
  dora.download_kb = 7;
  dora.upload_kb = 7;

  UserRecord& eli =
      add({.name = "Eli Fox", .city = "Paris", .password = "eli8", .priv = PRIV_LIMITED, .language = 0});
  eli.download_kb = 9999;

  UserRecord& fay = add({.name = "Fay Gil", .password = "fay9", .priv = PRIV_TWIT});
  fay.download_kb = 10000;

  UserRecord& gus =
      add({.name = "Gus Hale", .city = "Bree", .password = "gus10", .priv = PRIV_CLERK, .keys = 0x4000001});
  gus.download_kb = 3;
  gus.upload_kb = 10;

  UserRecord& ida = add({.name = "Ida Jun",
                         .city = "Future",
                         .password = "ida11",
                         .priv = PRIV_FAVORED,
                         .last_call = uint32_t(T + DAY)});
  PUT(ida.comment, "Last call after T: 0 days");

  UserRecord& kai =
      add({.name = "Kai Lum", .city = "Box \xC9\xCD\xBB Town", .password = "kai12", .priv = PRIV_PRIVILEGED});
  PUT(kai.comment, "Graphics \xDA\xC4\xBF \xB0\xB1\xB2\xDB \xAE\xAF \x0B\x1F tab");
  PUT(kai.address, "\xB3 Pipe Lane \xBA");
  return users;
}

// ---------------------------------------------------------- the fixture

class Report : public UtilityDb {
 protected:
  void SetUp() override {
    UtilityDb::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
    run_state.clock_now = T;
    options.option_flags = 0;
    run_state.ansi_detected = false;
    ASSERT_TRUE(make_dirs(host("OUT")));
  }

  void open_sample() {
    open_db(sample_users());
    ASSERT_TRUE(start_editor_state(database, editor));
  }

  // The options for a file report into OUT\REPORT.TXT.
  void file_report(int page_length, uint8_t groups) {
    reset_report_options(database, run.options);
    run.options.destination = REPORT_FILE;
    std::snprintf(run.options.output_name, sizeof run.options.output_name, "%s", out_dos().c_str());
    run.options.page_length = page_length;
    run.options.formatted = page_length > 20;
    run.options.groups = groups;
  }

  std::string out_dos() const { return root->dos("OUT\\REPORT.TXT"); }
  std::string out_host() const { return host("OUT/REPORT.TXT"); }

  // Writes the report and returns the file.
  std::string written() {
    write_report(database, run);
    return read_file(out_host());
  }

  // The report the tests ask, write and look at.
  ReportRun run;
};

// ------------------------------------------------------------ goldens

std::string golden_path(const std::string& name) {
  return std::string(BRAK_SOURCE_DIR) + "/tests/unit/golden/report_" + name + ".txt";
}

// The first line (CR LF ended) where two reports differ.
std::string first_difference(const std::string& want, const std::string& got) {
  size_t a = 0, b = 0;
  for (int line = 1;; line++) {
    size_t ea = want.find("\r\n", a), eb = got.find("\r\n", b);
    std::string la = want.substr(a, ea == std::string::npos ? std::string::npos : ea - a);
    std::string lb = got.substr(b, eb == std::string::npos ? std::string::npos : eb - b);
    if (la != lb || (ea == std::string::npos) != (eb == std::string::npos))
      return "line " + std::to_string(line) + "\n want: " + la + "\n  got: " + lb;
    if (ea == std::string::npos) return "";
    a = ea + 2;
    b = eb + 2;
  }
}

void expect_golden(const std::string& name, const std::string& report) {
  const char* update = getenv("BRAK_UPDATE_GOLDEN");
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    ASSERT_TRUE(write_file(golden_path(name), report));
    return;
  }
  std::string want = read_file(golden_path(name));
  ASSERT_FALSE(want.empty()) << "no golden report " << golden_path(name);
  EXPECT_TRUE(want == report) << name << ": " << first_difference(want, report);
}

// Every line break of a report is CR LF: no LF without its CR, no lone CR.
void expect_crlf_only(const std::string& report) {
  for (size_t i = 0; i < report.size(); i++) {
    if (report[i] == '\n') {
      EXPECT_TRUE(i > 0 && report[i - 1] == '\r') << "LF without CR at " << i;
    }
    if (report[i] == '\r') {
      EXPECT_TRUE(i + 1 < report.size() && report[i + 1] == '\n') << "lone CR at " << i;
    }
  }
}

// Pins the page structure of a formatted Normal report of four groups with
// blank lines, passwords shown below SysOp: 12 header lines and 5 a record
// make page 1 hold records 1 to 9 (the ninth takes the count from 52 to 56,
// its blank line to 57, past the page), then a form feed and CR LF; page 2 the
// rest; the report ends with CR LF and a form feed.  SysOp (1) and Hidden (2)
// show no password, AsstSysOp (4) does.
TEST_F(Report, GoldenNormalFormattedWithPageBreak) {
  open_sample();
  file_report(REPORT_PAGE_6_LPI, REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3 | REPORT_GROUP_4);
  run.options.include_passwords = true;
  run.options.password_level = PRIV_SYSOP;
  std::string report = written();
  expect_golden("normal_formatted", report);

  expect_crlf_only(report);
  EXPECT_EQ(count_of(report, "Brackenfel User Report for Opus"), 2u);
  EXPECT_EQ(count_of(report, "\f"), 2u);
  size_t page_2 = report.find("                 Page - 2\r\n");
  ASSERT_NE(page_2, std::string::npos);
  size_t feed = report.find("\f\r\n");
  ASSERT_NE(feed, std::string::npos);
  EXPECT_LT(feed, page_2);
  // The ninth record, with its blank line, ends the first page.
  std::string before_feed = report.substr(0, feed);
  EXPECT_NE(before_feed.find("\r\n9    \xB3 Fay Gil"), std::string::npos);
  EXPECT_EQ(before_feed.find("\r\n10   \xB3"), std::string::npos);
  EXPECT_EQ(before_feed.substr(before_feed.size() - 4), "\r\n\r\n");
  EXPECT_EQ(report.substr(report.size() - 3), "\r\n\f");
}

// Pins the Wide layout of groups 1 to 3 unformatted: one page header without
// a page number, no form feed anywhere, blank lines kept, the password
// header at level Hidden (only Hidden users' passwords hidden), and the end
// of an unformatted file: CR LF only.
TEST_F(Report, GoldenWideUnformatted) {
  open_sample();
  file_report(0, REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3);
  run.options.wide = true;
  run.options.include_passwords = true;
  run.options.password_level = PRIV_HIDDEN;
  std::string report = written();
  expect_golden("wide_unformatted", report);

  expect_crlf_only(report);
  EXPECT_EQ(count_of(report, "Brackenfel User Report for Opus"), 1u);
  EXPECT_EQ(report.find('\f'), std::string::npos);
  EXPECT_EQ(report.find("Page - "), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 4), "\r\n\r\n");
}

// Pins tagged only: records 2, 5 and 11 and no other, numbered as in the
// database, formatted at 8 lines per inch without blank lines (one page).
TEST_F(Report, GoldenTaggedOnly) {
  open_sample();
  for (uint16_t r : {2, 5, 11}) set_tag(database, r, true);
  file_report(REPORT_PAGE_8_LPI, REPORT_GROUP_1 | REPORT_GROUP_3);
  run.options.tagged_only = true;
  run.options.blank_line = false;
  std::string report = written();
  expect_golden("tagged_only", report);

  EXPECT_EQ(count_of(report, "\r\n2    \xB3 "), 1u);
  EXPECT_EQ(count_of(report, "\r\n5    \xB3 "), 1u);
  EXPECT_EQ(count_of(report, "\r\n11   \xB3 "), 1u);
  EXPECT_EQ(count_of(report, "\xB3 Phone Number"), 1u);
  EXPECT_EQ(count_of(report, "\r\n     \xCD "), 4u) << "the group 3 header and three records";
}

// Tagged records that fill the first page exactly: no page break and no
// second page follow, as nothing tagged is left to list.
TEST_F(Report, TaggedOnlyEndsWithTheLastTaggedRecord) {
  open_sample();
  for (uint16_t r = 1; r <= 9; r++) set_tag(database, r, true);
  file_report(REPORT_PAGE_6_LPI, 0x0F);
  run.options.tagged_only = true;
  std::string report = written();
  EXPECT_EQ(count_of(report, "Brackenfel User Report for Opus"), 1u);
  EXPECT_EQ(count_of(report, "\f"), 1u) << "only the one at the end";
  EXPECT_NE(report.find("\r\n9    \xB3 "), std::string::npos);
  EXPECT_EQ(report.find("\r\n10   \xB3 "), std::string::npos);
}

// Pins last name first over group 1: "Ash, Ann", "Dunn, Cora Mae", the one
// word name "Zephyr" as stored (not "Zephyr, Zephyr"), the name with a
// leading space empty.
TEST_F(Report, GoldenLastNameFirst) {
  open_sample();
  file_report(0, REPORT_GROUP_1);
  run.options.last_name_first = true;
  run.options.blank_line = false;
  std::string report = written();
  expect_golden("last_name_first", report);

  auto row = [](const char* number, const std::string& name) {
    return std::string(number) + "\xB3 " + name + std::string(26 - name.size(), ' ') + " \xB3";
  };
  EXPECT_NE(report.find(row("1    ", "Ash, Ann")), std::string::npos);
  EXPECT_NE(report.find(row("3    ", "Dunn, Cora Mae")), std::string::npos);
  EXPECT_NE(report.find(row("4    ", "Zephyr")), std::string::npos);
  EXPECT_NE(report.find(row("5    ", "")), std::string::npos);
}

// Pins the translation of graphics: every separator, marker, rule and
// underline byte and the record's own graphics become ASCII; the controls
// 0B and 1F become spaces.  Nothing above 0x7F is left of the IBM set.
TEST_F(Report, GoldenTranslatedGraphics) {
  open_sample();
  options.option_flags = OPT_TRANSLATE_GRAPHICS;
  file_report(0, REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3 | REPORT_GROUP_4);
  std::string report = written();
  expect_golden("translated", report);

  for (char c : std::string("\xB3\xC4\xCD\xFE\xC2\xDF\xC9\xBB\xB0\xB1\xB2\xDB\xDA\xBF\xBA\x0B\x1F", 17))
    EXPECT_EQ(report.find(c), std::string::npos) << "byte " << int(uint8_t(c));
  EXPECT_NE(report.find("Rec# | Real Name"), std::string::npos);
  EXPECT_NE(report.find("-----+----------------------------+"), std::string::npos);
  EXPECT_NE(report.find("~~~~~~~~~~ ~~~~ ~~~~~~ ~~~ ~~~~\r\n"), std::string::npos);
  EXPECT_NE(report.find("Graphics /-\\ =!*# <>    tab"), std::string::npos);
  EXPECT_NE(report.find("Box /-\\ Town"), std::string::npos);
}

// ------------------------------------------------------- shown values

struct RatioCase {
  uint32_t download, upload;
  uint16_t download_part, upload_part;
};

TEST(ReportValues, DownloadUploadParts) {
  const RatioCase cases[] = {
      {500, 100, 5, 1},           // D > U > 0: D / U and 1
      {100, 500, 1, 5},           // U > D > 0: 1 and U / D
      {3, 10, 1, 3},              // integer division
      {0, 20000, 0, 0},           // U > D = 0, U of 10000 or more
      {0, 9999, 0, 9999},         // U > D = 0, U below 10000
      {9999, 0, 9999, 0},         // D > U = 0, D below 10000
      {10000, 0, 0, 0},           // D > U = 0, D of 10000 or more
      {7, 7, 1, 1},               // D = U > 0
      {0, 0, 0, 0},               // both 0
      {1, 200000, 1, 3392},       // the quotient kept to 16 bits (200000 - 3 x 65536)
      {4000000000u, 3, 3413, 1},  // 1333333333 kept to 16 bits
  };
  for (const RatioCase& c : cases) {
    ReportRatio r = report_ratio(c.download, c.upload);
    EXPECT_EQ(r.download_part, c.download_part) << c.download << ":" << c.upload;
    EXPECT_EQ(r.upload_part, c.upload_part) << c.download << ":" << c.upload;
  }
}

struct BirthCase {
  uint8_t month, day;
  int16_t year;
  const char* shown;
};

TEST(ReportValues, BirthDates) {
  const BirthCase cases[] = {
      {3, 5, 1965, "05 Mar 65"},                               // the 1900s
      {1, 1, 2001, "01 Jan 01"},                               // year 1 of the 2000s
      {5, 20, 0, "         "},                                 // no year
      {13, 9, 1970, "         "},                              // no such month
      {0, 9, 1970, "         "},                               // no month
      {5, 20, -3, "         "},                                // a year below 0
      {7, 14, 1850, "14 Jul 50"},                              // the 1800s
      {12, 31, 2099, "31 Dec 99"}, {6, 1, 1800, "01 Jun 00"},  // 1800 and before: the last two digits
      {6, 1, 2100, "01 Jun 00"},                               // 2100 and after: the last two digits
      {6, 1, 2345, "01 Jun 45"},
  };
  for (const BirthCase& c : cases) {
    UserRecord r = make_record({.birth_month = c.month, .birth_day = c.day, .birth_year = c.year});
    char shown[REPORT_BIRTH_SIZE];
    report_birth_date(&r, shown);
    EXPECT_STREQ(shown, c.shown) << int(c.month) << "/" << int(c.day) << "/" << c.year;
  }
}

TEST(ReportValues, DaysSinceLastCall) {
  EXPECT_EQ(report_days(0, T), uint32_t(T / DAY)) << "never called: the days since 1 January 1970";
  EXPECT_EQ(report_days(0, T), 19787u);
  EXPECT_EQ(report_days(uint32_t(T - DAY), T), 1u);
  EXPECT_EQ(report_days(uint32_t(T - DAY + 1), T), 0u);
  EXPECT_EQ(report_days(uint32_t(T - 10 * DAY - 5), T), 10u);
  EXPECT_EQ(report_days(uint32_t(T), T), 0u);
  EXPECT_EQ(report_days(uint32_t(T + DAY), T), 0u) << "a last call after T";
}

TEST(ReportValues, PasswordColumnByLevel) {
  struct Case {
    bool include;
    uint8_t level;
    uint8_t priv;
    const char* shown;
  };
  const Case cases[] = {
      {true, PRIV_SYSOP, PRIV_SYSOP, ""},        {true, PRIV_SYSOP, PRIV_HIDDEN, ""},
      {true, PRIV_SYSOP, PRIV_ASST_SYSOP, "pw"}, {true, PRIV_SYSOP, PRIV_TWIT, "pw"},
      {true, PRIV_HIDDEN, PRIV_SYSOP, "pw"},     {true, PRIV_HIDDEN, PRIV_HIDDEN, ""},
      {true, PRIV_NORMAL, PRIV_NORMAL, ""},      {true, PRIV_NORMAL, PRIV_LIMITED, "pw"},
      {false, PRIV_HIDDEN, PRIV_TWIT, ""},       {false, PRIV_SYSOP, PRIV_NORMAL, ""},
  };
  ReportOptions o{};
  for (const Case& c : cases) {
    o.include_passwords = c.include;
    o.password_level = c.level;
    UserRecord r = make_record({.password = "pw", .priv = c.priv});
    EXPECT_STREQ(report_password(o, &r), c.shown)
        << c.include << " level " << int(c.level) << " priv " << int(c.priv);
  }
}

TEST(ReportValues, ShownNames) {
  struct Case {
    const char* name;
    bool last_first;
    bool alias_mode;
    const char* shown;
  };
  const Case cases[] = {
      {"John Smith", true, false, "Smith, John"},          // two words
      {"Mary Ann Jones", true, false, "Jones, Mary Ann"},  // the last word only
      {"Cher", true, false, "Cher"},                       // one word: as stored
      {" Bob Lee", true, false, ""},                       // a blank first character
      {"\x8E"
       "mil Ray",
       true, false, ""},  // a first character above 127
      {"", true, false, ""},
      {"John Smith", false, false, "John Smith"},  // as stored
      {" Bob Lee", false, false, " Bob Lee"},
      {"Real Name", true, true, "Name, Real"},  // alias mode: the alias field
  };
  for (const Case& c : cases) {
    options.option_flags = c.alias_mode ? OPT_ALIAS_MODE : 0;
    UserRecord r =
        c.alias_mode ? make_record({.name = "Login", .alias = c.name}) : make_record({.name = c.name});
    char shown[REPORT_NAME_SIZE];
    report_shown_name(&r, c.last_first, shown);
    EXPECT_STREQ(shown, c.shown) << "[" << c.name << "]";
  }
  options.option_flags = 0;

  // A name of 36 characters without a terminator splits within its field.
  UserRecord r = make_record({});
  std::memcpy(r.name, "Abcdefghijklmnopqrstuvwxyzabcd Ghijk", 36);
  std::memcpy(r.city, "CITY", 5);
  char shown[REPORT_NAME_SIZE];
  report_shown_name(&r, true, shown);
  EXPECT_STREQ(shown, "Ghijk, Abcdefghijklmnopqrstuvwxyzabcd");
  report_shown_name(&r, false, shown);
  EXPECT_STREQ(shown, "Abcdefghijklmnopqrstuvwxyzabcd Ghijk");
}

// ------------------------------------------------- lines and columns

// The lines of a report of one record (its header dropped).
class ReportLines : public Report {
 protected:
  std::vector<std::string> record_lines(const UserRecord& record, bool wide, uint8_t groups) {
    close_database(database);
    open_db({record});
    file_report(0, groups);
    run.options.wide = wide;
    run.options.blank_line = false;
    std::string report = written();
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < report.size()) {
      size_t end = report.find("\r\n", at);
      if (end == std::string::npos) break;
      lines.push_back(report.substr(at, end - at + 2));
      at = end + 2;
    }
    return lines;
  }
};

std::vector<size_t> marks(const std::string& line) {
  std::vector<size_t> out;
  for (size_t i = 0; i < line.size(); i++)
    if (strchr("\xB3\xC4\xCD\xFE", line[i]) != nullptr && line[i] != 0) out.push_back(i);
  return out;
}

// A Wide group-1 line of a record whose fields are all full is 130
// characters and CR LF, its separators under those of the column header.
TEST_F(ReportLines, WideGroupOneIs130CharactersWhenFull) {
  UserRecord full = sample_users()[5];
  std::vector<std::string> lines = record_lines(full, true, REPORT_GROUP_1);
  // CR LF, date, blank, title, underline, blank, column header, rule, record, final CR LF
  ASSERT_EQ(lines.size(), 10u);
  const std::string& header = lines[6];
  const std::string& rule = lines[7];
  const std::string& row = lines[8];
  EXPECT_EQ(row.size(), 132u) << row;
  EXPECT_EQ(row.substr(130), "\r\n");
  EXPECT_EQ(rule.size(), 132u);
  EXPECT_EQ(marks(row), (std::vector<size_t>{5, 34, 52, 80, 108}));
  EXPECT_EQ(marks(header), (std::vector<size_t>{5, 34, 52, 80, 108}));
  EXPECT_EQ(row,
            "1    \xB3 Maximilian Bartholomew Fea \xB3 +44 1248 555010 \xB3 Llanfairpwllgwyngyll, Ang \xB3 "
            "Ty Mawr, 1234 Ffordd Caer \xB3 The Featherstone of \r\n");
}

// Every line of both layouts puts its separators and markers in the
// columns of its column header.  Without passwords the Normal group 4
// header ends in "Days \xFE " and the Wide group 2 header keeps its 15-column
// password title as spaces.
TEST_F(ReportLines, SeparatorsStandUnderTheColumnHeaders) {
  struct Case {
    bool wide;
    uint8_t group;
    std::vector<size_t> columns;
    size_t length;         // of the record line, without CR LF
    size_t header_length;  // of the column header, without CR LF
  };
  const Case cases[] = {
      {false, REPORT_GROUP_1, {5, 34, 52}, 79, 65},
      {false, REPORT_GROUP_2, {5, 34}, 79, 60},
      {false, REPORT_GROUP_3, {5, 52, 64, 76}, 79, 79},
      {false, REPORT_GROUP_4, {5, 40, 52, 59}, 76, 61},
      {true, REPORT_GROUP_1, {5, 34, 52, 80, 108}, 130, 115},
      {true, REPORT_GROUP_2, {5, 52, 100, 112}, 129, 129},
      {true, REPORT_GROUP_3, {5, 17, 52, 64, 71, 85}, 97, 95},
  };
  UserRecord full = sample_users()[5];
  full.last_call = uint32_t(T - 5 * DAY);
  for (const Case& c : cases) {
    std::vector<std::string> lines = record_lines(full, c.wide, uint8_t(REPORT_GROUP_1 | c.group));
    // The header lines of the groups, then the rule, then the record lines.
    bool two = c.group != REPORT_GROUP_1;
    const std::string& header = lines[6 + (two ? 1 : 0)];
    ASSERT_EQ(lines.size(), two ? 12u : 10u);
    const std::string& row = lines[two ? 10 : 8];
    EXPECT_EQ(marks(row), c.columns) << c.wide << " group " << int(c.group) << ": " << row;
    EXPECT_EQ(marks(header), c.columns) << c.wide << " group " << int(c.group) << ": " << header;
    EXPECT_EQ(row.size(), c.length + 2) << row;
    EXPECT_EQ(header.size(), c.header_length + 2) << c.wide << " group " << int(c.group) << ": " << header;
  }
}

// Figures wider than their columns take the room they need, and a birth day
// of three digits (a damaged record) is cut with its date to nine: the
// download:upload parts at 65535, the days of a user who never called (five
// digits), the day 255.  Every other column stays at its width.
TEST_F(ReportLines, WideFiguresAndADamagedBirthDay) {
  const std::string dots(32, '.');
  const std::string blank_44(44, ' '), blank_15(15, ' ');
  struct Case {
    uint32_t download, upload;
    bool wide;
    std::vector<std::string> rows;  // the last lines of the record ("" not checked)
  };
  const Case cases[] = {
      {65535,
       1,
       false,
       {"     \xCD " + blank_44 + " \xCD 255 Dec 9 \xCD Normal    \xCD 1\r\n",
        "     \xFE " + dots + " \xFE 65535:1    \xFE 19787 \xFE " + blank_15 + "\r\n"}},
      {1, 65535, false, {"", "     \xFE " + dots + " \xFE    1:65535 \xFE 19787 \xFE " + blank_15 + "\r\n"}},
      {65535,
       1,
       true,
       {"     \xC4 " + blank_44 + " \xC4 " + blank_44 + "  \xC4 255 Dec 9 \xC4 " + blank_15 + "\r\n",
        "     \xFE Normal    \xFE " + dots +
            " \xFE 65535:1    \xFE 19787 \xFE None        \xFE 1 English \r\n"}},
  };
  for (const Case& c : cases) {
    UserRecord r = make_record({.name = "Max Out",
                                .priv = PRIV_NORMAL,
                                .language = 1,
                                .keys = 0,
                                .first_call = 0,
                                .last_call = 0,
                                .birth_month = 12,
                                .birth_day = 255,
                                .birth_year = 1999});
    r.download_kb = c.download;
    r.upload_kb = c.upload;
    const size_t groups = c.wide ? 3 : 4;
    std::vector<std::string> lines = record_lines(r, c.wide, uint8_t((1u << groups) - 1));
    // CR LF, date, blank, title, underline, blank, the column headers, the
    // rule, the record's lines, the final CR LF.
    ASSERT_EQ(lines.size(), 6 + groups + 1 + groups + 1) << c.download << ":" << c.upload;
    const size_t after_record = 6 + groups + 1 + groups;
    for (size_t i = 0; i < c.rows.size(); i++) {
      if (c.rows[i].empty()) continue;
      EXPECT_EQ(lines[after_record - c.rows.size() + i], c.rows[i])
          << c.download << ":" << c.upload << " " << c.wide;
    }
  }
}

// ------------------------------------------------------------ the dialog

struct DialogCase {
  const char* what;
  std::string keys;
  int columns = 80;
  uint16_t flags = 0;
  bool tags = false;
  bool result = true;
  std::vector<std::string> asked;      // printed, in this order
  std::vector<std::string> not_asked;  // never printed
  // The options afterwards (when result is true).
  ReportDestination destination = REPORT_SCREEN;
  const char* output_name = "CON";
  int page_length = 24;
  bool blank_line = true;
  bool wide = false;
  uint8_t groups = REPORT_GROUP_1;
  bool tagged_only = false;
  uint16_t start = 1, end = 12;
  bool include_passwords = false;
  uint8_t password_level = PRIV_HIDDEN;
  bool last_name_first = false;
};

const char* const WIDTH_Q = "Report Width? [Normal(80)/Wide(132)] [N] ";
const char* const PASSWORD_Q = "Include Users' Password in Report? [y,N] ";
const char* const TAGGED_Q = "Output ONLY Tagged Records? [y,N] ";
const char* const RANGE_Q = "Include ONLY a Specific Range of Records? [y,N] ";
const char* const NAMES_Q = "Display Users' Last Name [F]irst or [L]ast? [L] ";

std::vector<DialogCase> dialog_cases() {
  std::vector<DialogCase> cases;
  DialogCase c;

  c = {};
  c.what = "screen at 80 columns: no width question, all defaults";
  c.keys = "s\r\r\r";
  c.asked = {"Send Report to Where? [Printer/File/Screen]: ", "Include Which Detail Groups? [1,2,3,4] [1] ",
             RANGE_Q, NAMES_Q};
  c.not_asked = {WIDTH_Q, PASSWORD_Q, TAGGED_Q, "Place Blank Line", "Lines Per Inch"};
  cases.push_back(c);

  c = {};
  c.what = "screen at 132 columns asks the width; Wide offers groups 1 to 3";
  c.columns = 132;
  c.keys = "Sw24\r\r\rl";
  c.asked = {WIDTH_Q, "Include Which Detail Groups? [1,2,3] [1] ", "2 ", RANGE_Q, PASSWORD_Q, NAMES_Q};
  c.wide = true;
  c.groups = REPORT_GROUP_1 | REPORT_GROUP_2;  // the 4 is no Wide group
  cases.push_back(c);

  c = {};
  c.what = "printer LPT2 at 8 lines per inch, no blank line, every choice made";
  c.keys = "P28n\r234\r\ry?sF";
  c.asked = {"Output to with printer port? [LPT1/LPT2/LPT3] [1]: ",
             "Lines Per Inch (Verticle) [6/8]: [6] ",
             "Place Blank Line Between Each Record? [Y,n] ",
             WIDTH_Q,
             "Include Which Detail Groups? [1,2,3,4] [1] ",
             "2 3 4 ",
             RANGE_Q,
             PASSWORD_Q,
             "Exclude Passwords for What Privilege Level and Higher? [?=list/SPACE=None] ",
             "Exclude: [Sysop/AsstOp/Clerk/Extra/Favor/Priv/Worth/Norm/Limit/SPACE=None] S",
             NAMES_Q};
  c.destination = REPORT_PRINTER;
  c.output_name = "LPT2";
  c.page_length = REPORT_PAGE_8_LPI;
  c.blank_line = false;
  c.groups = 0x0F;
  c.include_passwords = true;
  c.password_level = PRIV_SYSOP;
  c.last_name_first = true;
  cases.push_back(c);

  c = {};
  c.what = "printer defaults: Enter at the port and the lines per inch";
  c.keys = "p\r\r\r\r\r\r\r";
  c.destination = REPORT_PRINTER;
  c.output_name = "LPT1";
  c.page_length = REPORT_PAGE_6_LPI;
  cases.push_back(c);

  c = {};
  c.what = "groups: Backspace takes back the last digit, a digit twice and 5 count once and never";
  c.keys =
      "s23\b4\x08"
      "5"
      "22\r\r\r";
  c.asked = {"[1] 2 3 \b\b  \b\b4 \b\b  \b\b"};
  c.not_asked = {"5 ", "2 2 ", PASSWORD_Q};
  c.groups = REPORT_GROUP_1 | REPORT_GROUP_2;
  cases.push_back(c);

  c = {};
  c.what = "Backspace with nothing typed does nothing";
  c.keys = "s\b\b3\r\r\r";
  c.not_asked = {"\b\b  \b\b"};
  c.groups = REPORT_GROUP_1 | REPORT_GROUP_3;
  cases.push_back(c);

  c = {};
  c.what = "Normal without group 4: no password question";
  c.keys = "p\r\r\r\r23\r\r\r";
  c.not_asked = {PASSWORD_Q};
  c.destination = REPORT_PRINTER;
  c.output_name = "LPT1";
  c.page_length = REPORT_PAGE_6_LPI;
  c.groups = REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3;
  cases.push_back(c);

  c = {};
  c.what = "Wide without group 2: no password question";
  c.keys = "p\r\r\rw3\r\r\r";
  c.not_asked = {PASSWORD_Q};
  c.destination = REPORT_PRINTER;
  c.output_name = "LPT1";
  c.page_length = REPORT_PAGE_6_LPI;
  c.wide = true;
  c.groups = REPORT_GROUP_1 | REPORT_GROUP_3;
  cases.push_back(c);

  c = {};
  c.what = "encrypted passwords: no password question";
  c.flags = OPT_ENCRYPTED_PASSWORDS;
  c.keys = "s4\r\r\r";
  c.not_asked = {PASSWORD_Q};
  c.groups = REPORT_GROUP_1 | REPORT_GROUP_4;
  cases.push_back(c);

  c = {};
  c.what = "passwords asked, N leaves them out";
  c.keys = "s4\r\rn\r";
  c.asked = {PASSWORD_Q};
  c.not_asked = {"Exclude Passwords"};
  c.groups = REPORT_GROUP_1 | REPORT_GROUP_4;
  cases.push_back(c);

  c = {};
  c.what = "no tagged record: the tagged question is not asked";
  c.keys = "s\r\r\r";
  c.not_asked = {TAGGED_Q};
  cases.push_back(c);

  c = {};
  c.what = "tagged only: the range question is not asked";
  c.tags = true;
  c.keys = "s\ry\r";
  c.asked = {TAGGED_Q, NAMES_Q};
  c.not_asked = {RANGE_Q};
  c.tagged_only = true;
  cases.push_back(c);

  c = {};
  c.what = "tags, answered N: the range question follows";
  c.tags = true;
  c.keys = "s\rny3\r7\r\r";
  c.asked = {TAGGED_Q, RANGE_Q, "Starting Record [1]: 3  Ending Record [12]: 7"};
  c.start = 3;
  c.end = 7;
  cases.push_back(c);

  c = {};
  c.what = "range with both answers empty keeps 1 to the count";
  c.keys = "s\ry\r\r\r";
  cases.push_back(c);

  c = {};
  c.what = "a range of one record";
  c.keys = "s\ry11\r11\r\r";
  c.start = 11;
  c.end = 11;
  cases.push_back(c);

  c = {};
  c.what = "start equal to the record count ends the report";
  c.keys = "s\ry12\r";
  c.result = false;
  c.not_asked = {"Ending Record"};
  cases.push_back(c);

  c = {};
  c.what = "start 0 ends the report";
  c.keys = "s\ry0\r";
  c.result = false;
  cases.push_back(c);

  c = {};
  c.what = "an end before the start ends the report";
  c.keys = "s\ry5\r4\r";
  c.result = false;
  cases.push_back(c);

  c = {};
  c.what = "an end past the record count ends the report";
  c.keys = "s\ry5\r13\r";
  c.result = false;
  cases.push_back(c);

  // Esc at every question ends the report.
  const struct {
    const char* what;
    std::string keys;
    int columns;
    bool tags;
  } escapes[] = {
      {"destination", ESC, 80, false},
      {"printer port", "p" + ESC, 80, false},
      {"lines per inch", "p1" + ESC, 80, false},
      {"blank line", "p16" + ESC, 80, false},
      {"width", "p16y" + ESC, 80, false},
      {"width on a wide screen", "s" + ESC, 132, false},
      {"groups", "s2" + ESC, 80, false},
      {"tagged only", "s\r" + ESC, 80, true},
      {"range", "s\r" + ESC, 80, false},
      {"starting record", "s\ry" + ESC, 80, false},
      {"ending record", "s\ry2\r" + ESC, 80, false},
      {"password", "s4\r\r" + ESC, 80, false},
      {"password level", "s4\r\ry" + ESC, 80, false},
      {"password level list", "s4\r\ry?" + ESC, 80, false},
      {"names", "s\r\r" + ESC, 80, false},
  };
  for (const auto& e : escapes) {
    c = {};
    c.what = e.what;
    c.keys = e.keys;
    c.columns = e.columns;
    c.tags = e.tags;
    c.result = false;
    cases.push_back(c);
  }
  return cases;
}

class ReportDialog : public Report, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(ReportDialog, AsksAndChooses) {
  const DialogCase& c = GetParam();
  video_set_geometry(c.columns, 25);
  options.option_flags = c.flags;
  open_sample();
  if (c.tags) set_tag(database, 4, true);
  kbd_push_text(c.keys.c_str());
  bool result = ask_report_options(database, run);
  EXPECT_EQ(result, c.result) << printed;
  size_t at = 0;
  for (const std::string& q : c.asked) {
    size_t found = printed.find(q, at);
    EXPECT_NE(found, std::string::npos) << "not asked, or out of order: " << q << "\n" << printed;
    if (found != std::string::npos) at = found + q.size();
  }
  for (const std::string& q : c.not_asked)
    EXPECT_EQ(printed.find(q), std::string::npos) << q << "\n" << printed;
  if (!c.result) return;
  const ReportOptions& o = run.options;
  EXPECT_EQ(o.destination, c.destination);
  EXPECT_STREQ(o.output_name, c.output_name);
  EXPECT_EQ(o.page_length, c.page_length);
  EXPECT_EQ(o.formatted, c.page_length > 20);
  EXPECT_EQ(o.blank_line, c.blank_line);
  EXPECT_EQ(o.wide, c.wide);
  EXPECT_EQ(o.groups, c.groups);
  EXPECT_EQ(o.tagged_only, c.tagged_only);
  EXPECT_EQ(o.start, c.start);
  EXPECT_EQ(o.end, c.end);
  EXPECT_EQ(o.include_passwords, c.include_passwords);
  EXPECT_EQ(o.password_level, c.password_level);
  EXPECT_EQ(o.last_name_first, c.last_name_first);
  EXPECT_FALSE(dos_key_waiting()) << "keys left over";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportDialog, ::testing::ValuesIn(dialog_cases()), what_name<DialogCase>);

// The exclusion level by its key; any other key (Space) means Hidden, so
// only Hidden users' passwords stay out.
TEST_F(Report, PasswordLevelKeys) {
  const struct {
    char key;
    uint8_t level;
  } cases[] = {{'s', 208}, {'a', 176}, {'c', 160}, {'e', 144}, {'f', 128}, {'p', 112}, {'w', 96},
               {'n', 80},  {'l', 64},  {' ', 224}, {'x', 224}, {'h', 224}, {'\r', 224}};
  open_sample();
  for (const auto& c : cases) {
    std::string keys = std::string("s4\r\ry") + c.key + "\r";
    kbd_push_text(keys.c_str());
    ASSERT_TRUE(ask_report_options(database, run)) << c.key;
    EXPECT_TRUE(run.options.include_passwords);
    EXPECT_EQ(run.options.password_level, c.level) << "key " << c.key;
  }
}

// ------------------------------------------------------ the file question

// Each refusal prints its message, pauses and asks again, whatever the
// directory; the checks never create or change a file.
TEST_F(Report, FileNameRefusals) {
  open_sample();
  const struct {
    std::string name;
    const char* message;
    uint64_t pause_ms;
  } cases[] = {
      {"USER.DAT", "Filename Matches Database Name!  Not Allowed! ", 2000},
      {root->dos("OUT\\USER.DAT"), "Filename Matches Database Name!  Not Allowed! ", 2000},
      {"C:\\ELSEWHERE\\USER.DAT", "Filename Matches Database Name!  Not Allowed! ", 2000},
      {"D:USER.DAT", "Filename Matches Database Name!  Not Allowed! ", 2000},
      {"C:/BBS/USER.DAT", "Filename Matches Database Name!  Not Allowed! ", 2000},
      {"LPT1", "Please Use 'Printer' Option Instead. ", 2000},
      {"LPT2", "Please Use 'Printer' Option Instead. ", 2000},
      {"LPT3", "Please Use 'Printer' Option Instead. ", 2000},
      {root->dos("OUT\\LPT1"), "Please Use 'Printer' Option Instead. ", 2000},
      // Names DOS takes for the printer too.
      {"LPT1:", "Please Use 'Printer' Option Instead. ", 2000},
      {"PRN", "Please Use 'Printer' Option Instead. ", 2000},
      {root->dos("OUT\\LPT2.TXT"), "Please Use 'Printer' Option Instead. ", 2000},
      {"CON", "Please Use 'Screen' Option Instead. ", 2000},
      {root->dos("OUT\\CON.TXT"), "Please Use 'Screen' Option Instead. ", 2000},
      {root->dos("NO\\SUCH\\DIR\\R.TXT"), nullptr, 1000},
  };
  for (const auto& c : cases) {
    printed.clear();
    uint64_t paused = platform_paused_ms();
    EXPECT_EQ(check_report_file_name(run, c.name.c_str()), FILE_ASK_AGAIN) << c.name;
    std::string message = c.message ? c.message : " Can't Create [" + c.name + "]! ";
    EXPECT_NE(printed.find(message), std::string::npos) << c.name << "\n" << printed;
    EXPECT_EQ(platform_paused_ms() - paused, c.pause_ms) << c.name;
  }
  EXPECT_FALSE(file_exists(host("OUT/USER.DAT")));
  EXPECT_FALSE(file_exists(host("OUT/LPT1")));
  EXPECT_EQ(read_database(db_file()).size(), 12u);
}

// An existing file: N asks again, Y takes it, Esc ends the report; its
// content is left alone by the question.
TEST_F(Report, ExistingFileOverwriteQuestion) {
  open_sample();
  ASSERT_TRUE(write_file(out_host(), std::string("old report")));
  std::string name = out_dos();
  const struct {
    const char* key;
    ReportFileCheck result;
  } cases[] = {
      {"n", FILE_ASK_AGAIN}, {"\r", FILE_ASK_AGAIN}, {"y", FILE_ACCEPTED}, {"\x1b", FILE_END_REPORT}};
  for (const auto& c : cases) {
    printed.clear();
    kbd_push_text(c.key);
    EXPECT_EQ(check_report_file_name(run, name.c_str()), c.result) << c.key;
    EXPECT_NE(printed.find(name + " Already Exist!  Overwrite? [y,N] "), std::string::npos) << printed;
    EXPECT_EQ(read_file(out_host()), "old report");
  }
}

// A new name is accepted after a trial creation that leaves no file.
TEST_F(Report, NewFileIsAcceptedAndNotLeftBehind) {
  open_sample();
  std::string name = root->dos("OUT\\NEW.TXT");
  EXPECT_EQ(check_report_file_name(run, name.c_str()), FILE_ACCEPTED);
  EXPECT_FALSE(file_exists(host("OUT/NEW.TXT")));
  EXPECT_EQ(printed.find("Already Exist"), std::string::npos);
}

// ------------------------------------------------------------ the listing

// Printing Report, then the progress figure at the file's step (16 for 12
// records: 9, 25, 42, 59, 75, 92; the last record stays in the band of the
// one before), then Done and a pause of 1 second.
TEST_F(Report, ProgressAndDone) {
  open_sample();
  file_report(0, REPORT_GROUP_1);
  uint64_t paused = platform_paused_ms();
  written();
  EXPECT_NE(printed.find("Printing Report...   9%\b\b\b\b 25%\b\b\b\b 42%\b\b\b\b 59%\b\b\b\b 75%\b\b\b\b"
                         " 92%\b\b\b\b Done. "),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find(" Done. "), std::string::npos);
  EXPECT_EQ(platform_paused_ms() - paused, 1000u);
}

// A range that ends early stops the figure early: 2 to 6 of 12 shows 17
// (the first record always), 25 and 42; only those records are listed.
TEST_F(Report, ProgressStopsShortOfTheEnd) {
  open_sample();
  file_report(0, REPORT_GROUP_1);
  run.options.start = 2;
  run.options.end = 6;
  std::string report = written();
  EXPECT_NE(printed.find("Printing Report...  17%\b\b\b\b 25%\b\b\b\b 42%\b\b\b\b Done. "), std::string::npos)
      << printed;
  EXPECT_EQ(report.find("\r\n1    \xB3"), std::string::npos);
  EXPECT_NE(report.find("\r\n2    \xB3"), std::string::npos);
  EXPECT_NE(report.find("\r\n6    \xB3"), std::string::npos);
  EXPECT_EQ(report.find("\r\n7    \xB3"), std::string::npos);
}

TEST_F(Report, PasswordMessages) {
  open_sample();
  const struct {
    bool include;
    uint8_t level;
    const char* message;
  } cases[] = {
      {true, PRIV_SYSOP, "Excluding SysOp Access Passwords... "},
      {true, PRIV_HIDDEN, "Excluding Hidden Access Passwords (and higher)... "},
      {true, PRIV_NORMAL, "Excluding Normal Access Passwords (and higher)... "},
      {false, PRIV_HIDDEN, "Printing Report... "},
  };
  for (const auto& c : cases) {
    printed.clear();
    file_report(0, REPORT_GROUP_1 | REPORT_GROUP_4);
    run.options.include_passwords = c.include;
    run.options.password_level = c.level;
    written();
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
  }
}

// A printer report goes through the spooler when there is no parallel
// port: a stand-in "lp" on PATH keeps what it is given.
class ReportPrinter : public Report {
 protected:
  void SetUp() override {
    Report::SetUp();
    if (access("/dev/lp0", W_OK) == 0) GTEST_SKIP() << "a real printer port is writable here";
    const char* path = getenv("PATH");
    saved_path = path ? path : "";
    ASSERT_TRUE(make_dirs(host("BIN")));
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + host("OUT/lp.args") +
                         "'\nexec cat > '" + host("OUT/printed.prn") + "'\n";
    ASSERT_TRUE(write_file(host("BIN/lp"), script));
    ASSERT_EQ(chmod(host("BIN/lp").c_str(), 0755), 0);
    setenv("PATH", (host("BIN") + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    if (!saved_path.empty()) setenv("PATH", saved_path.c_str(), 1);
    Report::TearDown();
  }
  std::string printed_file() { return read_file(host("OUT/printed.prn")); }
  std::string lp_arguments() { return read_file(host("OUT/lp.args")); }
  std::string saved_path;
};

// The whole of print_report to LPT1 with every default: one numbered page
// ending in a form feed, " Done. " and 1 second; afterwards the record the
// editor showed is in the buffer again, with no change pending from the
// listed ones (record 7 needs a repair when read), and the database is as
// it was.
TEST_F(ReportPrinter, PrintReportToTheSpoolerAndBack) {
  std::vector<UserRecord> users = sample_users();
  users[6].calls = 0;
  open_db(users);
  ASSERT_TRUE(start_editor_state(database, editor));
  std::string before = read_file(db_file());
  database.current_record = 4;
  read_or_end(database, database.handle, 4);
  std::memcpy(database.record.name, "Changed", 8);
  kbd_push_text("p\r\r\r\r\r\r\r");
  uint64_t paused = platform_paused_ms();
  print_report(database);
  std::string paper = printed_file();
  // print_report takes T afresh from the clock.
  char date[64];
  report_date_text(run_state.clock_now, date, sizeof date);
  std::string top = "\r\n" + std::string(date) + "                 Page - 1\r\n\r\n";
  EXPECT_EQ(paper.substr(0, top.size()), top);
  EXPECT_EQ(paper.substr(paper.size() - 3), "\r\n\f");
  EXPECT_EQ(count_of(paper, "\f"), 1u);
  EXPECT_NE(paper.find("\r\n12   \u2502 Kai Lum"), std::string::npos);
  EXPECT_NE(printed.find(" Done. "), std::string::npos) << printed;
  EXPECT_EQ(platform_paused_ms() - paused, 1000u);
  EXPECT_EQ(database.current_record, 4);
  EXPECT_STREQ(database.record.name, "Zephyr");
  EXPECT_FALSE(database.dirty);
  EXPECT_TRUE(read_file(db_file()) == before);
}

// What lp gets for a Normal and a Wide report: the title and the layout as
// options, and the text as UTF-8 (no code page 437 byte left) with every
// user, the page breaks' form feeds and the CR LF line ends.
TEST_F(ReportPrinter, LpGetsEveryUserAsUtf8WithTitleAndLayout) {
  struct Case {
    const char* what;
    const char* keys;
    const char* arguments;
    size_t form_feeds;
    const char* rule;  // a piece of the column headers' rule line
  };
  const Case cases[] = {
      {"Normal, 6 lines an inch, four groups", "p\r\r\r\r234\r\r\r\r",
       "-t\nBrackenfel User Report for Opus\n-o\ncpi=10\n-o\nlpi=6\n", 2, "\u2500\u2500\u252C\u2500"},
      {"Wide, 8 lines an inch", "p18\rw23\r\r\r\r",
       "-t\nBrackenfel User Report for Opus\n-o\ncpi=17\n-o\nlpi=8\n", 1, "\u2500\u2500\u252C\u2500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_sample();
    kbd_push_text(c.keys);
    print_report(database);
    EXPECT_NE(printed.find(" Done. "), std::string::npos) << printed;
    std::string paper = printed_file();
    EXPECT_EQ(lp_arguments(), c.arguments);
    EXPECT_EQ(count_of(paper, "\f"), c.form_feeds);
    EXPECT_EQ(count_of(paper, "Brackenfel User Report for Opus"), c.form_feeds);
    EXPECT_EQ(count_of(paper, "\u2580\u2580\u2580\u2580 \u2580\u2580\u2580\u2580\u2580\u2580"), c.form_feeds);
    EXPECT_NE(paper.find(c.rule), std::string::npos);
    for (const UserRecord& user : sample_users()) {
      std::string name(user.name, std::min<size_t>(20, strnlen(user.name, sizeof user.name)));
      EXPECT_NE(paper.find(name), std::string::npos) << name;
    }
    EXPECT_NE(paper.find("Box \u2554\u2550\u2557 Town"), std::string::npos);
    expect_crlf_only(paper);
    // Valid UTF-8 only: every byte from 0x80 up belongs to a sequence.
    for (size_t i = 0; i < paper.size();) {
      uint8_t b = uint8_t(paper[i]);
      size_t need = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
      ASSERT_NE(need, 0u) << "byte " << int(b) << " at " << i;
      for (size_t k = 1; k < need; k++) ASSERT_EQ(uint8_t(paper[i + k]) & 0xC0, 0x80) << "at " << i;
      i += need;
    }
    printed.clear();
  }
}

// An abort sends the printer a form feed, so the page comes out; no Done.
TEST_F(ReportPrinter, AbortFeedsThePage) {
  open_sample();
  kbd_push_text(
      "p\r\r\r\r\r\r\r"
      "\x1by");
  print_report(database);
  EXPECT_EQ(printed_file(), "\f");
  EXPECT_NE(printed.find("--> Abort? [y,N] "), std::string::npos);
  EXPECT_EQ(printed.find(" Done. "), std::string::npos);
}

// A print job the spooler refuses (it ends with status 1) is a failed
// write: the warning, and no Done.  When lp said why, its first line
// follows the warning, cut to the prompt line, and stays 3 seconds; without
// a word the warning is as ever (1 second).
TEST_F(ReportPrinter, SpoolerThatFailsIsAFailedWrite) {
  const std::string long_reason = "lp: Error - " + std::string(100, 'x');
  struct Case {
    const char* what;
    std::string script;
    std::string shown;
    uint64_t paused_ms;
  };
  const Case cases[] = {
      {"silent, after reading", "cat > /dev/null\nexit 1\n", "Error: Printing Report", 1000},
      {"scheduler down, gone at once",
       "echo 'lp: Error - scheduler not responding.' >&2\necho 'more' >&2\nexit 1\n",
       "Error: Printing Report: lp: Error - scheduler not responding.", 3000},
      {"a long reason", "cat > /dev/null\necho '" + long_reason + "' >&2\nexit 1\n",
       "Error: Printing Report: " + long_reason.substr(0, 80 - 1 - 24), 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(host("BIN/lp"), "#!/bin/sh\n" + c.script));
    open_sample();
    kbd_push_text("p\r\r\r\r\r\r\r");
    printed.clear();
    uint64_t paused = platform_paused_ms();
    print_report(database);
    EXPECT_NE(printed.find(c.shown), std::string::npos) << printed;
    EXPECT_EQ(printed.find(c.shown + "x"), std::string::npos) << printed;
    EXPECT_EQ(count_of(printed, "Error: "), 1u) << printed;
    EXPECT_EQ(printed.find("more"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(" Done. "), std::string::npos) << printed;
    EXPECT_EQ(platform_paused_ms() - paused, c.paused_ms);
  }
}

// Without a port or a spooler the printer cannot open: "Could NOT Open
// LPT3 ", 1 second, nothing else.
TEST_F(ReportPrinter, NoSpooler) {
  open_sample();
  setenv("PATH", root->path.c_str(), 1);
  kbd_push_text("p3\r\r\r\r\r\r");
  print_report(database);
  EXPECT_NE(printed.find("Could NOT Open LPT3 "), std::string::npos) << printed;
  EXPECT_EQ(printed.find(" Done. "), std::string::npos);
}

TEST_F(Report, OutputThatCannotOpen) {
  open_sample();
  file_report(0, REPORT_GROUP_1);
  std::string name = root->dos("NO\\SUCH\\R.TXT");
  std::snprintf(run.options.output_name, sizeof run.options.output_name, "%s", name.c_str());
  uint64_t paused = platform_paused_ms();
  write_report(database, run);
  EXPECT_NE(printed.find("Could NOT Open " + name + " "), std::string::npos) << printed;
  EXPECT_EQ(printed.find(" Done. "), std::string::npos);
  EXPECT_EQ(printed.find("Printing Report... "), std::string::npos);
  EXPECT_EQ(platform_paused_ms() - paused, 1000u);
}

// The report file is checked and written through one descriptor: a link
// of another user's at the name (overwrite accepted) or a file planted
// after a new name was accepted is never written; a link of this user's is
// followed.  A report with passwords is no more readable than the database.
TEST_F(Report, FileIsCheckedAndWrittenThroughOneDescriptor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the link of another user is made with lchown";
  open_sample();
  const std::string victim = host("victim.txt");
  const struct {
    const char* what;
    uid_t link_owner;  // -1: a file planted after the question instead of a link
    bool written;
  } cases[] = {
      {"link of another user", 65534, false}, {"planted file", uid_t(-1), false}, {"own link", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(victim, std::string("victim")));
    unlink(out_host().c_str());
    file_report(0, REPORT_GROUP_1);
    if (c.link_owner != uid_t(-1)) {
      ASSERT_EQ(symlink(victim.c_str(), out_host().c_str()), 0);
      ASSERT_EQ(lchown(out_host().c_str(), c.link_owner, c.link_owner), 0);
      kbd_push_text("y");
      ASSERT_EQ(check_report_file_name(run, out_dos().c_str()), FILE_ACCEPTED);
    } else {
      ASSERT_EQ(check_report_file_name(run, out_dos().c_str()), FILE_ACCEPTED);
      ASSERT_TRUE(write_file(out_host(), std::string("planted")));
    }
    printed.clear();
    write_report(database, run);
    if (c.written) {
      EXPECT_NE(read_file(victim), "victim");
      EXPECT_NE(printed.find(" Done. "), std::string::npos) << printed;
    } else {
      EXPECT_EQ(read_file(victim), "victim");
      EXPECT_EQ(printed.find(" Done. "), std::string::npos) << printed;
      if (c.link_owner == uid_t(-1)) {
        EXPECT_EQ(read_file(out_host()), "planted");
      }
    }
  }

  unlink(out_host().c_str());
  ASSERT_EQ(chmod(db_file().c_str(), 0600), 0);
  mode_t old_mask = umask(022);
  file_report(0, REPORT_GROUP_1);
  run.options.include_passwords = true;
  ASSERT_EQ(check_report_file_name(run, out_dos().c_str()), FILE_ACCEPTED);
  write_report(database, run);
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(out_host().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Esc and Y during the listing abort it: the file holds what was written
// before (here nothing), and no Done is printed.  Esc and N go on.
TEST_F(Report, AbortAndGoOn) {
  open_sample();
  file_report(0, REPORT_GROUP_1);
  kbd_push_text("\x1by");
  std::string report = written();
  EXPECT_NE(printed.find("--> Abort? [y,N] "), std::string::npos);
  EXPECT_EQ(printed.find(" Done. "), std::string::npos);
  EXPECT_EQ(report, "");
  EXPECT_TRUE(file_exists(out_host()));

  printed.clear();
  kbd_push_text("\x1bn");
  report = written();
  EXPECT_NE(printed.find("--> Abort? [y,N] "), std::string::npos);
  EXPECT_NE(printed.find(" Done. "), std::string::npos);
  EXPECT_NE(report.find("\r\n12   \xB3"), std::string::npos);

  // P pauses; any key but Esc goes on.
  printed.clear();
  kbd_push_text("px");
  report = written();
  EXPECT_NE(printed.find("--> Paused. Press Any Key... "), std::string::npos);
  EXPECT_NE(printed.find(" Done. "), std::string::npos);
}

// A write that fails warns through report_exit code 10 ("Printing Report")
// and ends the report without Done.
TEST_F(Report, FailedWriteEndsTheReport) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  open_sample();
  file_report(0, REPORT_GROUP_1);
  std::snprintf(run.options.output_name, sizeof run.options.output_name, "%s", "C:\\DEV\\FULL");
  write_report(database, run);
  EXPECT_NE(printed.find("Printing Report... "), std::string::npos) << printed;
  EXPECT_NE(printed.find("Error: Printing Report"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(" Done. "), std::string::npos) << printed;
}

}  // namespace
