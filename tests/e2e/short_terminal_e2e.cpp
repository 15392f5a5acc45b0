// brak17 in a terminal of 80 x 24, the default size of most terminals: rows
// 1 to 23 of the screen show as they are, and the last row of the terminal
// shows the prompt line while it holds anything, else row 24 (the record
// screen's bottom border).  Compared cell for cell with the same host shown
// at 80 x 25.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

const char* const RECORD_LINE = "Record:     1 of 20";
const char* const RECORD_PROMPT = "Enter Record Number To Edit [1 thru 20]:";

struct Host {
  TempDir dir;
  std::string bbs;
  bool make() {
    bbs = dir.host("BBS");
    RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "20", "--seed", "5"});
    if (made.exit_code != 0) ADD_FAILURE() << made.output << made.errors;
    return made.exit_code == 0;
  }
  E2eOptions options(int rows) const {
    E2eOptions o;
    o.cwd = bbs;
    o.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"};
    o.rows = rows;
    return o;
  }
};

std::vector<std::string> rows_of(E2eTerminal& term, int count) {
  std::vector<std::string> rows;
  for (int r = 0; r < count; ++r) rows.push_back(term.row_text(r));
  return rows;
}

TEST(ShortTerminal, RecordScreenPromptAndBorderIn24Rows) {
  platform_init_for_tests();
  Host host;
  ASSERT_TRUE(host.make());

  // The screen as 25 rows show it: the record screen, then with a prompt.
  std::vector<std::string> full, asked;
  {
    E2eTerminal term;
    ASSERT_TRUE(term.start(host.options(25))) << term.error;
    ASSERT_TRUE(term.wait_for_text(RECORD_LINE)) << term.screen_text();
    full = rows_of(term, 25);
    term.send_text("R");
    ASSERT_TRUE(term.wait_for_row(24, RECORD_PROMPT)) << term.screen_text();
    asked = rows_of(term, 25);
    term.send_escape();
    ASSERT_TRUE(term.wait_for_row(24, "")) << term.screen_text();
    term.send_escape();
    EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  }
  ASSERT_EQ(full[23].rfind("╚", 0), 0u) << full[23];

  E2eTerminal term;
  ASSERT_TRUE(term.start(host.options(24))) << term.error;
  ASSERT_TRUE(term.wait_for_text(RECORD_LINE)) << term.screen_text();
  ASSERT_TRUE(term.wait_for_row(23, full[23])) << term.screen_text();
  for (int r = 0; r < 23; ++r) EXPECT_EQ(term.row_text(r), full[size_t(r)]) << "row " << r;
  // The cursor waits on the empty prompt line, which is not shown.
  EXPECT_FALSE(term.cursor_visible());

  // A question takes the last row, the cursor after it; rows 1 to 23 stay.
  term.send_text("R");
  ASSERT_TRUE(term.wait_for_row(23, RECORD_PROMPT)) << term.screen_text();
  for (int r = 0; r < 23; ++r) EXPECT_EQ(term.row_text(r), asked[size_t(r)]) << "row " << r;
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.cursor_row(), 23);
  EXPECT_EQ(term.cursor_column(), int(std::string(RECORD_PROMPT).size()) + 1);
  EXPECT_EQ(term.cell(23, 0).attribute, 0x07);

  // ESC leaves the question: the border is back, in its colours.
  term.send_escape();
  ASSERT_TRUE(term.wait_for_row(23, full[23])) << term.screen_text();
  EXPECT_EQ(term.row_cp437(23)[0], char(0xC8));
  EXPECT_EQ(term.cell(23, 0).attribute, term.cell(0, 0).attribute);

  // Quitting: the last line printed stays in sight and the shell's prompt
  // comes on the line after it.
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_EQ(term.row_text(22).rfind(" Done: [", 0), 0u) << term.screen_text();
  EXPECT_EQ(term.cursor_row(), 23);
  EXPECT_EQ(term.row_text(23), "");
  EXPECT_TRUE(term.modes_restored());
}

}  // namespace
