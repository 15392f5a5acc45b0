// Adding users, driven in process: the reuse question and its answers, the
// scan for ReUse and Purge records (straight from the file, without
// repairs), the appended new-user record with its defaults, a partial
// record at the end of the file covered by the new one, and a full database.
#include "utilities/add_user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/case_names.h"
#include "platform/dos.h"
#include "unit/utility_db.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"

namespace {

class AddUser : public UtilityDb {
 protected:
  using Records = std::vector<UserRecord>;

  // Records 1 to count, "User n", with the given statuses.
  void open_users(uint16_t count, std::vector<std::pair<uint16_t, uint16_t>> statuses = {}) {
    Records records;
    for (uint16_t n = 1; n <= count; n++) {
      std::string name = "User " + std::to_string(n);
      records.push_back(make_record(name.c_str()));
    }
    for (auto [n, status] : statuses) records[n - 1].user_status = status;
    open_db(records);
  }

  void run(const char* keys) {
    kbd_push_text(keys);
    add_user(database);
    EXPECT_FALSE(dos_key_waiting()) << "keys left over from " << keys;
  }

  // The new-user defaults, as the record stands in the file.
  void expect_new_user(const UserRecord& r) {
    int64_t now = dos_time();
    EXPECT_EQ(r.struct_tag, STRUCT_TAG);
    EXPECT_EQ(r.name[0], 0);
    EXPECT_EQ(r.priv, PRIV_NORMAL);
    EXPECT_EQ(r.help_level, 6);
    EXPECT_EQ(r.language, 1);
    EXPECT_EQ(r.screen_width, 78);
    EXPECT_EQ(r.screen_height, 22);
    EXPECT_EQ(r.file_area, 1);
    EXPECT_EQ(r.msg_area, 1);
    EXPECT_EQ(r.menu, MENU_MAIN);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.pref_flags, PREF_MORE_PROMPT);
    EXPECT_EQ(r.pref_flags2, PREF2_SHOW_TIME_LEFT);
    EXPECT_EQ(r.user_status, STATUS_NORMAL);
    EXPECT_LE(std::llabs(int64_t(r.user_id) - now), 5);
    EXPECT_EQ(r.first_call, r.user_id);
    EXPECT_EQ(r.last_call, r.user_id);
  }
};

// Every answer to the question, over databases with and without a record to
// reuse: where database.current_record ends and how many records the file holds.
struct AddCase {
  const char* what;
  std::vector<std::pair<uint16_t, uint16_t>> statuses;  // (record, status)
  const char* keys;
  uint16_t current;  // database.current_record afterwards
  uint16_t count;    // records in the file afterwards
};

class AddCases : public AddUser, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddCases, ReusesOrAppends) {
  const AddCase& c = GetParam();
  open_users(120, c.statuses);
  database.current_record = 9;
  std::string before = read_file(db_file());
  run(c.keys);
  EXPECT_EQ(database.current_record, c.current) << c.what;
  EXPECT_EQ(database.record_count, c.count) << c.what;
  Records after = db();
  ASSERT_EQ(after.size(), c.count) << c.what;
  // The first 120 records are as they were; an appended one is new.
  EXPECT_EQ(read_file(db_file()).substr(0, before.size()), before) << c.what;
  if (c.count == 121) {
    expect_new_user(after[120]);
    EXPECT_EQ(database.length, 121 * RECORD_SIZE) << c.what;
    EXPECT_FALSE(database.dirty) << c.what;
    EXPECT_TRUE(run_state.index_stale) << c.what;
  } else {
    EXPECT_FALSE(run_state.index_stale) << c.what;
  }
  EXPECT_NE(printed.find("Search for a Record to ReUse? [y/N] "), std::string::npos) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AddCases,
    ::testing::Values(
        AddCase{"Y finds the first ReUse record", {{7, STATUS_REUSE}, {100, STATUS_REUSE}}, "Y", 7, 120},
        AddCase{"Y takes a Purge record like a ReUse one", {{33, STATUS_PURGE}}, "y", 33, 120},
        AddCase{"Y takes any status but Normal", {{50, 3}}, "Y", 50, 120},
        AddCase{"Y without a reusable record appends", {}, "Y", 121, 121},
        AddCase{"N appends without a scan", {{7, STATUS_REUSE}}, "N", 121, 121},
        AddCase{"Enter appends", {{7, STATUS_REUSE}}, "\r", 121, 121},
        AddCase{"any other key appends", {{7, STATUS_REUSE}}, "x", 121, 121},
        AddCase{"ESC changes nothing", {{7, STATUS_REUSE}}, "\x1b", 9, 120}),
    what_name<AddCase>);

// Records 7 and 130 are ReUse: Y offers 7; once it is a Normal user again,
// the next Y offers 130.
TEST_F(AddUser, ReUseRecordsAreOfferedInTurn) {
  open_users(140, {{7, STATUS_REUSE}, {130, STATUS_REUSE}});
  std::string before = read_file(db_file());
  run("Y");
  EXPECT_EQ(database.current_record, 7);
  EXPECT_FALSE(database.dirty);
  EXPECT_EQ(read_file(db_file()), before);

  // The editor loads it and the operator makes it a Normal user.
  read_or_end(database, database.handle, 7);
  database.record.user_status = STATUS_NORMAL;
  database.dirty = true;
  write_or_end(database, database.handle, 7);

  run("Y");
  EXPECT_EQ(database.current_record, 130);
  EXPECT_EQ(database.record_count, 140);
}

TEST_F(AddUser, TheScanDoesNotRepair) {
  Records records = {make_record("Sys Op", PRIV_SYSOP), make_record("Ann Ash"), make_record("Bob Birch")};
  records[1].calls = 0;
  records[2].user_status = STATUS_REUSE;
  records[2].calls = 0;
  open_db(records);
  database.current_record = 1;
  find_reusable_record(database);
  EXPECT_EQ(database.current_record, 3);
  EXPECT_EQ(database.record.calls, 0);  // as in the file
  EXPECT_FALSE(database.dirty);
}

TEST_F(AddUser, NothingReusableLeavesCurrentRecordAfterTheLast) {
  open_users(5);
  find_reusable_record(database);
  EXPECT_EQ(database.current_record, 6);
}

// The scan reads runs of records: a reusable record at either edge of a run
// (the first, the 256th, the 257th) or the database's last is found where
// it is, and a database of more than one run without one gives count + 1.
TEST_F(AddUser, TheScanFindsRecordsAtTheEdgesOfItsRuns) {
  for (uint16_t at : {uint16_t(1), uint16_t(256), uint16_t(257), uint16_t(512), uint16_t(600), uint16_t(0)}) {
    std::vector<std::pair<uint16_t, uint16_t>> statuses;
    if (at != 0) statuses.push_back({at, STATUS_REUSE});
    open_users(600, statuses);
    find_reusable_record(database);
    EXPECT_EQ(database.current_record, at != 0 ? at : 601) << "reusable at " << at;
    if (at != 0) {
      EXPECT_EQ(std::string(database.record.name), "User " + std::to_string(at));
    }
    close_database(database);
  }
}

// 10,300 bytes hold 10 records and 60 bytes of an eleventh: the new record
// is written at byte 10,240 over those bytes, and the file is whole again.
TEST_F(AddUser, APartialRecordAtTheEndIsCoveredByTheNewOne) {
  Records records;
  for (int n = 1; n <= 10; n++) records.push_back(make_record(("User " + std::to_string(n)).c_str()));
  ASSERT_TRUE(write_database(db_file(), records));
  std::string bytes = read_file(db_file()) + std::string(60, '\x5a');
  ASSERT_TRUE(write_file(db_file(), bytes));
  database.handle = open_database_file(SH_DENYNONE);
  ASSERT_GE(database.handle, 0);
  count_records_or_end(database);
  ASSERT_EQ(database.record_count, 10);

  run("N");
  std::string after = read_file(db_file());
  ASSERT_EQ(after.size(), 11 * RECORD_SIZE);
  EXPECT_EQ(after.substr(0, 10240), bytes.substr(0, 10240));
  UserRecord added;
  std::memcpy(&added, after.data() + 10240, RECORD_SIZE);
  expect_new_user(added);
  EXPECT_EQ(database.current_record, 11);
  EXPECT_EQ(database.record_count, 11);
  // The 60 bytes are not lost: they are set aside beside the database.
  EXPECT_EQ(read_file(host("DB/USER.BRP")), std::string(60, '\x5a'));
}

// Records the host added since the database was measured are not written
// over: the new record goes after them.
TEST_F(AddUser, AppendsAfterRecordsTheHostAddedMeanwhile) {
  open_users(3);
  Records grown = db();
  grown.push_back(make_record("Host Added"));
  ASSERT_TRUE(write_database(db_file(), grown));
  ASSERT_EQ(database.record_count, 3);
  run("N");
  Records after = db();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(std::memcmp(&after[3], &grown[3], RECORD_SIZE), 0);
  expect_new_user(after[4]);
  EXPECT_EQ(database.current_record, 5);
}

// A database at the 16-bit record limit gets no record 65535: the count
// could not carry it.  (A sparse file of 65,534 blank records.)
TEST_F(AddUser, AFullDatabaseIsRefused) {
  open_users(1);
  ASSERT_EQ(dos_chsize(database.handle, long(MAX_RECORDS) * long(RECORD_SIZE)), 0);
  count_records_or_end(database);
  database.current_record = 1;
  run("N");
  EXPECT_NE(printed.find("Database Full!"), std::string::npos) << printed;
  EXPECT_EQ(std::filesystem::file_size(db_file()), uintmax_t(MAX_RECORDS) * RECORD_SIZE);
  EXPECT_EQ(database.record_count, MAX_RECORDS);
  EXPECT_EQ(database.current_record, 1);
}

}  // namespace
