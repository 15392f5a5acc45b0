// The unattended road end to end, as cron runs it: the real brak17 without a
// terminal (standard output to a file, standard input empty) on host
// directories written by tools/mkbbs.  The sort switch with its header,
// progress and order; the refusal on the live database while a task is
// active; /Z90 /E30 /OP running the expiration reset, zap and sort in that
// order; the zap's errorlevel 8 with a user on line; the one look for users
// on line before the first pass, also without a parameter file; the
// errorlevels of passes that could not do their work; SIGTERM between
// passes; and files that are no regular files refused without a wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    host_dir = root->host("BBS");
  }

  // A host directory of users records (and the mkbbs options given).
  void make_host(int users, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {host_dir, "--users", std::to_string(users)};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult made = run_program(MKBBS_BINARY, args);
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  }

  // brak17 with the host's parameter file in OPUS, its option file found
  // along PATH, a time zone set, run from the host directory.
  RunResult brak17(const std::vector<std::string>& args) {
    return run_program(BRAK17_BINARY, args, environment(), host_dir, "");
  }

  // The same with the clock started at date.
  RunResult brak17_at(const char* date, const std::vector<std::string>& args) {
    std::vector<std::string> env = environment();
    for (std::string& entry : clock_started_at(date)) env.push_back(entry);
    return run_program(BRAK17_BINARY, args, env, host_dir, "");
  }

  std::vector<std::string> environment() const {
    const char* path = std::getenv("PATH");
    return {"OPUS=" + root->dos("BBS\\OPUS.PRM"), "TZ=PST08",
            "PATH=" + host_dir + ":" + (path ? path : "/usr/bin:/bin")};
  }

  std::string db_file() const { return host_dir + "/USER.DAT"; }

  std::unique_ptr<TempDir> root;
  std::string host_dir;
};

std::vector<UserRecord> repaired(std::vector<UserRecord> records) {
  for (UserRecord& r : records) repair_record(&r);
  return records;
}

bool blank_key(const std::string& key) {
  return key.empty() || uint8_t(key[0]) <= 32 || uint8_t(key[0]) >= 128;
}

// The Last Name key of a sort whose other key is not First Name: the word
// after the last inner space, or the whole name when it has none.
std::string last_name_key(const UserRecord& r) {
  char b[37] = {};
  memcpy(b, r.name, text_field_length(r.name, sizeof r.name));
  int i = 35;
  while (i > 0 && (uint8_t(b[i]) <= 32 || uint8_t(b[i]) >= 128)) i--;
  int split = -1;
  for (int j = i; j >= 1; j--)
    if (b[j] == ' ') {
      split = j;
      break;
    }
  std::string first = split < 0 ? std::string(b) : std::string(b, size_t(split));
  std::string last = split < 0 ? std::string() : std::string(b + split + 1);
  std::string key = (!last.empty() && uint8_t(last[0]) >= 32 && uint8_t(last[0]) <= 127) ? last : first;
  return key.substr(0, 11);
}

// True when a may stand before b under Last Name descending (alphabetical,
// blank keys last), then Calls ascending.
bool in_order(const UserRecord& a, const UserRecord& b) {
  std::string ka = last_name_key(a), kb = last_name_key(b);
  if (blank_key(ka) != blank_key(kb)) return blank_key(kb);
  if (!blank_key(ka)) {
    int c = memcmp(ka.c_str(), kb.c_str(), std::min(ka.size(), kb.size()) + 1);
    if (c != 0) return c < 0;
  }
  return a.calls <= b.calls;
}

TEST_F(Unattended, SortSwitchSortsTheRangeAndEndsWithZero) {
  make_host(600);
  std::vector<UserRecord> before = read_database(db_file());
  ASSERT_EQ(before.size(), 600u);

  RunResult run = brak17({"/OND,#A,2,500"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(
      run.output.find("\nSorting Records 2 to 500 by Descending Last Name, Ascending Calls\nReading... "),
      std::string::npos)
      << run.output;
  // The log holds the line as the screen shows it: each figure overwritten
  // by the next step's text.
  EXPECT_NE(run.output.find("\nReading... Sorting... Updating... Updating CWF's... Done.\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find('\b'), std::string::npos) << "no backspaces in a log";
  EXPECT_EQ(run.output.find("\x1b["), std::string::npos) << "no screen codes in a log";

  std::vector<UserRecord> after = read_database(db_file());
  ASSERT_EQ(after.size(), 600u);
  for (size_t i = 1; i + 1 < 500; i++)
    EXPECT_TRUE(in_order(after[i], after[i + 1])) << "records " << i + 1 << " and " << i + 2;
  EXPECT_EQ(memcmp(&after[0], &before[0], RECORD_SIZE), 0) << "record 1 lies outside the range";
  for (size_t i = 500; i < 600; i++) EXPECT_EQ(memcmp(&after[i], &before[i], RECORD_SIZE), 0) << i + 1;
  std::string why;
  EXPECT_TRUE(same_records(repaired(before), repaired(after), &why)) << why;
}

TEST_F(Unattended, SortOfTheLiveDatabaseWithATaskActiveSortsNothingAndEndsWithEight) {
  make_host(600, {"--active", "7"});
  std::string before = read_file(db_file());

  RunResult run = brak17({"/OND,#A,2,500"});

  EXPECT_EQ(run.exit_code, 8) << run.output;
  EXPECT_NE(run.output.find("Error: User Currently Online"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Reading... "), std::string::npos);
  EXPECT_EQ(read_file(db_file()), before);
}

TEST_F(Unattended, ExpirationZapAndSortRunInThatOrder) {
  if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  make_host(600, {"--cwf", "2,3,300"});
  std::vector<UserRecord> before = read_database(db_file());

  // The sample's last calls lie between 1995 and 2024: on 1 January 2010
  // those before October 2009 are 90 days old, the later ones are not.
  RunResult run = brak17_at("2010-01-01 12:00:00", {"/OP", "/Z90", "/E30"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  size_t expire = run.output.find("Checking Expiration Dates... ");
  size_t zap = run.output.find("Zap: Purge, 90 days or more \n Checking Records... ");
  size_t sort = run.output.find("\nSorting Records 2 to ");
  ASSERT_NE(expire, std::string::npos) << run.output;
  ASSERT_NE(zap, std::string::npos) << run.output;
  ASSERT_NE(sort, std::string::npos) << run.output;
  EXPECT_LT(expire, zap);
  EXPECT_LT(zap, sort);
  EXPECT_NE(run.output.find(" records updated. "), std::string::npos);
  EXPECT_NE(run.output.find(" Records Removed. "), std::string::npos);
  EXPECT_NE(run.output.find(" by Descending Privilege\nReading... "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("\x1b["), std::string::npos) << "no screen codes in a log";

  // Nothing lost: every record is in the database or the save file, one log
  // line per saved record, whole records only.
  std::vector<UserRecord> after = read_database(db_file());
  std::vector<UserRecord> saved = read_database(host_dir + "/USER.SAV");
  EXPECT_GT(saved.size(), 100u);
  EXPECT_GT(after.size(), 100u);
  EXPECT_EQ(after.size() + saved.size(), before.size());
  EXPECT_EQ(read_file(db_file()).size(), after.size() * RECORD_SIZE);
  std::string log = read_file(host_dir + "/USER.DEL");
  size_t lines = 0;
  for (size_t at = log.find("BRAK Removed: "); at != std::string::npos;
       at = log.find("BRAK Removed: ", at + 1))
    lines++;
  EXPECT_EQ(lines, saved.size());
  // Each per-user file follows its user: to the number the user has now, or
  // set aside as .OLD and .OLG under the number the removed user had.
  for (unsigned k : {2u, 3u, 300u}) {
    std::string name = std::string(before[k - 1].name);
    size_t now_at = 0;
    for (size_t i = 0; i < after.size(); i++)
      if (name == after[i].name) now_at = i + 1;
    for (const char* ext : {"BBS", "GBS"}) {
      std::string text = std::string(ext) + " file of record " + std::to_string(k) + "\r\n";
      std::string where = now_at != 0 ? std::to_string(now_at) + "." + ext
                                      : std::to_string(k) + (std::string(ext) == "BBS" ? ".OLD" : ".OLG");
      EXPECT_EQ(read_file(host_dir + "/" + where), text) << name << " " << where;
    }
  }
  // The sort left records 2 on in privilege order, Hidden last.
  auto rank = [](uint8_t priv) { return priv == PRIV_HIDDEN ? -1 : int(priv); };
  for (size_t i = 1; i + 1 < after.size(); i++)
    EXPECT_GE(rank(after[i].priv), rank(after[i + 1].priv)) << "records " << i + 1 << " and " << i + 2;
}

TEST_F(Unattended, ZapOfTheLiveDatabaseWithAUserOnLineEndsWithEight) {
  make_host(600, {"--active", "7"});
  size_t records_before = read_database(db_file()).size();

  RunResult run = brak17({"/Z90", "/E30", "/OP"});

  EXPECT_EQ(run.exit_code, 8) << run.output;
  EXPECT_NE(run.output.find("Error: User Currently Online"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nErrorlevel: 8"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Zap: Purge"), std::string::npos);
  EXPECT_EQ(run.output.find("Sorting Records"), std::string::npos);
  EXPECT_EQ(read_database(db_file()).size(), records_before);
  EXPECT_FALSE(file_exists(host_dir + "/USER.SAV"));
}

// A user on line is looked for once before the first pass: with the expiration
// reset first, nothing is written either.
TEST_F(Unattended, UserOnLineBeforeTheFirstPassWritesNothingAndEndsWithEight) {
  const std::vector<std::vector<std::string>> runs = {{"/E30"}, {"/E30", "/Z"}, {"/E30", "/Z90", "/OP"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.size());
    root = std::make_unique<TempDir>();
    host_dir = root->host("BBS");
    make_host(600, {"--active", "7"});
    std::string before = read_file(db_file());

    RunResult run = brak17(args);

    EXPECT_EQ(run.exit_code, 8) << run.output;
    EXPECT_NE(run.output.find("Error: User Currently Online\n\nErrorlevel: 8"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Checking Expiration Dates"), std::string::npos) << run.output;
    EXPECT_EQ(read_file(db_file()), before);
    EXPECT_FALSE(file_exists(host_dir + "/USER.SAV"));
  }
}

// Without the host's parameter file the program cannot tell whether the
// database is the host's own; the status directory named in the option file
// shows a user on line, so it is taken for the live one.
TEST_F(Unattended, MissingParameterFileDoesNotSwitchTheGuardOff) {
  make_host(600, {"--active", "7"});
  ASSERT_EQ(std::remove((host_dir + "/OPUS.PRM").c_str()), 0);
  std::string before = read_file(db_file());

  RunResult run = brak17({"/Z"});

  EXPECT_EQ(run.exit_code, 8) << run.output;
  EXPECT_NE(run.output.find("Could NOT Open"), std::string::npos) << "the parameter file: " << run.output;
  EXPECT_EQ(run.output.find("Zap: Purge"), std::string::npos) << run.output;
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_FALSE(file_exists(host_dir + "/USER.SAV"));
}

// A pass that could not do its work ends the run with its errorlevel, and
// the passes after it do not start.
TEST_F(Unattended, RefusedPassesEndWithTheirErrorlevelAndNoLaterPassStarts) {
  struct Case {
    const char* what;
    const char* held;  // a file another program holds, or ""
    int access, share;
    std::vector<std::string> args;
    int errorlevel;
    const char* message;
    const char* not_reached;  // what the run must not get to
  };
  // clang-format off
  const Case cases[] = {
      {"save file held elsewhere", "USER.SAV", DOS_RDWR | DOS_CREATE, SH_DENYALL, {"/Z", "/OP"}, 3,
       "Could NOT Open ", "Sorting Records"},
      {"purge log held elsewhere", "USER.DEL", DOS_RDWR | DOS_CREATE, SH_DENYALL, {"/Z", "/OP"}, 3,
       "Could NOT Open ", "Sorting Records"},
      {"database not re-openable for the zap", "USER.DAT", DOS_READ, SH_DENYNONE, {"/Z", "/OP"}, 5,
       "Could NOT Re-Open ", "Sorting Records"},
      {"database not re-openable for the sort", "USER.DAT", DOS_READ, SH_DENYNONE, {"/OP"}, 5,
       "Could NOT Re-Open ", "Reading... "},
      {"too many records to sort", "", 0, 0, {"/OP,,2,3000"}, 1, "Too Many Records to Sort. ", "Reading... "},
      {"sort range error", "", 0, 0, {"/OP,,5,3"}, 1, "Sort range error.", "Reading... "},
      {"expiration reset without a day count", "", 0, 0, {"/E", "/Z90"}, 1, "No Expiration Day Count! ",
       "Zap: Purge"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root = std::make_unique<TempDir>();
    host_dir = root->host("BBS");
    make_host(600);
    std::string before = read_file(db_file());
    LockHolder holder;
    if (c.held[0]) {
      ASSERT_TRUE(holder.start(root->dos(std::string("BBS\\") + c.held), c.access, c.share));
    }

    RunResult run = brak17(c.args);

    EXPECT_EQ(run.exit_code, c.errorlevel) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nErrorlevel: " + std::to_string(c.errorlevel) + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find(c.not_reached), std::string::npos) << run.output;
    EXPECT_EQ(read_file(db_file()), before);
  }
}

// Files that are no regular files are refused at once: a FIFO would block
// the open or the first write, a directory or device holds no records.
TEST_F(Unattended, PipesDevicesAndDirectoriesAreRefusedWithoutWaiting) {
  enum Kind { PIPE, DIRECTORY, DEVICE };
  struct Case {
    const char* what;
    const char* name;  // in the host directory; the database when it is USER.DAT
    Kind kind;
    bool database;
    int errorlevel;
    const char* word;
  };
  const Case cases[] = {
      {"FIFO as database", "OTHER.DAT", PIPE, true, 5, "Pipe"},
      {"directory as database", "OTHER.DAT", DIRECTORY, true, 5, "Directory"},
      {"device as database", "/dev/null", DEVICE, true, 5, "Device"},
      {"FIFO as save file", "USER.SAV", PIPE, false, 3, "Pipe"},
      {"directory as save file", "USER.SAV", DIRECTORY, false, 3, "Directory"},
      {"FIFO as purge log", "USER.DEL", PIPE, false, 3, "Pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root = std::make_unique<TempDir>();
    host_dir = root->host("BBS");
    make_host(600);
    std::string before = read_file(db_file());
    std::string path = c.kind == DEVICE ? c.name : host_dir + "/" + c.name;
    if (c.kind == PIPE) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.kind == DIRECTORY) {
      ASSERT_TRUE(make_dirs(path));
    }
    std::vector<std::string> args = {"/Z", "/OP"};
    if (c.database) args.push_back("/U" + path);

    // The runner's time limit only catches a program that hangs.
    RunResult run = run_program(BRAK17_BINARY, args, environment(), host_dir, "", 30);

    EXPECT_EQ(run.exit_code, c.errorlevel) << run.output;
    EXPECT_NE(run.output.find(std::string(" Is a ") + c.word + ", Not a Data File!"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Sorting Records"), std::string::npos) << run.output;
    EXPECT_EQ(read_file(db_file()), before);
  }
}

// A copy of the database (not the host's own) of users who expire by date;
// the host's status directory says that user 2 is on line on task 7.
class UnattendedCopy : public Unattended {
 protected:
  void SetUp() override {
    Unattended::SetUp();
    make_host(20);
    ASSERT_TRUE(make_dirs(root->host("COPY")));
    for (uint32_t n = 1; n <= 5; n++) {
      std::string name = "User Number" + std::to_string(n);
      users.push_back(make_record(
          {.name = name.c_str(), .user_id = 1000 + n, .expire_flags = EXPIRE_BY_DATE, .expire_date = 1}));
    }
    ASSERT_TRUE(write_database(copy_file(), users));
    ASSERT_TRUE(write_active(host_dir + "/STATUS", 7));
    ASSERT_TRUE(write_lastus(host_dir + "/STATUS", 7, users[1]));
  }
  std::string copy_file() const { return root->host("COPY") + "/USER.DAT"; }
  std::string copy_switch() const { return "/U" + root->dos("COPY\\USER.DAT"); }
  std::vector<UserRecord> users;
};

// The expiration reset leaves the record of a user on line alone, as the
// editor does, and renews the others.
TEST_F(UnattendedCopy, ExpirationResetLeavesTheRecordOfAUserOnLineAlone) {
  RunResult run = brak17({copy_switch(), "/E30"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Changes Ignored!  User Number2 Online on Task 7."), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("4 records updated. "), std::string::npos) << run.output;
  std::vector<UserRecord> after = read_database(copy_file());
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(memcmp(&after[1], &users[1], RECORD_SIZE), 0) << "the host's record stands";
  for (size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(after[i].expire_date, users[i].last_call + 30u * 86400u) << i;
}

// SIGTERM in an unattended run: the pass stops at its next record boundary,
// no later pass starts, errorlevel 1.
TEST_F(UnattendedCopy, TerminationSignalStopsAtTheNextSafePointWithErrorlevelOne) {
  E2eOptions o;
  o.args = {copy_switch(), "/E30", "/Z"};
  o.env = environment();
  o.cwd = host_dir;
  E2eTerminal term;
  ASSERT_TRUE(term.start(o)) << term.error;
  // The refusal for user 2 pauses two seconds: the signal comes during it.
  ASSERT_TRUE(term.wait_for_text("Changes Ignored!")) << term.screen_text();
  term.signal(SIGTERM);

  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_NE(term.output.find("Termination Requested: Remaining Passes Skipped."), std::string::npos)
      << term.screen_text();
  EXPECT_NE(term.output.find("Errorlevel: 1"), std::string::npos) << term.screen_text();
  EXPECT_EQ(term.output.find("Zap: Purge"), std::string::npos) << term.screen_text();
  std::vector<UserRecord> after = read_database(copy_file());
  ASSERT_EQ(after.size(), 5u);
  EXPECT_NE(after[0].expire_date, users[0].expire_date) << "renewed before the signal";
  for (size_t i : {1u, 2u, 3u, 4u})
    EXPECT_EQ(memcmp(&after[i], &users[i], RECORD_SIZE), 0) << "record " << i + 1 << " after the stop";
  EXPECT_TRUE(term.modes_restored());
}

}  // namespace
