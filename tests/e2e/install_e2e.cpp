// The installation dialog in a real terminal.  Each test has a host tree of
// its own: drive C mapped to a temporary directory, a copy of brak17 in
// C:\BIN (the program's directory, where its option file belongs), a host
// directory C:\BBS made by tools/mkbbs, PATH holding nothing but C:\BIN and
// the system directories, so no other BRAK17.INI is ever found and nothing
// is written outside the temporary directory.
//
// First start: the menu, its colours, ESC leaving no option file; paths,
// names and the parameter file read at once; the inactivity range; DOS
// writes repainting without colour; Enter saving, and the next start
// reading the values back; /I on an existing version 2 file, also one found
// along PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

namespace {

const char* const TITLE = " --=={ BRAK17 Installation }==--";
const char* const MENU_PROMPT = "Change which item? [A-M, <cr> = Accept]:";

// The menu's first item line stands on screen row 6 (row 5 counting from 0),
// its question on row 20.
constexpr int FIRST_ITEM_ROW = 5;
constexpr int MENU_ROW = FIRST_ITEM_ROW + 14;

uint16_t word_at(const std::string& bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
}

// The string of an option file's pool that the header slot points at.
std::string pool_string(const std::string& bytes, int slot) {
  uint16_t offset = word_at(bytes, 80 + 2 * size_t(slot));
  if (offset == 0 || 120 + size_t(offset) >= bytes.size()) return "";
  return std::string(bytes.c_str() + 120 + offset);
}

struct Host {
  TempDir root;
  std::string bin;  // host directory of the copy of brak17

  bool make() {
    bin = root.host("BIN");
    if (!make_dirs(bin)) return false;
    std::error_code error;
    std::filesystem::copy_file(BRAK17_BINARY, bin + "/brak17", error);
    if (error) {
      ADD_FAILURE() << "cannot copy " << BRAK17_BINARY << ": " << error.message();
      return false;
    }
    chmod((bin + "/brak17").c_str(), 0755);
    RunResult made = run_program(MKBBS_BINARY, {root.host("BBS"), "--users", "20"}, {drives()});
    if (made.exit_code != 0) {
      ADD_FAILURE() << made.output << made.errors;
      return false;
    }
    return true;
  }
  std::string drives() const { return "BRAK_DRIVES=C=" + root.path; }
  std::string ini() const { return bin + "/BRAK17.INI"; }
  std::string host_ini() const { return root.host("BBS/BRAK17.INI"); }

  // Without OPUS, from the root of drive C.
  E2eOptions options(const std::vector<std::string>& args = {}) const {
    E2eOptions o;
    o.binary = bin + "/brak17";
    o.args = args;
    o.cwd = root.path;
    o.env = {drives(), "OPUS", "TZ=UTC0", "PATH=" + bin + ":/usr/bin:/bin"};
    return o;
  }
};

// A first start: the option file mkbbs made is taken away.
class FirstStart : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    ASSERT_TRUE(host.make());
    ASSERT_EQ(std::remove(host.host_ini().c_str()), 0);
    ASSERT_TRUE(term.start(host.options())) << term.error;
    ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen_text();
  }

  // Chooses an item, waits for its question (the line entry drops keys typed
  // before it), types the answer and waits for the menu to come back.
  // cut: F6 after the text, cutting off what is left of the old value (the
  // field editor starts on it and types over it).
  void change(char item, const std::string& answer, bool enter = true, bool cut = false) {
    static const char* const questions[13] = {
        "Opus Path [",
        "Name of PRM File [",
        "Name of User Database [",
        "Name of Save File [",
        "Name of Indexing Program [",
        "User Database Path [",
        "Opus Status (STATUS_dir) Path [",
        "Path for Index Program [",
        "Time Zone Setting [",
        "(30-64800) (0 = OFF) [",
        "Video mode? [Autodetect/Color/Mono/Bios/Dos] [",
        "Convert IBM Graphics to ASCII characters? [Yes/No] [",
        "Automatically save options when exiting program? [Yes/No] [",
    };
    const int index = (item >= 'a' ? item - 'a' : item - 'A');
    term.send_text(std::string(1, item));
    ASSERT_TRUE(term.wait_for_text(questions[index])) << term.screen_text();
    term.send_text(answer);
    if (cut) term.send_function(6);
    if (enter) term.send_enter();
    wait_for_menu();
  }

  // The menu repainted: its question stands alone on its row again.
  void wait_for_menu() { ASSERT_TRUE(term.wait_for_row(MENU_ROW, MENU_PROMPT)) << term.screen_text(); }

  std::string item(char letter) { return term.row_text(FIRST_ITEM_ROW + (letter - 'A')); }

  Host host;
  E2eTerminal term;
};

TEST_F(FirstStart, ShowsTheMenuInColourAndEscLeavesNoOptionFile) {
  EXPECT_EQ(term.row_text(0), "Brackenfel User Editor v1.10 -- (C) Brackenfel Software -- Freeware");
  EXPECT_EQ(term.row_text(3), TITLE);
  const std::vector<std::string> lines = {
      "A: Opus Path:",
      "B: Name of PRM File:",
      "C: Name of User Database: USER.DAT",
      "D: Name of Save File: USER.SAV",
      "E: Name of Indexing Program: USERNDX.EXE",
      "F: User Database Path:",
      "G: Opus Status (STATUS_dir) Path:",
      "H: Path for Index Program:",
      "I: Time Zone Setting: UTC0",
      "J: Number of seconds of Inactivity before exiting (0 = OFF): 0",
      "K: Video mode: Autodetect",
      "L: Convert IBM Graphics to ASCII characters?: No",
      "M: Automatically save options when exiting program?: Yes",
  };
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(term.row_text(FIRST_ITEM_ROW + int(i)), lines[i]) << i;
  EXPECT_EQ(term.row_text(MENU_ROW), MENU_PROMPT);

  // Letter and colon bright white, values bright green for their length,
  // labels as printed.
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(term.cell(FIRST_ITEM_ROW + i, 0).attribute, 0x0F) << i;
    EXPECT_EQ(term.cell(FIRST_ITEM_ROW + i, 1).attribute, 0x0F) << i;
    EXPECT_EQ(term.cell(FIRST_ITEM_ROW + i, 3).attribute, 0x07) << i;
  }
  struct Value {
    char item;
    int column, cells;
  };
  for (const Value v : {Value{'C', 26, 8}, Value{'I', 22, 4}, Value{'J', 61, 5}, Value{'K', 15, 10},
                        Value{'L', 46, 3}, Value{'M', 53, 3}}) {
    SCOPED_TRACE(v.item);
    const int row = FIRST_ITEM_ROW + (v.item - 'A');
    EXPECT_EQ(term.cell(row, v.column - 1).attribute, 0x07) << "the space before the value";
    for (int c = 0; c < v.cells; ++c) EXPECT_EQ(term.cell(row, v.column + c).attribute, 0x0A) << c;
    EXPECT_EQ(term.cell(row, v.column + v.cells).attribute, 0x07) << "after the value";
  }

  // The option file exists from the start of the dialog.
  EXPECT_TRUE(file_exists(host.ini()));
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_FALSE(file_exists(host.ini())) << "ESC at the menu of a first start leaves no option file";
  EXPECT_TRUE(term.modes_restored());
}

TEST_F(FirstStart, PathsNamesAndTheParameterFileReadAtOnce) {
  change('a', "c:\\bbs");
  EXPECT_EQ(item('A'), "A: Opus Path: C:\\BBS\\");
  change('b', "opus");
  EXPECT_EQ(item('B'), "B: Name of PRM File: OPUS.PRM");
  // The parameter file was read at once: its directories are in force.
  EXPECT_EQ(item('F'), "F: User Database Path: C:\\BBS\\");
  EXPECT_EQ(item('G'), "G: Opus Status (STATUS_dir) Path: C:\\BBS\\STATUS\\");
  EXPECT_EQ(item('H'), "H: Path for Index Program: C:\\BBS\\");
  change('c', "x", true, true);
  EXPECT_EQ(item('C'), "C: Name of User Database: X") << "one character: no extension";
  change('d', "purged", true, true);
  EXPECT_EQ(item('D'), "D: Name of Save File: PURGED.SAV");
  change('e', "ndx", true, true);
  EXPECT_EQ(item('E'), "E: Name of Indexing Program: NDX.EXE");
  change('d', "abcdefghi", true, true);
  EXPECT_EQ(item('D'), "D: Name of Save File: ABCDEFGHI") << "nine characters: as typed";
  change('d', "old.bak", true, true);
  EXPECT_EQ(item('D'), "D: Name of Save File: OLD.BAK") << "a period: as typed";
  change('i', "est5", true, true);
  EXPECT_EQ(item('I'), "I: Time Zone Setting: EST5");
  // Enter alone keeps a value.
  change('a', "");
  EXPECT_EQ(item('A'), "A: Opus Path: C:\\BBS\\");
  // A path of the full 59 characters has no room for its backslash: the
  // old value stays.
  change('a', "c:\\" + std::string(56, 'p'), true, true);
  EXPECT_NE(term.output.find("Path Too Long! (58 characters at most)"), std::string::npos);
  EXPECT_EQ(item('A'), "A: Opus Path: C:\\BBS\\");
  change('a', "c:\\" + std::string(55, 'p'), true, true);
  EXPECT_EQ(item('A'), "A: Opus Path: C:\\" + std::string(55, 'P') + "\\");

  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_FALSE(file_exists(host.ini()));
}

// A path typed as a host path that no drive holds (drive C is the test's
// directory here, so "/" lies outside it) names no DOS directory: it is
// refused and the old value stays, where read as a DOS path it would have
// named a directory of drive C.
TEST_F(FirstStart, AHostPathThatNoDriveHoldsIsRefused) {
  change('f', "c:\\bbs", true, true);
  change('f', "/elsewhere", true, true);
  // The entry capitalizes words, "/" ending one.
  EXPECT_NE(term.output.find("Path Not on Any Drive! (/Elsewhere)"), std::string::npos) << term.screen_text();
  EXPECT_EQ(item('F'), "F: User Database Path: C:\\BBS\\");

  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_FALSE(file_exists(host.ini()));
}

TEST_F(FirstStart, InactivityOutsideTheRangeIsErasedAndAskedAgain) {
  term.send_text("j");
  ASSERT_TRUE(term.wait_for_text("Number of seconds of Inactivity before exiting (30-64800) (0 = OFF) [0]"))
      << term.screen_text();
  for (const char* wrong : {"15", "65000"}) {
    SCOPED_TRACE(wrong);
    term.send_text(wrong);
    ASSERT_TRUE(term.wait_for_text(std::string(": ") + wrong)) << term.screen_text();
    term.send_enter();
    ASSERT_TRUE(term.wait_for_text_gone(std::string(": ") + wrong)) << term.screen_text();
    EXPECT_EQ(term.row_text(MENU_ROW), std::string(MENU_PROMPT) + " J") << "still asking";
  }
  term.send_text("120");
  term.send_enter();
  wait_for_menu();
  EXPECT_EQ(item('J'), "J: Number of seconds of Inactivity before exiting (0 = OFF): 120");

  change('j', "");  // Enter alone keeps it
  EXPECT_EQ(item('J'), "J: Number of seconds of Inactivity before exiting (0 = OFF): 120");
  change('j', "0");  // 0 switches it off
  EXPECT_EQ(item('J'), "J: Number of seconds of Inactivity before exiting (0 = OFF): 0");
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1);
}

TEST_F(FirstStart, DosWritesRepaintWithoutColour) {
  change('k', "d", false);
  EXPECT_EQ(item('K'), "K: Video mode: DOS");
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(term.cell(FIRST_ITEM_ROW + i, 0).attribute, 0x07) << i;
  }
  EXPECT_EQ(term.cell(FIRST_ITEM_ROW + 2, 26).attribute, 0x07) << "no value colour either";
  // In DOS-writes mode an item first says how to keep its value.
  term.send_text("l");
  ASSERT_TRUE(term.wait_for_text("Press ENTER to Accept Value in []'s.")) << term.screen_text();
  ASSERT_TRUE(term.wait_for_text("Convert IBM Graphics to ASCII characters? [Yes/No] [No]:"))
      << term.screen_text();
  term.send_text("y");
  wait_for_menu();
  EXPECT_EQ(item('L'), "L: Convert IBM Graphics to ASCII characters?: Yes");
  // A sets autodetection again, and the colours come back.
  change('k', "a", false);
  EXPECT_EQ(item('K'), "K: Video mode: Autodetect");
  EXPECT_EQ(term.cell(FIRST_ITEM_ROW, 0).attribute, 0x0F);
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1);
}

TEST_F(FirstStart, EnterSavesAndTheNextStartReadsTheValuesBack) {
  change('a', "c:\\bbs");
  change('b', "opus");
  change('j', "120");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Saving Options... ")) << term.screen_text();
  // Start-up goes on with the saved options and opens C:\BBS\USER.DAT.
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Update User Index? [Y,n]")) << term.screen_text();
  term.send_text("n");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  const std::string saved = read_file(host.ini());
  ASSERT_GE(saved.size(), 120u);
  EXPECT_EQ(saved.substr(0, 4), "BRAK");
  EXPECT_EQ(word_at(saved, 4), 2);
  EXPECT_EQ(word_at(saved, 18), 120);
  EXPECT_EQ(pool_string(saved, 0), "OPUS.PRM");
  EXPECT_EQ(pool_string(saved, 6), "C:\\BBS\\");
  EXPECT_EQ(pool_string(saved, 8), "C:\\BBS\\STATUS\\");

  // The next start reads them: /I shows them in its menu.
  E2eTerminal again;
  ASSERT_TRUE(again.start(host.options({"/I"}))) << again.error;
  ASSERT_TRUE(again.wait_for_text(MENU_PROMPT)) << again.screen_text();
  EXPECT_EQ(again.row_text(FIRST_ITEM_ROW + 0), "A: Opus Path: C:\\BBS\\");
  EXPECT_EQ(again.row_text(FIRST_ITEM_ROW + 1), "B: Name of PRM File: OPUS.PRM");
  EXPECT_EQ(again.row_text(FIRST_ITEM_ROW + 5), "F: User Database Path: C:\\BBS\\");
  EXPECT_EQ(again.row_text(FIRST_ITEM_ROW + 9),
            "J: Number of seconds of Inactivity before exiting (0 = OFF): 120");
  again.send_escape();
  EXPECT_EQ(again.wait_exit(), 1) << again.screen_text();
  EXPECT_TRUE(file_exists(host.ini())) << "a version 2 file stays at ESC";
}

TEST_F(FirstStart, EscInsideAnItemEndsWithOneAndAutoSaveFillsTheFile) {
  term.send_text("a");
  ASSERT_TRUE(term.wait_for_text("Opus Path [")) << term.screen_text();
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  // Auto-save is on at a first start: the ending wrote the options.
  const std::string saved = read_file(host.ini());
  ASSERT_GE(saved.size(), 120u);
  EXPECT_EQ(saved.substr(0, 4), "BRAK");
  EXPECT_EQ(word_at(saved, 4), 2);
  EXPECT_EQ(pool_string(saved, 1), "USER.DAT");
}

TEST_F(FirstStart, EscInsideAnItemWithAutoSaveOffLeavesNoFile) {
  change('m', "n", false);
  EXPECT_EQ(item('M'), "M: Automatically save options when exiting program?: No");
  term.send_text("j");
  ASSERT_TRUE(term.wait_for_text("(30-64800) (0 = OFF) [0]")) << term.screen_text();
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  // Nothing would ever fill the empty header: the file made by this start
  // goes, and the next start runs the dialog anew.
  EXPECT_FALSE(file_exists(host.ini()));
}

// /I on an option file that is there already.
class Reconfigure : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    ASSERT_TRUE(host.make());
  }
  E2eOptions options() const {
    E2eOptions o = host.options({"/I"});
    o.env.push_back("OPUS=C:\\BBS\\OPUS.PRM");
    return o;
  }
  Host host;
};

TEST_F(Reconfigure, SlashIEditsTheExistingVersion2File) {
  std::filesystem::copy_file(host.host_ini(), host.ini());
  ASSERT_EQ(std::remove(host.host_ini().c_str()), 0);
  const std::string before = read_file(host.ini());
  ASSERT_EQ(word_at(before, 4), 2);

  E2eTerminal term;
  ASSERT_TRUE(term.start(options())) << term.error;
  ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen_text();
  EXPECT_EQ(term.row_text(FIRST_ITEM_ROW + 6), "G: Opus Status (STATUS_dir) Path: C:\\BBS\\STATUS\\");
  term.send_text("j");
  ASSERT_TRUE(term.wait_for_text("(0 = OFF) [0]")) << term.screen_text();
  term.send_text("300");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_row(MENU_ROW, MENU_PROMPT)) << term.screen_text();
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  const std::string after = read_file(host.ini());
  EXPECT_EQ(word_at(after, 4), 2);
  EXPECT_EQ(word_at(after, 18), 300);
  EXPECT_EQ(pool_string(after, 1), "USER.DAT");
  EXPECT_EQ(pool_string(after, 8), "C:\\BBS\\STATUS\\");
  EXPECT_FALSE(file_exists(host.host_ini()));
}

TEST_F(Reconfigure, EscKeepsTheFileAndAFileOnPathIsTheOneEdited) {
  // The option file only in C:\BBS, which is on PATH: /I edits that one.
  E2eOptions o = options();
  for (std::string& entry : o.env) {
    if (entry.rfind("PATH=", 0) == 0)
      entry = "PATH=" + host.bin + ":" + host.root.host("BBS") + ":/usr/bin:/bin";
  }
  const std::string before = read_file(host.host_ini());
  E2eTerminal term;
  ASSERT_TRUE(term.start(o)) << term.error;
  ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen_text();
  term.send_text("m");
  ASSERT_TRUE(term.wait_for_text("[Yes/No] [Yes]:")) << term.screen_text();
  term.send_text("n");  // auto-save off: the ending of ESC leaves the file alone
  ASSERT_TRUE(term.wait_for_row(MENU_ROW, MENU_PROMPT)) << term.screen_text();
  EXPECT_EQ(term.row_text(FIRST_ITEM_ROW + 12), "M: Automatically save options when exiting program?: No");
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_EQ(read_file(host.host_ini()), before) << "kept as it was";
  EXPECT_FALSE(file_exists(host.ini())) << "nothing made beside the program";

  // With auto-save on, the ending of ESC writes the values changed so far.
  E2eTerminal second;
  ASSERT_TRUE(second.start(o)) << second.error;
  ASSERT_TRUE(second.wait_for_text(MENU_PROMPT)) << second.screen_text();
  second.send_text("j");
  ASSERT_TRUE(second.wait_for_text("(0 = OFF) [0]")) << second.screen_text();
  second.send_text("45");
  second.send_enter();
  ASSERT_TRUE(second.wait_for_row(MENU_ROW, MENU_PROMPT)) << second.screen_text();
  second.send_escape();
  EXPECT_EQ(second.wait_exit(), 1) << second.screen_text();
  EXPECT_EQ(word_at(read_file(host.host_ini()), 18), 45);
  EXPECT_FALSE(file_exists(host.ini()));
}

}  // namespace
