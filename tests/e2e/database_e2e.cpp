// The database in a real terminal: brak17 started on a host directory made
// by tools/mkbbs finds and opens its user file; started where there is no
// database it offers to create one, and creates a one-record database on y.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

// Reads the program's output until the file has the size, or the time is up.
bool wait_for_file_size(E2eTerminal& term, const std::string& path, long size, int timeout_ms = 10000) {
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size == size) return true;
    term.poll_output();
    struct timespec step = {0, 20 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
  return false;
}

// The row that holds the text, or -1.
int row_with(E2eTerminal& term, const std::string& text) {
  for (int row = 0; row < term.rows; ++row)
    if (term.row_text(row).find(text) != std::string::npos) return row;
  return -1;
}

// Ends a program that is still running the way a closed session does.
void end_program(E2eTerminal& term) {
  if (term.running()) term.signal(SIGTERM);
  EXPECT_NE(term.wait_exit(), -1) << term.screen_text();
}

TEST(DatabaseE2e, FindsAndOpensTheDatabaseOfAHostDirectory) {
  platform_init_for_tests();
  TempDir dir;
  ASSERT_FALSE(dir.dos_path.empty());
  std::string bbs = dir.host("BBS");
  RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "20", "--seed", "3"});
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  std::vector<UserRecord> records = read_database(bbs + "/USER.DAT");
  ASSERT_EQ(records.size(), 20u);
  std::string sysop(records[0].name, text_field_length(records[0].name, sizeof records[0].name));
  ASSERT_FALSE(sysop.empty());

  E2eOptions options;
  options.cwd = bbs;
  options.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"};
  E2eTerminal term;
  ASSERT_TRUE(term.start(options)) << term.error;

  // Record 1 on screen: the database was found and read.
  ASSERT_TRUE(term.wait_for_text(sysop)) << term.screen_text();
  EXPECT_FALSE(term.screen_contains("NOT Found")) << term.screen_text();
  EXPECT_FALSE(term.screen_contains("Error:")) << term.screen_text();

  // brak17 holds it open, shared: another program cannot take it for itself
  // but can open it beside it, as the host does.
  std::string database = dir.dos("BBS\\USER.DAT");
  int exclusive = dos_open(database.c_str(), DOS_READ, SH_DENYALL);
  EXPECT_LT(exclusive, 0);
  if (exclusive >= 0) dos_close(exclusive);
  int shared = dos_open(database.c_str(), DOS_READ, SH_DENYNONE);
  EXPECT_GE(shared, 0);
  if (shared >= 0) dos_close(shared);

  end_program(term);
  EXPECT_TRUE(term.screen_contains("Done: [" + database + "]")) << term.screen_text();
  EXPECT_EQ(read_database(bbs + "/USER.DAT").size(), 20u);
}

// A directory without a database.  The option file beside it names no
// directories, so the program searches only here and beside itself.
void prepare_empty_directory(const TempDir& dir) {
  IniOptions settings = make_options("", "", "");
  settings.option_flags = 0;  // no auto-save: the option file stays as made
  settings.prm_name[0] = 0;   // no parameter file to read
  ASSERT_TRUE(write_option_file(dir.host("BRAK17.INI"), settings));
}

TEST(DatabaseE2e, OffersToCreateTheDatabaseAndCreatesItOnYes) {
  platform_init_for_tests();
  TempDir dir;
  prepare_empty_directory(dir);
  E2eOptions options;
  options.cwd = dir.path;
  options.env = {"OPUS", "TZ=UTC0"};
  E2eTerminal term;
  ASSERT_TRUE(term.start(options)) << term.error;

  ASSERT_TRUE(term.wait_for_text("Create in Current Directory? [y,N]")) << term.screen_text();
  int row = row_with(term, "Create in Current Directory? [y,N]");
  ASSERT_GT(row, 0);
  EXPECT_EQ(term.row_text(row - 1), "USER.DAT NOT Found!") << term.screen_text();
  EXPECT_EQ(term.row_text(row), "Create in Current Directory? [y,N]") << term.screen_text();
  term.send_text("y");

  std::string created = dir.host("USER.DAT");
  ASSERT_TRUE(wait_for_file_size(term, created, 1024)) << term.screen_text();
  std::vector<UserRecord> records = read_database(created);
  ASSERT_EQ(records.size(), 1u);
  // The blank new-user record.
  EXPECT_EQ(records[0].name[0], 0);
  EXPECT_EQ(records[0].priv, PRIV_NORMAL);
  EXPECT_EQ(records[0].calls, 1);
  EXPECT_EQ(records[0].struct_tag, STRUCT_TAG);
  EXPECT_NE(records[0].user_id, 0u);

  end_program(term);
  EXPECT_TRUE(term.screen_contains("Done: [" + dir.dos("USER.DAT") + "]")) << term.screen_text();
}

TEST(DatabaseE2e, DecliningTheDatabaseEndsWithOne) {
  platform_init_for_tests();
  TempDir dir;
  prepare_empty_directory(dir);
  E2eOptions options;
  options.cwd = dir.path;
  options.env = {"OPUS", "TZ=UTC0"};
  E2eTerminal term;
  ASSERT_TRUE(term.start(options)) << term.error;
  ASSERT_TRUE(term.wait_for_text("Create in Current Directory? [y,N]")) << term.screen_text();
  term.send_text("n");
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_FALSE(file_exists(dir.host("USER.DAT")));
  EXPECT_TRUE(term.screen_contains("Errorlevel: 1")) << term.screen_text();
}

}  // namespace
