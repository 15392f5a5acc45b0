// Start-up in a real terminal: the banner, the usage text and errorlevel 1
// for a bad switch, the screen check of a terminal narrower than 80 columns
// or lower than 25 rows, and the terminal left in its modes afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

namespace {

// The row that holds the text, or -1.
int row_with(E2eTerminal& term, const std::string& text) {
  for (int row = 0; row < term.rows; ++row)
    if (term.row_text(row).find(text) != std::string::npos) return row;
  return -1;
}

// brak17 in a directory of its own, without OPUS, holding only an option
// file (so the installation dialog stays away).
E2eOptions options_in(const TempDir& dir) {
  write_option_file(dir.host("BRAK17.INI"), make_options("", "", ""));
  E2eOptions options;
  options.cwd = dir.path;
  options.env = {"OPUS", "TZ=UTC0"};
  return options;
}

TEST(StartupE2e, BannerHeadsTheScreen) {
  platform_init_for_tests();
  TempDir dir;
  E2eTerminal term;
  ASSERT_TRUE(term.start(options_in(dir))) << term.error;
  ASSERT_TRUE(term.wait_for_row(0, "Brackenfel User Editor v1.10 -- (C) Brackenfel Software -- Freeware"))
      << term.screen_text();
  EXPECT_EQ(term.row_text(1), "         For use with the Opus CBCS v1.7x User Database");
  // No database here: the program asks, and n ends it with errorlevel 1.
  ASSERT_TRUE(term.wait_for_text("Create in Current Directory? [y,N]")) << term.screen_text();
  term.send_text("n");
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_TRUE(term.modes_restored());
}

TEST(StartupE2e, BadSwitchPrintsTheUsageTextAndEndsWithOne) {
  platform_init_for_tests();
  TempDir dir;
  const std::vector<std::string> usage = {
      "Use as:",
      "  BRAK17 <opt> <opt> ...",
      "",
      "Where <opt> is one of the following:",
      " /VM force Mono mode       /VC force Color mode  /VA AutoDetect Video",
      " /VD force DOS Writes      /VB force BIOS Writes /VX Translate IBM Graphics",
      " /Z[E][days] Zap database  /P{priv}[+/-]         /Ud:\\path\\[filename]",
      " /O{1st}{order},{2nd}{order}[,start,end] Sort    /E[days] Expiration Reset",
      " /I  Install/Reconfigure",
      "",
      "-> Values in []'s are optional.",
      "   Values in {}'s are the first letter of a selected field.",
      "",
      "See documentation for more details.",
  };
  for (const char* argument : {"/Q", "/VQ", "-v"}) {
    SCOPED_TRACE(argument);
    E2eOptions options = options_in(dir);
    options.args = {argument};
    E2eTerminal term;
    ASSERT_TRUE(term.start(options)) << term.error;
    EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
    int first = row_with(term, "Use as:");
    ASSERT_GE(first, 0) << term.screen_text();
    ASSERT_LE(first + int(usage.size()), term.rows) << term.screen_text();
    for (size_t i = 0; i < usage.size(); ++i) EXPECT_EQ(term.row_text(first + int(i)), usage[i]) << i;
    EXPECT_EQ(term.row_text(first - 1), "");  // the text begins with a line feed
    EXPECT_TRUE(term.modes_restored());
    // Nothing was written: the database was never looked for.
    EXPECT_FALSE(file_exists(dir.host("USER.DAT")));
  }
}

TEST(StartupE2e, TooSmallATerminalEndsAtTheScreenCheck) {
  platform_init_for_tests();
  TempDir dir;
  struct Case {
    int columns, rows;
    const char *first, *second;
  };
  const Case cases[] = {
      {79, 25, "Screen width must be at least", "80 characters wide!"},
      {80, 23, "Screen height must be at least", "24 lines!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    E2eOptions options = options_in(dir);
    options.columns = c.columns;
    options.rows = c.rows;
    E2eTerminal term;
    ASSERT_TRUE(term.start(options)) << term.error;
    EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
    int row = row_with(term, c.first);
    ASSERT_GE(row, 0) << term.screen_text();
    EXPECT_EQ(term.row_text(row), c.first);
    EXPECT_EQ(term.row_text(row + 1), c.second);
    EXPECT_TRUE(term.modes_restored());
    EXPECT_FALSE(file_exists(dir.host("USER.DAT")));
  }
}

TEST(StartupE2e, ForcedVideoModeSkipsTheScreenCheck) {
  platform_init_for_tests();
  TempDir dir;
  E2eOptions options = options_in(dir);
  options.columns = 79;
  options.args = {"/VC"};
  E2eTerminal term;
  ASSERT_TRUE(term.start(options)) << term.error;
  ASSERT_TRUE(term.wait_for_text("Create in Current Directory? [y,N]")) << term.screen_text();
  EXPECT_FALSE(term.screen_contains("Screen width")) << term.screen_text();
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_TRUE(term.modes_restored());
}

}  // namespace
