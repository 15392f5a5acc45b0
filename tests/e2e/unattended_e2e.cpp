// The unattended road end to end, as cron runs it: the real brak17 without a
// terminal (standard output to a file, standard input empty) on host
// directories written by tools/mkbbs.  The sort switch with its header,
// progress and order; the refusal on the live database while a task is
// active; /Z90 /E30 /OP running the expiration reset, zap and sort in that
// order; and the zap's errorlevel 8 with a user on line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

  // The same with the clock set to date by libfaketime.
  RunResult brak17_at(const char* date, const std::vector<std::string>& args) {
    std::vector<std::string> all = {date, BRAK17_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(FAKETIME, all, environment(), host_dir, "");
  }

  std::vector<std::string> environment() const {
    const char* path = std::getenv("PATH");
    return {"OPUS=" + root->dos("BBS\\OPUS.PRM"), "TZ=PST08",
            "PATH=" + host_dir + ":" + (path ? path : "/usr/bin:/bin")};
  }

  static constexpr const char* FAKETIME = "/usr/bin/faketime";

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
  EXPECT_NE(run.output.find("  0%\b\b\b\b"), std::string::npos);
  EXPECT_NE(run.output.find(" 97%\b\b\b\bSorting... Updating... "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Done."), std::string::npos);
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
  if (!file_exists(FAKETIME)) GTEST_SKIP() << "faketime is not installed";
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

}  // namespace
