// Restore from the save file, driven in process: the records of the save
// file appended to the database in order, the count line, the questions and
// their answers, a missing, empty, partial or locked save file, a locked
// database, the save file named like the database, the 16-bit record-number
// limit, and a zap followed by a restore that gives back every record.
#include "utilities/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/case_names.h"
#include "platform/dos.h"
#include "unit/utility_db.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "utilities/zap.h"

namespace {

using Records = std::vector<UserRecord>;

Records users(const char* prefix, int count) {
  Records out;
  for (int n = 1; n <= count; n++)
    out.push_back(make_record((std::string(prefix) + std::to_string(n)).c_str()));
  return out;
}

// Record n of a file read straight from it (for files too large to read
// whole), or a zero record when it is not there.
UserRecord record_at(const std::string& path, uint32_t n) {
  UserRecord r{};
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(n - 1) * std::streamoff(RECORD_SIZE));
  in.read(reinterpret_cast<char*>(&r), RECORD_SIZE);
  return r;
}

bool same(const UserRecord& a, const UserRecord& b) {
  return std::memcmp(&a, &b, RECORD_SIZE) == 0;
}

class Restore : public UtilityDb {
 protected:
  void run(const char* keys) {
    kbd_push_text(keys);
    restore_save_file(database);
    EXPECT_FALSE(dos_key_waiting()) << "keys left over from " << keys;
  }

  // The database is open shared again, as the rest of the program has it.
  void expect_open_shared() {
    EXPECT_GE(database.handle, 0);
    EXPECT_TRUE(shared_open_possible());
  }

  std::string save_dos() const { return dir("DB") + "USER.SAV"; }
  std::string db_dos() const { return dir("DB") + "USER.DAT"; }
};

// Save files of 3 and of 1 records, moved with Y or Enter: appended after the
// 120 records in their order, the count line with and without "s", the save
// file deleted, the count and the index rule taken again.
struct MoveCase {
  const char* what;
  int saved;
  const char* keys;
  const char* count_line;
};

class RestoreMoves : public Restore, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(RestoreMoves, AppendsEveryRecordAndDeletesTheSaveFile) {
  const MoveCase& c = GetParam();
  Records stored = users("User ", 120);
  Records saved = users("Saved ", c.saved);
  open_db(stored);
  ASSERT_TRUE(write_database(save_file(), saved));
  database.current_record = 9;

  run(c.keys);
  Records after = db();
  Records expected = stored;
  expected.insert(expected.end(), saved.begin(), saved.end());
  ASSERT_EQ(after.size(), expected.size()) << c.what;
  for (size_t i = 0; i < after.size(); i++)
    EXPECT_TRUE(same(after[i], expected[i])) << c.what << " record " << i + 1;
  EXPECT_FALSE(file_exists(save_file())) << c.what;
  EXPECT_NE(printed.find("Move the record(s) from [USER.SAV] into the database? [Y,n] "), std::string::npos);
  EXPECT_NE(printed.find(std::string("Transferring... ") + c.count_line), std::string::npos) << printed;
  EXPECT_EQ(database.record_count, 120 + c.saved);
  EXPECT_EQ(database.length, uint32_t(120 + c.saved) * RECORD_SIZE);
  EXPECT_EQ(database.current_record, 9);
  EXPECT_TRUE(run_state.index_stale);
  expect_open_shared();
}

INSTANTIATE_TEST_SUITE_P(
    Saves, RestoreMoves,
    ::testing::Values(MoveCase{"three records with Y", 3, "Y", "Transferred 3 Records. "},
                      MoveCase{"three records with Enter", 3, "\r", "Transferred 3 Records. "},
                      MoveCase{"one record", 1, "y", "Transferred 1 Record. "}),
    what_name<MoveCase>);

// A save file of 2,000 bytes holds one whole record; the partial second one
// is not a record.  The whole file goes once the record is moved.
TEST_F(Restore, APartialRecordInTheSaveFileIsNotCounted) {
  Records stored = users("User ", 4);
  open_db(stored);
  UserRecord one = make_record("Saved One");
  std::string bytes(reinterpret_cast<const char*>(&one), RECORD_SIZE);
  bytes += std::string(2000 - RECORD_SIZE, '\x33');
  ASSERT_TRUE(write_file(save_file(), bytes));
  run("Y");
  Records after = db();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_TRUE(same(after[4], one));
  EXPECT_EQ(read_file(db_file()).size(), 5 * RECORD_SIZE);
  EXPECT_NE(printed.find("Transferred 1 Record. "), std::string::npos) << printed;
  EXPECT_FALSE(file_exists(save_file()));
}

// A database with a partial record at its end: the restored records start
// at the last whole record's end, over the partial one.
TEST_F(Restore, APartialRecordInTheDatabaseIsCovered) {
  Records stored = users("User ", 10);
  ASSERT_TRUE(write_database(db_file(), stored));
  ASSERT_TRUE(write_file(db_file(), read_file(db_file()) + std::string(60, '\x5a')));
  database.handle = open_database_file(SH_DENYNONE);
  ASSERT_GE(database.handle, 0);
  count_records_or_end(database);
  UserRecord one = make_record("Saved One");
  ASSERT_TRUE(write_database(save_file(), {one}));
  run("Y");
  EXPECT_EQ(read_file(db_file()).size(), 11 * RECORD_SIZE);
  EXPECT_TRUE(same(record_at(db_file(), 11), one));
  EXPECT_EQ(database.record_count, 11);
  EXPECT_EQ(read_file(host("DB/USER.BRP")), std::string(60, '\x5a'));
}

// Every answer that ends the restore before the files are touched.
struct KeepCase {
  const char* what;
  const char* keys;
  const char* save_name;
  const char* message;  // printed last, or nullptr
};

class RestoreKeeps : public Restore, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(RestoreKeeps, LeavesBothFilesAsTheyWere) {
  const KeepCase& c = GetParam();
  open_db(users("User ", 6));
  bool clash = std::string(c.save_name) != "USER.SAV";
  std::string save_path = clash ? db_file() : save_file();
  if (!clash) {
    ASSERT_TRUE(write_database(save_path, users("Saved ", 2)));
  }
  set_text_field(options.save_name, c.save_name);
  std::string database_before = read_file(db_file());
  std::string save_before = read_file(save_path);
  int handle_before = database.handle;

  run(c.keys);
  EXPECT_EQ(read_file(db_file()), database_before) << c.what;
  EXPECT_EQ(read_file(save_path), save_before) << c.what;
  EXPECT_EQ(printed.find("Transferr"), std::string::npos) << c.what << "\n" << printed;
  if (c.message) {
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.what << "\n" << printed;
  }
  // Nothing was closed: the database is still open as it was.
  EXPECT_EQ(database.handle, handle_before) << c.what;
  expect_open_shared();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestoreKeeps,
    ::testing::Values(KeepCase{"N", "N", "USER.SAV", nullptr}, KeepCase{"ESC", "\x1b", "USER.SAV", nullptr},
                      KeepCase{"names match, N", "N", "user.dat",
                               "WARNING: Save File and Database Names Match!  Proceed? [y,N] "},
                      KeepCase{"names match, Enter", "\r", "User.Dat",
                               "WARNING: Save File and Database Names Match!  Proceed? [y,N] "},
                      KeepCase{"names match, ESC", "\x1b", "USER.DAT",
                               "WARNING: Save File and Database Names Match!  Proceed? [y,N] "},
                      // The database would be appended to itself and then deleted.
                      KeepCase{"names match, Y is refused", "Y", "user.dat",
                               "Proceed? [y,N] YSave File and Database Names Match!  Aborting Restore. "}),
    what_name<KeepCase>);

TEST_F(Restore, AMissingSaveFileAbortsBeforeAnyQuestion) {
  open_db(users("User ", 3));
  std::string before = read_file(db_file());
  run("");  // a question would find no key and end the program
  EXPECT_NE(printed.find("Aborting!  I can't find USER.SAV where it should be (with USER.DAT)."),
            std::string::npos)
      << printed;
  EXPECT_EQ(read_file(db_file()), before);
  expect_open_shared();
}

TEST_F(Restore, AnEmptySaveFileIsDeleted) {
  open_db(users("User ", 3));
  std::string before = read_file(db_file());
  ASSERT_TRUE(write_file(save_file(), std::string(100, 'x')));  // no whole record
  run("Y");
  EXPECT_NE(printed.find("No Records in " + save_dos()), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Transferred"), std::string::npos) << printed;
  EXPECT_FALSE(file_exists(save_file()));
  EXPECT_EQ(read_file(db_file()), before);
  expect_open_shared();
}

// Another program holds the save file, or the database, for itself (a
// second open is another open file description, so its lock counts even in
// this process): three tries, the message, no transfer, the save file kept,
// the database open shared again.
TEST_F(Restore, ALockedFileStopsTheTransferAndKeepsTheSaveFile) {
  struct Lock {
    const char* what;
    bool save;      // the save file is held
    bool database;  // the database is held
    int share;
  };
  for (Lock lock : {Lock{"save file held exclusively", true, false, SH_DENYALL},
                    Lock{"save file held shared", true, false, SH_DENYNONE},
                    Lock{"database held shared by the host", false, true, SH_DENYNONE},
                    Lock{"both held: both are tried, each with its message", true, true, SH_DENYNONE}}) {
    SCOPED_TRACE(lock.what);
    printed.clear();
    close_database(database);
    open_db(users("User ", 5));
    ASSERT_TRUE(write_database(save_file(), users("Saved ", 2)));
    std::string database_before = read_file(db_file());
    std::string save_before = read_file(save_file());
    std::vector<std::string> locked;
    if (lock.save) locked.push_back(save_dos());
    if (lock.database) locked.push_back(db_dos());
    std::vector<int> others;
    for (const std::string& path : locked) {
      others.push_back(dos_open(path.c_str(), DOS_READ, lock.share));
      ASSERT_GE(others.back(), 0);
    }
    uint64_t paused = platform_paused_ms();

    run("Y");
    for (int other : others) dos_close(other);
    size_t at = 0;
    for (const std::string& path : locked) {
      at = printed.find("Could NOT Open " + path, at);
      EXPECT_NE(at, std::string::npos) << printed;
    }
    EXPECT_EQ(printed.find("Transferr"), std::string::npos) << printed;
    // Three tries half a second apart, then the message's second, for each
    // file that could not be had.
    EXPECT_EQ(platform_paused_ms() - paused, locked.size() * (3 * 500 + 1000u));
    EXPECT_TRUE(file_exists(save_file()));
    EXPECT_EQ(read_file(save_file()), save_before);
    EXPECT_EQ(read_file(db_file()), database_before);
    EXPECT_EQ(database.record_count, 5);
    expect_open_shared();
  }
}

// The 16-bit record numbers end at 65534: a database of 65,533 records (a
// sparse file of blank records) takes one of three, and the save file keeps
// the two that did not fit, in their order, so a later restore adds them
// and nothing twice.
TEST_F(Restore, TheRecordNumberLimitStopsTheTransferAndKeepsTheRest) {
  open_db(users("User ", 1));
  ASSERT_EQ(dos_chsize(database.handle, long(MAX_RECORDS - 1) * long(RECORD_SIZE)), 0);
  count_records_or_end(database);
  Records saved = users("Saved ", 3);
  ASSERT_TRUE(write_database(save_file(), saved));
  run("Y");
  EXPECT_NE(printed.find("Transferred 1 Record. "), std::string::npos) << printed;
  EXPECT_EQ(std::filesystem::file_size(db_file()), uintmax_t(MAX_RECORDS) * RECORD_SIZE);
  EXPECT_TRUE(same(record_at(db_file(), MAX_RECORDS), saved[0]));
  EXPECT_EQ(database.record_count, MAX_RECORDS);
  Records left = read_database(save_file());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(same(left[0], saved[1]));
  EXPECT_TRUE(same(left[1], saved[2]));
  expect_open_shared();

  // Full: nothing more moves and the save file stays as it is.
  printed.clear();
  run("Y");
  EXPECT_NE(printed.find("Transferred 0 Records. "), std::string::npos) << printed;
  EXPECT_EQ(read_database(save_file()).size(), 2u);
  EXPECT_EQ(std::filesystem::file_size(db_file()), uintmax_t(MAX_RECORDS) * RECORD_SIZE);
}

// A zap moves users into the save file and closes the gaps; the restore
// brings them back.  The database then holds every record it held before
// (the restored ones at the end), and the save file is gone.
TEST_F(Restore, ZapThenRestoreLosesNothing) {
  Records before = users("User ", 12);
  for (UserRecord& r : before) r.last_call = uint32_t(dos_time() - 86400);
  for (int n : {3, 4, 8, 12}) before[size_t(n - 1)].user_status = STATUS_PURGE;
  before[5].last_call = uint32_t(dos_time() - 400 * 86400);  // inactive
  open_db(before);
  batch_options.batch_zap = true;
  const ZapCriteria criteria{false, 90, 0, PRIV_RANGE_NONE};
  zap_users(database, nullptr, &criteria);
  ASSERT_EQ(db().size(), 7u) << printed;
  ASSERT_EQ(read_database(save_file()).size(), 5u);

  run("Y");
  std::string why;
  EXPECT_TRUE(same_records(before, db(), &why)) << why;
  EXPECT_NE(std::memcmp(&db()[2], &before[2], RECORD_SIZE), 0);  // in another order
  EXPECT_FALSE(file_exists(save_file()));
  EXPECT_EQ(database.record_count, 12);
  expect_open_shared();
}

}  // namespace
