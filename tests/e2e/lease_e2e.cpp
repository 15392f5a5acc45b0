// The lease of an exclusive pass against a second process that opens the
// database with a plain open(), as a host under an emulator or a script
// does: a child holding the file open makes the sort refuse with
// errorlevel 5 and names the child; a child's open during a sort returns
// only after the sort, and finds it whole; a child's open while an
// interactive sort waits at its pause undoes the sort and gets the file
// back as it was.  Without a lease (a file of another user, no CAP_LEASE)
// the passes go on under the share locks and say so once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/harness.h"
#include "e2e/mkbbs_host.h"
#include "e2e/second_process.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

using namespace second_process;

namespace {

TEST(LeaseE2e, AChildHoldingTheDatabaseMakesTheSortRefuseWithFive) {
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(3));
  std::string before = read_file(host.database());

  PlainOpener child;
  ASSERT_TRUE(child.start(host.database(), host.dir.host("copy")));
  child.go();
  ASSERT_TRUE(wait_until([&] { return child.opened(); }));

  BackgroundRun run;
  ASSERT_TRUE(run.start(host.bbs, host.dir.dos("BBS\\OPUS.PRM"), {"/OND"}, host.dir.host("out")));
  EXPECT_EQ(run.wait(), 5) << run.output();
  std::string out = run.output();
  EXPECT_NE(out.find("Could NOT Re-Open "), std::string::npos) << out;
  EXPECT_NE(out.find("USER.DAT In Use by Process " + std::to_string(child.pid) + " ("), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Reading"), std::string::npos) << out;
  EXPECT_EQ(read_file(host.database()), before);
  EXPECT_FALSE(file_exists(host.bbs + "/USER.BRJ"));
}

TEST(LeaseE2e, AChildsOpenDuringASortReturnsOnlyAfterTheSort) {
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(4));
  // More users than the 20 of the sample (near the most a sort takes), so
  // that the sort moves many.
  ASSERT_EQ(run_program(MKBBS_BINARY, {host.bbs, "--users", "2000", "--seed", "4"}).exit_code, 0);
  std::vector<UserRecord> original = read_database(host.database());
  unsigned long inode = inode_of(host.database());

  NameWatch journal;
  ASSERT_TRUE(journal.start(host.bbs));
  PlainOpener child;
  ASSERT_TRUE(child.start(host.database(), host.dir.host("copy")));
  BackgroundRun run;
  ASSERT_TRUE(run.start(host.bbs, host.dir.dos("BBS\\OPUS.PRM"), {"/OND"}, host.dir.host("out")));
  // The journal is there from the first change to the end of the pass:
  // stopped now, the sort is in the middle of its pass.
  ASSERT_TRUE(journal.wait_for("USER.BRJ"));
  kill(run.pid, SIGSTOP);
  ASSERT_TRUE(file_exists(host.bbs + "/USER.BRJ")) << "the sort ended before it could be stopped";
  ASSERT_TRUE(lease_on(inode));

  child.go();
  // The child's open is waiting in the kernel for the lease.
  ASSERT_TRUE(wait_until([&] { return lease_on(inode, true); })) << lock_lines(inode).size();
  EXPECT_FALSE(child.opened());
  kill(run.pid, SIGCONT);

  ASSERT_TRUE(wait_until([&] { return child.opened(); }));
  EXPECT_EQ(run.wait(), 0) << run.output();
  // What the child found is the finished sort, journal gone.
  std::string found = read_file(host.dir.host("copy"));
  EXPECT_EQ(found, read_file(host.database()));
  EXPECT_FALSE(file_exists(host.bbs + "/USER.BRJ"));
  // Every user once (the sort writes the records it moves repaired).
  std::vector<UserRecord> sorted = read_database(host.database());
  for (UserRecord& r : original) repair_record(&r);
  for (UserRecord& r : sorted) repair_record(&r);
  std::string why;
  EXPECT_TRUE(same_records(original, sorted, &why)) << why.substr(0, 2000);
  EXPECT_NE(read_database(host.database())[1].name, original[1].name) << "the sort should have moved records";
}

// The interactive sort of records 2 to 20 by privilege: Reading takes one
// waiting key per record, so after 19 keys and 10 more the pause comes in
// the middle of Updating.
TEST(LeaseE2e, AChildsOpenAtAnInteractiveSortsPauseUndoesTheSort) {
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(5));
  std::string before = read_file(host.database());

  E2eTerminal term;
  ASSERT_TRUE(term.start(host.options())) << term.error;
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_text("*");
  ASSERT_TRUE(term.wait_for_text("sOrt")) << term.screen_text();
  term.send_text("O");
  ASSERT_TRUE(term.wait_for_text("Primary [")) << term.screen_text();
  term.send_text("P");
  ASSERT_TRUE(term.wait_for_text("Primary Order")) << term.screen_text();
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Second [")) << term.screen_text();
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Starting Record [2]")) << term.screen_text();
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Ending Record [20]")) << term.screen_text();
  std::string keys(1, '\r');  // not "\r" + ...: a false -Wrestrict of GCC 12 at -O3
  keys.append(19 + 10, 'x');
  keys += 'P';
  term.send_bytes(keys);
  ASSERT_TRUE(term.wait_for_text("Paused. Press Any Key...")) << term.screen_text();
  ASSERT_TRUE(term.screen_contains("Updating...")) << term.screen_text();

  PlainOpener child;
  ASSERT_TRUE(child.start(host.database(), host.dir.host("copy")));
  child.go();
  ASSERT_TRUE(term.wait_for_text("USER.DAT Wanted by Another Program: Sort Undone.", 30000))
      << term.screen_text();
  ASSERT_TRUE(wait_until([&] { return child.opened(); }));
  EXPECT_EQ(read_file(host.dir.host("copy")), before) << "the child got the file before the undo";
  EXPECT_FALSE(file_exists(host.bbs + "/USER.BRJ"));
  child.release();

  // Record 1 as loaded again is unchanged: no save question.
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Update User Index? [Y,n]")) << term.screen_text();
  term.send_text("N");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_EQ(read_file(host.database()), before);
}

// Root gives the database to another user and runs brak17 without
// CAP_LEASE: the kernel refuses the lease as to any non-owner.
TEST(LeaseE2e, WithoutALeaseThePassesGoOnUnderTheShareLocksAndSayItOnce) {
  std::string setpriv = access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv" : "";
  if (geteuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv to run as a non-owner";
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(7));
  ASSERT_EQ(chown(host.database().c_str(), 65534, 65534), 0);

  E2eOptions o = host.options();
  std::vector<std::string> env = o.env;
  const char* path = std::getenv("PATH");
  env.push_back("TZ=PST08");
  env.push_back("PATH=" + host.bbs + ":" + (path ? path : "/usr/bin:/bin"));
  RunResult run = run_program(
      setpriv, {"--bounding-set", "-lease", "--inh-caps", "-lease", BRAK17_BINARY, "/Z20000", "/OND"}, env,
      host.bbs);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::string said =
      "No Lease on " + host.dos_database() + " (Not the File's Owner): Guarded by Share Locks Only.";
  size_t first = run.output.find(said);
  ASSERT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(said, first + 1), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Updating... "), std::string::npos) << run.output;
}

}  // namespace
