// The console in a real terminal: a question on the prompt line (row 25)
// and a text field typed and edited there, with the full-screen line editor
// of the default mode and with the plain echoing entry of DOS-writes mode.
// The field is the street address of record 1 of a tools/mkbbs host, asked
// with the key S; the record is then saved and read back from the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

constexpr int PROMPT_ROW = 24;  // row 25, counted from 0 here
const std::string prompt = "Street Address: ";
const std::string prompt_shown = "Street Address:";  // a row as read back: trailing spaces go
const int field_column = int(prompt.size());         // the field starts right after the prompt

class ConsoleE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    host_dir = root->host("BBS");
    RunResult made = run_program(MKBBS_BINARY, {host_dir, "--users", "5"});
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    std::vector<UserRecord> records = read_database(host_dir + "/USER.DAT");
    ASSERT_FALSE(records.empty());
    old_address.assign(records[0].address, text_field_length(records[0].address, sizeof records[0].address));
    ASSERT_GE(old_address.size(), 4u);
  }

  // brak17 on the host, its option file found along PATH, switches and
  // further environment as given; waits for the record screen.
  void start(E2eTerminal& term, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
    E2eOptions options;
    options.cwd = host_dir;
    options.args = args;
    const char* path = std::getenv("PATH");
    options.env = {"OPUS=" + root->dos("BBS\\OPUS.PRM"), "TZ=UTC0",
                   "PATH=" + host_dir + ":" + (path ? path : "/usr/bin:/bin")};
    options.env.insert(options.env.end(), env.begin(), env.end());
    ASSERT_TRUE(term.start(options)) << term.error;
    ASSERT_TRUE(term.wait_for_text("ESC)Quit")) << term.screen_text();
  }

  // ESC; for a changed record Enter at "Save User Before Exiting? [Y/n] ".
  // Errorlevel 0.
  void quit(E2eTerminal& term, bool changed) {
    term.send_escape();
    if (changed) {
      ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
      EXPECT_EQ(term.cursor_row(), PROMPT_ROW);
      term.send_enter();
    }
    EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
    EXPECT_TRUE(term.modes_restored());
  }

  std::string stored_address() {
    std::vector<UserRecord> records = read_database(host_dir + "/USER.DAT");
    if (records.empty()) return "(no records)";
    return std::string(records[0].address, text_field_length(records[0].address, sizeof records[0].address));
  }

  std::unique_ptr<TempDir> root;
  std::string host_dir;
  std::string old_address;
};

// The full-screen editor shows the old value in yellow after the prompt and
// edits it in place: End, Backspace, typing, Home, Insert, Del.
TEST_F(ConsoleE2e, FieldEditedInPlaceOnThePromptLine) {
  E2eTerminal term;
  start(term, {});
  term.send_text("S");
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt + old_address)) << term.screen_text();
  EXPECT_EQ(term.cell(PROMPT_ROW, field_column).attribute, 0x0E);
  EXPECT_EQ(term.cell(PROMPT_ROW, field_column + int(old_address.size()) - 1).attribute, 0x0E);
  EXPECT_EQ(term.cursor_column(), field_column);

  // The last four characters go, and a new word comes in their place; a
  // letter after a space is capitalised.
  term.send_end();
  for (int i = 0; i < 4; ++i) term.send_backspace();
  term.send_text("road");
  const std::string edited = old_address.substr(0, old_address.size() - 4) + "Road";
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt + edited)) << term.screen_text();
  EXPECT_EQ(term.cursor_column(), field_column + int(edited.size()));

  // Insert at the start (the first column is capitalised too), then Del the
  // character after it, in overwrite mode again.
  term.send_home();
  term.send_insert();
  term.send_text("x");
  const std::string inserted = "X" + edited;
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt + inserted)) << term.screen_text();
  EXPECT_TRUE(term.cursor_block());
  EXPECT_EQ(term.cursor_column(), field_column + 1);
  term.send_insert();
  term.send_delete();
  const std::string final_text = "X" + edited.substr(1);
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt + final_text)) << term.screen_text();
  EXPECT_FALSE(term.cursor_block());
  EXPECT_EQ(term.cell(PROMPT_ROW, field_column + 1).attribute, 0x0E);

  term.send_enter();
  // The record screen shows the new address.
  ASSERT_TRUE(term.wait_for_text("S)Addr: " + final_text)) << term.screen_text();
  quit(term, true);
  EXPECT_EQ(stored_address(), final_text);
}

// ESC in the full-screen editor leaves the field as it was.
TEST_F(ConsoleE2e, EscapeLeavesTheFieldAlone) {
  E2eTerminal term;
  start(term, {});
  term.send_text("S");
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt + old_address)) << term.screen_text();
  term.send_home();
  term.send_text("zz");
  ASSERT_TRUE(term.wait_for_text("Zz" + old_address.substr(2))) << term.screen_text();
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text_gone(prompt_shown)) << term.screen_text();
  quit(term, false);
  EXPECT_EQ(stored_address(), old_address);
}

// DOS-writes mode: the entry starts empty after the prompt, each key is
// echoed and Backspace takes the last one back.
TEST_F(ConsoleE2e, PlainEntryInDosWritesMode) {
  E2eTerminal term;
  start(term, {"/VD"});
  term.send_text("S");
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt_shown)) << term.screen_text();
  EXPECT_EQ(term.cursor_column(), field_column);
  term.send_text("12 main sx");
  term.send_backspace();
  term.send_text("t");
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt + "12 Main St")) << term.screen_text();
  EXPECT_EQ(term.cursor_column(), field_column + 10);
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("S)Addr: 12 Main St")) << term.screen_text();
  quit(term, true);
  EXPECT_EQ(stored_address(), "12 Main St");
}

// DOS-writes mode: Enter on the empty entry keeps the old value.
TEST_F(ConsoleE2e, PlainEntryEnterKeepsTheValue) {
  E2eTerminal term;
  start(term, {"/VD"});
  term.send_text("S");
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt_shown)) << term.screen_text();
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text_gone(prompt_shown)) << term.screen_text();
  EXPECT_TRUE(term.screen_contains("S)Addr: " + old_address)) << term.screen_text();
  quit(term, false);
  EXPECT_EQ(stored_address(), old_address);
}

// A terminal without colours (NO_COLOR, or a TERM that has none) has a
// monochrome adapter.  BIOS and DOS writes go through it, so the record
// screen and the line editor come in its attributes (bold for the bright
// ones), never in colours, although the program's video pointer stays at the
// colour memory in those modes.
TEST_F(ConsoleE2e, MonochromeTerminalGetsNoColoursInBiosAndDosWrites) {
  struct Case {
    const char* mode;
    const char* terminal;
    bool bright_labels;  // the record screen's attributes reach the terminal
  } cases[] = {{"/VB", "NO_COLOR=1", true}, {"/VB", "TERM=vt100", true}, {"/VD", "NO_COLOR=1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.terminal);
    E2eTerminal term;
    start(term, {c.mode}, {c.terminal});
    term.send_text("S");
    ASSERT_TRUE(term.wait_for_text(prompt_shown)) << term.screen_text();
    if (c.bright_labels) {
      ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, prompt + old_address)) << term.screen_text();
    }
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column) {
        const E2eCell cell = term.cell(row, column);
        ASSERT_EQ(cell.foreground, -1) << "row " << row << " column " << column << "\n" << term.screen_text();
        ASSERT_EQ(cell.background, -1) << "row " << row << " column " << column;
      }
    // The hot key L of L)astCall (attribute 0Eh) and the field being edited.
    EXPECT_EQ(term.cell(1, 2).bold, c.bright_labels);
    EXPECT_EQ(term.cell(PROMPT_ROW, field_column).bold, c.bright_labels);
    term.send_escape();
    ASSERT_TRUE(term.wait_for_text_gone(prompt_shown)) << term.screen_text();
    quit(term, false);
  }
}

}  // namespace
