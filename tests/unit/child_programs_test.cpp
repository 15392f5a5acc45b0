// The index program and the DOS shell, in process, with small shell scripts
// standing in for the host's index program and for the command interpreter.
// Each script writes what it saw into a log in the test's directory: its
// arguments, its working directory, where its standard output went, which
// files its parent (this test process) had open, and PROMPT; it prints a
// marker on standard output, may change the database, and exits with a
// chosen code.
//
// run_index_program: the results 0 and 1 succeed quietly, a code above 1 and
// a program that does not start (missing, not executable) have their
// messages and pauses; the child runs in the database's directory (on its
// drive) with the database's name as argument, its output going nowhere and
// the database closed; drive and directories are as before afterwards and
// the database is open and counted again; the stale test; a missing
// configuration; two runs in a row.  dos_shell: PROMPT, COMSPEC, COMMAND and
// SHELL, the database closed around it and found again, the recount rules.
#include "userdb/child_programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "frame/exit_codes.h"
#include "platform/adapter.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/prm_file.h"

namespace {

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + "_" + std::to_string(info.index);
}

// An environment variable, put back as it was when the test ends.
struct SavedEnv {
  std::string name;
  std::optional<std::string> value;
  explicit SavedEnv(const char* n) : name(n) {
    if (const char* v = std::getenv(n)) value = v;
  }
  ~SavedEnv() {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

std::string host_cwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::string dos_cwd() {
  char buffer[DOS_MAX_PATH];
  return dos_getcwd(buffer, sizeof buffer) == 0 ? buffer : "<error>";
}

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

constexpr const char* STDOUT_MARKER = "CHILD-WROTE-THIS-TO-STDOUT";

// Whole test process's descriptor 1 sent to a file for a while, to see that
// nothing a child prints reaches it.
struct Fd1ToFile {
  int saved = -1;
  explicit Fd1ToFile(const std::string& path) {
    std::fflush(stdout);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    saved = dup(1);
    dup2(fd, 1);
    close(fd);
  }
  ~Fd1ToFile() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

class ChildPrograms : public ::testing::Test {
 protected:
  SavedEnv saved_drives{"BRAK_DRIVES"};
  SavedEnv saved_comspec{"COMSPEC"};
  SavedEnv saved_shell{"SHELL"};
  SavedEnv saved_prompt{"PROMPT"};
  std::string old_cwd;

  void SetUp() override {
    old_cwd = host_cwd();
    platform_init_for_tests();
    kbd_clear();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    for (const char* d : {"CWD", "DB", "IDX", "OPUS", "STATUS"}) ASSERT_TRUE(make_dirs(root->host(d)));
    enter("CWD");
    options = make_options(dir("OPUS"), dir("DB"), dir("STATUS"));
    set_text_field(options.index_program_path, dir("IDX").c_str());
    batch_options = BatchOptions{};
    run_state.index_stale = false;
    run_state.ansi_detected = false;
    run_state.database_from_command_line = false;
    std::memset(run_state.program_dir, 0, sizeof run_state.program_dir);
    set_text_field(run_state.program_name, "BRAK17");
    std::memset(host_prm.user_file, 0, sizeof host_prm.user_file);
    database.handle = -1;
    database.dirty = false;
    database.current_record = 0;
    database.record_count = 0;
    database.length = 0;
    unsetenv("COMSPEC");
    console_capture(&printed);
  }

  void TearDown() override {
    console_capture(nullptr);
    close_database(database);
    set_break_handlers(false);
    kbd_clear();
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
  }

  // Makes a directory below the root the current one, for the host and DOS.
  void enter(const char* name) {
    ASSERT_EQ(chdir(root->host(name).c_str()), 0);
    ASSERT_EQ(dos_chdir(root->dos(name).c_str()), 0);
  }

  std::string dir(const char* name) const { return root->dos(name) + "\\"; }
  std::string host(const std::string& name) const { return root->host(name); }
  std::string log_file() const { return host("child.log"); }
  std::string log() const { return read_file(log_file()); }
  int runs() const { return int(values(log(), "run").size()); }

  // A script at host path that logs what it sees, runs extra (shell text),
  // prints the marker and exits with code.
  void write_child(const std::string& path, int code, const std::string& extra = "", mode_t mode = 0755) {
    std::string script =
        "#!/bin/sh\n"
        "out=$(readlink /proc/$$/fd/1)\n"
        "{\n"
        "  echo run=\n"
        "  echo argc=$#\n"
        "  echo \"arg0=$0\"\n"
        "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
        "  echo \"pwd=$(pwd -P)\"\n"
        "  echo \"stdout=$out\"\n"
        "  echo \"prompt=$PROMPT\"\n"
        "  for f in /proc/$PPID/fd/*; do echo \"parentfd=$(readlink \"$f\")\"; done\n"
        "} >> '" +
        log_file() + "'\n" + extra + "\necho " + STDOUT_MARKER + "\nexit " + std::to_string(code) + "\n";
    ASSERT_TRUE(write_file(path, script));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  void write_index_program(int code, const std::string& extra = "", mode_t mode = 0755) {
    write_child(host("IDX/USERNDX.EXE"), code, extra, mode);
  }

  // The database with count records, opened shared as start-up leaves it,
  // the index current.
  void open_db(int count, const std::string& where = "DB/USER.DAT") {
    std::vector<UserRecord> records;
    for (int n = 1; n <= count; ++n)
      records.push_back(make_record("Some User", PRIV_NORMAL, 1000u + uint32_t(n)));
    ASSERT_TRUE(write_database(host(where), records));
    database.handle = open_database_file(SH_DENYNONE);
    ASSERT_GE(database.handle, 0);
    count_records_or_end(database);
    options.last_index_count = database.record_count;
    database.current_record = 1;
  }

  // True when the test process had the database open while the child ran.
  bool parent_had_database_open(const std::string& database_host_path) const {
    std::string target = real_path(database_host_path);
    for (const std::string& fd : values(log(), "parentfd"))
      if (fd == target) return true;
    return false;
  }

  // The text of row 25 (the prompt line) in the colour video memory.
  std::string prompt_row() const {
    const uint8_t* memory = video_memory(VIDEO_COLOR_SEGMENT);
    std::string text;
    for (int c = 0; c < bios_columns(); ++c) text += char(memory[(24 * bios_columns() + c) * 2]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  std::unique_ptr<TempDir> root;
  std::string printed;
};

// ----------------------------------------------------- results of the run

struct ResultCase {
  const char* what;
  int exit_code;    // of the script; -1 missing, -2 not executable
  bool error_call;  // "Error Calling %s! "
  bool returned;    // "USERNDX.EXE Returned: %d "
};

class IndexResult : public ChildPrograms, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(IndexResult, IsJudgedAndTheDatabaseComesBack) {
  const ResultCase& c = GetParam();
  if (c.exit_code >= 0) write_index_program(c.exit_code);
  if (c.exit_code == -2) write_index_program(0, "", 0644);
  open_db(4);
  run_state.index_stale = true;
  database.current_record = 3;
  uint64_t paused_before = platform_paused_ms();

  run_index_program(database);

  std::string program = dir("IDX") + "USERNDX.EXE";
  std::string error_text = "Error Calling " + program + "! ";
  std::string returned_text = "USERNDX.EXE Returned: " + std::to_string(c.exit_code) + " ";
  EXPECT_NE(printed.find("Updating Index... "), std::string::npos) << printed;
  EXPECT_EQ(printed.find(error_text) != std::string::npos, c.error_call) << printed;
  EXPECT_EQ(printed.find("Returned:") != std::string::npos, c.returned) << printed;
  if (c.returned) {
    EXPECT_NE(printed.find(returned_text), std::string::npos) << printed;
    EXPECT_EQ(prompt_row(), "USERNDX.EXE Returned: " + std::to_string(c.exit_code)) << "on the prompt line";
  }
  if (c.error_call) {
    EXPECT_EQ(prompt_row() + " ", error_text) << "on the prompt line";
  }
  bool failed = c.error_call || c.returned;
  // One second before the message, two after it.
  EXPECT_EQ(platform_paused_ms() - paused_before, failed ? 3000u : 0u);
  EXPECT_EQ(runs(), c.exit_code >= 0 ? 1 : 0);

  // Whatever the result: the flag cleared, the database open and counted.
  EXPECT_FALSE(run_state.index_stale);
  ASSERT_GE(database.handle, 0);
  EXPECT_EQ(database.record_count, 4);
  EXPECT_EQ(database.length, 4u * 1024u);
  EXPECT_EQ(options.last_index_count, 4);
  EXPECT_EQ(database.current_record, 3);
  read_or_end(database, database.handle, 4);
  EXPECT_EQ(database.record.user_id, 1004u);
}

const ResultCase result_cases[] = {
    {"exit 0 succeeds", 0, false, false},
    {"exit 1 succeeds", 1, false, false},
    {"exit 2 is reported", 2, false, true},
    {"exit 200 is reported", 200, false, true},
    {"missing program does not start", -1, true, false},
    {"file without execute permission does not start", -2, true, false},
};
INSTANTIATE_TEST_SUITE_P(Results, IndexResult, ::testing::ValuesIn(result_cases), case_name<ResultCase>);

TEST_F(ChildPrograms, UnattendedRunPrintsOnLinesOfTheirOwn) {
  write_index_program(2);
  open_db(3);
  run_state.index_stale = true;
  batch_options.batch_zap = true;
  run_index_program(database);
  EXPECT_EQ(printed, "\nUpdating Index... \nUSERNDX.EXE Returned: 2 ");
}

// ------------------------------------------------- what the child sees

TEST_F(ChildPrograms, ChildRunsInTheDatabaseDirectoryWithItsNameAndNoOutput) {
  write_index_program(1);
  open_db(5);
  run_state.index_stale = true;
  std::string cwd_before = host_cwd();
  std::string dos_cwd_before = dos_cwd();
  {
    Fd1ToFile capture(host("fd1.txt"));
    run_index_program(database);
  }

  std::string seen = log();
  EXPECT_EQ(values(seen, "argc"), std::vector<std::string>{"1"}) << seen;
  EXPECT_EQ(values(seen, "arg"), std::vector<std::string>{"USER.DAT"}) << seen;
  EXPECT_EQ(values(seen, "pwd"), std::vector<std::string>{real_path(host("DB"))}) << seen;
  EXPECT_EQ(values(seen, "stdout"), std::vector<std::string>{"/dev/null"}) << seen;
  EXPECT_FALSE(parent_had_database_open(host("DB/USER.DAT")))
      << "the database is closed while the child runs\n"
      << seen;
  EXPECT_FALSE(values(seen, "parentfd").empty()) << "the parent's descriptors were listed";

  EXPECT_EQ(printed.find(STDOUT_MARKER), std::string::npos) << printed;
  EXPECT_EQ(read_file(host("fd1.txt")).find(STDOUT_MARKER), std::string::npos);
  EXPECT_EQ(host_cwd(), cwd_before);
  EXPECT_EQ(dos_cwd(), dos_cwd_before);
  EXPECT_GE(database.handle, 0);
  EXPECT_EQ(database.record_count, 5);
}

// A database name that starts with "-" reaches the index program as
// ".\NAME", never as something it could take for an option; other names
// go as they are.
TEST_F(ChildPrograms, DatabaseNameNeverLooksLikeAnOption) {
  write_index_program(0);
  set_text_field(options.database_name, "-RF.DAT");
  open_db(3, "DB/-RF.DAT");
  run_state.index_stale = true;
  run_index_program(database);
  EXPECT_EQ(values(log(), "arg"), std::vector<std::string>{".\\-RF.DAT"}) << log();
  EXPECT_EQ(database.record_count, 3);
}

// Where the child runs for each form of database_path, and that drive and
// directories are all put back.  Drive D is a directory below the root.
struct PlaceCase {
  const char* what;
  const char* database_path;  // "$C" stands for the DOS form of the root on drive C
  const char* database_file;  // host path below the root
  const char* child_dir;      // host path below the root
};

class IndexPlace : public ChildPrograms, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(IndexPlace, ChildRunsThereAndEverythingIsPutBack) {
  const PlaceCase& c = GetParam();
  for (const char* d : {"D", "D/DB", "D/ELSE", "CWD/SUB"}) ASSERT_TRUE(make_dirs(host(d)));
  setenv("BRAK_DRIVES", ("C=/;D=" + host("D")).c_str(), 1);
  platform_init_for_tests();
  console_capture(&printed);
  enter("CWD");
  ASSERT_EQ(dos_chdir("D:\\ELSE"), 0) << "drive D's own directory";
  ASSERT_EQ(dos_get_drive(), 3);

  std::string path = c.database_path;
  if (path.rfind("$C", 0) == 0) path = root->dos_path + path.substr(2);
  set_text_field(options.database_path, path.c_str());
  write_index_program(0);
  open_db(2, c.database_file);
  run_state.index_stale = true;
  std::string cwd_before = host_cwd();
  std::string dos_cwd_before = dos_cwd();

  run_index_program(database);

  EXPECT_EQ(values(log(), "pwd"), std::vector<std::string>{real_path(host(c.child_dir))}) << log();
  EXPECT_EQ(values(log(), "arg"), std::vector<std::string>{"USER.DAT"});
  EXPECT_EQ(dos_get_drive(), 3);
  EXPECT_EQ(dos_cwd(), dos_cwd_before);
  EXPECT_EQ(host_cwd(), cwd_before);
  ASSERT_GE(database.handle, 0) << printed;
  EXPECT_EQ(database.record_count, 2);
  ASSERT_EQ(dos_set_drive(4), 0);
  EXPECT_EQ(dos_cwd(), "D:\\ELSE") << "drive D's directory as it was";
  ASSERT_EQ(dos_set_drive(3), 0);
}

const PlaceCase place_cases[] = {
    {"another drive", "D:\\DB\\", "D/DB/USER.DAT", "D/DB"},
    {"root of another drive", "D:\\", "D/USER.DAT", "D"},
    {"lower case drive letter", "d:\\DB\\", "D/DB/USER.DAT", "D/DB"},
    {"the current drive", "$C\\DB\\", "DB/USER.DAT", "DB"},
    {"relative directory", "SUB\\", "CWD/SUB/USER.DAT", "CWD/SUB"},
    {"empty path is the current directory", "", "CWD/USER.DAT", "CWD"},
};
INSTANTIATE_TEST_SUITE_P(Places, IndexPlace, ::testing::ValuesIn(place_cases), case_name<PlaceCase>);

// --------------------------------------------- when the program runs at all

struct StaleCase {
  const char* what;
  bool stale_before;
  int records;           // in the database
  int last_index_count;  // in the options
  bool runs;
};

class IndexStale : public ChildPrograms, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(IndexStale, RunsOnlyWhenTheIndexIsStale) {
  const StaleCase& c = GetParam();
  write_index_program(0);
  open_db(c.records);
  options.last_index_count = uint16_t(c.last_index_count);
  run_state.index_stale = c.stale_before;
  int handle = database.handle;

  run_index_program(database);

  EXPECT_EQ(runs(), c.runs ? 1 : 0);
  EXPECT_FALSE(run_state.index_stale);
  if (c.runs) {
    EXPECT_EQ(options.last_index_count, c.records);
  } else {
    EXPECT_EQ(printed, "") << "nothing to do, nothing shown";
    EXPECT_EQ(database.handle, handle) << "the database was not touched";
    EXPECT_EQ(options.last_index_count, c.last_index_count);
  }
}

const StaleCase stale_cases[] = {
    {"current index", false, 5, 5, false},
    {"count changed since the last run", false, 5, 4, true},
    {"flag set", true, 5, 5, true},
    {"empty database never makes it stale", false, 0, 5, false},
    {"empty database with the flag set", true, 0, 5, true},
};
INSTANTIATE_TEST_SUITE_P(Stale, IndexStale, ::testing::ValuesIn(stale_cases), case_name<StaleCase>);

TEST_F(ChildPrograms, TwoRunsInARowWithoutChangesRunItOnce) {
  write_index_program(0);
  open_db(6);
  options.last_index_count = 2;
  run_index_program(database);
  run_index_program(database);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(options.last_index_count, 6);
  EXPECT_FALSE(run_state.index_stale);
}

struct UnsetCase {
  const char* what;
  const char* path;  // nullptr: the IDX directory
  const char* name;
};

class IndexUnset : public ChildPrograms, public ::testing::WithParamInterface<UnsetCase> {};

TEST_P(IndexUnset, SaysSoEvenWhenTheIndexIsCurrent) {
  const UnsetCase& c = GetParam();
  write_index_program(0);
  set_text_field(options.index_program_path, c.path ? c.path : dir("IDX").c_str());
  set_text_field(options.index_program_name, c.name);
  for (bool stale : {true, false}) {
    printed.clear();
    open_db(3);
    run_state.index_stale = stale;
    int handle = database.handle;
    uint64_t paused_before = platform_paused_ms();
    run_index_program(database);
    EXPECT_EQ(printed, "No Index Program! ");
    EXPECT_EQ(platform_paused_ms() - paused_before, 1000u);
    EXPECT_EQ(run_state.index_stale, stale) << "stays as it was";
    EXPECT_EQ(database.handle, handle) << "the database stays open";
    close_database(database);
  }
  EXPECT_EQ(runs(), 0);
}

const UnsetCase unset_cases[] = {
    {"empty name", nullptr, ""},
    {"name starting with a space", nullptr, " USERNDX.EXE"},
    {"empty path", "", "USERNDX.EXE"},
    {"path starting with a space", " C:\\", "USERNDX.EXE"},
};
INSTANTIATE_TEST_SUITE_P(Unset, IndexUnset, ::testing::ValuesIn(unset_cases), case_name<UnsetCase>);

// The index program may change the database; the record number stays
// within the new count.
struct RecountCase {
  const char* what;
  int current_before;
  int records_after;
  int current_after;
};

class IndexRecount : public ChildPrograms, public ::testing::WithParamInterface<RecountCase> {};

TEST_P(IndexRecount, KeepsTheRecordNumberInRange) {
  const RecountCase& c = GetParam();
  write_index_program(0, "truncate -s " + std::to_string(c.records_after * 1024) + " USER.DAT");
  open_db(6);
  run_state.index_stale = true;
  database.current_record = uint16_t(c.current_before);
  run_index_program(database);
  EXPECT_EQ(database.record_count, c.records_after);
  EXPECT_EQ(options.last_index_count, c.records_after);
  EXPECT_EQ(database.current_record, c.current_after);
}

const RecountCase recount_cases[] = {
    {"beyond the new end becomes the last", 5, 3, 3},
    {"within range stays", 2, 3, 2},
    {"zero becomes one", 0, 6, 1},
};
INSTANTIATE_TEST_SUITE_P(Recount, IndexRecount, ::testing::ValuesIn(recount_cases), case_name<RecountCase>);

// What the program prints is collected and handed to standard error when it
// ends, where the death test's matcher looks.
std::string death_output;
std::string regex_quote(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::strchr("\\.^$|()[]{}*+?", ch) != nullptr) out += '\\';
    out += ch;
  }
  return out;
}
void dump_death_output() {
  std::fwrite(death_output.data(), 1, death_output.size(), stderr);
}

TEST_F(ChildPrograms, DatabaseThatCannotBeReopenedEndsWithCode5) {
  write_index_program(0, "rm -f USER.DAT");
  open_db(3);
  run_state.index_stale = true;
  std::string expected = "Error: Opening " + dir("DB") + "USER.DAT";
  EXPECT_EXIT(
      {
        death_output.clear();
        console_capture(&death_output);
        std::atexit(dump_death_output);
        run_index_program(database);
      },
      ::testing::ExitedWithCode(5), regex_quote(expected));
}

// ------------------------------------------------------------- the shell

TEST_F(ChildPrograms, ShellGetsPromptAndComspecWithTheDatabaseClosed) {
  write_index_program(0);  // found quietly by the search after the shell
  std::string shell = host("CWD/MYSHELL");
  write_child(shell, 7);
  setenv("COMSPEC", (root->dos("CWD\\MYSHELL")).c_str(), 1);
  open_db(5);
  database.current_record = 4;
  set_break_handlers(true);
  // Something on the screen that the shell's clear screen removes.
  put_text(1, 1, video_memory(VIDEO_COLOR_SEGMENT), "%s", "record screen");

  {
    Fd1ToFile capture(host("fd1.txt"));
    dos_shell(database);
  }

  std::string seen = log();
  EXPECT_EQ(runs(), 1) << seen;
  EXPECT_EQ(values(seen, "prompt"), std::vector<std::string>{"Type EXIT to return to BRAK17$_$p$g"});
  EXPECT_EQ(values(seen, "argc"), std::vector<std::string>{"0"});
  EXPECT_EQ(values(seen, "pwd"), std::vector<std::string>{real_path(host("CWD"))});
  EXPECT_NE(read_file(host("fd1.txt")).find(STDOUT_MARKER), std::string::npos)
      << "the shell's output is not hidden";
  EXPECT_FALSE(parent_had_database_open(host("DB/USER.DAT"))) << seen;

  // PROMPT stays set for the rest of the run.
  ASSERT_NE(dos_getenv("PROMPT"), nullptr);
  EXPECT_STREQ(dos_getenv("PROMPT"), "Type EXIT to return to BRAK17$_$p$g");
  const uint8_t* memory = video_memory(VIDEO_COLOR_SEGMENT);
  for (int c = 0; c < 13; ++c) EXPECT_EQ(memory[c * 2], ' ') << "column " << c;
  EXPECT_EQ(memory[1], 0x07);

  EXPECT_TRUE(platform_break_handlers_are_on()) << "on again after the shell";
  ASSERT_GE(database.handle, 0);
  EXPECT_EQ(database.record_count, 5);
  EXPECT_EQ(database.current_record, 4);
  EXPECT_FALSE(run_state.index_stale);
}

// What the operator did in the shell, and what the recount makes of it.
struct ShellCase {
  const char* what;
  int records_after;
  int current_before;
  int current_after;
  bool stale_after;
};

class ShellRecount : public ChildPrograms, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(ShellRecount, FollowsTheDatabase) {
  const ShellCase& c = GetParam();
  write_index_program(0);
  write_child(host("CWD/MYSHELL"), 0,
              "truncate -s " + std::to_string(c.records_after * 1024) + " '" + host("DB/USER.DAT") + "'");
  setenv("COMSPEC", (root->dos("CWD\\MYSHELL")).c_str(), 1);
  open_db(5);
  database.current_record = uint16_t(c.current_before);

  {
    Fd1ToFile capture(host("fd1.txt"));
    dos_shell(database);
  }

  ASSERT_GE(database.handle, 0);
  EXPECT_EQ(database.record_count, c.records_after);
  EXPECT_EQ(database.current_record, c.current_after);
  EXPECT_EQ(run_state.index_stale, c.stale_after);
  EXPECT_EQ(options.last_index_count, 5) << "only the index program sets it";
}

const ShellCase shell_cases[] = {
    {"nothing changed", 5, 4, 4, false},
    {"records deleted below the current one", 2, 4, 1, true},
    {"records deleted down to the current one", 4, 4, 4, true},
    {"records added", 7, 4, 4, true},
    {"every record deleted", 0, 4, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Shell, ShellRecount, ::testing::ValuesIn(shell_cases), case_name<ShellCase>);

TEST_F(ChildPrograms, WithoutComspecTheShellIsCommand) {
  write_index_program(0);
  write_child(host("CWD/COMMAND"), 0, "echo command=yes >> '" + log_file() + "'");
  setenv("SHELL", "/bin/false", 1);
  open_db(2);
  {
    Fd1ToFile capture(host("fd1.txt"));
    dos_shell(database);
  }
  EXPECT_EQ(values(log(), "command"), std::vector<std::string>{"yes"}) << log();
  EXPECT_GE(database.handle, 0);
}

TEST_F(ChildPrograms, WithoutComspecOrCommandTheShellIsTheUsersShell) {
  write_index_program(0);
  write_child(host("IDX/SH"), 0, "echo usershell=yes >> '" + log_file() + "'");
  setenv("SHELL", host("IDX/SH").c_str(), 1);
  open_db(2);
  {
    Fd1ToFile capture(host("fd1.txt"));
    dos_shell(database);
  }
  EXPECT_EQ(values(log(), "usershell"), std::vector<std::string>{"yes"}) << log();
  EXPECT_GE(database.handle, 0);
}

TEST_F(ChildPrograms, ShellThatCannotStartCarriesOnAsAfterAShell) {
  write_index_program(0);
  ASSERT_TRUE(write_file(host("CWD/NOEXEC"), "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(chmod(host("CWD/NOEXEC").c_str(), 0644), 0);
  setenv("COMSPEC", root->dos("CWD\\NOEXEC").c_str(), 1);
  open_db(3);
  database.current_record = 2;
  set_break_handlers(true);
  dos_shell(database);
  EXPECT_GE(database.handle, 0);
  EXPECT_EQ(database.record_count, 3);
  EXPECT_EQ(database.current_record, 2);
  EXPECT_TRUE(platform_break_handlers_are_on());
}

}  // namespace
