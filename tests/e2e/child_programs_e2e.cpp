// The child programs end to end, on host directories made by tools/mkbbs
// whose index program is replaced by a script that logs its arguments and
// working directory: quitting after a name change asks "Update User Index?"
// and Enter runs the program (N does not); an unattended zap that removed
// users runs it before the run ends and stores the new count; F9 hands the
// real terminal to a shell in its normal mode with PROMPT set, Ctrl-C there
// reaches the shell's programs and not brak17, records cut from the
// database in the shell make record 1 current and the index stale, and
// `exit` brings the record screen back whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

constexpr const char* INDEX_MARKER = "INDEX-PROGRAM-STDOUT";

// The lines of a log that start with key=, without the key.
std::vector<std::string> values(const std::string& log, const std::string& key) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.rfind(key + "=", 0) == 0) out.push_back(line.substr(key.size() + 1));
    start = end + 1;
  }
  return out;
}

std::string real_path(const std::string& path) {
  char buffer[4096];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

std::string text_of(const char* field, size_t size) {
  return std::string(field, text_field_length(field, size));
}

// A host directory made by mkbbs, its index program a logging script.
struct Host {
  TempDir dir;
  std::string bbs;

  bool make(int users) {
    bbs = dir.host("BBS");
    RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", std::to_string(users), "--seed", "3"});
    if (made.exit_code != 0) {
      ADD_FAILURE() << made.output << made.errors;
      return false;
    }
    std::string script =
        "#!/bin/sh\n{\n  echo run=\n  for a in \"$@\"; do echo \"arg=$a\"; done\n"
        "  echo \"pwd=$(pwd -P)\"\n} >> '" +
        log_file() + "'\necho " + INDEX_MARKER + "\nexit 0\n";
    std::string program = bbs + "/USERNDX.EXE";
    return write_file(program, script) && chmod(program.c_str(), 0755) == 0;
  }
  std::string log_file() const { return dir.host("index.log"); }
  std::string log() const { return read_file(log_file()); }
  std::string database() const { return bbs + "/USER.DAT"; }
  // last_index_count in the option file's header.
  int stored_index_count() const {
    std::string ini = read_file(bbs + "/BRAK17.INI");
    if (ini.size() < 18) return -1;
    return uint8_t(ini[16]) | uint8_t(ini[17]) << 8;
  }
  std::vector<std::string> environment() const { return {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"}; }
  E2eOptions options() const {
    E2eOptions o;
    o.cwd = bbs;
    o.env = environment();
    return o;
  }
};

int rows_containing(E2eTerminal& term, const std::string& text) {
  int count = 0;
  for (int row = 0; row < term.rows; ++row)
    if (term.row_text(row).find(text) != std::string::npos) ++count;
  return count;
}

// Reads output until at least count rows hold the text (10 seconds at most).
bool wait_for_rows(E2eTerminal& term, const std::string& text, int count) {
  for (int i = 0; i < 200; ++i) {
    if (rows_containing(term, text) >= count) return true;
    term.wait_for_text_gone(text, 50);  // reads output for up to 50 ms
  }
  return false;
}

// Answers "Save User Before Exiting?" with N when it comes, and waits for the
// index question.
bool reach_index_question(E2eTerminal& term) {
  for (int i = 0; i < 200; ++i) {
    if (term.screen_contains("Update User Index? [Y,n]")) return true;
    if (term.screen_contains("Save User Before Exiting? [Y/n]")) {
      term.send_text("N");
      return term.wait_for_text("Update User Index? [Y,n]");
    }
    if (!term.running()) return false;
    term.wait_for_text("Update User Index? [Y,n]", 50);
  }
  return false;
}

struct QuitCase {
  const char* what;
  const char* answer;  // "" for Enter
  bool runs;
};

class QuitAfterNameChange : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitAfterNameChange, AsksAndRunsTheIndexProgramOnEnter) {
  const QuitCase& c = GetParam();
  platform_init_for_tests();
  Host host;
  ASSERT_TRUE(host.make(20));
  E2eTerminal term;
  ASSERT_TRUE(term.start(host.options())) << term.error;
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_text("+");
  ASSERT_TRUE(term.wait_for_text("Record:     2 of 20")) << term.screen_text();
  term.send_text("N");
  ASSERT_TRUE(term.wait_for_text("Real Name:")) << term.screen_text();
  term.send_function(6);
  term.send_text("quentin quartz");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("N)ame : Quentin Quartz")) << term.screen_text();

  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
  term.send_text("Y");
  ASSERT_TRUE(term.wait_for_text("Update User Index? [Y,n]")) << term.screen_text();
  if (c.answer[0] == '\0')
    term.send_enter();
  else
    term.send_text(c.answer);
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_TRUE(term.modes_restored());

  std::string log = host.log();
  EXPECT_EQ(values(log, "run").size(), c.runs ? 1u : 0u) << log;
  if (c.runs) {
    EXPECT_EQ(values(log, "arg"), std::vector<std::string>{"USER.DAT"}) << log;
    EXPECT_EQ(values(log, "pwd"), std::vector<std::string>{real_path(host.bbs)}) << log;
  }
  EXPECT_EQ(term.output.find(INDEX_MARKER), std::string::npos) << "the index program's output goes to NUL";
  std::vector<UserRecord> after = read_database(host.database());
  ASSERT_EQ(after.size(), 20u);
  EXPECT_EQ(text_of(after[1].name, sizeof after[1].name), "Quentin Quartz");
}

const QuitCase quit_cases[] = {
    {"Enter", "", true},
    {"Y", "Y", true},
    {"N", "N", false},
};
INSTANTIATE_TEST_SUITE_P(Answers, QuitAfterNameChange, ::testing::ValuesIn(quit_cases),
                         [](const ::testing::TestParamInfo<QuitCase>& info) {
                           return std::string(info.param.what);
                         });

TEST(ChildProgramsE2e, UnattendedZapThatRemovedUsersRunsTheIndexProgram) {
  platform_init_for_tests();
  Host host;
  ASSERT_TRUE(host.make(30));
  size_t marked = 0;
  for (const UserRecord& r : read_database(host.database()))
    if (r.user_status & STATUS_PURGE) ++marked;
  ASSERT_GT(marked, 0u) << "mkbbs marks some users for purging";
  ASSERT_EQ(host.stored_index_count(), 30);

  RunResult run = run_program(BRAK17_BINARY, {"/Z"}, host.environment(), host.bbs, "");

  EXPECT_EQ(run.exit_code, 0) << run.output;
  size_t left = read_database(host.database()).size();
  EXPECT_EQ(left, 30u - marked) << run.output;
  std::string log = host.log();
  EXPECT_EQ(values(log, "run").size(), 1u) << log << run.output;
  EXPECT_EQ(values(log, "arg"), std::vector<std::string>{"USER.DAT"}) << log;
  EXPECT_EQ(values(log, "pwd"), std::vector<std::string>{real_path(host.bbs)}) << log;
  EXPECT_NE(run.output.find("\nUpdating Index... "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(INDEX_MARKER), std::string::npos) << run.output;
  EXPECT_EQ(host.stored_index_count(), int(left)) << "saved with the options at the end";
}

// F9, as the operator uses it: a shell in the real terminal.
TEST(ChildProgramsE2e, ShellGetsTheTerminalAndRecordsCutThereAreNoticed) {
  platform_init_for_tests();
  Host host;
  ASSERT_TRUE(host.make(20));
  E2eOptions options = host.options();
  options.env.push_back("SHELL=/bin/sh");
  options.env.push_back("COMSPEC");
  options.env.push_back("PS1=SHELL-READY> ");
  E2eTerminal term;
  ASSERT_TRUE(term.start(options)) << term.error;
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_text("R");
  ASSERT_TRUE(term.wait_for_text("Enter Record Number To Edit [1 thru 20]:")) << term.screen_text();
  term.send_text("10");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:    10 of 20")) << term.screen_text();

  term.send_function(9);
  ASSERT_TRUE(term.wait_for_text("SHELL-READY>")) << term.screen_text();
  EXPECT_FALSE(term.screen_contains("Record:")) << "the screen was cleared for the shell";

  // PROMPT as DOS's COMMAND would show it.
  term.send_text("echo \"P=$PROMPT\"");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("P=Type EXIT to return to BRAK17$_$p$g")) << term.screen_text();

  // The terminal's normal mode: none of the raw-mode settings.
  term.send_text(
      "echo MODES=$(stty -a | tr ' ;' '\\n\\n' | grep -c -x -e -icanon -e -echo -e -isig -e -icrnl -e "
      "-opost)");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("MODES=0")) << term.screen_text();

  // Ctrl-C reaches a program run in the shell, and the shell itself, and
  // brak17 goes on.
  term.send_text("sh -c 'trap \"echo GOT''-INT; exit 0\" INT; echo LOOP''ING; while :; do sleep 1; done'");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("LOOPING")) << term.screen_text();
  term.send_ctrl('C');
  ASSERT_TRUE(term.wait_for_text("GOT-INT")) << term.screen_text();
  // At the prompt the terminal drops what was typed with the ^C, so the
  // next line waits for the fresh prompt.
  int prompts = rows_containing(term, "SHELL-READY>");
  term.send_ctrl('C');
  ASSERT_TRUE(wait_for_rows(term, "SHELL-READY>", prompts + 1)) << term.screen_text();
  term.send_text("echo ALIVE-$((6*7))");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("ALIVE-42")) << term.screen_text();
  EXPECT_TRUE(term.running());

  // Another tool cuts the database to 5 records.
  term.send_text("truncate -s 5120 USER.DAT");
  term.send_enter();
  term.send_text("echo CUT-$(stat -c %s USER.DAT)");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("CUT-5120")) << term.screen_text();
  term.send_text("exit");
  term.send_enter();

  // Record 10 is gone: record 1, and the screen drawn whole again.
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 5")) << term.screen_text();
  for (const char* shell_text : {"SHELL-READY>", "ALIVE-42", "GOT-INT", "CUT-5120", "MODES=0", "P=Type EXIT"})
    EXPECT_FALSE(term.screen_contains(shell_text)) << shell_text << "\n" << term.screen_text();
  EXPECT_EQ(term.cell(0, 0).cp437, 0xC9) << term.screen_text();
  EXPECT_EQ(term.cell(0, 78).cp437, 0xBB) << term.screen_text();

  // Ctrl-C in the editor again does nothing.
  term.send_ctrl('C');
  term.send_text("+");
  ASSERT_TRUE(term.wait_for_text("Record:     2 of 5")) << term.screen_text();
  EXPECT_TRUE(term.running());

  // The count changed: the index is stale, so quitting asks about it.
  term.send_escape();
  ASSERT_TRUE(reach_index_question(term)) << term.screen_text();
  term.send_text("N");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_TRUE(term.modes_restored());
  EXPECT_TRUE(host.log().empty()) << "N runs nothing";
}

}  // namespace
