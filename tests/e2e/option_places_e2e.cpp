// Where the option file is, for a copy of brak17 installed apart from the
// hosts: BRAK17_INI names it ahead of every other place; a first file goes
// into the host directory when the program's own directory is not
// writable; and a first run without an operator creates nothing and ends
// with errorlevel 6.  Each test has drive C mapped to a temporary root with
// a copy of brak17 in C:\BIN and a host directory C:\BBS made by mkbbs.
//
// "Not writable" is tested as it happens to an operator, also when the
// tests run as root (for whom permission bits do not stop a write): C:\BIN
// is made read-only by a read-only bind mount in a private mount namespace
// (unshare), where every write into it fails with EROFS.  Without
// namespaces that test is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

const char* const MENU_PROMPT = "Change which item? [A-M, <cr> = Accept]:";
constexpr int FILE_ROW = 4;   // screen row 5: the option file being edited
constexpr int ZONE_ROW = 13;  // item I, the time zone

struct Tree {
  TempDir root;
  std::string bin, bbs;

  bool make() {
    bin = root.host("BIN");
    bbs = root.host("BBS");
    if (!make_dirs(bin)) return false;
    std::error_code error;
    std::filesystem::copy_file(BRAK17_BINARY, bin + "/brak17", error);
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
    std::vector<std::string> e = {drives(), "OPUS=C:\\BBS\\OPUS.PRM", "TZ=UTC0", "BRAK17_INI",
                                  "PATH=" + bin + ":/usr/bin:/bin"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  // From the host directory, as an operator starts it.
  E2eOptions options(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) const {
    E2eOptions o;
    o.binary = bin + "/brak17";
    o.args = args;
    o.cwd = bbs;
    o.env = env(extra);
    return o;
  }
  // An option file like mkbbs's with another time zone.
  bool write_options(const std::string& path, const char* zone) const {
    IniOptions o = make_options("C:\\BBS\\", "C:\\BBS\\", "C:\\BBS\\STATUS\\");
    o.last_index_count = 5;
    set_text_field(o.time_zone, zone);
    return write_option_file(path, o);
  }
};

bool namespaces_usable() {
  RunResult probe =
      run_program("/usr/bin/unshare", {"--mount", "sh", "-c", "mount --bind /dev/null /etc/hostname"});
  return probe.exit_code == 0;
}

struct NamedCase {
  const char* name;
  bool dos_form;      // BRAK17_INI as a DOS path, else as a host path
  const char* shown;  // row 5 of the dialog
};

class NamedOptionFile : public ::testing::TestWithParam<NamedCase> {};

// BRAK17_INI wins over a BRAK17.INI beside the program and one in the host
// directory; /I shows and edits the named file.
TEST_P(NamedOptionFile, ComesBeforeEveryOtherPlace) {
  platform_init_for_tests();
  Tree tree;
  ASSERT_TRUE(tree.make());
  ASSERT_TRUE(make_dirs(tree.root.host("HOSTS")));
  ASSERT_TRUE(tree.write_options(tree.root.host("HOSTS/NORTH.INI"), "EST05"));
  ASSERT_TRUE(tree.write_options(tree.bin + "/BRAK17.INI", "CST06"));
  const std::string beside = read_file(tree.bin + "/BRAK17.INI");
  const std::string in_host = read_file(tree.bbs + "/BRAK17.INI");
  const std::string named = GetParam().dos_form ? "c:\\hosts\\north.ini" : tree.root.host("HOSTS/NORTH.INI");

  E2eTerminal term;
  ASSERT_TRUE(term.start(tree.options({"/I"}, {"BRAK17_INI=" + named}))) << term.error;
  ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen_text();
  EXPECT_EQ(term.row_text(FILE_ROW), GetParam().shown);
  EXPECT_EQ(term.row_text(ZONE_ROW), "I: Time Zone Setting: EST05");
  term.send_text("I");
  ASSERT_TRUE(term.wait_for_text("Time Zone Setting [EST05]")) << term.screen_text();
  term.send_text("MST07");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_row(ZONE_ROW, "I: Time Zone Setting: MST07")) << term.screen_text();
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 5")) << term.screen_text();
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  std::string north = read_file(tree.root.host("HOSTS/NORTH.INI"));
  EXPECT_NE(north.find(std::string("MST07\0", 6)), std::string::npos);
  EXPECT_EQ(read_file(tree.bin + "/BRAK17.INI"), beside) << "the file beside the program is not used";
  EXPECT_EQ(read_file(tree.bbs + "/BRAK17.INI"), in_host) << "nor the host directory's";
}

INSTANTIATE_TEST_SUITE_P(Forms, NamedOptionFile,
                         ::testing::Values(NamedCase{"HostPath", false, " Option File: C:\\HOSTS\\NORTH.INI"},
                                           NamedCase{"DosPath", true, " Option File: C:\\HOSTS\\north.ini"}),
                         [](const ::testing::TestParamInfo<NamedCase>& info) { return info.param.name; });

// A first start with BRAK17_INI naming a file not there yet: the dialog
// creates that file, under the name as written.
TEST(OptionFilePlace, NamedFileIsCreatedWhereAndAsNamed) {
  platform_init_for_tests();
  Tree tree;
  ASSERT_TRUE(tree.make());
  ASSERT_TRUE(make_dirs(tree.root.host("HOSTS")));
  E2eTerminal term;
  ASSERT_TRUE(term.start(tree.options({}, {"BRAK17_INI=" + tree.root.host("HOSTS/south.ini")})))
      << term.error;
  ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen_text();
  EXPECT_EQ(term.row_text(FILE_ROW), " Option File: C:\\HOSTS\\south.ini");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 5")) << term.screen_text();
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Update User Index? [Y,n]")) << term.screen_text();
  term.send_text("n");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  std::string made = read_file(tree.root.host("HOSTS/south.ini"));
  ASSERT_GE(made.size(), 120u);
  EXPECT_EQ(made.substr(0, 4), "BRAK");
  EXPECT_FALSE(file_exists(tree.bin + "/BRAK17.INI"));
}

// An installed copy in a directory it cannot write: the first start's
// dialog creates the option file in the host directory, and the next start
// reads it there.
TEST(OptionFilePlace, ReadOnlyProgramDirectoryPutsTheFirstFileInTheHostDirectory) {
  platform_init_for_tests();
  if (!namespaces_usable()) GTEST_SKIP() << "no mount namespace for a read-only program directory";
  Tree tree;
  ASSERT_TRUE(tree.make());
  ASSERT_EQ(std::remove((tree.bbs + "/BRAK17.INI").c_str()), 0);

  E2eOptions o = tree.options({});
  o.binary = "/usr/bin/unshare";
  o.args = {"--mount",
            "sh",
            "-c",
            "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && touch \"$1/PROBE\" 2>/dev/null;"
            " [ ! -e \"$1/PROBE\" ] && exec \"$1/brak17\"",
            "sh",
            tree.bin};
  E2eTerminal term;
  ASSERT_TRUE(term.start(o)) << term.error;
  ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen_text();
  EXPECT_EQ(term.row_text(FILE_ROW), " Option File: C:\\BBS\\BRAK17.INI");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 5")) << term.screen_text();
  term.send_escape();
  // A first file's index count is 0, so the index is stale.
  ASSERT_TRUE(term.wait_for_text("Update User Index? [Y,n]")) << term.screen_text();
  term.send_text("n");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_FALSE(file_exists(tree.bin + "/BRAK17.INI"));
  EXPECT_FALSE(file_exists(tree.bin + "/PROBE"));
  std::string made = read_file(tree.bbs + "/BRAK17.INI");
  ASSERT_GE(made.size(), 120u);
  EXPECT_EQ(made.substr(0, 4), "BRAK");

  // The next start, unattended, finds it in the host directory.
  RunResult next = run_program(tree.bin + "/brak17", {"/OP"}, tree.env(), tree.bbs);
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_EQ(next.output.find("Installation"), std::string::npos) << next.output;
}

// A host path that no drive holds is refused: no other file stands in.
TEST(OptionFilePlace, NamedFileOutsideEveryDriveEndsWithOne) {
  platform_init_for_tests();
  Tree tree;
  ASSERT_TRUE(tree.make());
  const std::string before = read_file(tree.bbs + "/BRAK17.INI");
  RunResult run =
      run_program(tree.bin + "/brak17", {"/OP"}, tree.env({"BRAK17_INI=/nowhere/brak17.ini"}), tree.bbs);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find(
                "\nBRAK17_INI Names a File Outside Every Drive! (/nowhere/brak17.ini)\n\nErrorlevel: 1\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(read_file(tree.bbs + "/BRAK17.INI"), before);
}

struct FirstRunCase {
  const char* name;
  bool named;           // BRAK17_INI set
  const char* missing;  // the text naming what is missing
};

class FirstUnattendedRun : public ::testing::TestWithParam<FirstRunCase> {};

// A first run from cron: no dialog, nothing created, errorlevel 6.
TEST_P(FirstUnattendedRun, CreatesNothingAndEndsWithSix) {
  const FirstRunCase& c = GetParam();
  platform_init_for_tests();
  Tree tree;
  ASSERT_TRUE(tree.make());
  ASSERT_EQ(std::remove((tree.bbs + "/BRAK17.INI").c_str()), 0);
  std::vector<std::string> extra;
  if (c.named) extra.push_back("BRAK17_INI=C:\\HOSTS\\NORTH.INI");

  RunResult run = run_program(tree.bin + "/brak17", {"/E30", "/Z90"}, tree.env(extra), tree.bbs);

  EXPECT_EQ(run.exit_code, 6) << run.output;
  EXPECT_NE(run.output.find(c.missing), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(
                "  No operator to create it: run \"brak17 /I\" in a terminal first.\n\nErrorlevel: 6\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Installation"), std::string::npos) << "no dialog: " << run.output;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root.path)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".INI"), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Places, FirstUnattendedRun,
                         ::testing::Values(
                             FirstRunCase{
                                 "Searched", false,
                                 "\nOption File BRAK17.INI NOT Found!\n  Looked in C:\\BIN\\, in the current "
                                 "directory and along PATH.\n"},
                             FirstRunCase{"Named", true, "\nOption File C:\\HOSTS\\NORTH.INI NOT Found!\n"}),
                         [](const ::testing::TestParamInfo<FirstRunCase>& info) { return info.param.name; });

}  // namespace
