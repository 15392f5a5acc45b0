// brak17 as installed: a copy in the directory the build names as its
// bindir keeps no option file there, whoever runs it.  It neither reads a
// file left there nor makes one there: the first file goes into the current
// directory (the host directory), the PATH search passes the bindir by, and
// a start in the bindir itself makes nothing.  And what needs no host at
// all: --help, --version and the usage text need no option file, no OPUS,
// no terminal, and create nothing.
//
// Drive C is mapped to a temporary root with the copy in C:\BIN (named as
// the bindir through BRAK_TEST_BINDIR, which brak17_installed takes for the
// build's) and a host directory C:\BBS made by mkbbs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

const char* const MENU_PROMPT = "Change which item? [A-M, <cr> = Accept]:";
constexpr int FILE_ROW = 4;  // screen row 5: the option file being edited

struct Tree {
  TempDir root;
  std::string bin, bbs;

  bool make(const char* binary = BRAK17_INSTALLED_BINARY) {
    bin = root.host("BIN");
    bbs = root.host("BBS");
    if (!make_dirs(bin)) return false;
    std::error_code error;
    std::filesystem::copy_file(binary, bin + "/brak17", error);
    if (error) {
      ADD_FAILURE() << error.message();
      return false;
    }
    chmod((bin + "/brak17").c_str(), 0755);
    RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "5"}, {drives()});
    if (made.exit_code != 0) ADD_FAILURE() << made.output << made.errors;
    return made.exit_code == 0;
  }
  std::string drives() const { return "BRAK_DRIVES=C=" + root.path; }
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {
        drives(),     "BRAK_TEST_BINDIR=" + bin,       "OPUS=C:\\BBS\\OPUS.PRM", "TZ=UTC0",
        "BRAK17_INI", "PATH=" + bin + ":/usr/bin:/bin"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  E2eOptions options(const std::vector<std::string>& args, const std::string& cwd) const {
    E2eOptions o;
    o.binary = bin + "/brak17";
    o.args = args;
    o.cwd = cwd;
    o.env = env();
    return o;
  }
  bool write_options(const std::string& path, const char* zone) const {
    IniOptions o = make_options("C:\\BBS\\", "C:\\BBS\\", "C:\\BBS\\STATUS\\");
    o.last_index_count = 5;
    set_text_field(o.time_zone, zone);
    return write_option_file(path, o);
  }
  // Every file under the root, with its size and time of change.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path)) {
      struct stat st;
      if (stat(entry.path().c_str(), &st) != 0) continue;
      names.insert(entry.path().string() + " " + std::to_string(st.st_size) + " " +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    return names;
  }
};

// A file left beside the installed copy is not read (the host directory's
// is), not rewritten, and not found along PATH when the host directory has
// none: the run then ends as without any file.
TEST(InstalledCopy, FileBesideItIsNeitherReadNorWritten) {
  platform_init_for_tests();
  Tree tree;
  ASSERT_TRUE(tree.make());
  ASSERT_TRUE(tree.write_options(tree.bin + "/BRAK17.INI", "CST06"));
  ASSERT_TRUE(tree.write_options(tree.bbs + "/BRAK17.INI", "EST05"));
  const std::string beside = read_file(tree.bin + "/BRAK17.INI");

  // TZ unset: the option file's zone is named at start-up.
  RunResult run = run_program(tree.bin + "/brak17", {"/OP"}, tree.env({"TZ"}), tree.bbs);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(
      run.output.find("\nOption File C:\\BIN\\BRAK17.INI Not Used: C:\\BIN\\ Holds Installed Programs.\n"),
      std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("TZ Environment Variable NOT Set! (TimeZone)\n  Using: EST05\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(read_file(tree.bin + "/BRAK17.INI"), beside);

  // Only the bindir's file, and the bindir on PATH: not found.
  ASSERT_EQ(std::remove((tree.bbs + "/BRAK17.INI").c_str()), 0);
  run = run_program(tree.bin + "/brak17", {"/OP"}, tree.env(), tree.bbs);
  EXPECT_EQ(run.exit_code, 6) << run.output;
  EXPECT_NE(run.output.find("\nOption File BRAK17.INI NOT Found!\n  Looked in C:\\BBS\\ and along PATH.\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(read_file(tree.bin + "/BRAK17.INI"), beside);
  EXPECT_FALSE(file_exists(tree.bbs + "/BRAK17.INI"));
}

// The first start makes the file in the current directory, where the next
// start reads it; nothing goes beside the program.
TEST(InstalledCopy, FirstFileGoesIntoTheCurrentDirectory) {
  platform_init_for_tests();
  Tree tree;
  ASSERT_TRUE(tree.make());
  ASSERT_EQ(std::remove((tree.bbs + "/BRAK17.INI").c_str()), 0);
  E2eTerminal term;
  ASSERT_TRUE(term.start(tree.options({}, tree.bbs))) << term.error;
  ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen_text();
  EXPECT_EQ(term.row_text(FILE_ROW), " Option File: C:\\BBS\\BRAK17.INI");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 5")) << term.screen_text();
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Update User Index? [Y,n]")) << term.screen_text();
  term.send_text("n");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_FALSE(file_exists(tree.bin + "/BRAK17.INI"));
  EXPECT_EQ(read_file(tree.bbs + "/BRAK17.INI").substr(0, 4), "BRAK");

  RunResult next = run_program(tree.bin + "/brak17", {"/OP"}, tree.env(), tree.bbs);
  EXPECT_EQ(next.exit_code, 0) << next.output;
}

// Started in the bindir itself (cd /usr/bin; sudo brak17) with no file
// anywhere: the dialog has nowhere to make one and says so.
TEST(InstalledCopy, StartInTheBindirMakesNothing) {
  platform_init_for_tests();
  Tree tree;
  ASSERT_TRUE(tree.make());
  ASSERT_EQ(std::remove((tree.bbs + "/BRAK17.INI").c_str()), 0);
  const std::set<std::string> before = tree.files();
  E2eTerminal term;
  ASSERT_TRUE(term.start(tree.options({}, tree.bin))) << term.error;
  EXPECT_EQ(term.wait_exit(), 6) << term.screen_text();
  EXPECT_TRUE(term.screen_contains("C:\\BIN\\ Holds Installed Programs: No Option File There."))
      << term.screen_text();
  EXPECT_TRUE(term.screen_contains("Error: Creating C:\\BIN\\BRAK17.INI")) << term.screen_text();
  EXPECT_TRUE(term.modes_restored());
  EXPECT_EQ(tree.files(), before);
}

struct QuietCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char* first_line;  // of standard output
  const char* holds;       // also in standard output
};

const QuietCase QUIET[] = {
    {"Help",
     {"--help"},
     0,
     "Usage: brak17 [SWITCH]...",
     "  --version         output version information and exit\n"},
    {"Version", {"--version"}, 0, "brak17 1.10", "NO WARRANTY"},
    {"HelpAmongSwitches", {"/E10", "--help", "/OP"}, 0, "Usage: brak17 [SWITCH]...", "See brak17(1)"},
    {"Usage",
     {"/?"},
     1,
     "Brackenfel User Editor v1.10 -- (C) Brackenfel Software -- Freeware",
     "\nUse as:\n  BRAK17 <opt>"},
    {"UsageAfterSwitches",
     {"/VC", "/E10", "/Q"},
     1,
     "Brackenfel User Editor v1.10 -- (C) Brackenfel Software -- Freeware",
     "See documentation for more details.\n"},
};

class NeedsNoHost : public ::testing::TestWithParam<QuietCase> {};

// No option file anywhere, no OPUS, standard input and output not a
// terminal, run from the bindir and from the host directory, by the
// installed copy and by a copy kept anywhere else: the answer, and not one
// file more or changed.
TEST_P(NeedsNoHost, AnswersAndCreatesNothing) {
  const QuietCase& c = GetParam();
  platform_init_for_tests();
  for (const char* binary : {BRAK17_INSTALLED_BINARY, BRAK17_BINARY}) {
    Tree tree;
    ASSERT_TRUE(tree.make(binary));
    ASSERT_EQ(std::remove((tree.bbs + "/BRAK17.INI").c_str()), 0);
    const std::set<std::string> before = tree.files();
    for (const std::string& cwd : {tree.bin, tree.bbs}) {
      SCOPED_TRACE(std::string(binary) + " in " + cwd);
      RunResult run = run_program(tree.bin + "/brak17", c.args, tree.env({"OPUS", "TZ"}), cwd);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.output << run.errors;
      EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.first_line) << run.output;
      EXPECT_NE(run.output.find(c.holds), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("OPUS Environment Variable"), std::string::npos) << run.output;
      EXPECT_EQ(run.errors, "");
      EXPECT_EQ(tree.files(), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, NeedsNoHost, ::testing::ValuesIn(QUIET),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

// In a terminal, --help leaves it as it was: no screen taken, no codes.
TEST(NeedsNoHostInATerminal, HelpTakesNoTerminal) {
  platform_init_for_tests();
  Tree tree;
  ASSERT_TRUE(tree.make());
  E2eTerminal term;
  ASSERT_TRUE(term.start(tree.options({"--help"}, tree.bbs))) << term.error;
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_EQ(term.output.rfind("Usage: brak17 [SWITCH]...\r\n", 0), 0u) << term.output;
  EXPECT_EQ(term.output.find('\x1b'), std::string::npos);
  EXPECT_TRUE(term.modes_restored());
}

}  // namespace
