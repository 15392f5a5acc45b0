// Recovery at start-up, end to end: a journal left beside the database by a
// pass that died (written here through the journal itself) is found by the
// real brak17 before anything reads the database; the records are put back
// and one line says so, and the run goes on.  A damaged journal stops the
// run with errorlevel 5 and leaves the database and the journal as they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"

namespace {

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    host_dir = root->host("BBS");
    RunResult made = run_program(MKBBS_BINARY, {host_dir, "--users", "20"});
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    original = read_file(db_file());
  }

  std::string db_file() const { return host_dir + "/USER.DAT"; }
  std::string journal_file() const { return host_dir + "/USER.BRJ"; }

  // What a sort killed in its Updating phase leaves: records 2 to 5 in the
  // journal, then overwritten.
  void leave_interrupted_sort() {
    set_text_field(options.database_path, (root->dos("BBS") + "\\").c_str());
    set_text_field(options.database_name, "USER.DAT");
    database.handle = open_database_file(SH_DENYALL);
    ASSERT_GE(database.handle, 0);
    ASSERT_TRUE(journal_begin(JOURNAL_SORT, database.handle, nullptr, nullptr));
    ASSERT_TRUE(journal_keep_records(JOURNAL_DATABASE, 2, 4));
    ASSERT_TRUE(journal_flush());
    UserRecord garbage = make_record("HALF SORTED");
    for (long n = 2; n <= 5; n++) {
      ASSERT_EQ(dos_seek(database.handle, (n - 1) * 1024, 0), (n - 1) * 1024);
      ASSERT_EQ(dos_write(database.handle, &garbage, 1024), 1024);
    }
    journal_abandon();
    close_database(database);
  }

  // An unattended run that writes nothing itself (/E4: no day count, which
  // ends the run with errorlevel 1).
  RunResult brak17() {
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {"OPUS=" + root->dos("BBS\\OPUS.PRM"), "TZ=PST08",
                                    "PATH=" + host_dir + ":" + (path ? path : "/usr/bin:/bin")};
    return run_program(BRAK17_BINARY, {"/E4"}, env, host_dir, "");
  }

  std::unique_ptr<TempDir> root;
  std::string host_dir;
  std::string original;
};

TEST_F(Recovery, AnInterruptedSortIsUndoneBeforeTheRunGoesOn) {
  leave_interrupted_sort();
  ASSERT_NE(read_file(db_file()), original);
  RunResult run = brak17();
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("Interrupted Sort Undone: 4 Records Restored.\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("No Expiration Day Count! "), std::string::npos) << run.output;
  EXPECT_EQ(read_file(db_file()), original);
  EXPECT_FALSE(file_exists(journal_file()));
}

TEST_F(Recovery, ADamagedJournalStopsTheRunAndTouchesNothing) {
  leave_interrupted_sort();
  std::string journal = read_file(journal_file());
  journal[20] ^= 0x40;  // inside the header
  ASSERT_TRUE(write_file(journal_file(), journal));
  std::string damaged_database = read_file(db_file());
  RunResult run = brak17();
  EXPECT_EQ(run.exit_code, 5) << run.output;
  EXPECT_NE(run.output.find("Journal of an Interrupted Pass is Damaged!  Nothing Restored.  ["),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("No Expiration Day Count!"), std::string::npos) << run.output;
  EXPECT_EQ(read_file(db_file()), damaged_database);
  EXPECT_EQ(read_file(journal_file()), journal);
}

}  // namespace
