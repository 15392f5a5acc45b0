// brakutil end to end, as a script runs it: the real binary without a
// terminal on host directories made here or by tools/mkbbs.  Each export
// format read back by a real parser (nlohmann::json; Python's csv module
// for CSV); check on a clean and on a damaged database; preview against
// what the real unattended brak17 run then does on a copy of the same host.
// Every run must leave the host's files exactly as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

// The tests look for this file with file_exists first: without it the CSV cases and the bad-row
// cases skip instead of failing, while the JSON and JSON Lines cases still run.
constexpr const char* PYTHON = "/usr/bin/python3";
// Optional too: without it the one-processor pass of EachChunkComesOutAsInAFileOfItsOwn is left
// out and the rest of that test still runs.
constexpr const char* TASKSET = "/usr/bin/taskset";

// Every file below dir with its bytes: the "nothing written" test.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Keyed by the full path, so that comparing two snapshots catches a file added, removed or
  // renamed as well as one whose bytes changed. Times, permissions and empty directories are not
  // part of it.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
  return files;
}

class Brakutil : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, and gtest then leaves the test body out, so a test may count on
  // the directories being there. Making STATUS also makes the BBS directory above it, which
  // nothing else here creates. A derived fixture that overrides this must call it before it uses
  // root or host_dir.
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    host_dir = root->host("BBS");
    ASSERT_TRUE(make_dirs(host_dir + "/STATUS"));
  }

  // The host's environment; with a date, the clock starts there.
  std::vector<std::string> environment(const char* date = nullptr) const {
    // The order of the entries matters: several tests replace env[1] to change the zone, so TZ
    // must stay second. An entry without '=' such as BRAK17_INI takes the variable out of the
    // child's environment, so a setting of the developer's own shell cannot lead the program to
    // another option file. The host directory goes first on PATH because the option file is also
    // looked for there.
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {"OPUS=" + root->dos("BBS\\OPUS.PRM"), "TZ=PST08", "BRAK17_INI",
                                    "PATH=" + host_dir + ":" + (path ? path : "/usr/bin:/bin")};
    // Appended at the end, so that the places of the entries above, env[1] above all, are the same
    // with and without a date.
    if (date != nullptr)
      for (std::string& entry : clock_started_at(date)) env.push_back(entry);
    return env;
  }

  // brakutil (its clock started at date when one is given), run from the
  // host directory.
  RunResult brakutil(const std::vector<std::string>& args, const char* date = nullptr) {
    // The host is also the current directory, so what a test passes or gets back does not depend
    // on where the test binary was started.
    return run_program(BRAKUTIL_BINARY, args, environment(date), host_dir);
  }

  // The host's files written from the layouts: parameter file, option file
  // (last index count given), index file, the records.
  void write_host(const std::vector<UserRecord>& records, uint16_t last_index_count) {
    // Two forms of one directory are in play: the paths stored inside the parameter and option
    // files are DOS paths and end in a backslash, since file names are appended to them directly
    // (dir + "USER.DAT"), while the files themselves are written through the host path.
    std::string dir = root->dos("BBS") + "\\";
    PrmFields prm;
    prm.index_program_dir = dir;
    prm.user_file = dir + "USER.DAT";
    prm.status_dir = dir + "STATUS\\";
    ASSERT_TRUE(write_prm_file(host_dir + "/OPUS.PRM", prm));
    IniOptions o = make_options(dir, dir, dir + "STATUS\\");
    // Compared by check with the number of records: 3 for a file of three is clean, 3 for the ten
    // of the damaged case gives stale_index. The export tests pass 3 whatever the size of their
    // file.
    o.last_index_count = last_index_count;
    ASSERT_TRUE(write_option_file(host_dir + "/BRAK17.INI", o));
    ASSERT_TRUE(write_file(host_dir + "/USER.NDX", ""));
    ASSERT_TRUE(write_file(host_dir + "/USERNDX.EXE", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(write_database(host_dir + "/USER.DAT", records));
  }

  // A pointer because the directory may only be made in SetUp, after platform_init_for_tests. It
  // is released with the fixture, one new directory for each test.
  std::unique_ptr<TempDir> root;
  std::string host_dir;
};

// ------------------------------------------------------------ the fixture

// A field of every kind, code page 437 letters, text that CSV must quote,
// and a damaged record.
std::vector<UserRecord> export_fixture() {
  // The position in the returned list is the record number the expected values use: sysop is
  // record 1, full record 2, damaged record 3. Record 2 must hold nothing that needs repair, as a
  // test requires that -v says nothing of it.
  UserRecord sysop = make_record("Hollis Greywater", PRIV_SYSOP, 788918400);
  UserRecord full = make_record({.name = "J\x81rgen Gr\x94\xe1",  // Jürgen Größ
                                 .city = "K\x94ln, NRW",          // Köln, NRW
                                 .alias = "Caf\x82",              // Café
                                 .phone = "(555) 555-0123",
                                 .priv = PRIV_WORTHY,
                                 .calls = 321,
                                 .help_level = 2,
                                 .language = 1,
                                 .menu = 4341,
                                 .pref_flags = PREF_VIDEO_ANSI | PREF_HIDE_CITY | PREF_MORE_PROMPT,
                                 .pref_flags2 = PREF2_BLOCK_CHAT,
                                 .keys = (1u << 0) | (1u << 3) | (1u << 29),
                                 .last_call = 1262304000,
                                 .user_id = 1000000001,
                                 .expire_flags = EXPIRE_BY_DATE | ACTION_DEMOTE | ACTION_AXE,
                                 .expire_date = 1293840000,
                                 .birth_month = 3,
                                 .birth_day = 7,
                                 .birth_year = 1965});
  // Amounts are held in cents and exported with two decimals: 1234 reads back as 12.34 and 5 as
  // 0.05, which shows that the zero after the point is kept.
  full.credit_cents = 1234;
  full.debit_cents = 5;
  full.default_protocol = 'Z';
  // The array counts from 0 and the exported names from 1, so this element comes out as spann_5.
  full.spann[4] = 255;
  full.tabs = 1;
  set_text_field(full.comment, "He said \"hi\",\r\ntwice");
  set_oec_name(&full, "EIGHTCHR");

  // Three values to find fault with: calls 0 and the two-digit year 64 are repaired in the export
  // (to 1 and 1964), while priv 37 has no repair and is exported as Unknown. With no month and day
  // given, its birthday is expected to be empty.
  UserRecord damaged = make_record({.priv = 37, .calls = 0, .user_id = 1000000002, .birth_year = 64});
  memset(damaged.name, 'X', sizeof damaged.name);  // no terminator
  return {sysop, full, damaged};
}

// One value looked for in an export. A single table serves the three formats because parse_export
// turns what it reads into text first.
struct Expected {
  // Counted from 1, as the program counts; the test takes 1 off to index the rows.
  int record;
  const char* field;
  const char* value;  // as text: JSON numbers and flags in their literal form, null as ""
};

// Times are written in the environment's zone, PST08: last_call 1262304000 is midnight UTC on
// 2010-01-01, hence 16:00 on the day before with -08:00. Keys are bits from A at 0 to Z at 25 with
// the digits after them, so bits 0, 3 and 29 read AD3.
const Expected expected_values[] = {
    {1, "name", "Hollis Greywater"},
    {1, "priv", "SysOp"},
    {2, "name", "J\u00fcrgen Gr\u00f6\u00df"},
    {2, "city", "K\u00f6ln, NRW"},
    {2, "alias", "Caf\u00e9"},
    {2, "priv", "Worthy"},
    {2, "help_level", "Expert"},
    {2, "language", "1 English"},
    {2, "menu", "FILE"},
    {2, "video", "ANSI"},
    {2, "hide_city", "true"},
    {2, "hide_name", "false"},
    {2, "block_chat", "true"},
    {2, "tabs", "true"},
    {2, "keys", "AD3"},
    {2, "last_call", "2009-12-31T16:00:00-08:00"},
    {2, "expire_date", "2010-12-31T16:00:00-08:00"},
    {2, "expire_action", "Dem/Axe"},
    {2, "credit", "12.34"},
    {2, "debit", "0.05"},
    {2, "birthday", "1965-03-07"},
    {2, "default_protocol", "Z"},
    {2, "spann_5", "255"},
    {2, "screen_width", "80"},
    {2, "oec_file", "EIGHTCHR"},
    {2, "user_id", "1000000001"},
    {2, "comment", "He said \"hi\",\u266a\u25d9twice"},  // CR LF as the screen shows them
    {3, "name", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"},
    {3, "priv", "Unknown"},
    {3, "calls", "1"},          // repaired, as the editor shows it
    {3, "birth_year", "1964"},  // repaired
    {3, "birthday", ""},
    {3, "expire_date", ""},
};

// Brings JSON down to what a CSV cell can hold: a string without its quotes, null as an empty
// text, a number or flag as its literal (321, true). A null and an empty string therefore cannot
// be told apart in the rows.
std::string as_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// The records of one export, each field as text, read back by a real parser.
std::vector<std::map<std::string, std::string>> parse_export(const std::string& format,
                                                             const std::string& path) {
  // The three formats end in one JSON array of objects, so the rows are built by the same loop at
  // the end. Malformed JSON throws out of the parser, which gtest reports as a failure of the
  // test.
  std::vector<std::map<std::string, std::string>> rows;
  nlohmann::json list;
  if (format == "json") {
    list = nlohmann::json::parse(read_file(path));
  } else if (format == "jsonl") {
    // Parsed line by line, not as a whole: a record broken over two lines, or a blank line between
    // records, makes the parser throw. The line feed at the end of the file gives no extra line.
    list = nlohmann::json::array();
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) list.push_back(nlohmann::json::parse(line));
  } else {
    // Python's csv module reads it and hands it over as JSON.
    RunResult parsed = run_program(PYTHON, {"-c",
                                            "import csv, json, sys\n"
                                            "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                            "    rows = list(csv.reader(f, strict=True))\n"
                                            "head = rows[0]\n"
                                            "assert all(len(r) == len(head) for r in rows), 'ragged rows'\n"
                                            "print(json.dumps([dict(zip(head, r)) for r in rows[1:]]))\n",
                                            path});
    // An EXPECT, since ASSERT needs a function that returns void. If the script failed, because of
    // bad quoting under strict=True or a row with more or fewer cells than the header, its output
    // is no JSON and the next line throws.
    EXPECT_EQ(parsed.exit_code, 0) << parsed.errors;
    list = nlohmann::json::parse(parsed.output);
  }
  for (const auto& object : list) {
    std::map<std::string, std::string> row;
    for (const auto& [key, value] : object.items()) row[key] = as_text(value);
    rows.push_back(row);
  }
  return rows;
}

// The parameter is the very word given to --format, and it also names the test.
class BrakutilExport : public Brakutil, public ::testing::WithParamInterface<const char*> {};

TEST_P(BrakutilExport, EveryRecordAndFieldReadsBack) {
  if (std::string(GetParam()) == "csv" && !file_exists(PYTHON)) GTEST_SKIP() << "python3 is not installed";
  // The count 3 matches the three records of the fixture, so the index count is in order here.
  write_host(export_fixture(), 3);
  std::map<std::string, std::string> before = snapshot(host_dir);
  // Beside the host directory, not in it: otherwise the export itself would show up as a change
  // between the two snapshots.
  std::string out = root->host("export.out");

  RunResult run = brakutil({"export", "-v", "--format", GetParam(), "--output", out});

  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(snapshot(host_dir), before) << "nothing of the host is written";
  std::vector<std::map<std::string, std::string>> rows = parse_export(GetParam(), out);
  ASSERT_EQ(rows.size(), 3u);
  // The 72 includes the record number, which is a field like the others. A field added to the
  // export changes this count, and the golden files with it.
  for (const auto& row : rows) EXPECT_EQ(row.size(), 72u) << "every field, every record";
  for (const Expected& e : expected_values) {
    const auto& row = rows[size_t(e.record - 1)];
    // Looked up first so that a missing field is reported by its name; at() would throw without
    // saying which one.
    ASSERT_TRUE(row.count(e.field)) << e.field;
    EXPECT_EQ(row.at(e.field), e.value) << "record " << e.record << " " << e.field;
  }
  EXPECT_EQ(rows[1].at("record"), "2");
  // The damaged record is named with what the editor would repair.
  for (const char* said :
       {"record 3: calls 0 becomes 1", "record 3: birth_year 64 becomes 1964",
        "record 3: name fills all 36 bytes without a terminator", "record 3: priv 37 is no privilege level"})
    EXPECT_NE(run.errors.find(said), std::string::npos) << said << "\n" << run.errors;
  // The colon belongs to the text looked for: it ends the number, so the check is for record 2
  // itself.
  EXPECT_EQ(run.errors.find("record 2:"), std::string::npos) << run.errors;
  // Without -v, and without TZ, nothing is said at all.
  std::vector<std::string> env = environment();
  // Replaces TZ=PST08 by the bare name, which unsets it. The program then has to fall back on the
  // zone of the option file, and must do so without a word on standard error.
  env[1] = "TZ";
  RunResult quiet =
      run_program(BRAKUTIL_BINARY, {"export", "--format", GetParam(), "--output", out}, env, host_dir);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.errors, "");
}

// A file of many output blocks: the records in order and said (-v) in
// order, the same on standard output as in a file; and after a write that
// fails nothing more is said of the records after it.
TEST_P(BrakutilExport, ALargeFileGoesOutInOrderAndStopsAtAFailedWrite) {
  if (std::string(GetParam()) == "csv" && !file_exists(PYTHON)) GTEST_SKIP() << "python3 is not installed";
  // Enough records that their text fills more than one block of output; with a file that fits in
  // one block the failed write further down would prove nothing about the records behind it.
  const unsigned users = 2500;
  RunResult made = run_program(MKBBS_BINARY, {host_dir, "--users", std::to_string(users), "--seed", "5"});
  ASSERT_EQ(made.exit_code, 0) << made.errors;
  const std::string out = root->host("export.out");

  RunResult to_file = brakutil({"export", "-v", "--format", GetParam(), "--output", out});
  // The same run without --output. It must come out byte for byte like the file, and its -v lines
  // too, so the destination may influence neither the text nor the order of what is said.
  RunResult to_output = brakutil({"export", "-v", "--format", GetParam()});

  ASSERT_EQ(to_file.exit_code, 0) << to_file.errors;
  ASSERT_EQ(to_output.exit_code, 0) << to_output.errors;
  const std::string text = read_file(out);
  EXPECT_EQ(to_output.output, text);
  EXPECT_EQ(to_output.errors, to_file.errors);
  std::vector<std::map<std::string, std::string>> rows = parse_export(GetParam(), out);
  ASSERT_EQ(rows.size(), users);
  for (size_t i = 0; i < rows.size(); i++) ASSERT_EQ(rows[i].at("record"), std::to_string(i + 1));
  // The record numbers said, line by line.
  auto said_numbers = [](const std::string& lines) {
    // Takes the digits that follow each mark: stoul stops at the first character that is no digit,
    // so "USER.DAT record 41: calls 0 becomes 1" gives 41. A record with several faults gives its
    // number several times, one for each line.
    std::vector<unsigned> numbers;
    const std::string mark = "USER.DAT record ";
    for (size_t at = lines.find(mark); at != std::string::npos; at = lines.find(mark, at + 1))
      numbers.push_back(unsigned(std::stoul(lines.substr(at + mark.size()))));
    return numbers;
  };
  const std::vector<unsigned> all = said_numbers(to_file.errors);
  // Guards the checks that follow: a sample with few or no faults would be sorted trivially. Equal
  // neighbours pass is_sorted, which the repeated numbers need.
  ASSERT_GT(all.size(), 100u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // With 2500 users the last number said must be above 2400, so the lines reach to the end of the
  // file and do not stop with an early block.
  EXPECT_GT(all.back(), users - 100);

  // A Linux device that can be opened but refuses each write with ENOSPC, the error of a full
  // disk, so the failure comes at the first block and not at the opening of the file.
  RunResult full = brakutil({"export", "-v", "--format", GetParam(), "--output", "/dev/full"});

  EXPECT_NE(full.exit_code, 0);
  const std::string failed = "brakutil: /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n";
  // Checked before the subtraction below: with a shorter text the unsigned difference would wrap
  // around and substr would throw.
  ASSERT_GE(full.errors.size(), failed.size()) << full.errors;
  EXPECT_EQ(full.errors.substr(full.errors.size() - failed.size()), failed);
  const std::string said = full.errors.substr(0, full.errors.size() - failed.size());
  // What was said before the failure must be a prefix of what the undisturbed run said: no line
  // missing in the middle, none out of order, none that the good run did not have.
  EXPECT_EQ(to_file.errors.compare(0, said.size(), said), 0) << "the lines of a run that went on, cut short";
  const std::vector<unsigned> before_failure = said_numbers(said);
  ASSERT_FALSE(before_failure.empty()) << "the records of the block that failed are said";
  // The last record said lies in the first block written (of under a
  // megabyte): nothing is said of the records of a later block.
  const unsigned last = before_failure.back();
  // Finds the start of the record in the good export. The characters around the number keep it
  // whole: the line end or the brace before it and the comma after it, so that 12 matches neither
  // 112 nor 123. The CSV header ends in a line end too, so even record 1 has one before it.
  const std::string mark = std::string(GetParam()) == "csv" ? "\r\n" + std::to_string(last) + ","
                                                            : "{\"record\":" + std::to_string(last) + ",";
  const size_t where = text.find(mark);
  ASSERT_NE(where, std::string::npos) << mark;
  // One megabyte here is 1048576 bytes. The offset is that of the record's start, so the record
  // itself may run past the limit.
  EXPECT_LT(where, size_t(1) << 20) << "record " << last;
}

// The lines of an export (records, -v lines) with their record numbers
// left out; the header and the JSON array's brackets and commas too.
std::vector<std::string> unnumbered_lines(const std::string& text, const std::string& format) {
  // Makes the lines of a large export comparable with those of a small one, in which the same
  // record has another number. It relies on one line for each record, which holds even for text
  // with line breaks in it: those bytes are exported as the characters the screen shows, not as
  // breaks.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (format == "json" && !line.empty() && line.back() == ',') line.pop_back();
    // These lines belong to the file and not to a record, and a large export has them once while
    // its pieces have them once apiece. The rfind with position 0 is a test for a prefix.
    if (line == "[" || line == "]" || line.rfind("record,", 0) == 0) continue;
    // The first number of a record, the one after "record " of a -v line.
    const size_t said = line.rfind("brakutil: ", 0) == 0 ? line.find(" record ") : std::string::npos;
    // In a -v line the search starts at " record ", because the path before it may contain digits
    // of its own. Only the first number goes: "record 257: calls 0 becomes 1" turns into "record :
    // calls 0 becomes 1" and keeps its values.
    const size_t digits = line.find_first_of("0123456789", said == std::string::npos ? 0 : said);
    if (digits != std::string::npos)
      line.erase(digits, line.find_first_not_of("0123456789", digits) - digits);
    lines.push_back(line);
  }
  return lines;
}

// The file is written a chunk at a time (256 records, 512 for CSV) by
// threads of their own, and a file of one chunk by the main thread alone:
// each run of 256 records of a large file comes out as the same records do
// in a file of their own.
// Records of random bytes (a chunk of them is more than one part of a
// thread) and empty records (each block is made of more parts than the
// threads have), with a last chunk of fewer records.
TEST_P(BrakutilExport, EachChunkComesOutAsInAFileOfItsOwn) {
  const std::string format = GetParam();
  // Equal to the JSON chunk and half of a CSV chunk, so a piece of this size is small enough to be
  // one chunk in each format. A larger value would compare one threaded run with another.
  constexpr size_t RUN = 256;
  // The list grows to 600 + 2500 + 77 = 3177 records, which is 12 runs of 256 and a last one of
  // 105. In CSV chunks of 512 that is 6 full ones and the same 105.
  std::vector<UserRecord> records(600);
  // A fixed seed, and the C++ standard fixes the sequence of this generator, so a failure can be
  // repeated with the same bytes.
  std::mt19937 random(17);
  for (UserRecord& r : records) {
    auto* bytes = reinterpret_cast<uint8_t*>(&r);
    for (size_t i = 0; i < sizeof r; i++) bytes[i] = uint8_t(random());
  }
  records.resize(records.size() + 2500, UserRecord{});
  records.resize(records.size() + 77, make_record("Tamsin Rook"));
  write_host(records, 3);

  RunResult whole = brakutil({"export", "-v", "--format", format});

  ASSERT_EQ(whole.exit_code, 0) << whole.errors;
  // On one processor, one formatting thread: its blocks hold more of its
  // parts than it has, and let them go.
  if (file_exists(TASKSET)) {
    // Processor 0 may be closed to this process, in a container for example. taskset then
    // complains under its own name before brakutil starts, and the comparison is dropped instead
    // of counted as a failure.
    std::vector<std::string> pinned = {"-c", "0", BRAKUTIL_BINARY, "export", "-v", "--format", format};
    RunResult one = run_program(TASKSET, pinned, environment(), host_dir);
    if (one.errors.rfind("taskset:", 0) != 0) {
      EXPECT_EQ(one.exit_code, 0) << one.errors;
      EXPECT_EQ(one.output, whole.output);
      EXPECT_EQ(one.errors, whole.errors);
    }
  }
  const std::vector<std::string> lines = unnumbered_lines(whole.output, format);
  // Also the precondition of the loop below, which takes line first + i to be record first + i +
  // 1.
  ASSERT_EQ(lines.size(), records.size());
  std::vector<std::string> said;
  // Replaces USER.DAT of the same host by each run of records in turn; the output of the whole
  // file was taken before this. The min shortens the last run to the 105 records that remain.
  for (size_t first = 0; first < records.size(); first += RUN) {
    const std::vector<UserRecord> chunk(records.begin() + long(first),
                                        records.begin() + long(std::min(first + RUN, records.size())));
    ASSERT_TRUE(write_database(host_dir + "/USER.DAT", chunk));
    RunResult alone = brakutil({"export", "-v", "--format", format});
    ASSERT_EQ(alone.exit_code, 0) << alone.errors;
    const std::vector<std::string> chunk_lines = unnumbered_lines(alone.output, format);
    // Checked before the inner loop indexes chunk_lines with the positions of the chunk.
    ASSERT_EQ(chunk_lines.size(), chunk.size());
    for (size_t i = 0; i < chunk.size(); i++)
      ASSERT_EQ(lines[first + i], chunk_lines[i]) << "record " << first + i + 1;
    // Collected in the order of the runs, so the joined list equals the lines of the whole file
    // only if those were said in record order as well.
    for (const std::string& line : unnumbered_lines(alone.errors, format)) said.push_back(line);
  }
  EXPECT_EQ(unnumbered_lines(whole.errors, format), said) << "the -v lines, in order";
  // And the record numbers themselves, in order.
  if (format != "csv") {
    // The comparison above had the numbers removed, so it would not notice numbers that start
    // again in each chunk. The CSV numbers are checked over 2500 records by
    // ALargeFileGoesOutInOrderAndStopsAtAFailedWrite.
    std::vector<std::map<std::string, std::string>> rows;
    const std::string out = root->host("export.out");
    // The loop has left the last run of 105 records in USER.DAT, so the whole list is written back
    // first.
    ASSERT_TRUE(write_database(host_dir + "/USER.DAT", records));
    ASSERT_EQ(brakutil({"export", "--format", format, "--output", out}).exit_code, 0);
    rows = parse_export(format, out);
    ASSERT_EQ(rows.size(), records.size());
    for (size_t i = 0; i < rows.size(); i++) ASSERT_EQ(rows[i].at("record"), std::to_string(i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BrakutilExport, ::testing::Values("csv", "json", "jsonl"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Brakutil, ExportToStandardOutputAndOfTheSaveFile) {
  write_host(export_fixture(), 3);
  // A name found nowhere in USER.DAT, and a single record: an export of the wrong file would give
  // another name and three lines, which the parser refuses as one JSON value.
  std::vector<UserRecord> saved = {make_record("Saved Sam")};
  ASSERT_TRUE(write_database(host_dir + "/USER.SAV", saved));

  RunResult run = brakutil({"export", "--save-file", "--format", "jsonl"});

  ASSERT_EQ(run.exit_code, 0) << run.errors;
  nlohmann::json row = nlohmann::json::parse(run.output);
  EXPECT_EQ(row["name"], "Saved Sam");
  EXPECT_EQ(row["record"], 1);
}

TEST_F(Brakutil, AnOutputFileAppearsWholeOrNotAtAll) {
  write_host(export_fixture(), 3);
  std::string out = root->host("users.csv");
  // An earlier export in the way: the new one has to take its place completely, with no word of
  // the old text in front of it.
  ASSERT_TRUE(write_file(out, "old export\n"));

  RunResult replaced = brakutil({"export", "--output", out});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.errors;
  // No format is named in this run, so this also pins CSV as the default, and the record number as
  // the first column.
  EXPECT_EQ(read_file(out).rfind("record,name,alias,", 0), 0u);
  // An exact comparison with mode 600, not a test of single bits: any right for the group or for
  // others fails, whatever the umask of the test run.
  EXPECT_EQ(std::filesystem::status(out).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "the passwords are in it";

  // Exit code 2 is for what cannot be read or opened, as in the tests of check. The directory is
  // not created on the way.
  RunResult missing = brakutil({"export", "--output", root->host("NO/SUCH/users.csv")});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.errors.find("NO/SUCH/users.csv: No such file or directory"), std::string::npos)
      << missing.errors;
  // Counts the files directly in the root. The host is a directory and does not count, so the one
  // file expected is users.csv; a temporary file left beside it would make two.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root->path)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

// ------------------------------------------------- the exact bytes written

// Records of odd contents: every code page 437 byte above 127, every control
// byte, the characters CSV quotes and JSON escapes, the times at the edges
// of what a record holds (1970, 2000-02-29, 2038, 2100, 2106), values
// without a name, and records of random bytes, all zeros and all ones.
std::vector<UserRecord> odd_fixture() {
  // The golden files were written from this list in this order: 3 records of export_fixture, then
  // high, marks, 5 protocols, 4 random ones, zeros and ones, 16 in all. To insert, reorder or
  // alter one changes the golden exports, and may change the golden messages too.
  std::vector<UserRecord> records = export_fixture();
  UserRecord high = make_record("", PRIV_NORMAL, 1000000003);
  char* text_fields[] = {high.name, high.city, high.alias, high.address, high.answer, high.comment};
  const size_t sizes[] = {sizeof high.name,    sizeof high.city,   sizeof high.alias,
                          sizeof high.address, sizeof high.answer, sizeof high.comment};
  // Runs through 0x80 to 0xFF across the six fields, leaving the last byte of each field for the
  // terminator: the 36 bytes of name take the 35 values 0x80 to 0xA2, and city goes on at 0xA3. It
  // is wider than a byte on purpose, since a uint8_t would wrap to 0 and the limit of 0xFF could
  // not end the loop.
  unsigned byte = 0x80;
  for (size_t f = 0; f < 6; f++)
    for (size_t i = 0; i + 1 < sizes[f] && byte <= 0xFF; i++) text_fields[f][i] = char(byte++);
  high.first_call = 1;            // 1969-12-31T16:00:01-08:00
  high.last_call = 951782400;     // 2000-02-29 00:00 UTC
  high.expire_date = 0x7FFFFFFF;  // 2038-01-19T03:14:07 UTC
  high.expire_flags = EXPIRE_BY_DATE | EXPIRE_BY_TIME | ACTION_AXE;
  records.push_back(high);

  // One record for the characters and the limits that need care: quotes, commas and backslashes
  // alone and together, control bytes that text fields must carry through to the export, and
  // numbers at the top of their range. The birthday is the leap day of 2000, which exists.
  UserRecord marks = make_record({.name = "Comma, \"Quote\" and \\ back",
                                  .city = "\"",
                                  .alias = ",",
                                  .password = "\\\"\\",
                                  .phone = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f",
                                  .priv = PRIV_HIDDEN,
                                  .status = 7,
                                  .help_level = 255,
                                  .language = 12,
                                  .menu = 9999,
                                  .pref_flags = PREF_VIDEO_ANSI | PREF_VIDEO_AVATAR | 0x8003,
                                  .pref_flags2 = 0xFFFF,
                                  .keys = 0xFFFFFFFF,
                                  .first_call = 4102444800,  // 2100-01-01 00:00 UTC
                                  .last_call = 0xFFFFFFFF,   // 2106-02-07T06:28:15 UTC
                                  .expire_date = 0,
                                  .expire_minutes = 0xFFFFFFFF,
                                  .birth_month = 2,
                                  .birth_day = 29,
                                  .birth_year = 2000});
  set_text_field(marks.section_desc, "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e");
  set_text_field(marks.address, "\x1f\x7f\\n\\u0000 \"x\",");
  set_text_field(marks.msg_macro, "a\tb");
  marks.default_protocol = '"';
  // The counterpart of the small amounts in export_fixture: 65535 cents are 655.35, and 100 cents
  // must keep both zeros as 1.00.
  marks.credit_cents = 65535;
  marks.debit_cents = 100;
  marks.msgs_entered = -5;
  marks.msgs_read = 0xFFFFFFFF;
  marks.screen_width = 255;
  marks.screen_height = 0;
  // Copied as exactly eight bytes, so that the field is full and no terminator comes with it;
  // among them are a comma, a quote, a backslash and a control byte.
  memcpy(marks.oec_file, "\xdb,\"\\A\x01\x7f\xff", 8);
  records.push_back(marks);

  // A default protocol of each kind CSV or JSON must treat: a comma, a
  // backslash, DEL, a space (none), a high byte (none).
  for (char protocol : {',', '\\', '\x7f', ' ', '\xe0'}) {
    // The cast keeps the id above the base where char is signed: 0xE0 adds 224, not -32. A comma
    // is 44 and gives 1000000054, so the five records have five different ids.
    UserRecord r = make_record("Protocol", PRIV_NORMAL, 1000000010 + uint8_t(protocol));
    r.default_protocol = protocol;
    r.birth_year = 1999;
    r.birth_month = 12;
    r.birth_day = 32;  // no day: no birthday
    records.push_back(r);
  }
  // Seeded, so the four records are the same in each run; the golden files could not match
  // otherwise.
  for (uint32_t seed = 1; seed <= 4; seed++) records.push_back(random_record(seed));
  UserRecord zeros;
  // Sets the bytes themselves instead of the fields, padding included if there is any, so that the
  // record in the file is uniform from its first byte to its last.
  memset(&zeros, 0, sizeof zeros);
  records.push_back(zeros);
  UserRecord ones;
  memset(&ones, 0xFF, sizeof ones);
  records.push_back(ones);
  return records;
}

// The output expected of export for odd_fixture, as written by this
// program in TZ=PST08 (and CET with its summer time for JSON Lines); a
// change of what export writes changes these files too.
std::string golden_export(const std::string& name) {
  // Read from the source tree and not from the build directory, so an edited golden file counts
  // without a rebuild.
  return read_file(std::string(BRAK_SOURCE_DIR) + "/tests/e2e/golden/" + name);
}

// Where two texts first differ, for a readable failure.
std::string first_difference(const std::string& got, const std::string& expected) {
  // Ends at the first byte that differs, or at the end of the shorter text when that is the
  // beginning of the longer one. The piece shown starts 40 bytes earlier: for byte 100 it covers
  // 60 to 139. The start is never past the end of either text, so substr cannot throw.
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) at++;
  size_t from = at < 40 ? 0 : at - 40;
  return "byte " + std::to_string(at) + ": got ..." + got.substr(from, 80) + "... expected ..." +
         expected.substr(from, 80) + "...";
}

// One golden file and how to produce it. The zone is a whole environment entry, "TZ=" included,
// because it replaces env[1] as it stands.
struct GoldenCase {
  const char* format;
  const char* zone;
  // Below tests/e2e/golden. It also names the test, so two cases may not share a file.
  const char* file;
};
const GoldenCase golden_cases[] = {
    {"csv", "TZ=PST08", "export_odd.csv"},
    {"json", "TZ=PST08", "export_odd.json"},
    {"jsonl", "TZ=PST08", "export_odd.jsonl"},
    {"jsonl", "TZ=CET-1CEST,M3.5.0,M10.5.0/3", "export_odd_cet.jsonl"},
};

class BrakutilGolden : public Brakutil, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(BrakutilGolden, OddRecordsAreWrittenByteForByte) {
  const GoldenCase& c = GetParam();
  // The option file says 3 where the database holds 16 records. Export goes by the records
  // themselves, so the stale count must not cut the output short.
  write_host(odd_fixture(), 3);
  std::vector<std::string> env = environment();
  env[1] = c.zone;
  std::string out = root->host("odd.out");

  RunResult run =
      run_program(BRAKUTIL_BINARY, {"export", "-v", "--format", c.format, "--output", out}, env, host_dir);

  ASSERT_EQ(run.exit_code, 0) << run.errors;
  std::string expected = golden_export(c.file);
  // A golden file that is missing or empty is reported here by name, before the comparison turns
  // it into a confusing difference at byte 0.
  ASSERT_FALSE(expected.empty()) << c.file;
  std::string got = read_file(out);
  EXPECT_TRUE(got == expected) << first_difference(got, expected);
  // What -v says of each record, with the host's path put in a fixed form.
  std::string messages = run.errors;
  // The directory is a new one in each run, so its name has to go before the comparison. Each
  // search starts at the beginning again; that ends because the text put in does not contain the
  // path.
  for (size_t at; (at = messages.find(host_dir)) != std::string::npos;)
    messages.replace(at, host_dir.size(), "HOST");
  // One file of messages for the four cases: what -v says may depend neither on the format nor on
  // the zone.
  std::string said = golden_export("export_odd.messages");
  EXPECT_TRUE(messages == said) << first_difference(messages, said);
}

// The names come from the golden files, and gtest takes letters, digits and underscores only, so
// export_odd.csv becomes export_odd_csv.
INSTANTIATE_TEST_SUITE_P(Formats, BrakutilGolden, ::testing::ValuesIn(golden_cases), [](const auto& info) {
  std::string name = info.param.file;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
});

// ------------------------------------------------------------------ check

struct CheckCase {
  const char* name;
  // Chooses between the three good records alone and the same three with the faults of the test
  // body added.
  bool damaged;
  int exit_code;
  std::set<std::string> kinds;
};

class BrakutilCheck : public Brakutil, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(BrakutilCheck, FindsEachPlantedFault) {
  const CheckCase& c = GetParam();
  // Records 1 to 3 are in order and are the whole of the clean case. The second is also the one
  // that later records clash with, by id and by name, and the one put on line.
  std::vector<UserRecord> records = {make_record("Hollis Greywater", PRIV_SYSOP, 1),
                                     make_record("Ann Ash", PRIV_NORMAL, 2),
                                     make_record("Bob Birch", PRIV_NORMAL, 3)};
  // The order fixes the record numbers checked at the end: the first record added here is number
  // 4, the last number 10. A new one belongs at the end.
  if (c.damaged) {
    records.push_back(make_record({.name = "Cal Cole", .calls = 0, .user_id = 4}));  // repair
    records.push_back(make_record({.name = "", .user_id = 5}));                      // unterminated below
    // Fills the field to its last byte. It works on back(), so it must come before the next
    // push_back.
    memset(records.back().city, 'C', sizeof records.back().city);
    records.push_back(make_record({.name = "Dee Dunn", .priv = 37, .user_id = 6}));  // out of range
    // The id of Ann Ash, record 2. The finding is expected at the later of the two, record 7; so
    // is that of the name below, which differs from hers in case alone, at record 8.
    records.push_back(make_record({.name = "Eve Eld", .user_id = 2}));               // duplicate id
    records.push_back(make_record({.name = "ANN ASH", .user_id = 8}));               // duplicate name
    records.push_back(make_record({.name = "Fay Fern", .status = STATUS_REUSE, .user_id = 9}));
    records.push_back(make_record({.name = "Gus Gray", .status = STATUS_PURGE, .user_id = 10}));
  }
  write_host(records, uint16_t(c.damaged ? 3 : records.size()));
  if (c.damaged) {
    // Fewer bytes than a record takes, so the file no longer ends on a record boundary. Added
    // after write_host has written the whole records.
    std::string bytes = read_file(host_dir + "/USER.DAT") + std::string(100, '\0');
    ASSERT_TRUE(write_file(host_dir + "/USER.DAT", bytes));  // a partial record
    // The presence of the file is what counts for this finding; the word in it is no real journal.
    ASSERT_TRUE(write_file(host_dir + "/USER.BRJ", "journal"));
    ASSERT_TRUE(write_active(host_dir + "/STATUS", 1));
    // Record 2 is the last user of task 1, which the line above marks as active. The finding has
    // to trace this back to the record's number in USER.DAT.
    ASSERT_TRUE(write_lastus(host_dir + "/STATUS", 1, records[1]));
  }
  // Taken after the faults are planted: check reports them and repairs none, so even the damaged
  // host must stay as it is.
  std::map<std::string, std::string> before = snapshot(host_dir);

  RunResult run = brakutil({"check", "--json"});

  EXPECT_EQ(run.exit_code, c.exit_code) << run.output << run.errors;
  EXPECT_EQ(snapshot(host_dir), before);
  nlohmann::json findings = nlohmann::json::parse(run.output);
  std::set<std::string> kinds;
  for (const auto& f : findings) kinds.insert(f["kind"].get<std::string>());
  EXPECT_EQ(kinds, c.kinds) << run.output;
  if (c.damaged) {
    // Maps "kind field" to the record number. Findings without a record are left out, and the
    // finding of a user on line has an empty field, hence the blank at the end of its key. A key
    // that was not reported reads as 0, which no expectation accepts.
    std::map<std::string, int> where;
    for (const auto& f : findings)
      if (!f["record"].is_null())
        where[f["kind"].get<std::string>() + " " + f["field"].get<std::string>()] = f["record"];
    EXPECT_EQ(where["repair calls"], 4);
    EXPECT_EQ(where["unterminated city"], 5);
    EXPECT_EQ(where["out_of_range priv"], 6);
    EXPECT_EQ(where["duplicate_user_id user_id"], 7);
    EXPECT_EQ(where["duplicate_name name"], 8);
    EXPECT_EQ(where["reuse user_status"], 9);
    EXPECT_EQ(where["purge user_status"], 10);
    EXPECT_EQ(where["online "], 2) << "the user on task 1 is record 2";
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, BrakutilCheck,
                         ::testing::Values(CheckCase{"Clean", false, 0, {}},
                                           CheckCase{"Damaged",
                                                     true,
                                                     1,
                                                     {"repair", "unterminated", "out_of_range",
                                                      "duplicate_user_id", "duplicate_name", "reuse", "purge",
                                                      "partial_record", "journal", "stale_index", "online"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Brakutil, CheckWithoutADatabaseCannotRead) {
  write_host({make_record("Ann Ash")}, 1);
  // An explicit path instead of the one in the option file, which is valid here: exit code 2 can
  // come only from the file that was named.
  RunResult run = brakutil({"check", "--database", host_dir + "/NOSUCH.DAT"});
  EXPECT_EQ(run.exit_code, 2) << run.errors;
  EXPECT_NE(run.errors.find("brakutil: " + host_dir + "/NOSUCH.DAT not found"), std::string::npos)
      << "the host path, as given: " << run.errors;
  EXPECT_EQ(run.output, "");
}

TEST_F(Brakutil, Brak17IniNamesTheOptionFileBeforeEveryOtherPlace) {
  // The host that must lose. It can be reached through PATH, so a program that looked there before
  // BRAK17_INI would export Ann Ash.
  write_host({make_record("Ann Ash")}, 1);
  // A second host whose option file lies elsewhere; the one along PATH and
  // in the current directory names the first.
  std::string other = root->host("OTHER");
  ASSERT_TRUE(make_dirs(other));
  ASSERT_TRUE(write_database(other + "/USER.DAT", {make_record("Zed Zorn"), make_record("Yul Yew")}));
  std::string dir = root->dos("OTHER") + "\\";
  ASSERT_TRUE(make_dirs(root->host("ETC")));
  // Written in capitals and named in lower case below: the file is found in spite of it, as DOS
  // names do not distinguish case.
  ASSERT_TRUE(write_option_file(root->host("ETC") + "/BRAK17.INI", make_options(dir, dir, dir)));
  std::vector<std::string> env = environment();
  // Comes after the bare BRAK17_INI that environment() puts in, and the later entry decides. The
  // bare OPUS that follows takes away the variable that names the first host's parameter file.
  env.push_back("BRAK17_INI=" + root->host("ETC") + "/brak17.ini");
  env.push_back("OPUS");

  // Run from the root, which holds no database of its own.
  RunResult run = run_program(BRAKUTIL_BINARY, {"export", "--format", "jsonl"}, env, root->path);

  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(run.output.find("\"name\":\"Zed Zorn\""), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Ann Ash"), std::string::npos) << run.output;
  // JSON Lines puts one line feed after each record, so counting them counts the records.
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << "its two records";
}

TEST_F(Brakutil, AnOldOptionFileIsNeitherConvertedNorRead) {
  write_host({make_record("Ann Ash")}, 1);
  std::string dir = root->dos("BBS") + "\\";
  // Overwrites the current option file that write_host has just made, so the old one is the only
  // one in the host directory.
  ASSERT_TRUE(write_option_file_v1(host_dir + "/BRAK17.INI", make_options(dir, dir, dir + "STATUS\\")));
  std::map<std::string, std::string> before = snapshot(host_dir);

  RunResult run = brakutil({"check"});

  // The same code as for a database that is not there: without its options check cannot begin, and
  // this is kept apart from 1, which means that it found something.
  EXPECT_EQ(run.exit_code, 2) << run.errors;
  EXPECT_NE(run.errors.find("Is a v01 INI File: Not Read (brak17 converts it)."), std::string::npos)
      << run.errors;
  EXPECT_EQ(snapshot(host_dir), before) << "the old file stays as it was";
}

TEST_F(Brakutil, BadCommandLinesEndWith64) {
  write_host({make_record("Ann Ash")}, 1);
  // The first element spells out its type; the type of the braced lists after it follows from
  // that. It is also the empty command line. The rest are an unknown command, a format that does
  // not exist, a word too many, a preview without switches or with one it does not take, and an
  // unknown option.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"frobnicate"},
                                        {"export", "--format", "xml"},
                                        {"check", "extra"},
                                        {"preview"},
                                        {"preview", "/I"},
                                        {"--bogus"}}) {
    RunResult run = brakutil(args);
    // 64 is EX_USAGE of sysexits.h. A script can thus tell a mistyped command from a check with
    // findings (1) or a file that cannot be read (2).
    EXPECT_EQ(run.exit_code, 64) << (args.empty() ? "" : args[0]) << run.errors;
    EXPECT_NE(run.errors.find("brakutil: "), std::string::npos);
  }
  RunResult help = brakutil({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("Usage: brakutil"), std::string::npos);
  RunResult version = brakutil({"--version"});
  // Compared as a whole, so a new version number has to be entered here as well.
  EXPECT_EQ(version.output, "brakutil (Brackenfel User Editor) 1.10\n");
}

// ---------------------------------------------------------------- preview

// The users a purge log names, with their reasons: "NAME\tExpired Inactive".
std::multiset<std::string> purge_log_removals(const std::string& log) {
  // A multiset, because two users may share a name and a reason, and the preview has to name both.
  // The result has the same form as that of preview_removals, so the two can be compared directly.
  std::multiset<std::string> out;
  const std::string mark = "BRAK Removed: ";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + mark.size());
    // The last arrow, in case the name contains one itself: what stands before it is the name,
    // what stands after it the reasons.
    size_t arrow = rest.rfind(" -> ");
    std::string words;
    // Read word by word and joined by single blanks, which evens out the column spacing of the
    // log: "Expired   Inactive" becomes "Expired Inactive".
    std::istringstream reasons(rest.substr(arrow + 4));
    for (std::string w; reasons >> w;) words += (words.empty() ? "" : " ") + w;
    out.insert(rest.substr(0, arrow) + "\t" + words);
  }
  return out;
}

std::multiset<std::string> preview_removals(const std::string& output) {
  std::multiset<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The output also has lines for demotions and the errorlevel; the tab in the prefix makes sure
    // that the whole first word is compared.
    if (line.rfind("remove\t", 0) != 0) continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    // The name is the third column and the reasons the fourth. A line with an empty last column
    // splits into three and is not counted, which then shows as a difference from the log.
    if (f.size() == 4) out.insert(f[2] + "\t" + f[3]);
  }
  return out;
}

// One set of switches given to preview and then to brak17, with what both must end with.
struct PreviewCase {
  const char* name;
  std::vector<std::string> switches;
  std::vector<std::string> mkbbs;  // extra mkbbs options
  // Expected three times over: as brak17's exit code, as that of preview, and in the errorlevel
  // line preview prints.
  int errorlevel;
  // Has a default so that the cases with a database can leave it out.
  bool without_database = false;  // USER.DAT removed after mkbbs
};

class BrakutilPreview : public Brakutil, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(BrakutilPreview, NamesWhatTheRealRunThenDoes) {
  if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  const PreviewCase& c = GetParam();
  std::vector<std::string> args = {host_dir, "--users", "300", "--seed", "5"};
  args.insert(args.end(), c.mkbbs.begin(), c.mkbbs.end());
  RunResult made = run_program(MKBBS_BINARY, args);
  ASSERT_EQ(made.exit_code, 0) << made.errors;
  // Removed before the snapshot, so that the snapshot describes the host as preview finds it.
  if (c.without_database) std::filesystem::remove(host_dir + "/USER.DAT");
  std::map<std::string, std::string> before = snapshot(host_dir);
  // The sample's last calls lie between 1995 and 2024: in 2010 some are 90
  // days old, some are not, and some users have expired.
  const char* date = "2010-01-01 12:00:00";

  std::vector<std::string> preview_args = {"preview"};
  preview_args.insert(preview_args.end(), c.switches.begin(), c.switches.end());
  // Must come before the real run, which changes the host: a preview made afterwards would find
  // the users already gone.
  RunResult preview = brakutil(preview_args, date);
  EXPECT_EQ(snapshot(host_dir), before) << "the preview writes nothing";

  // The same date as the preview's clock. Whether a user has been away for 90 days depends on it,
  // so the two could differ with the clocks of two different days.
  RunResult run = run_program(BRAK17_BINARY, c.switches, environment(date), host_dir);

  EXPECT_EQ(run.exit_code, c.errorlevel) << run.output;
  EXPECT_EQ(preview.exit_code, run.exit_code) << preview.output << preview.errors;
  EXPECT_NE(preview.output.find("errorlevel\t" + std::to_string(c.errorlevel) + "\n"), std::string::npos)
      << preview.output;
  std::multiset<std::string> removed = purge_log_removals(read_file(host_dir + "/USER.DEL"));
  // Holds for the runs that stop early as well: where brak17 removes nobody, preview may not name
  // anybody.
  EXPECT_EQ(preview_removals(preview.output), removed) << preview.output;
  if (c.errorlevel == 0) {
    // Without this the comparison above could pass on two empty sets, and the case would test
    // nothing.
    EXPECT_GT(removed.size(), 10u) << "the case removes users";
    // The demoted users are those the run demoted and kept: each still
    // holds the new privilege.
    std::vector<UserRecord> after = read_database(host_dir + "/USER.DAT");
    // Each demotion line has five columns, with the name in the third and the new privilege in the
    // fifth.
    std::istringstream lines(preview.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("demote\t", 0) != 0) continue;
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      ASSERT_EQ(f.size(), 5u);
      // Searched by name through the whole database, since the record numbers of the preview no
      // longer hold after users were removed or, with /OP, records sorted.
      bool kept_demoted = false;
      for (const UserRecord& r : after)
        if (f[2] == r.name && f[4] == privilege_name(r.priv)) kept_demoted = true;
      // A user may be demoted for an expired date and then removed in the same run, and is no
      // longer in the database. The tab after the name stops a shorter name from matching the
      // beginning of a longer one.
      bool removed_user = false;
      for (const std::string& entry : removed)
        removed_user = removed_user || entry.rfind(f[2] + "\t", 0) == 0;
      EXPECT_TRUE(kept_demoted || removed_user) << line;
    }
  }
}

// The cases cover the codes a batch file can meet: 0 for a complete run, 8 with a user on line, 4
// without a database, 1 for the range 5 to 3 after /OP and for an /E without a day count. In the
// last case the faulty switch comes first and the /Z90 behind it must not be carried out.
INSTANTIATE_TEST_SUITE_P(Runs, BrakutilPreview,
                         ::testing::Values(PreviewCase{"Z90E30", {"/Z90", "/E30"}, {}, 0},
                                           PreviewCase{"ZE90E30OP", {"/ZE90", "/E30", "/OP"}, {}, 0},
                                           PreviewCase{"ZE30PNBelow", {"/ZE30", "/PN-"}, {}, 0},
                                           PreviewCase{"UserOnLine", {"/Z90", "/E30"}, {"--active", "7"}, 8},
                                           PreviewCase{"NoDatabase", {"/Z90", "/E30"}, {}, 4, true},
                                           PreviewCase{"SortRangeError", {"/Z90", "/OP,,5,3"}, {}, 1},
                                           PreviewCase{"NoDayCountStopsTheZap", {"/E", "/Z90"}, {}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ import, set

// A mkbbs host of 40 users in host_dir.
class BrakutilImportE2e : public Brakutil {
 protected:
  // The base comes first, since it makes the directory that mkbbs then fills. Tests built on this
  // start from the same 40 users, the seed being fixed.
  void SetUp() override {
    Brakutil::SetUp();
    make_host({});
  }
  // A function of its own because of its ASSERT, which leaves this function alone; later entries
  // of extra go behind the usual options on the command line.
  void make_host(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {host_dir, "--users", "40", "--seed", "11"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult made = run_program(MKBBS_BINARY, args);
    ASSERT_EQ(made.exit_code, 0) << made.errors;
  }
  std::string database() const { return read_file(host_dir + "/USER.DAT"); }
  // The export in a format, as text.
  std::string exported(const std::string& format) {
    // An EXPECT, as the function returns a value. After a failure the caller goes on with whatever
    // was written.
    RunResult run = brakutil({"export", "--format", format});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    return run.output;
  }
};

class BrakutilRoundTrip : public BrakutilImportE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(BrakutilRoundTrip, AnUnchangedExportChangesNoByte) {
  const std::string format = GetParam();
  const std::string before = database();
  // The extension is what tells import the format here; the second import below reads standard
  // input, has no name to go by, and is given --format.
  const std::string file = root->host(std::string("users.") + format);
  const std::string text = exported(format);
  ASSERT_TRUE(write_file(file, text));

  RunResult run = brakutil({"import", file});

  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(database() == before) << "USER.DAT byte for byte as it was";
  // A journal left behind would be reported by check as a finding, so an import that changes
  // nothing may not leave one.
  EXPECT_FALSE(file_exists(host_dir + "/USER.BRJ"));
  EXPECT_EQ(exported(format), text) << "and export gives the same again";
  // Standard input with the format named.
  RunResult piped =
      run_program(BRAKUTIL_BINARY, {"import", "--format", format, "-"}, environment(), host_dir, text);
  EXPECT_EQ(piped.exit_code, 0) << piped.errors;
  EXPECT_TRUE(database() == before);
}

INSTANTIATE_TEST_SUITE_P(Formats, BrakutilRoundTrip, ::testing::Values("csv", "json", "jsonl"),
                         [](const auto& info) { return std::string(info.param); });

// One cell of a CSV export changed: record row (from 1), field, new text.
struct BadRow {
  const char* name;
  // Also the index into the rows as Python reads them, where the header is row 0.
  int row;
  const char* field;
  const char* value;
  const char* said;  // part of the reason
};

// Row 2 must stay free, as the test puts its good change there, and no row may go beyond the 40
// users of the host. Number, id and name have to agree with each other: a row whose id or name
// differs from what its record holds is refused, so that an old export is not written over another
// user.
const BadRow bad_rows[] = {
    {"UnknownPrivilege", 3, "priv", "Boss", "is no privilege level"},
    {"AnotherUsersId", 4, "user_id", "12345", "now holds another user"},
    {"AnotherUsersName", 5, "name", "Somebody Else", "now holds another user"},
    {"NoSuchRecord", 6, "record", "999", "is no record of the database"},
    {"TextTooLong", 7, "city", "A city whose name is far too long for it", "more than the 35"},
    {"NoCodePage437", 8, "alias", "\u65e5\u672c", "has no code page 437 form"},
    {"TimeWithoutOffset", 9, "last_call", "2026-12-20T18:13:21", "needs its offset"},
    {"TimeBefore1970", 10, "first_call", "1969-07-20T20:17:00Z", "outside the times a record holds"},
    {"ScreenTooWide", 11, "screen_width", "300", "lies outside 40 to 200"},
    {"WordTooLarge", 12, "calls", "70000", "lies outside 0 to 65533"},
    {"NotANumber", 13, "nulls", "some", "is no whole number"},
    {"BadFlag", 14, "tabs", "maybe", "neither true nor false"},
    {"BadKey", 15, "keys", "A!", "is no key"},
    {"BadBirthYear", 16, "birth_year", "1500", "below 1800"},
    {"BadProtocol", 17, "default_protocol", "zz", "is no protocol letter"},
    {"HostsField", 18, "struct_tag", "1", "is the host's"},
    {"BadMenu", 19, "menu", "Lounge", "is no menu"},
    {"LanguageOutOfRange", 20, "language", "9", "is no language"},
};

class BrakutilBadRow : public BrakutilImportE2e, public ::testing::WithParamInterface<BadRow> {};

TEST_P(BrakutilBadRow, IsRefusedWithItsLineAndFieldAndNothingIsWritten) {
  if (!file_exists(PYTHON)) GTEST_SKIP() << "python3 is not installed";
  const BadRow& c = GetParam();
  const std::string file = root->host("users.csv");
  // The script changes this file in place. It has read all rows into a list before it opens the
  // file for writing, which empties it.
  ASSERT_TRUE(write_file(file, exported("csv")));
  // One good change besides: it must not be written either.
  RunResult edited =
      run_program(PYTHON, {"-c",
                           "import csv, sys\n"
                           "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                           "h = rows[0]\n"
                           "rows[int(sys.argv[2])][h.index(sys.argv[3])] = sys.argv[4]\n"
                           "rows[2][h.index('comment')] = 'a good change'\n"
                           "csv.writer(open(sys.argv[1], 'w', newline='', encoding='utf-8'),"
                           " lineterminator='\\r\\n').writerows(rows)\n",
                           file, std::to_string(c.row), c.field, c.value});
  ASSERT_EQ(edited.exit_code, 0) << edited.errors;
  // Taken after the edit, and of the host directory alone; the edited file lies outside it.
  std::map<std::string, std::string> before = snapshot(host_dir);

  RunResult run = brakutil({"import", file});

  EXPECT_EQ(run.exit_code, 1) << run.errors;
  const std::string where = file + ": line " + std::to_string(c.row + 1) + ": " + c.field + ": ";
  EXPECT_NE(run.errors.find(where), std::string::npos) << where << "\n" << run.errors;
  EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
  // Exactly one: the good change in row 2 must not be counted as a problem, and must not be
  // written in spite of being good.
  EXPECT_NE(run.errors.find("1 problem: nothing written"), std::string::npos) << run.errors;
  EXPECT_EQ(snapshot(host_dir), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, BrakutilBadRow, ::testing::ValuesIn(bad_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrakutilImportE2e, JsonRowsAreNamedByTheirIndexAndJsonLinesByTheirLine) {
  nlohmann::json list = nlohmann::json::parse(exported("json"));
  list[4]["priv"] = "Boss";
  // A JSON flag where a number belongs. It must not pass as 1; the message quotes it as the text
  // true.
  list[6]["calls"] = true;
  ASSERT_TRUE(write_file(root->host("users.json"), list.dump()));
  std::map<std::string, std::string> before = snapshot(host_dir);
  RunResult run = brakutil({"import", root->host("users.json")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.errors.find("users.json: index 4: priv: 'Boss'"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("users.json: index 6: calls: 'true' is no whole number"), std::string::npos)
      << run.errors;

  std::string lines;
  for (const auto& object : list) lines += object.dump() + "\n";
  ASSERT_TRUE(write_file(root->host("users.jsonl"), lines));
  run = brakutil({"import", root->host("users.jsonl")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.errors.find("users.jsonl: line 5: priv: 'Boss'"), std::string::npos) << run.errors;
  EXPECT_EQ(snapshot(host_dir), before);
}

TEST_F(BrakutilImportE2e, DryRunNamesEachChangeAndWritesNothing) {
  nlohmann::json list = nlohmann::json::parse(exported("json"));
  // Kept for the expected output, where the name stands in each line beside the record number.
  std::string name = list[2]["name"];
  list[2]["priv"] = "Favored";
  list[2]["city"] = "Z\u00fcrich";
  ASSERT_TRUE(write_file(root->host("users.json"), list.dump()));
  std::map<std::string, std::string> before = snapshot(host_dir);

  RunResult dry = brakutil({"import", "--dry-run", root->host("users.json")});

  EXPECT_EQ(dry.exit_code, 0) << dry.errors;
  EXPECT_EQ(snapshot(host_dir), before);
  // Read only after the dry run. That is sound because the snapshot has just shown that nothing
  // was written, so the export still gives the old values.
  std::string old_priv = nlohmann::json::parse(exported("json"))[2]["priv"];
  std::string old_city = nlohmann::json::parse(exported("json"))[2]["city"];
  // One line for each field changed, its columns set apart by tabs: record number, name, field,
  // old value, new value. Index 2 of the list is record 3.
  EXPECT_EQ(dry.output, "3\t" + name + "\tcity\t" + old_city + "\tZ\u00fcrich\n3\t" + name + "\tpriv\t" +
                            old_priv + "\tFavored\n");
  EXPECT_NE(dry.errors.find("1 record, 2 fields would change"), std::string::npos) << dry.errors;

  RunResult real = brakutil({"import", root->host("users.json")});
  EXPECT_EQ(real.exit_code, 0) << real.errors;
  nlohmann::json after = nlohmann::json::parse(exported("json"));
  EXPECT_EQ(after[2]["priv"], "Favored");
  EXPECT_EQ(after[2]["city"], "Z\u00fcrich");
  // Takes over whatever the import left in calls of the changed record, so that value is not
  // tested here. The other fields of the record and the other 39 records are still compared.
  list[2]["calls"] = after[2]["calls"];
  EXPECT_EQ(after, list) << "every other value as it was";
}

TEST_F(BrakutilImportE2e, SetChangesOneRecordFoundByNumberIdOrName) {
  // The state before the three changes, from which the name and id to search for are taken and
  // against which untouched records are compared.
  std::vector<UserRecord> records = read_database(host_dir + "/USER.DAT");
  // Measured within the size of the field, so that a name which fills it without a terminator is
  // not read beyond its end.
  const std::string name(records[4].name, text_field_length(records[4].name, sizeof records[4].name));
  RunResult by_name = brakutil({"set", "--name", name, "priv=Favored", "city=Z\u00fcrich"});
  EXPECT_EQ(by_name.exit_code, 0) << by_name.errors;
  RunResult by_id =
      brakutil({"set", "--id", std::to_string(records[5].user_id), "calls=321", "hide_city=true"});
  EXPECT_EQ(by_id.exit_code, 0) << by_id.errors;
  // A birthday is one field on the command line and three in the record. The number counts from 1,
  // so this is index 6 below, next to the records found by name (4) and by id (5).
  RunResult by_number = brakutil({"set", "7", "birthday=1965-03-07", "keys=ADZ3"});
  EXPECT_EQ(by_number.exit_code, 0) << by_number.errors;

  std::vector<UserRecord> after = read_database(host_dir + "/USER.DAT");
  EXPECT_EQ(after[4].priv, PRIV_FAVORED);
  EXPECT_EQ(std::string(after[4].city), "Z\x81rich");
  EXPECT_EQ(after[5].calls, 321);
  EXPECT_TRUE(after[5].pref_flags & PREF_HIDE_CITY);
  EXPECT_EQ(after[6].birth_year, 1965);
  // A, D, Z and 3 as bits 0, 3, 25 and 29: the letters fill bits 0 to 25 and the digits follow.
  EXPECT_EQ(after[6].keys, (1u << 0) | (1u << 3) | (1u << 25) | (1u << 29));
  // Records away from the three changed ones, the one just before them included, have to be the
  // same to the byte: set may not repair or rewrite others along the way.
  for (size_t i : {size_t(0), size_t(3), size_t(8)})
    EXPECT_EQ(std::memcmp(&after[i], &records[i], RECORD_SIZE), 0);

  RunResult bad = brakutil({"set", "7", "priv=Boss"});
  // The codes differ by kind of mistake: 1 for a value or a record number that the data refuses
  // (Boss, or record 99 of 40), 64 for a command that is itself wrong, with no field to set or an
  // unknown one.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.errors.find("set: priv: 'Boss' is no privilege level"), std::string::npos) << bad.errors;
  EXPECT_EQ(brakutil({"set", "7"}).exit_code, 64);
  EXPECT_EQ(brakutil({"set", "7", "colour=red"}).exit_code, 64);
  EXPECT_EQ(brakutil({"set", "99", "calls=1"}).exit_code, 1);
}

TEST(BrakutilGuard, AUserOnLineRefusesTheWholeImport) {
  platform_init_for_tests();
  TempDir root;
  const std::string host_dir = root.host("BBS");
  // Puts the user of record 6 on line. A host of its own is made because the fixture's has nobody
  // on line.
  RunResult made = run_program(MKBBS_BINARY, {host_dir, "--users", "20", "--seed", "4", "--active", "6"});
  ASSERT_EQ(made.exit_code, 0) << made.errors;
  std::vector<std::string> env = {"OPUS=" + root.dos("BBS\\OPUS.PRM"), "TZ=UTC0", "BRAK17_INI"};
  const std::string before = read_file(host_dir + "/USER.DAT");

  // Aims at the record of that very user. Code 8 is also what brak17 ends with when a user is on
  // line.
  RunResult on_line = run_program(BRAKUTIL_BINARY, {"set", "6", "priv=Twit"}, env, host_dir);
  EXPECT_EQ(on_line.exit_code, 8) << on_line.errors;
  EXPECT_NE(on_line.errors.find("is on line on task 1: nothing written"), std::string::npos)
      << on_line.errors;
  EXPECT_EQ(read_file(host_dir + "/USER.DAT"), before);

  // The user of record 6 is still on line, yet record 7 can be changed: the refusal depends on
  // whose record would be written, not on the mere fact that somebody is on line.
  RunResult other = run_program(BRAKUTIL_BINARY, {"set", "7", "priv=Twit"}, env, host_dir);
  EXPECT_EQ(other.exit_code, 0) << other.errors;
  EXPECT_EQ(read_database(host_dir + "/USER.DAT")[6].priv, PRIV_TWIT);
}

// ------------------------------------------------- check's weights, instants

TEST_F(BrakutilImportE2e, AFreshHostChecksCleanAndStrictCountsTheRepairs) {
  // Repairs are listed but do not affect the exit code, so a new host that holds some still ends
  // with 0; the loop makes sure that nothing weightier is among them.
  RunResult run = brakutil({"check", "--json"});
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  nlohmann::json findings = nlohmann::json::parse(run.output);
  size_t repairs = 0;
  for (const auto& f : findings) {
    EXPECT_NE(f["severity"], "damage") << f.dump();
    // The comparison counts as 1 or 0, so this is the number of repairs.
    repairs += f["severity"] == "repair";
  }
  ASSERT_GT(repairs, 0u) << "the sample holds records the editor repairs";
  EXPECT_EQ(brakutil({"check", "--strict"}).exit_code, 1);
  // Damage counts without --strict.
  std::string bytes = database() + std::string(10, '\0');
  ASSERT_TRUE(write_file(host_dir + "/USER.DAT", bytes));
  RunResult damaged = brakutil({"check"});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_NE(damaged.output.find(": damage: partial_record: "), std::string::npos) << damaged.output;
}

// One instant as seen under one setting of TZ: what the record holds and what export must make of
// it.
struct InstantCase {
  const char* name;
  const char* tz;        // the environment's TZ ("" unset)
  // Unsigned with the full 32 bits, as in the record: times after 2038 have to fit.
  uint32_t stored;       // last_call as the record holds it
  const char* exported;  // as export writes it
};

// An event at 2026-12-20 18:13:21 UTC on this machine's clock.  Without TZ
// the program counts the wall clock in the option file's zone (PST08): the
// record holds 8 hours more.  With TZ set the record holds true seconds.
const InstantCase instant_cases[] = {
    {"TzUnset", "", 1797790401u + 8 * 3600, "2026-12-20T18:13:21Z"},
    {"TzUtc", "UTC0", 1797790401u, "2026-12-20T18:13:21Z"},
    {"TzPst", "PST08", 1797790401u, "2026-12-20T10:13:21-08:00"},
    {"TzCet", "CET-1", 1797790401u, "2026-12-20T19:13:21+01:00"},
};

class BrakutilInstants : public Brakutil, public ::testing::WithParamInterface<InstantCase> {};

TEST_P(BrakutilInstants, ExportWritesTheTrueInstantAndImportReadsItBack) {
  if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  const InstantCase& c = GetParam();
  UserRecord r = make_record({.name = "Ann Ash", .last_call = c.stored});
  write_host({r}, 1);
  std::vector<std::string> env = environment();
  // Written into the place of TZ before the clock entries are appended. An empty zone becomes the
  // bare name, which unsets the variable.
  env[1] = c.tz[0] ? std::string("TZ=") + c.tz : "TZ";
  // The clock of the run starts at the event.
  if (std::string(c.name) == "TzUnset") {
    // Asks the machine for its own offset with TZ unset. The expected value of this case assumes a
    // wall clock in UTC; on a machine in another zone the case is skipped.
    RunResult zone = run_program("/bin/date", {"+%z"}, {"TZ"});
    if (zone.output != "+0000\n") GTEST_SKIP() << "the machine's zone is not UTC";
  }
  const std::string before = read_file(host_dir + "/USER.DAT");
  for (std::string& entry : clock_started_at("2026-12-20 18:13:21")) env.push_back(entry);
  RunResult run = run_program(BRAKUTIL_BINARY, {"export", "--format", "jsonl"}, env, host_dir);
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.errors, "") << "no banner";
  EXPECT_EQ(nlohmann::json::parse(run.output)["last_call"], c.exported);

  // Read back: the same stored value, whichever form of the instant is given.
  ASSERT_TRUE(write_file(root->host("u.jsonl"), run.output));
  RunResult back = run_program(BRAKUTIL_BINARY, {"import", root->host("u.jsonl")}, env, host_dir);
  EXPECT_EQ(back.exit_code, 0) << back.errors;
  // The whole file, not just the time: an import of its own export has nothing to change.
  EXPECT_EQ(read_file(host_dir + "/USER.DAT"), before);
  // Gives the instant in UTC, whatever zone the export used. The change of calls makes sure that
  // the record is really written, since last_call should come out as it was.
  RunResult utc =
      run_program(BRAKUTIL_BINARY, {"set", "1", "last_call=2026-12-20T18:13:21Z", "calls=5"}, env, host_dir);
  EXPECT_EQ(utc.exit_code, 0) << utc.errors;
  EXPECT_EQ(read_database(host_dir + "/USER.DAT")[0].last_call, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Zones, BrakutilInstants, ::testing::ValuesIn(instant_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
