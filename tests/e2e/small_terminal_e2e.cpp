// A terminal made smaller than 80 x 24 while brak17 runs: one line says
// how large it must be, in place of a clipped screen; the program's state
// stays as it was (a question half answered goes on being asked), and at
// 80 x 25 again the whole screen comes back as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

struct SizeCase {
  const char* name;
  int columns, rows;
  const char* notice;  // row 1 while small
};

const SizeCase SIZES[] = {
    {"NarrowAndLow", 70, 20, "The terminal must be at least 80 x 24 (it is 70 x 20)."},
    {"WideButLow", 100, 23, "The terminal must be at least 80 x 24 (it is 100 x 23)."},
    {"LongButNarrow", 79, 30, "The terminal must be at least 80 x 24 (it is 79 x 30)."},
    // Narrower than the notice itself: it is cut at the edge.
    {"Tiny", 20, 5, "The terminal must be"},
};

class SmallTerminal : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SmallTerminal, NoticeInPlaceOfTheScreenAndTheScreenBackAtFullSize) {
  const SizeCase& c = GetParam();
  platform_init_for_tests();
  TempDir dir;
  std::string bbs = dir.host("BBS");
  RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "20", "--seed", "5"});
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  E2eOptions o;
  o.cwd = bbs;
  o.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"};

  E2eTerminal term;
  ASSERT_TRUE(term.start(o)) << term.error;
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_text("R");
  ASSERT_TRUE(term.wait_for_text("Enter Record Number To Edit [1 thru 20]:")) << term.screen_text();
  std::vector<std::string> before;
  for (int r = 0; r < 25; ++r) before.push_back(term.row_text(r));

  term.resize(c.columns, c.rows);
  ASSERT_TRUE(term.wait_for_row(0, c.notice)) << term.screen_text();
  for (int r = 1; r < c.rows; ++r)
    EXPECT_EQ(term.row_text(r), "") << "row " << r << "\n" << term.screen_text();
  EXPECT_FALSE(term.cursor_visible());

  term.resize(80, 25);
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  ASSERT_TRUE(term.wait_for_text("Enter Record Number To Edit [1 thru 20]:")) << term.screen_text();
  for (int r = 0; r < 25; ++r) EXPECT_EQ(term.row_text(r), before[size_t(r)]) << "row " << r;

  // The question is still open.
  term.send_text("7");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:     7 of 20")) << term.screen_text();
  term.send_escape();
  // Record 7's load-time repairs count as a change.
  ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
  term.send_text("n");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_TRUE(term.modes_restored());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallTerminal, ::testing::ValuesIn(SIZES),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

}  // namespace
