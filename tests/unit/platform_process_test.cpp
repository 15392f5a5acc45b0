// Child programs: exit codes, programs that cannot start, the argument
// vector and environment a child gets, its standard output, the signals
// around it and the command interpreter.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

class SpawnTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    make_dirs(tmp / "bin");
  }
  // A shell script in bin/ under a lower-case host name.
  void script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    write_file(tmp / "bin/" + name, "#!/bin/sh\n" + body, mode);
  }
  // Runs a program with only its own name as argument.
  static int run(const char* program) {
    const char* argv[] = {program, nullptr};
    return dos_spawn(program, argv);
  }
};

TEST_F(SpawnTest, ExitCodeComesBack) {
  for (int code : {0, 1, 7, 255}) {
    SCOPED_TRACE(code);
    std::string name = "exit" + std::to_string(code);
    script(name, "exit " + std::to_string(code) + "\n");
    // A DOS path in upper case reaches the lower-case host file.
    EXPECT_EQ(run(("C:\\BIN\\" + ascii_upper_for_test(name)).c_str()), code);
  }
  // A child ended by a signal reports as a shell reports it.
  script("killed", "kill -TERM $$\nexit 0\n");
  EXPECT_EQ(run("C:\\BIN\\KILLED"), 128 + SIGTERM);
}

TEST_F(SpawnTest, ProgramsThatCannotStartGiveANegativeResult) {
  script("plain", "exit 0\n", 0644);
  write_file(tmp / "bin/garbage", std::string("\x01\x02\x03 not a program\n"), 0755);
  write_file(tmp / "bin/nointerp", "#!/nonexistent/interpreter\nexit 0\n", 0755);
  const char* programs[] = {
      "C:\\BIN\\MISSING",   // no such file
      "C:\\BIN\\PLAIN",     // not executable
      "C:\\BIN",            // a directory
      "C:\\BIN\\GARBAGE",   // executable, but no format the host runs
      "C:\\BIN\\NOINTERP",  // its interpreter is missing (seen only at exec)
      "Q:\\BIN\\X",         // an invalid drive
      "",
  };
  for (const char* program : programs) EXPECT_LT(run(program), 0) << program;
  EXPECT_LT(dos_spawn(nullptr, nullptr), 0);
}

TEST_F(SpawnTest, ArgumentVectorArrivesVerbatim) {
  script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + tmp / "args.out" + "'\n");
  write_file(tmp / "decoy", "");  // something for a "*" to expand to, were a shell in between
  const char* argv[] = {"C:\\BIN\\ARGS", "a b",  "*",           "$HOME", ";",    "'q'", "",
                        "C:\\X\\Y",      "a\"b", "back\\slash", "-x",    nullptr};
  EXPECT_EQ(dos_spawn("C:\\BIN\\ARGS", argv), 0);
  EXPECT_EQ(read_file(tmp / "args.out"),
            "[a b]\n[*]\n[$HOME]\n[;]\n['q']\n[]\n[C:\\X\\Y]\n[a\"b]\n[back\\slash]\n[-x]\n");

  // Argument 0 is the program's host path.
  ASSERT_EQ(symlink("/bin/sh", (tmp / "shell").c_str()), 0);
  std::string command = "tr '\\000' '\\n' < /proc/$$/cmdline > '" + tmp / "cmdline" + "'";
  const char* shell_argv[] = {"c:\\SHELL", "-c", command.c_str(), nullptr};
  EXPECT_EQ(dos_spawn("C:\\SHELL", shell_argv), 0);
  EXPECT_EQ(read_file(tmp / "cmdline"), tmp / "shell" + "\n-c\n" + command + "\n");
}

TEST_F(SpawnTest, ChildInheritsTheEnvironmentSetWithPutenv) {
  SavedEnv keep_a("BRAK_SPAWN_A");
  SavedEnv keep_b("BRAK_SPAWN_B");
  setenv("BRAK_SPAWN_B", "present", 1);
  char assignment[] = "BRAK_SPAWN_A=hello world";
  ASSERT_EQ(dos_putenv(assignment), 0);
  std::memset(assignment, 'x', sizeof assignment - 1);  // the text was copied
  EXPECT_STREQ(dos_getenv("BRAK_SPAWN_A"), "hello world");
  ASSERT_EQ(dos_putenv("BRAK_SPAWN_B="), 0);  // an empty value removes it
  EXPECT_EQ(dos_getenv("BRAK_SPAWN_B"), nullptr);
  for (const char* bad : {"NOEQUALS", "=value", ""}) EXPECT_EQ(dos_putenv(bad), -1) << bad;

  script("env",
         "printf '%s|%s' \"${BRAK_SPAWN_A-unset}\" \"${BRAK_SPAWN_B-unset}\" > '" + tmp / "env.out" + "'\n");
  EXPECT_EQ(run("C:\\BIN\\ENV"), 0);
  EXPECT_EQ(read_file(tmp / "env.out"), "hello world|unset");
}

std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST_F(SpawnTest, StandardOutputToNulOnlyForTheChildren) {
  // The shell's own descriptor, read before any redirection of its own.
  script("where", "t=$(readlink /proc/$$/fd/1)\nprintf '%s\\n' \"$t\" > '" + tmp / "where.out" + "'\n");
  const std::string ours = link_target("/proc/self/fd/1");
  ASSERT_FALSE(ours.empty());

  int outer = dos_stdout_to_nul();
  ASSERT_GE(outer, 0);
  int inner = dos_stdout_to_nul();
  ASSERT_GE(inner, 0);
  EXPECT_EQ(link_target("/proc/self/fd/1"), ours);  // this process's own stays
  EXPECT_EQ(run("C:\\BIN\\WHERE"), 0);
  EXPECT_EQ(read_file(tmp / "where.out"), "/dev/null\n");
  dos_stdout_restore(inner);  // still inside the outer one
  EXPECT_EQ(run("C:\\BIN\\WHERE"), 0);
  EXPECT_EQ(read_file(tmp / "where.out"), "/dev/null\n");
  dos_stdout_restore(outer);
  EXPECT_EQ(run("C:\\BIN\\WHERE"), 0);
  EXPECT_EQ(read_file(tmp / "where.out"), ours + "\n");
}

volatile sig_atomic_t interrupts_seen = 0;
void count_interrupt(int) {
  interrupts_seen = interrupts_seen + 1;
}

TEST_F(SpawnTest, ParentIgnoresInterruptsWhileTheChildRunsWithDefaults) {
  struct sigaction counting = {}, old_int = {}, old_quit = {}, ignoring = {};
  counting.sa_handler = count_interrupt;
  sigemptyset(&counting.sa_mask);
  ignoring.sa_handler = SIG_IGN;
  sigemptyset(&ignoring.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &counting, &old_int), 0);
  // As while the break handlers are in place.
  ASSERT_EQ(sigaction(SIGQUIT, &ignoring, &old_quit), 0);
  interrupts_seen = 0;

  // Interrupts aimed at this process while the child runs are ignored.
  script("parent", "kill -INT $PPID\nkill -QUIT $PPID\nexit 5\n");
  EXPECT_EQ(run("C:\\BIN\\PARENT"), 5);
  EXPECT_EQ(interrupts_seen, 0);
  // The child has the default actions, whatever this process had: SIGPIPE
  // too, which the program itself ignores (a shell cannot undo a signal
  // ignored when it started).
  struct sigaction old_pipe = {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignoring, &old_pipe), 0);
  const struct {
    const char* name;
    const char* dos_name;
    const char* body;
    int status;
  } self_signals[] = {
      {"selfint", "C:\\BIN\\SELFINT", "kill -INT $$\nexit 0\n", 128 + SIGINT},
      {"selfquit", "C:\\BIN\\SELFQUIT", "kill -QUIT $$\nexit 0\n", 128 + SIGQUIT},
      {"selfpipe", "C:\\BIN\\SELFPIPE", "kill -PIPE $$\nexit 0\n", 128 + SIGPIPE},
  };
  for (const auto& c : self_signals) {
    script(c.name, c.body);
    EXPECT_EQ(run(c.dos_name), c.status) << c.name;
  }
  sigaction(SIGPIPE, &old_pipe, nullptr);

  // Afterwards this process's own actions are back.
  struct sigaction now_int = {}, now_quit = {};
  sigaction(SIGINT, nullptr, &now_int);
  sigaction(SIGQUIT, nullptr, &now_quit);
  EXPECT_EQ(now_int.sa_handler, count_interrupt);
  EXPECT_EQ(now_quit.sa_handler, SIG_IGN);
  raise(SIGINT);
  EXPECT_EQ(interrupts_seen, 1);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
}

TEST_F(SpawnTest, ChildrenDoNotInheritOpenFiles) {
  write_file(tmp / "USER.DAT", std::string(1024, 'u'));
  int h = dos_open("USER.DAT", DOS_RDWR, SH_DENYALL);
  ASSERT_GE(h, 5);
  script("fds", "ls -l /proc/$$/fd/ > '" + tmp / "fds.out" + "' 2>&1\n");
  EXPECT_EQ(run("C:\\BIN\\FDS"), 0);
  std::string listing = read_file(tmp / "fds.out");
  EXPECT_FALSE(listing.empty());
  EXPECT_EQ(listing.find("USER.DAT"), std::string::npos) << listing;
  EXPECT_EQ(dos_close(h), 0);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

TEST_F(SpawnTest, CommandInterpreterFallsBackToShellThenBinSh) {
  SavedEnv keep_shell("SHELL");
  write_file(tmp / "COMMAND.COM", "");
  script("myshell", "exit 0\n");
  script("noexec", "exit 0\n", 0644);
  struct Case {
    const char* comspec;
    std::optional<std::string> shell;  // nullopt: SHELL unset
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\COMMAND.COM", tmp / "bin/myshell", "C:\\COMMAND.COM"},
      {"c:\\command.com", std::nullopt, "c:\\command.com"},
      {"C:\\MISSING.COM", tmp / "bin/myshell", "C:\\BIN\\MYSHELL"},
      {nullptr, tmp / "bin/myshell", "C:\\BIN\\MYSHELL"},
      {"", tmp / "bin/myshell", "C:\\BIN\\MYSHELL"},
      {"C:\\BIN", tmp / "bin/myshell", "C:\\BIN\\MYSHELL"},  // a directory is no interpreter
      {"C:\\MISSING.COM", std::nullopt, "/bin/sh"},
      {"C:\\MISSING.COM", tmp / "bin/absent", "/bin/sh"},
      {"C:\\MISSING.COM", tmp / "bin/noexec", "/bin/sh"},
      {"C:\\MISSING.COM", std::string("bin/myshell"), "/bin/sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec ? c.comspec : "(none)");
    if (c.shell)
      setenv("SHELL", c.shell->c_str(), 1);
    else
      unsetenv("SHELL");
    EXPECT_EQ(dos_command_interpreter(c.comspec), c.expected);
  }

  // What comes back can be run, outside the drives or inside them.
  unsetenv("SHELL");
  const std::string elsewhere = "C=" + tmp / "nowhere";  // /bin/sh then lies outside every drive
  for (const char* table : {elsewhere.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(table ? table : "C on /");
    use_drives(table);
    std::string shell = dos_command_interpreter("C:\\MISSING.COM");
    std::string host;
    if (table == nullptr) {
      EXPECT_EQ(shell.substr(0, 3), "C:\\");
      ASSERT_TRUE(dos_to_host_path(shell.c_str(), host));
      EXPECT_TRUE(same_file(host, "/bin/sh"));
    }
    const char* argv[] = {shell.c_str(), "-c", "exit 4", nullptr};
    EXPECT_EQ(dos_spawn(shell.c_str(), argv), 4);
  }
}

}  // namespace
