// A real DOS host beside brak17: Debian's DOSBox, run headless with a
// private configuration that mounts the host directory and runs a small
// DOS program (tests/dos/host.asm, assembled here with nasm), which opens
// USER.DAT as a host does.  DOSBox passes no share modes to Linux, so only
// the kernel's lease keeps it out of a pass:
//   - the program holds USER.DAT open when an unattended sort starts: the
//     sort refuses with errorlevel 5 and names DOSBox, and the program's
//     later write of its old copy loses nothing;
//   - the program opens and writes USER.DAT in the middle of a sort: its
//     open waits in the kernel until the sort is done, so its write lands
//     on the sorted file, and no user is lost or doubled.
// Without dosbox or nasm on PATH, or when DOSBox cannot start, the tests
// say so and skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/text_rules.h"
#include "e2e/mkbbs_host.h"
#include "e2e/second_process.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

using namespace second_process;

namespace {

std::string name_of(const UserRecord& r) {
  return std::string(r.name, text_field_length(r.name, sizeof r.name));
}

// The program of that name on PATH, or "".
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string candidate = list.substr(i, j - i) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    i = j + 1;
  }
  return "";
}

// DOSBox running HOST.COM with its arguments in the host directory (drive
// C), without a display, sound or terminal, its configuration and home in
// the test's directory; it ends when the program has ended.
struct DosHost {
  std::string dir;  // the host directory
  std::string log;
  pid_t pid = -1;
  int status = -1;

  std::string status_letter() const { return read_file(dir + "/STATUS.TXT"); }

  // False with *why when DOSBox or the program cannot be made ready.
  bool start(const std::string& dosbox, const std::string& nasm, const std::string& work,
             const std::string& host_dir, const std::string& arguments, std::string* why) {
    dir = host_dir;
    log = work + "/dosbox.log";
    std::string com = host_dir + "/HOST.COM";
    RunResult assembled =
        run_program(nasm, {"-f", "bin", "-o", com, std::string(BRAK_SOURCE_DIR) + "/tests/dos/host.asm"});
    if (assembled.exit_code != 0) {
      *why = "nasm failed: " + assembled.errors;
      return false;
    }
    if (!write_file(host_dir + "/CONTROL.TXT", "-")) return false;
    std::string conf = work + "/dosbox.conf";
    std::string text =
        "[sdl]\noutput=surface\n"
        "[mixer]\nnosound=true\n"
        "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
        "[midi]\nmpu401=none\nmididevice=none\n"
        "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
        "[cpu]\ncycles=fixed 10000\n"
        "[autoexec]\nmount c \"" +
        host_dir + "\"\nc:\nHOST.COM " + arguments + "\nexit\n";
    if (!write_file(conf, text)) return false;
    pid = fork();
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      setsid();  // no controlling terminal
      std::string home = "HOME=" + work;
      std::vector<std::string> env = {home, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                      "PATH=/usr/bin:/bin"};
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::string arg0 = "dosbox", c = "-conf";
      char* argv[] = {arg0.data(), c.data(), conf.data(), nullptr};
      execve(dosbox.c_str(), argv, envp.data());
      _exit(127);
    }
    // Ready: the program has reported, or DOSBox ended without it.
    bool ready = wait_until([&] { return !status_letter().empty() || ended(); }, 60000);
    if (!ready || status_letter() != "R") {
      *why = "DOSBox did not start the DOS program (status \"" + status_letter() + "\"): " + read_file(log);
      return false;
    }
    return true;
  }
  bool ended() {
    if (pid < 0) return true;
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) != pid) return false;
    status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    pid = -1;
    return true;
  }
  void go() { write_file(dir + "/CONTROL.TXT", "G"); }
  // Waits for the program to end; its report and DOSBox's exit status.
  bool finish() {
    return wait_until([&] { return ended(); }, 60000) && status == 0 && status_letter() == "D";
  }
  ~DosHost() {
    if (pid > 0) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class DosboxE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    dosbox = on_path("dosbox");
    nasm = on_path("nasm");
    if (dosbox.empty() || nasm.empty())
      GTEST_SKIP() << "dosbox and nasm are needed (scripts/deps.sh installs them)";
    ASSERT_TRUE(host.make(6));
    work = host.dir.host("work");
    ASSERT_TRUE(make_dirs(work));
  }
  // Starts the DOS program; skips the test when DOSBox cannot start.
  void start_dos_host(const std::string& arguments) {
    std::string why;
    if (!dos.start(dosbox, nasm, work, host.bbs, arguments, &why)) GTEST_SKIP() << why;
  }

  std::string dosbox, nasm, work;
  MkbbsHost host;
  DosHost dos;
};

TEST_F(DosboxE2e, AHostHoldingTheDatabaseMakesTheSortRefuseAndLosesNothing) {
  std::string before = read_file(host.database());
  start_dos_host("H 5");
  if (IsSkipped()) return;

  BackgroundRun run;
  ASSERT_TRUE(run.start(host.bbs, host.dir.dos("BBS\\OPUS.PRM"), {"/OND"}, work + "/out"));
  EXPECT_EQ(run.wait(), 5) << run.output();
  EXPECT_NE(run.output().find("USER.DAT In Use by Process " + std::to_string(dos.pid) + " (dosbox)"),
            std::string::npos)
      << run.output();

  // The host writes its copy of record 5 back, as hosts do.
  dos.go();
  ASSERT_TRUE(dos.finish()) << dos.status_letter() << read_file(dos.log);
  EXPECT_EQ(read_file(host.database()), before);
  EXPECT_FALSE(file_exists(host.bbs + "/USER.BRJ"));
}

TEST_F(DosboxE2e, AHostWritingDuringASortWritesAfterItAndNothingIsLostOrDoubled) {
  std::vector<UserRecord> original = read_database(host.database());
  unsigned long inode = inode_of(host.database());
  start_dos_host("W 5");
  if (IsSkipped()) return;

  NameWatch journal;
  ASSERT_TRUE(journal.start(host.bbs));
  BackgroundRun run;
  ASSERT_TRUE(run.start(host.bbs, host.dir.dos("BBS\\OPUS.PRM"), {"/O#A"}, work + "/out"));
  ASSERT_TRUE(journal.wait_for("USER.BRJ"));
  kill(run.pid, SIGSTOP);
  ASSERT_TRUE(file_exists(host.bbs + "/USER.BRJ")) << "the sort ended before it could be stopped";

  // The host opens USER.DAT in the middle of the sort: DOSBox waits in the
  // kernel.
  dos.go();
  ASSERT_TRUE(wait_until([&] { return lease_on(inode, true); }, 30000)) << read_file(dos.log);
  EXPECT_EQ(dos.status_letter(), "R");
  kill(run.pid, SIGCONT);
  EXPECT_EQ(run.wait(), 0) << run.output();
  ASSERT_TRUE(dos.finish()) << dos.status_letter() << read_file(dos.log);

  // Every user once; the one the sort put at record 5 has one call more.
  std::vector<UserRecord> after = read_database(host.database());
  ASSERT_EQ(after.size(), original.size());
  std::vector<UserRecord> expected = original;
  int bumped = 0;
  for (UserRecord& r : expected) {
    if (name_of(r) == name_of(after[4])) {
      r.calls++;
      bumped++;
    }
  }
  EXPECT_EQ(bumped, 1);
  for (UserRecord& r : expected) repair_record(&r);
  for (UserRecord& r : after) repair_record(&r);
  std::string why;
  EXPECT_TRUE(same_records(expected, after, &why)) << why;
  EXPECT_NE(name_of(after[4]), name_of(original[4])) << "the sort should have moved record 5";
  EXPECT_FALSE(file_exists(host.bbs + "/USER.BRJ"));
}

}  // namespace
