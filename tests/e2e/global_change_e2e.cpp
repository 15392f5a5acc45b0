// Global changes of the OEC file name in a real terminal.  The name is typed
// into the line editor, which drops keys typed before it appears, so these
// cases wait for each prompt as an operator would: an 8-character name fills
// the field without a terminator and leaves the counters after it alone; an
// empty name clears all 8 bytes.  Nothing else in the file changes but what
// the repairs of the records read change.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

// Runs one global OEC change on records 2 to the last (the default range).
void change_oec_name(E2eTerminal& term, const std::string& name) {
  term.send_text("*");
  ASSERT_TRUE(term.wait_for_text("[Adduser/rEstore/Find/Global/")) << term.screen_text();
  term.send_text("G");
  ASSERT_TRUE(term.wait_for_text("Global [Credit/Debit/sEction/Keys/Language/spOec/Priv/Ratios/Spann]:"))
      << term.screen_text();
  term.send_text("O");
  ASSERT_TRUE(term.wait_for_text("Special OEC Filename:")) << term.screen_text();
  term.send_text(name);
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Change ONLY Tagged Records? [y,N]")) << term.screen_text();
  term.send_text("n");
  ASSERT_TRUE(term.wait_for_text("Change ONLY for a Specific Privilege Level? [y,N]")) << term.screen_text();
  term.send_text("n");
  ASSERT_TRUE(term.wait_for_text("Starting Record [2]:")) << term.screen_text();
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Ending Record [")) << term.screen_text();
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Records Changed.")) << term.screen_text();
}

// The records as the pass must leave them: the name set on 2 to the last,
// and the repairs applied to every record it read.
std::vector<UserRecord> expected_after(std::vector<UserRecord> records, const char* name) {
  for (size_t i = 1; i < records.size(); i++) {
    set_oec_name(&records[i], name);
    repair_record(&records[i]);
  }
  return records;
}

TEST(GlobalChangeE2e, OecNameOfEightCharactersAndEmpty) {
  platform_init_for_tests();
  TempDir dir;
  ASSERT_FALSE(dir.dos_path.empty());
  std::string bbs = dir.host("BBS");
  RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "8", "--seed", "5"});
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  std::string database = bbs + "/USER.DAT";
  std::vector<UserRecord> before = read_database(database);
  ASSERT_EQ(before.size(), 8u);
  std::string sysop(before[0].name, text_field_length(before[0].name, sizeof before[0].name));

  E2eOptions options;
  options.cwd = bbs;
  options.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"};
  E2eTerminal term;
  ASSERT_TRUE(term.start(options)) << term.error;
  ASSERT_TRUE(term.wait_for_text(sysop)) << term.screen_text();

  change_oec_name(term, "ABCDEFGH");
  std::vector<UserRecord> after = read_database(database);
  std::vector<UserRecord> expected = expected_after(before, "ABCDEFGH");
  ASSERT_EQ(after.size(), expected.size());
  for (size_t i = 0; i < after.size(); i++) {
    EXPECT_EQ(std::memcmp(&after[i], &expected[i], RECORD_SIZE), 0) << "record " << i + 1;
    if (i > 0) {
      EXPECT_EQ(std::string(after[i].oec_file, 8), "ABCDEFGH") << "record " << i + 1;
      EXPECT_EQ(std::memcmp(after[i].spann, before[i].spann, sizeof before[i].spann), 0)
          << "record " << i + 1;
    }
  }

  change_oec_name(term, "");
  after = read_database(database);
  expected = expected_after(before, "");
  for (size_t i = 0; i < after.size(); i++) {
    EXPECT_EQ(std::memcmp(&after[i], &expected[i], RECORD_SIZE), 0) << "record " << i + 1;
    if (i > 0) {
      EXPECT_EQ(std::string(after[i].oec_file, 8), std::string(8, '\0')) << "record " << i + 1;
    }
  }
  EXPECT_TRUE(term.screen_contains(" 7 Records Changed.")) << term.screen_text();

  term.signal(SIGTERM);
  EXPECT_NE(term.wait_exit(), -1) << term.screen_text();
}

}  // namespace
