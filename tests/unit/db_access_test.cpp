// Database access: where locate_database finds the database and the index
// program, the create prompt, database.live, the shared open and its retries
// against a lock held by another process, counting (and the refusal of a
// database the 16-bit count cannot hold), and the four record operations with
// their repairs, their fatal ends and the write-only-when-modified rule.
#include "userdb/db_access.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/locate.h"
#include "userdb/prm_file.h"

namespace {

// Test names from the cases' descriptions.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + "_" + std::to_string(info.index);
}

// In a death test: what the program prints is collected and handed to
// standard error when it ends (dos_exit ends through exit), where the death
// test's matcher looks for it.
std::string death_output;
void dump_death_output() {
  std::fwrite(death_output.data(), 1, death_output.size(), stderr);
}
void print_to_stderr() {
  death_output.clear();
  console_capture(&death_output);
  std::atexit(dump_death_output);
}

// Every test works in its own temporary directory, which is also the current
// directory while it runs; the program-wide state starts from nothing.
class DbAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    old_cwd = here;
    for (const char* d : {"CWD", "CONF", "PRM", "PROG", "OPUS", "IDXP", "STATUS"})
      ASSERT_TRUE(make_dirs(root->host(d)));
    enter(root->host("CWD"), root->dos("CWD"));
    // The index program, where it is found quietly (the index tests move it).
    ASSERT_TRUE(write_file(host("IDXP") + "/USERNDX.EXE", "#!/bin/sh\n"));

    std::memset(&options, 0, sizeof options);
    set_text_field(options.database_name, "USER.DAT");
    set_text_field(options.index_program_name, "USERNDX.EXE");
    set_text_field(options.save_name, "USER.SAV");
    set_text_field(options.database_path, dir("CONF").c_str());
    set_text_field(options.index_program_path, dir("IDXP").c_str());
    batch_options = BatchOptions{};
    run_state.database_from_command_line = false;
    std::memset(run_state.program_dir, 0, sizeof run_state.program_dir);
    std::memset(host_prm.user_file, 0, sizeof host_prm.user_file);
    database.handle = -1;
    database.dirty = false;
    database.live = false;
    database.current_record = 0;
    database.record_count = 0;
    database.length = 0;
    console_capture(&printed);
  }

  void TearDown() override {
    console_capture(nullptr);
    close_database(database);
    if (!old_cwd.empty()) {
      std::string dos_old;
      if (host_to_dos_path(old_cwd.c_str(), dos_old)) dos_chdir(dos_old.c_str());
      ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
  }

  void enter(const std::string& host, const std::string& dos) {
    ASSERT_EQ(chdir(host.c_str()), 0);
    ASSERT_EQ(dos_chdir(dos.c_str()), 0);
  }

  // The DOS form of a directory below the test root, ending in a backslash.
  std::string dir(const char* name) const { return root->dos(name) + "\\"; }
  std::string host(const char* name) const { return root->host(name); }

  std::unique_ptr<TempDir> root;
  std::string old_cwd;
  std::string printed;
};

// A small database whose records carry user_id base + n, so that a test can
// tell which file was opened.
std::vector<UserRecord> numbered_records(uint32_t base, int count) {
  std::vector<UserRecord> records;
  for (int n = 1; n <= count; ++n)
    records.push_back(make_record("Some User", PRIV_NORMAL, base + uint32_t(n)));
  return records;
}

// ----------------------------------------------------- database candidates

// Places a database can be in, each holding records with its own user_id base.
enum Place { CWD, CONF, PRMDIR, PROG };
const char* place_dir(Place p) {
  static const char* names[] = {"CWD", "CONF", "PRM", "PROG"};
  return names[p];
}
uint32_t place_base(Place p) {
  return 1000u * (unsigned(p) + 1);
}

struct CandidateCase {
  const char* what;
  std::vector<Place> present;
  bool from_command_line;
  bool empty_database_path;  // /U with a bare name
  Place expected;
  bool expected_path_empty;
};

class DatabaseCandidates : public DbAccess, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(DatabaseCandidates, OpensTheFirstPlaceThatHoldsIt) {
  const CandidateCase& c = GetParam();
  for (Place p : c.present)
    ASSERT_TRUE(write_database(host(place_dir(p)) + "/USER.DAT", numbered_records(place_base(p), 3)));
  // The host's parameter file names PRM\USER.DAT as its user file.
  PrmFields prm;
  prm.user_file = dir("PRM") + "USER.DAT";
  prm.status_dir = dir("STATUS");
  prm.index_program_dir = dir("IDXP");
  ASSERT_TRUE(write_prm_file(host("OPUS") + "/OPUS.PRM", prm));
  set_text_field(options.opus_path, dir("OPUS").c_str());
  set_text_field(options.prm_name, "OPUS.PRM");
  set_text_field(run_state.program_dir, dir("PROG").c_str());
  run_state.database_from_command_line = c.from_command_line;
  if (c.empty_database_path) options.database_path[0] = 0;

  locate_database(database);

  ASSERT_GE(database.handle, 0);
  read_or_end(database, database.handle, 2);
  EXPECT_EQ(database.record.user_id, place_base(c.expected) + 2) << c.what;
  if (c.expected_path_empty)
    EXPECT_STREQ(options.database_path, "");
  else
    EXPECT_EQ(std::string(options.database_path), dir(place_dir(c.expected))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Places, DatabaseCandidates,
    ::testing::Values(
        CandidateCase{"current directory first", {CWD, CONF, PRMDIR, PROG}, false, false, CWD, false},
        CandidateCase{"then the configured path", {CONF, PRMDIR, PROG}, false, false, CONF, false},
        CandidateCase{"then the parameter file's user file", {PRMDIR, PROG}, false, false, PRMDIR, false},
        CandidateCase{"then the program's directory", {PROG}, false, false, PROG, false},
        CandidateCase{"/U skips the current directory", {CWD, CONF}, true, false, CONF, false},
        CandidateCase{"/U falls back on the parameter file", {CWD, PRMDIR}, true, false, PRMDIR, false},
        CandidateCase{"/U bare name in the current directory", {CWD}, true, true, CWD, true}),
    [](const auto& info) { return case_name(info); });

// ---------------------------------------------------------- index program

enum IndexPlace { I_CWD, I_OPUS, I_PROG, I_IDXP, I_CONF };
const char* index_dir(IndexPlace p) {
  static const char* names[] = {"CWD", "OPUS", "PROG", "IDXP", "CONF"};
  return names[p];
}

struct IndexCase {
  const char* what;
  std::vector<IndexPlace> present;
  bool from_command_line;
  bool database_only_in_program_dir;  // forces the second search
  const char* expected_dir;           // nullptr: index_program_path unchanged
  const char* expected_text;          // what is printed about it
  uint64_t expected_pause_ms;
};

class IndexProgram : public DbAccess, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IndexProgram, FoundInItsPlaceAndItsDirectoryKept) {
  const IndexCase& c = GetParam();
  std::remove((host("IDXP") + "/USERNDX.EXE").c_str());
  for (IndexPlace p : c.present) ASSERT_TRUE(write_file(host(index_dir(p)) + "/USERNDX.EXE", "#!/bin/sh\n"));
  if (c.database_only_in_program_dir)
    ASSERT_TRUE(write_database(host("PROG") + "/USER.DAT", numbered_records(7, 1)));
  else
    ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(7, 1)));
  // The second search reads the parameter file again; this one names the
  // same index directory and no user file with a directory.
  PrmFields prm;
  prm.index_program_dir = dir("IDXP");
  ASSERT_TRUE(write_prm_file(host("OPUS") + "/OPUS.PRM", prm));
  set_text_field(options.prm_name, "OPUS.PRM");
  set_text_field(options.opus_path, dir("OPUS").c_str());
  set_text_field(options.index_program_path, dir("IDXP").c_str());
  set_text_field(run_state.program_dir, dir("PROG").c_str());
  run_state.database_from_command_line = c.from_command_line;
  uint64_t paused_before = platform_paused_ms();

  locate_database(database);

  ASSERT_GE(database.handle, 0);
  EXPECT_EQ(std::string(options.index_program_path), c.expected_dir ? dir(c.expected_dir) : dir("IDXP"))
      << c.what;
  EXPECT_EQ(printed, c.expected_text) << c.what;
  EXPECT_EQ(platform_paused_ms() - paused_before, c.expected_pause_ms) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Places, IndexProgram,
    ::testing::Values(
        IndexCase{"current directory first", {I_CWD, I_OPUS, I_PROG, I_IDXP}, false, false, "CWD", "", 0},
        IndexCase{"then the host's directory", {I_OPUS, I_PROG, I_IDXP}, false, false, "OPUS", "", 0},
        IndexCase{"then the program's directory", {I_PROG, I_IDXP}, false, false, "PROG", "", 0},
        IndexCase{"last the configured path", {I_IDXP}, false, false, "IDXP", "", 0},
        IndexCase{"/U skips the current directory", {I_CWD, I_IDXP}, true, false, "IDXP", "", 0},
        IndexCase{"nowhere", {}, false, false, nullptr, "Could NOT Locate USERNDX.EXE\n", 1000},
        IndexCase{"beside the database on the second search",
                  {I_CONF},
                  false,
                  true,
                  "CONF",
                  "Could NOT Locate USERNDX.EXE\n",
                  1000},
        IndexCase{"still nowhere",
                  {},
                  false,
                  true,
                  nullptr,
                  "Could NOT Locate USERNDX.EXE\nStill Could NOT Locate USERNDX.EXE\n",
                  2000}),
    [](const auto& info) { return case_name(info); });

// An empty index program name must not "find" the directory it would be in.
TEST_F(DbAccess, DirectoryIsNotTakenForTheIndexProgram) {
  options.index_program_name[0] = 0;
  set_text_field(options.opus_path, dir("OPUS").c_str());
  set_text_field(options.index_program_path, dir("IDXP").c_str());
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(7, 1)));
  locate_database(database);
  EXPECT_EQ(printed, "Could NOT Locate \n");
  EXPECT_EQ(std::string(options.index_program_path), dir("IDXP"));
}

// ---------------------------------------------------------- database.live

struct LiveCase {
  const char* what;
  bool from_command_line;
  bool empty_database_path;
  const char* host_file_dir;  // the parameter file's user file lives here
  const char* host_file_name;
  bool lower_case;
  bool expected;
};

class LiveDatabase : public DbAccess, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveDatabase, ComparesWithTheHostsUserFile) {
  const LiveCase& c = GetParam();
  ASSERT_TRUE(write_database(host("CWD") + "/USER.DAT", numbered_records(1, 1)));
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(2, 1)));
  run_state.database_from_command_line = c.from_command_line;
  if (c.empty_database_path) options.database_path[0] = 0;
  std::string host_file = dir(c.host_file_dir) + c.host_file_name;
  if (c.lower_case)
    for (char& ch : host_file) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  set_text_field(host_prm.user_file, host_file.c_str());
  database.live = !c.expected;

  locate_database(database);

  EXPECT_EQ(database.live, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveDatabase,
    ::testing::Values(LiveCase{"same file", false, false, "CWD", "USER.DAT", false, true},
                      LiveCase{"same file in other letter case", false, false, "CWD", "USER.DAT", true, true},
                      LiveCase{"a copy elsewhere", false, false, "CONF", "USER.DAT", false, false},
                      LiveCase{"another name", false, false, "CWD", "USERS.DAT", false, false},
                      LiveCase{"/U bare name: the current directory stands in", true, true, "CWD", "USER.DAT",
                               false, true},
                      LiveCase{"/U path", true, false, "CONF", "USER.DAT", true, true}),
    [](const auto& info) { return case_name(info); });

TEST_F(DbAccess, NoHostUserFileMeansACopy) {
  ASSERT_TRUE(write_database(host("CWD") + "/USER.DAT", numbered_records(1, 1)));
  database.live = true;
  locate_database(database);
  EXPECT_FALSE(database.live);
}

// ------------------------------------------------------------ create prompt

TEST_F(DbAccess, CreatePromptYesMakesAOneRecordDatabase) {
  kbd_push('y');
  locate_database(database);

  EXPECT_EQ(printed, "USER.DAT NOT Found!\nCreate in Current Directory? [y,N] ");
  ASSERT_GE(database.handle, 0);
  EXPECT_EQ(std::string(options.database_path), dir("CWD"));
  std::vector<UserRecord> stored = read_database(host("CWD") + "/USER.DAT");
  ASSERT_EQ(read_file(host("CWD") + "/USER.DAT").size(), 1024u);
  ASSERT_EQ(stored.size(), 1u);
  // The blank new-user record, as init_new_record makes it.
  UserRecord fresh = database.record;
  EXPECT_EQ(std::memcmp(&stored[0], &fresh, sizeof fresh), 0);
  EXPECT_EQ(stored[0].priv, PRIV_NORMAL);
  EXPECT_EQ(stored[0].struct_tag, STRUCT_TAG);
  EXPECT_FALSE(database.dirty);
}

TEST_F(DbAccess, CreatePromptDeclinedEndsWithOne) {
  for (uint8_t key : {uint8_t('n'), uint8_t(0x1B), uint8_t('\r')}) {
    EXPECT_EXIT(
        {
          print_to_stderr();
          kbd_push(key);
          locate_database(database);
        },
        ::testing::ExitedWithCode(1), "USER.DAT NOT Found!\nCreate in Current Directory\\? \\[y,N\\] ")
        << "key " << int(key);
    EXPECT_FALSE(file_exists(host("CWD") + "/USER.DAT"));
  }
}

TEST_F(DbAccess, MissingDatabaseInAnUnattendedRunEndsWithFour) {
  batch_options.batch_zap = true;
  EXPECT_EXIT(
      {
        print_to_stderr();
        locate_database(database);
      },
      ::testing::ExitedWithCode(4), "Error: USER.DAT NOT Found");
  EXPECT_FALSE(file_exists(host("CWD") + "/USER.DAT"));
}

// A /U run does not look in the current directory, so the create prompt can
// come with a database standing there: it must not be truncated.
TEST_F(DbAccess, CreateNeverTruncatesAFileStandingThere) {
  ASSERT_TRUE(write_database(host("CWD") + "/USER.DAT", numbered_records(1, 5)));
  std::string before = read_file(host("CWD") + "/USER.DAT");
  run_state.database_from_command_line = true;
  set_text_field(run_state.program_dir, dir("PROG").c_str());
  EXPECT_EXIT(
      {
        print_to_stderr();
        kbd_push('Y');
        locate_database(database);
      },
      ::testing::ExitedWithCode(3), "Could NOT Create USER.DAT!");
  EXPECT_EQ(read_file(host("CWD") + "/USER.DAT"), before);
}

// ----------------------------------------------------- shared open and locks

TEST_F(DbAccess, OpenFailsThreeTimesAgainstAnExclusiveHolder) {
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(1, 2)));
  LockHolder other;
  ASSERT_TRUE(other.start(dir("CONF") + "USER.DAT", DOS_RDWR, SH_DENYALL));

  uint64_t before = platform_paused_ms();
  EXPECT_EQ(open_database_file(SH_DENYNONE), -1);
  // Three attempts, each failure followed by its half second.
  EXPECT_EQ(platform_paused_ms() - before, 1500u);

  std::string expected = "Error: Opening " + dir("CONF") + "USER.DAT";
  std::string pattern;
  for (char ch : expected) pattern += (ch == '\\') ? std::string("\\\\") : std::string(1, ch);
  EXPECT_EXIT(
      {
        print_to_stderr();
        locate_database(database);
      },
      ::testing::ExitedWithCode(5), pattern);
}

TEST_F(DbAccess, OpensBesideAHostThatHoldsItShared) {
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(1, 2)));
  LockHolder host_bbs;
  ASSERT_TRUE(host_bbs.start(dir("CONF") + "USER.DAT", DOS_RDWR, SH_DENYNONE));
  uint64_t before = platform_paused_ms();
  locate_database(database);
  EXPECT_GE(database.handle, 0);
  EXPECT_EQ(platform_paused_ms() - before, 0u);
}

// While this program has the database open, another program cannot take it
// for itself.
TEST_F(DbAccess, OurOpenKeepsOthersFromTakingItExclusively) {
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(1, 2)));
  locate_database(database);
  ASSERT_GE(database.handle, 0);
  LockHolder other;
  EXPECT_FALSE(other.start(dir("CONF") + "USER.DAT", DOS_RDWR, SH_DENYALL));
}

TEST_F(DbAccess, ReopenAfterAnExclusivePassCountsAgain) {
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(1, 2)));
  database.handle = open_database_file(SH_DENYALL);
  ASSERT_GE(database.handle, 0);
  // The pass grows the file through its own handle: nothing else may open
  // the file while the pass holds it.
  ASSERT_EQ(dos_chsize(database.handle, 4 * long(RECORD_SIZE)), 0);
  reopen_shared_or_end(database);
  ASSERT_GE(database.handle, 0);
  EXPECT_EQ(database.record_count, 4);
  LockHolder host_bbs;
  EXPECT_TRUE(host_bbs.start(dir("CONF") + "USER.DAT", DOS_RDWR, SH_DENYNONE));
}

TEST_F(DbAccess, ReopenThatFailsEndsWithFive) {
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(1, 2)));
  LockHolder other;
  ASSERT_TRUE(other.start(dir("CONF") + "USER.DAT", DOS_RDWR, SH_DENYALL));
  EXPECT_EXIT(
      {
        print_to_stderr();
        reopen_shared_or_end(database);
      },
      ::testing::ExitedWithCode(5), "Error: Opening ");
}

// ----------------------------------------------------------------- counting

TEST_F(DbAccess, CountsWholeRecordsOnly) {
  struct {
    long bytes;
    uint16_t records;
  } cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {10240, 10}, {10300, 10}, {65534L * 1024 + 1023, 65534}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file(host("CONF") + "/USER.DAT", ""));
    int handle = dos_open((dir("CONF") + "USER.DAT").c_str(), DOS_RDWR, SH_DENYNONE);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dos_chsize(handle, c.bytes), 0);
    dos_close(handle);
    database.handle = open_database_file(SH_DENYNONE);
    ASSERT_GE(database.handle, 0);
    count_records_or_end(database);
    EXPECT_EQ(database.length, uint32_t(c.bytes));
    EXPECT_EQ(database.record_count, c.records) << c.bytes << " bytes";
    close_database(database);
  }
}

// A record appended to a database with a partial record at its end covers it.
TEST_F(DbAccess, RecordAfterTheLastWholeOneGoesAtItsPlace) {
  std::vector<UserRecord> records = numbered_records(1, 10);
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", records));
  std::string image = read_file(host("CONF") + "/USER.DAT") + std::string(60, 'x');
  ASSERT_TRUE(write_file(host("CONF") + "/USER.DAT", image));
  locate_database(database);
  count_records_or_end(database);
  ASSERT_EQ(database.record_count, 10);
  database.record = make_record("New User", PRIV_NORMAL, 4242);
  database.dirty = true;
  write_or_end(database, database.handle, uint16_t(database.record_count + 1));
  std::string after = read_file(host("CONF") + "/USER.DAT");
  ASSERT_EQ(after.size(), 11u * 1024);
  EXPECT_EQ(after.substr(0, 10240), image.substr(0, 10240));
  EXPECT_EQ(std::memcmp(after.data() + 10240, &database.record, 1024), 0);
}

// A database of more than 65,534 records cannot be counted in 16 bits: the
// program refuses it before anything is written.
TEST_F(DbAccess, DatabaseBeyondTheSixteenBitCountIsRefused) {
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(1, 1)));
  {
    int handle = dos_open((dir("CONF") + "USER.DAT").c_str(), DOS_RDWR, SH_DENYNONE);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dos_chsize(handle, 65535L * 1024), 0);
    dos_close(handle);
  }
  std::string before = read_file(host("CONF") + "/USER.DAT");
  std::string name = dir("CONF") + "USER.DAT";
  std::string pattern = "Error: ";
  for (char ch : name) pattern += (ch == '\\') ? std::string("\\\\") : std::string(1, ch);
  pattern += " Holds More Than 65534 Records";

  // At start-up: locate, then count; the loaded record is dirty and must not
  // be written.
  EXPECT_EXIT(
      {
        print_to_stderr();
        locate_database(database);
        database.record = make_record("Changed", PRIV_SYSOP, 1);
        database.dirty = true;
        database.current_record = 1;
        count_records_or_end(database);
        write_or_end(database, database.handle, 1);
      },
      ::testing::ExitedWithCode(5), pattern);
  // And at a recount after a reopen.
  EXPECT_EXIT(
      {
        print_to_stderr();
        reopen_shared_or_end(database);
        database.dirty = true;
        write_or_end(database, database.handle, 1);
      },
      ::testing::ExitedWithCode(5), pattern);
  EXPECT_EQ(read_file(host("CONF") + "/USER.DAT"), before);
}

// --------------------------------------------------------- record transfer

class RecordTransfer : public DbAccess {
 protected:
  void SetUp() override {
    DbAccess::SetUp();
    ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(100, 10)));
    locate_database(database);
    count_records_or_end(database);
    ASSERT_EQ(database.record_count, 10);
  }
  std::string file() const { return read_file(host("CONF") + "/USER.DAT"); }
};

TEST_F(RecordTransfer, ReadsTheNumberedRecordAndClearsTheFlag) {
  database.dirty = true;
  read_or_end(database, database.handle, 10);
  EXPECT_EQ(database.record.user_id, 110u);
  EXPECT_FALSE(database.dirty);
  read_or_end(database, database.handle, 1);
  EXPECT_EQ(database.record.user_id, 101u);
}

struct FatalCase {
  const char* what;
  bool write;
  uint16_t record;
  bool read_only_handle;
  int code;
};

class FatalTransfer : public RecordTransfer, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalTransfer, EndsTheProgram) {
  const FatalCase& c = GetParam();
  std::string before = file();
  EXPECT_EXIT(
      {
        print_to_stderr();
        int handle = database.handle;
        if (c.read_only_handle) handle = dos_open((dir("CONF") + "USER.DAT").c_str(), DOS_READ, SH_DENYNONE);
        database.current_record = 4;
        database.record = make_record("Changed", PRIV_SYSOP, 9);
        database.dirty = true;
        if (c.write)
          write_or_end(database, handle, c.record);
        else
          read_or_end(database, handle, c.record);
        // Never reached.
        dos_exit(99);
      },
      ::testing::ExitedWithCode(c.code),
      c.code == 2 ? "Error: Reading Record \\(4: USER.DAT\\)" : "Error: Writing Record \\(4: USER.DAT\\)")
      << c.what;
  EXPECT_EQ(file(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FatalTransfer,
                         ::testing::Values(FatalCase{"read of record 0", false, 0, false, 2},
                                           FatalCase{"read past the end", false, 11, false, 2},
                                           FatalCase{"write of record 0", true, 0, false, 3},
                                           FatalCase{"short write", true, 3, true, 3}),
                         [](const auto& info) { return case_name(info); });

TEST_F(DbAccess, ReadingRecordOneOfAnEmptyDatabaseIsAShortRead) {
  ASSERT_TRUE(write_file(host("CONF") + "/USER.DAT", ""));
  locate_database(database);
  count_records_or_end(database);
  EXPECT_EQ(database.record_count, 0);
  EXPECT_EXIT(
      {
        print_to_stderr();
        read_or_end(database, database.handle, 1);
        dos_exit(99);
      },
      ::testing::ExitedWithCode(2), "Error: Reading Record");
}

TEST_F(RecordTransfer, SpareRecordsEndTheProgramTheSameWay) {
  EXPECT_EXIT(
      {
        print_to_stderr();
        read_spare_or_end(database, database.handle, 0);
        dos_exit(99);
      },
      ::testing::ExitedWithCode(2), "Error: Reading Record");
  EXPECT_EXIT(
      {
        print_to_stderr();
        write_spare_or_end(database, database.handle, 0);
        dos_exit(99);
      },
      ::testing::ExitedWithCode(3), "Error: Writing Record");
}

// A handle that cannot be positioned: a warning, nothing moved, the caller
// goes on.
TEST_F(RecordTransfer, PositioningFailureWarnsAndMovesNothing) {
  const int bad_handle = 250;
  UserRecord held = make_record("Held", PRIV_CLERK, 55);
  database.record = held;
  database.dirty = true;
  std::string before = file();
  uint64_t paused = platform_paused_ms();

  EXPECT_FALSE(read_or_end(database, bad_handle, 2)) << "the caller is told nothing was read";
  EXPECT_EQ(std::memcmp(&database.record, &held, sizeof held), 0);
  EXPECT_TRUE(database.dirty);
  EXPECT_FALSE(write_or_end(database, bad_handle, 2));
  EXPECT_TRUE(database.dirty);

  EXPECT_EQ(printed, "Error: Positioning File PointerError: Positioning File Pointer");
  EXPECT_EQ(platform_paused_ms() - paused, 2000u);
  EXPECT_EQ(file(), before);
  EXPECT_GE(database.handle, 0);
}

// What each operation answers, before anything settles it: a failed
// positioning and a short transfer are told apart, and neither touches the
// buffer it would have filled.
TEST_F(RecordTransfer, EachOperationAnswersWhatItDid) {
  const int bad_handle = 250;
  const int read_only = dos_open(database_file_path(), DOS_READ, SH_DENYNONE);
  ASSERT_GE(read_only, 0);
  const UserRecord held = make_record("Held", PRIV_CLERK, 55);
  struct Case {
    const char* what;
    RecordMove (*operation)(Database&, int, uint16_t);
    int handle;
    uint16_t record;
    RecordMove answer;
  };
  const Case cases[] = {
      {"read", read_user_record, database.handle, 3, RecordMove::moved},
      {"read past the end", read_user_record, database.handle, 11, RecordMove::failed},
      {"read of record 0", read_user_record, database.handle, 0, RecordMove::failed},
      {"read, no position", read_user_record, bad_handle, 3, RecordMove::not_positioned},
      {"spare read past the end", read_spare_record, database.handle, 12, RecordMove::failed},
      {"spare read, no position", read_spare_record, bad_handle, 3, RecordMove::not_positioned},
      {"write, no position", write_user_record, bad_handle, 3, RecordMove::not_positioned},
      {"write to a read-only handle", write_user_record, read_only, 3, RecordMove::failed},
      {"spare write to a read-only handle", write_spare_record, read_only, 3, RecordMove::failed},
  };
  const std::string before = file();
  for (const Case& c : cases) {
    database.record = held;
    database.spare = held;
    database.dirty = true;
    EXPECT_EQ(c.operation(database, c.handle, c.record), c.answer) << c.what;
    if (c.answer != RecordMove::moved) {
      EXPECT_EQ(std::memcmp(&database.record, &held, sizeof held), 0) << c.what;
      EXPECT_EQ(std::memcmp(&database.spare, &held, sizeof held), 0) << c.what;
    }
  }
  // A failed transfer names its record; one on the database names the
  // database.
  database.current_record = 4;
  EXPECT_EQ(read_user_record(database, database.handle, 11), RecordMove::failed);
  EXPECT_STREQ(failed_record(database).file, "USER.DAT");
  EXPECT_EQ(failed_record(database).number, 4u);
  name_record_file(database, read_only, "C:\\CONF\\USER.SAV");
  EXPECT_EQ(write_spare_record(database, read_only, 7), RecordMove::failed);
  EXPECT_STREQ(failed_record(database).file, "USER.SAV");
  EXPECT_EQ(failed_record(database).number, 7u);
  dos_close(read_only);
  EXPECT_EQ(file(), before) << "no failed operation changed the file";
  EXPECT_EQ(printed, "") << "the operations themselves say nothing";
}

// The read-ahead's window: READ_AHEAD_RECORDS records from the one asked
// for, cut at the last record; a record just past it, or before it, starts
// a new window.  Every record comes back as the file holds it.
TEST_F(DbAccess, ReadAheadWindowEdges) {
  const uint16_t count = 600;
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", numbered_records(1000, count)));
  locate_database(database);
  count_records_or_end(database);
  ASSERT_EQ(database.record_count, count);
  read_ahead_reset(database);
  struct Step {
    uint16_t record;
    uint32_t first, held;  // the window after the read
  };
  const Step steps[] = {
      {1, 1, 256},                      // a fresh window
      {256, 1, 256},                    // its last record: no new read
      {257, 257, 256},                  // one past it
      {512, 257, 256}, {513, 513, 88},  // cut at record 600
      {600, 513, 88},                   // the last record
      {512, 512, 89},                   // one before the window
      {3, 3, 256},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(read_user_record_ahead(database, step.record), RecordMove::moved) << step.record;
    EXPECT_EQ(database.record.user_id, 1000u + step.record) << step.record;
    EXPECT_EQ(database.ahead.first, step.first) << step.record;
    EXPECT_EQ(database.ahead.count, step.held) << step.record;
  }
  // Past the last record: no window, the plain read's answer.
  EXPECT_EQ(read_user_record_ahead(database, count + 1), RecordMove::failed);
  EXPECT_EQ(database.ahead.count, 0u);
  // A reset forgets the window even where the record would lie in it.
  ASSERT_EQ(read_user_record_ahead(database, 10), RecordMove::moved);
  read_ahead_reset(database);
  EXPECT_EQ(database.ahead.count, 0u);
  ASSERT_EQ(read_user_record_ahead(database, 11), RecordMove::moved);
  EXPECT_EQ(database.ahead.first, 11u);
}

// A record that needs a repair is marked modified by the read, so leaving it
// writes it back; every byte outside the repaired fields comes back as it was.
TEST_F(RecordTransfer, RepairedRecordIsWrittenBackAndOtherBytesSurvive) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    UserRecord original = random_record(seed);
    original.calls = 0;  // always needs at least this repair
    ASSERT_TRUE(
        write_database(host("CONF") + "/USER.DAT", {make_record("One"), original, make_record("Three")}));
    UserRecord expected = original;
    repair_record(&expected);

    read_or_end(database, database.handle, 2);
    ASSERT_TRUE(database.dirty) << seed;
    EXPECT_EQ(std::memcmp(&database.record, &expected, sizeof expected), 0) << seed;
    write_or_end(database, database.handle, 2);
    EXPECT_FALSE(database.dirty);
    std::vector<UserRecord> stored = read_database(host("CONF") + "/USER.DAT");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(std::memcmp(&stored[1], &expected, sizeof expected), 0) << seed;
  }
}

// Unchanged records are never written: what the host wrote meanwhile stays.
TEST_F(RecordTransfer, WritesOnlyWhenModified) {
  read_or_end(database, database.handle, 3);
  ASSERT_FALSE(database.dirty);
  std::vector<UserRecord> hosts = numbered_records(100, 10);
  hosts[2].calls = 77;  // the host counts a call meanwhile
  ASSERT_TRUE(write_database(host("CONF") + "/USER.DAT", hosts));
  std::string before = file();

  write_or_end(database, database.handle, 3);
  EXPECT_EQ(file(), before);

  database.record.priv = PRIV_TWIT;
  database.dirty = true;
  write_or_end(database, database.handle, 3);
  EXPECT_FALSE(database.dirty);
  std::vector<UserRecord> stored = read_database(host("CONF") + "/USER.DAT");
  EXPECT_EQ(stored[2].priv, PRIV_TWIT);
  EXPECT_EQ(stored[2].calls, 1);
  EXPECT_EQ(std::memcmp(&stored[3], &hosts[3], 1024), 0);
}

// The spare buffer's repairs set no flag, and its write always writes (with
// the repairs applied).  Any handle serves: here the save file's.
TEST_F(RecordTransfer, SpareRecordOperationsOnTheSaveFile) {
  UserRecord old_record = make_record("Old User", PRIV_NORMAL, 31);
  old_record.calls = 0;
  old_record.birth_year = 65;
  ASSERT_TRUE(write_database(host("CONF") + "/USER.SAV", {make_record("First"), old_record}));
  int save = dos_open((dir("CONF") + "USER.SAV").c_str(), DOS_RDWR, SH_DENYNONE);
  ASSERT_GE(save, 0);

  database.dirty = false;
  read_spare_or_end(database, save, 2);
  EXPECT_FALSE(database.dirty);
  EXPECT_EQ(database.spare.user_id, 31u);
  EXPECT_EQ(database.spare.calls, 1);
  EXPECT_EQ(database.spare.birth_year, 1965);

  // Unchanged, yet written: record 1 of the database becomes the save file's.
  write_spare_or_end(database, database.handle, 1);
  std::vector<UserRecord> stored = read_database(host("CONF") + "/USER.DAT");
  EXPECT_EQ(std::memcmp(&stored[0], &database.spare, 1024), 0);
  EXPECT_FALSE(database.dirty);

  // write_spare_record repairs what it writes.
  database.spare.calls = 0;
  write_spare_or_end(database, save, 3);
  std::vector<UserRecord> saved = read_database(host("CONF") + "/USER.SAV");
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[2].calls, 1);
  dos_close(save);
}

TEST_F(DbAccess, DatabaseFilePathJoinsPathAndName) {
  EXPECT_EQ(std::string(database_file_path()), dir("CONF") + "USER.DAT");
  options.database_path[0] = 0;
  EXPECT_STREQ(database_file_path(), "USER.DAT");
}

}  // namespace
