// The rollback journal on its own: records kept and put back after a
// rollback in the same run and after a run killed mid-pass (recovery at the
// next open), the lengths of the database, the save file and the purge log
// put back (files the pass created deleted), renames taken back, a torn last
// entry ignored, and a damaged journal refused with nothing touched.
#include "userdb/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "unit/utility_db.h"

namespace {

class Journal : public UtilityDb {
 protected:
  std::string journal_file() const { return host("DB/USER.BRJ"); }
  std::string db_path() const { return std::string(options.database_path) + options.database_name; }
  std::string save_path() const { return std::string(options.database_path) + "USER.SAV"; }
  std::string log_path() const { return std::string(options.database_path) + "USER.DEL"; }

  // A small pass: the database's records 2 and 3 overwritten, record 6
  // appended, the save file created with one record, the purge log grown.
  void small_pass(int save, int log) {
    std::string save_name = save_path(), log_name = log_path();
    JournalTarget s{save_name.c_str(), save, true};
    JournalTarget l{log_name.c_str(), log, false};
    ASSERT_TRUE(journal_begin(JOURNAL_ZAP, database.handle, &s, &l));
    ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 2, 2));
    ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 6, 1));  // beyond the end: nothing to keep
    ASSERT_TRUE(journal_flush());
    UserRecord other = make_record("OVERWRITTEN");
    for (long n : {2L, 3L, 6L}) {
      ASSERT_EQ(dos_seek(database.handle, (n - 1) * 1024, 0), (n - 1) * 1024);
      ASSERT_EQ(dos_write(database.handle, &other, 1024), 1024);
    }
    ASSERT_EQ(dos_write(save, &other, 1024), 1024);
    ASSERT_EQ(dos_seek(log, 0, 2), 5);
    ASSERT_EQ(dos_write(log, "more\r\n", 6), 6);
  }

  void start() {
    before = named_records({"ONE", "TWO", "THREE", "FOUR", "FIVE"});
    open_db(before);
    ASSERT_TRUE(write_file(log_file(), std::string("old\r\n")));
  }

  void expect_before() {
    EXPECT_TRUE(same_records(db(), before));
    EXPECT_FALSE(file_exists(save_file()));
    EXPECT_EQ(read_file(log_file()), "old\r\n");
    EXPECT_FALSE(file_exists(journal_file()));
  }

  std::vector<UserRecord> before;
};

TEST_F(Journal, NameIsTheDatabasesWithTheExtensionBrj) {
  EXPECT_EQ(journal_path_for("C:\\BBS\\USER.DAT"), "C:\\BBS\\USER.BRJ");
  EXPECT_EQ(journal_path_for("C:\\BBS.V2\\USERS"), "C:\\BBS.V2\\USERS.BRJ");
  EXPECT_EQ(journal_path_for("USER.DAT"), "USER.BRJ");
}

TEST_F(Journal, RollbackInTheSameRunPutsEverythingBack) {
  start();
  int save = dos_open(save_path().c_str(), DOS_RDWR | DOS_CREATE, SH_DENYALL);
  int log = dos_open(log_path().c_str(), DOS_WRITE, SH_DENYWR);
  small_pass(save, log);
  EXPECT_TRUE(file_exists(journal_file()));
  EXPECT_TRUE(journal_rollback());
  EXPECT_FALSE(journal_active());
  dos_close(save);
  dos_close(log);
  expect_before();
}

TEST_F(Journal, CommitKeepsTheChangesAndDeletesTheJournal) {
  start();
  int save = dos_open(save_path().c_str(), DOS_RDWR | DOS_CREATE, SH_DENYALL);
  int log = dos_open(log_path().c_str(), DOS_WRITE, SH_DENYWR);
  small_pass(save, log);
  EXPECT_TRUE(journal_commit());
  dos_close(save);
  dos_close(log);
  EXPECT_FALSE(file_exists(journal_file()));
  EXPECT_EQ(db().size(), 6u);
  EXPECT_EQ(read_file(log_file()), "old\r\nmore\r\n");
}

// The pass runs in a child that dies without a word; the next open
// recovers.  cut trims the journal's end afterwards (a torn last entry).
struct KilledCase {
  const char* name;
  long cut;  // bytes taken off the journal's end
  RecoveryResult result;
};

class KilledPass : public Journal, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(KilledPass, NextOpenRecovers) {
  start();
  pid_t child = fork();
  if (child == 0) {
    int save = dos_open(save_path().c_str(), DOS_RDWR | DOS_CREATE, SH_DENYALL);
    int log = dos_open(log_path().c_str(), DOS_WRITE, SH_DENYWR);
    small_pass(save, log);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close_database(database);
  std::string journal_bytes = read_file(journal_file());
  ASSERT_GT(journal_bytes.size(), sizeof(JournalHeader));
  if (GetParam().cut > 0) {
    journal_bytes.resize(journal_bytes.size() - size_t(GetParam().cut));
    ASSERT_TRUE(write_file(journal_file(), journal_bytes));
  }

  RecoveryReport report = recover_journal(db_path().c_str());
  EXPECT_EQ(report.result, GetParam().result);
  if (GetParam().result == RECOVERY_UNDONE) {
    EXPECT_EQ(report.records_restored, 2u);
    EXPECT_EQ(recovery_line(report), "Interrupted Zap Undone: 2 Records Restored.");
    expect_before();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledPass, ::testing::Values(KilledCase{"WholeJournal", 0, RECOVERY_UNDONE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Journal, TornLastEntryIsIgnored) {
  start();
  std::string log_name = log_path();
  JournalTarget l{log_name.c_str(), -1, false};
  int log = dos_open(log_path().c_str(), DOS_WRITE, SH_DENYWR);
  l.handle = log;
  ASSERT_TRUE(journal_begin(JOURNAL_GLOBAL_CHANGE, database.handle, nullptr, &l));
  ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 1, 1));
  ASSERT_TRUE(journal_flush());
  UserRecord other = make_record("CHANGED");
  ASSERT_EQ(dos_seek(database.handle, 0, 0), 0);
  ASSERT_EQ(dos_write(database.handle, &other, 1024), 1024);
  // The next phase's entry was being written when the run died.
  ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 4, 1));
  ASSERT_TRUE(journal_flush());
  dos_close(log);
  journal_abandon();
  close_database(database);
  std::string bytes = read_file(journal_file());
  bytes.resize(bytes.size() - 100);
  ASSERT_TRUE(write_file(journal_file(), bytes));

  RecoveryReport report = recover_journal(db_path().c_str());
  ASSERT_EQ(report.result, RECOVERY_UNDONE);
  EXPECT_EQ(report.records_restored, 1u);
  EXPECT_TRUE(same_records(db(), before));
  EXPECT_FALSE(file_exists(journal_file()));
}

TEST_F(Journal, DamagedJournalIsRefusedAndNothingIsTouched) {
  start();
  ASSERT_TRUE(journal_begin(JOURNAL_SORT, database.handle, nullptr, nullptr));
  ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 1, 2));
  ASSERT_TRUE(journal_flush());
  UserRecord other = make_record("MOVED");
  ASSERT_EQ(dos_seek(database.handle, 0, 0), 0);
  ASSERT_EQ(dos_write(database.handle, &other, 1024), 1024);
  journal_abandon();
  close_database(database);
  std::string bytes = read_file(journal_file());
  bytes[sizeof(JournalHeader) + 16 + 100] ^= 0x55;  // inside the first of two entries
  ASSERT_TRUE(write_file(journal_file(), bytes));
  std::string database_bytes = read_file(db_file());

  RecoveryReport report = recover_journal(db_path().c_str());
  EXPECT_EQ(report.result, RECOVERY_DAMAGED);
  EXPECT_EQ(read_file(db_file()), database_bytes);
  EXPECT_EQ(read_file(journal_file()), bytes);
  EXPECT_EQ(recovery_line(report), "Journal of an Interrupted Pass is Damaged!  Nothing Restored.");
}

TEST_F(Journal, RenamedFilesGoBackUnderTheirOwnNames) {
  start();
  std::string a = dir("OPUS") + "5.BBS", b = dir("OPUS") + "7.BBS", t = dir("OPUS") + "BRAK$TMP.CWF";
  ASSERT_TRUE(write_file(host("OPUS/5.BBS"), std::string("five")));
  ASSERT_TRUE(write_file(host("OPUS/7.BBS"), std::string("seven")));
  ASSERT_TRUE(journal_begin(JOURNAL_SORT, database.handle, nullptr, nullptr));
  // The two files exchange numbers through the temporary name: planned,
  // then made by the flush.
  ASSERT_EQ(journal_rename(b.c_str(), t.c_str()), 0);
  ASSERT_EQ(journal_rename(a.c_str(), b.c_str()), 0);
  ASSERT_EQ(journal_rename(t.c_str(), a.c_str()), 0);
  EXPECT_NE(journal_rename(t.c_str(), a.c_str()), 0);  // nothing is left under the temporary name
  EXPECT_TRUE(file_exists(host("OPUS/7.BBS")) && read_file(host("OPUS/7.BBS")) == "seven");
  ASSERT_TRUE(journal_flush());
  EXPECT_EQ(read_file(host("OPUS/7.BBS")), "five");
  EXPECT_EQ(read_file(host("OPUS/5.BBS")), "seven");
  journal_abandon();
  close_database(database);

  // Each of the two files goes back under its own name (the exchange
  // is a cycle: one is set aside while the other moves).
  RecoveryReport report = recover_journal(db_path().c_str());
  ASSERT_EQ(report.result, RECOVERY_UNDONE);
  EXPECT_EQ(report.files_renamed_back, 2u);
  EXPECT_EQ(read_file(host("OPUS/5.BBS")), "five");
  EXPECT_EQ(read_file(host("OPUS/7.BBS")), "seven");
  EXPECT_FALSE(file_exists(host("OPUS/BRAK$TMP.CWF")));
  EXPECT_FALSE(file_exists(host("OPUS/BRAK$UND.CWF")));
  EXPECT_EQ(recovery_line(report), "Interrupted Sort Undone: 0 Records Restored, 2 Files Renamed Back.");
}

TEST_F(Journal, PartialRecordAtTheEndIsKeptAndPutBack) {
  std::vector<UserRecord> records = named_records({"ONE", "TWO"});
  ASSERT_TRUE(write_database(db_file(), records));
  std::string bytes = read_file(db_file()) + std::string(300, 'P');
  ASSERT_TRUE(write_file(db_file(), bytes));
  database.handle = open_database_file(SH_DENYNONE);
  ASSERT_GE(database.handle, 0);
  ASSERT_TRUE(journal_begin(JOURNAL_ADD_USER, database.handle, nullptr, nullptr));
  ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 3, 1));
  ASSERT_TRUE(journal_flush());
  UserRecord added = make_record("NEW");
  ASSERT_EQ(dos_seek(database.handle, 2048, 0), 2048);
  ASSERT_EQ(dos_write(database.handle, &added, 1024), 1024);
  EXPECT_TRUE(journal_rollback());
  close_database(database);
  EXPECT_EQ(read_file(db_file()), bytes);
}

}  // namespace

namespace {

// A journal held open by a running pass (of another task) is no
// interrupted pass: recovery leaves it and everything else alone.
// A journal of two flushes (records 1 and 2, then record 4; each written
// after its flush), left by a killed run.  Every cut inside the second flush
// is a torn tail: the first flush's record comes back, nothing is damaged.
// Every changed byte in the first flush is damage (the second flush's
// commit marker says the first was committed): refused, nothing touched.
// A journal cut inside its header was never committed: removed, nothing
// done.
TEST_F(Journal, ATornTailIsNoDamageButABadCommittedByteIs) {
  start();
  ASSERT_TRUE(journal_begin(JOURNAL_SORT, database.handle, nullptr, nullptr));
  ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 1, 2));
  ASSERT_TRUE(journal_flush());
  size_t first_end = read_file(journal_file()).size();
  UserRecord other = make_record("CHANGED");
  ASSERT_EQ(dos_seek(database.handle, 0, 0), 0);
  ASSERT_EQ(dos_write(database.handle, &other, 1024), 1024);
  ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 4, 1));
  ASSERT_TRUE(journal_flush());
  ASSERT_EQ(dos_seek(database.handle, 3 * 1024, 0), 3 * 1024);
  ASSERT_EQ(dos_write(database.handle, &other, 1024), 1024);
  journal_abandon();
  close_database(database);
  const std::string journal_bytes = read_file(journal_file());
  const std::string changed = read_file(db_file());
  auto recover_with = [&](const std::string& bytes) {
    EXPECT_TRUE(write_file(journal_file(), bytes));
    EXPECT_TRUE(write_file(db_file(), changed));
    return recover_journal(db_path().c_str());
  };

  for (size_t cut = first_end; cut < journal_bytes.size(); cut += 37) {
    SCOPED_TRACE("journal cut to " + std::to_string(cut) + " bytes");
    RecoveryReport report = recover_with(journal_bytes.substr(0, cut));
    ASSERT_EQ(report.result, RECOVERY_UNDONE);
    std::vector<UserRecord> now = db();
    EXPECT_TRUE(same_records({now[0], now[1]}, {before[0], before[1]}));
    EXPECT_FALSE(file_exists(journal_file()));
  }
  for (size_t at = sizeof(JournalHeader) + 24; at < first_end; at += 41) {
    SCOPED_TRACE("byte " + std::to_string(at) + " changed");
    std::string bad = journal_bytes;
    bad[at] = char(bad[at] ^ 0x20);
    RecoveryReport report = recover_with(bad);
    ASSERT_EQ(report.result, RECOVERY_DAMAGED);
    EXPECT_EQ(read_file(db_file()), changed);
    EXPECT_EQ(read_file(journal_file()), bad);
  }
  for (size_t cut : {size_t(0), size_t(7), sizeof(JournalHeader) - 1, sizeof(JournalHeader) + 10}) {
    SCOPED_TRACE("journal cut to " + std::to_string(cut) + " bytes");
    RecoveryReport report = recover_with(journal_bytes.substr(0, cut));
    ASSERT_EQ(report.result, RECOVERY_NONE);
    EXPECT_EQ(read_file(db_file()), changed);
    EXPECT_FALSE(file_exists(journal_file()));
  }
}

// Under a umask that lets the group write, the journal is still its
// owner's alone, so that the next start trusts it and undoes the pass.
TEST_F(Journal, TheJournalIsPrivateWhateverTheUmask) {
  start();
  mode_t old_mask = umask(002);
  ASSERT_TRUE(journal_begin(JOURNAL_SORT, database.handle, nullptr, nullptr));
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(journal_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 1, 1));
  ASSERT_TRUE(journal_flush());
  journal_abandon();
  close_database(database);
  EXPECT_EQ(recover_journal(db_path().c_str()).result, RECOVERY_UNDONE);
}

TEST_F(Journal, AJournalInUseIsNotRecovered) {
  start();
  ASSERT_TRUE(journal_begin(JOURNAL_EXPIRATION, database.handle, nullptr, nullptr));
  ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 1, 1));
  ASSERT_TRUE(journal_flush());
  std::string bytes = read_file(journal_file());
  RecoveryReport report = recover_journal(db_path().c_str());
  EXPECT_EQ(report.result, RECOVERY_BUSY);
  EXPECT_EQ(read_file(journal_file()), bytes);
  EXPECT_TRUE(journal_commit());
  EXPECT_FALSE(file_exists(journal_file()));
}

}  // namespace

// A pass that changes records in place with the database shared (the
// expiration reset, brakutil's import) is undone record by record; a user
// the host appended meanwhile stays, where a pass that may grow or shrink
// the file (a zap, add user) has its length put back.
TEST_F(Journal, UndoInPlaceKeepsAUserTheHostAppended) {
  for (JournalOperation operation : {JOURNAL_EXPIRATION, JOURNAL_IMPORT, JOURNAL_ADD_USER}) {
    SCOPED_TRACE(operation);
    start();
    ASSERT_TRUE(journal_begin(operation, database.handle, nullptr, nullptr));
    UserRecord changed = before[1];
    changed.calls += 7;
    journal_keep_record_change(2, &before[1], &changed);
    ASSERT_TRUE(journal_flush());
    ASSERT_EQ(dos_seek(database.handle, 1024, 0), 1024);
    ASSERT_EQ(dos_write(database.handle, &changed, 1024), 1024);
    UserRecord appended = make_record("APPENDED BY THE HOST");
    ASSERT_EQ(dos_seek(database.handle, 5 * 1024, 0), 5 * 1024);
    ASSERT_EQ(dos_write(database.handle, &appended, 1024), 1024);
    journal_abandon();
    close_database(database);

    RecoveryReport report = recover_journal(db_path().c_str());
    EXPECT_EQ(report.result, RECOVERY_UNDONE) << recovery_line(report);
    std::vector<UserRecord> expected = before;
    if (operation != JOURNAL_ADD_USER) expected.push_back(appended);
    EXPECT_TRUE(same_records(db(), expected)) << db().size() << " records";
    EXPECT_FALSE(file_exists(journal_file()));
  }
}
