// Files another user planted in the host's directory, and text a caller
// chose, against the real binaries run as cron runs them: links at the
// files the program makes or writes, file modes, root in a directory others
// may write in, FIFOs where the program reads or writes, a termination
// request during a retry wait, and control bytes in a name.  Each case
// checks the victim file (content, mode, owner, existence) and the
// errorlevel.  The tests run as root, so "another user" is nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// What a file is; compared before and after a run.
struct FileState {
  bool exists = false;
  std::string content;
  mode_t mode = 0;
  uid_t owner = 0;
  bool operator==(const FileState&) const = default;
};

FileState state_of(const std::string& path) {
  FileState s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.content = read_file(path);
  s.mode = st.st_mode & 07777;
  s.owner = st.st_uid;
  return s;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: files of another user are made with chown";
    platform_init_for_tests();
    users.clear();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    host_dir = root->host("BBS");
    victim = root->host("ELSEWHERE/important.conf");
    RunResult made = run_program(MKBBS_BINARY, {host_dir, "--users", "6"});
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    // Three of the users expired long ago: a zap removes them.
    for (uint32_t n = 1; n <= 6; n++) {
      std::string name = "User Number" + std::to_string(n);
      users.push_back(make_record({.name = name.c_str(),
                                   .password = "SECRET",
                                   .user_id = 1000 + n,
                                   .expire_flags = uint8_t(n % 2 ? EXPIRE_BY_DATE | ACTION_AXE : 0),
                                   .expire_date = 1}));
    }
    ASSERT_TRUE(write_database(db_file(), users));
    ASSERT_TRUE(make_dirs(root->host("ELSEWHERE")));
    ASSERT_TRUE(write_file(victim, std::string("root's own settings\n")));
    ASSERT_EQ(chmod(victim.c_str(), 0640), 0);
  }

  std::vector<std::string> environment() const {
    const char* path = std::getenv("PATH");
    return {"OPUS=" + root->dos("BBS\\OPUS.PRM"), "TZ=PST08",
            "PATH=" + host_dir + ":" + (path ? path : "/bin")};
  }

  RunResult brak17(const std::vector<std::string>& args) {
    // The runner's time limit only catches a program that hangs.
    return run_program(BRAK17_BINARY, args, environment(), host_dir, "", 60);
  }

  // A symbolic link in the host directory to target, owned by owner.
  void plant_link(const std::string& name, const std::string& target, uid_t owner) {
    std::string link = host(name);
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(lchown(link.c_str(), owner, owner == 0 ? 0 : NOGROUP), 0);
  }

  std::string host(const std::string& name) const { return host_dir + "/" + name; }
  std::string db_file() const { return host("USER.DAT"); }

  std::unique_ptr<TempDir> root;
  std::string host_dir;
  std::string victim;
  std::vector<UserRecord> users;
};

// A link of another user's at a file the program makes or appends to is
// never written through: the pass that needs it is refused, the file it
// points at stays as it was, and so do the database's records.
TEST_F(HostileFiles, LinksOfAnotherUserAreNotFollowed) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int errorlevel;
    const char* said;
  } cases[] = {
      {"USER.SAV", {"/ZE"}, 3, "USER.SAV Is a Link Owned by Another User, Not Followed!"},
      {"USER.DEL", {"/ZE"}, 3, "USER.DEL Is a Link Owned by Another User, Not Followed!"},
      {"USER.BRJ", {"/ZE"}, 5, "USER.BRJ Is a Link Owned by Another User, Not Followed!"},
      {"USER.BRP", {"/ZE"}, 3, "USER.BRP Is a Link Owned by Another User, Not Followed!"},
      // The option file's replacement is made anew: the link is only taken away.
      {"BRAK17.IN$", {"/E30"}, 0, nullptr},
      // The option file itself is neither read through the link nor replaced.
      {"BRAK17.INI", {"/E30"}, 0, "BRAK17.INI Is a Link Owned by Another User, Not Followed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (std::string(c.name) == "USER.BRP") {
      // A partial record at the database's end is set aside in USER.BRP.
      std::string bytes = read_file(db_file()) + std::string(100, 'x');
      ASSERT_TRUE(write_file(db_file(), bytes));
    }
    plant_link(c.name, victim, NOBODY);
    FileState before = state_of(victim);
    std::string database = read_file(db_file());

    RunResult run = brak17(c.args);

    EXPECT_EQ(run.exit_code, c.errorlevel) << run.output;
    if (c.said != nullptr) {
      EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    }
    EXPECT_EQ(state_of(victim), before) << run.output;
    if (c.errorlevel != 0) {
      EXPECT_EQ(read_file(db_file()), database) << run.output;
    }
  }
}

// A link the running user (or root) owns is followed, and the run works.
// Its save file is there already: a name the zap creates is made anew
// (O_EXCL), so that undo never deletes a file the run did not make, and a
// link with nothing behind it is refused ("Could NOT Open", errorlevel 3).
TEST_F(HostileFiles, OwnLinkIsFollowed) {
  ASSERT_TRUE(make_dirs(root->host("SAVED")));
  ASSERT_TRUE(write_file(root->host("SAVED/USER.SAV"), std::string()));
  plant_link("USER.SAV", root->host("SAVED/USER.SAV"), 0);

  RunResult run = brak17({"/ZE"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(read_database(db_file()).size(), 3u) << run.output;
  EXPECT_EQ(read_database(root->host("SAVED/USER.SAV")).size(), 3u) << run.output;
  struct stat st;
  ASSERT_EQ(lstat(host("USER.SAV").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The option file behind a link of the running user's is read, and its
// replacement goes where the link leads: the link stays a link.
TEST_F(HostileFiles, OptionFileBehindOwnLinkIsReplacedWhereItLeads) {
  ASSERT_TRUE(make_dirs(root->host("SETTINGS")));
  std::string real = root->host("SETTINGS/BRAK17.INI");
  ASSERT_EQ(rename(host("BRAK17.INI").c_str(), real.c_str()), 0);
  plant_link("BRAK17.INI", real, 0);
  std::string before = read_file(real);

  RunResult run = brak17({"/E30"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Saving Options..."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Could NOT"), std::string::npos) << run.output;
  struct stat st;
  ASSERT_EQ(lstat(host("BRAK17.INI").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(real).substr(0, 4), "BRAK");
  EXPECT_FALSE(file_exists(host("BRAK17.IN$")));
  EXPECT_FALSE(file_exists(root->host("SETTINGS/BRAK17.IN$")));
}

// The files that hold records are no more readable than the database: with
// USER.DAT 0600 and umask 022 the save file and the partial record are
// 0600; the purge log, which holds names only, keeps the umask's 0644.
TEST_F(HostileFiles, RecordFilesAreNoMoreReadableThanTheDatabase) {
  std::string bytes = read_file(db_file()) + std::string(100, 'x');
  ASSERT_TRUE(write_file(db_file(), bytes));
  ASSERT_EQ(chmod(db_file().c_str(), 0600), 0);
  mode_t old_mask = umask(022);
  RunResult run = brak17({"/ZE"});
  umask(old_mask);

  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(mode_of(host("USER.SAV")), 0600u);
  EXPECT_EQ(mode_of(host("USER.BRP")), 0600u);
  EXPECT_EQ(mode_of(host("USER.DEL")), 0644u);
  EXPECT_EQ(mode_of(db_file()), 0600u);

  // brakutil's export as well.
  std::string out = root->host("ELSEWHERE/users.csv");
  RunResult exported = run_program(BRAKUTIL_BINARY, {"export", "--database", db_file(), "--output", out});
  ASSERT_EQ(exported.exit_code, 0) << exported.errors;
  EXPECT_EQ(mode_of(out), 0600u);
}

// brakutil does not write through another user's link either.
TEST_F(HostileFiles, ExportRefusesAnotherUsersLink) {
  plant_link("users.csv", victim, NOBODY);
  FileState before = state_of(victim);
  RunResult exported =
      run_program(BRAKUTIL_BINARY, {"export", "--database", db_file(), "--output", host("users.csv")});
  EXPECT_NE(exported.exit_code, 0);
  EXPECT_NE(exported.errors.find("a link owned by another user"), std::string::npos) << exported.errors;
  EXPECT_EQ(state_of(victim), before);
}

// Root refuses a host directory another user may write in, naming it and
// why, before anything is read or written; a sticky directory of root's
// files is allowed.
TEST_F(HostileFiles, RootRefusesADirectoryOthersMayWriteIn) {
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    gid_t group;
    const char* why;
  } cases[] = {
      {"group-writable", 0775, 0, NOGROUP, "Writable by Its Group"},
      {"the host's own", 0755, NOBODY, 0, "Owned by Another User"},
      {"writable by all", 0777, 0, 0, "Writable by All Users"},
      // Sticky, and every file in it root's: others cannot replace them.
      {"sticky", 01777, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(chown(host_dir.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(host_dir.c_str(), c.mode), 0);
    std::string database = read_file(db_file());

    RunResult run = brak17({"/ZE", "/E30"});

    if (c.why == nullptr) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_EQ(read_database(db_file()).size(), 3u) << run.output;
      continue;
    }
    EXPECT_EQ(run.exit_code, 5) << run.output;
    EXPECT_NE(run.output.find("Running as Root: " + root->dos("BBS")), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.why), std::string::npos) << run.output;
    EXPECT_EQ(read_file(db_file()), database);
    EXPECT_FALSE(file_exists(host("USER.SAV")));
    EXPECT_FALSE(file_exists(host("USER.BRJ")));
  }
}

// A FIFO where the program reads or writes a file never blocks it: the run
// goes on without the file or is refused, and ends by itself.
TEST_F(HostileFiles, FifosNeverBlock) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int errorlevel;
  } cases[] = {
      {"OPUS.PRM", {"/E30"}, 0}, {"BRAK17.INI", {"/E30"}, 0}, {"BRAK17.IN$", {"/E30"}, 0},
      {"USER.BRJ", {"/E30"}, 5}, {"USER.BRP", {"/ZE"}, 3},    {"USER.SAV", {"/ZE"}, 3},
      {"USER.DEL", {"/ZE"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (std::string(c.name) == "USER.BRP") {
      std::string bytes = read_file(db_file()) + std::string(100, 'x');
      ASSERT_TRUE(write_file(db_file(), bytes));
    }
    unlink(host(c.name).c_str());
    ASSERT_EQ(mkfifo(host(c.name).c_str(), 0666), 0);
    ASSERT_EQ(chown(host(c.name).c_str(), NOBODY, NOGROUP), 0);

    RunResult run = brak17(c.args);

    EXPECT_EQ(run.exit_code, c.errorlevel) << run.output;
    EXPECT_NE(run.exit_code, -100) << "hung";
    // The option file's replacement is the program's own name: a FIFO there
    // is taken away and the file made anew.  Any other is left as it was.
    struct stat st;
    if (std::string(c.name) != "BRAK17.IN$") {
      ASSERT_EQ(lstat(host(c.name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left where it was";
    }
  }
}

// SIGTERM while an unattended run waits between its retries of a file held
// by another process ends the wait and the run with errorlevel 1.
TEST_F(HostileFiles, TerminationEndsARetryWait) {
  LockHolder holder;
  ASSERT_TRUE(holder.start(root->dos("BBS\\USER.DAT"), DOS_RDWR, SH_DENYALL));
  std::string database = read_file(db_file());

  E2eOptions o;
  o.args = {"/E30"};
  o.env = environment();
  o.cwd = host_dir;
  E2eTerminal term;
  ASSERT_TRUE(term.start(o)) << term.error;
  // The run is between two attempts when it sleeps.
  bool sleeping = false;
  for (int i = 0; i < 1000 && !sleeping && term.running(); i++) {
    std::string syscall = read_file("/proc/" + std::to_string(term.pid) + "/syscall");
    sleeping = syscall.rfind("35 ", 0) == 0 || syscall.rfind("230 ", 0) == 0;  // nanosleep, clock_nanosleep
    if (!sleeping) usleep(2000);
  }
  ASSERT_TRUE(sleeping) << term.screen_text();
  // No core file would hold the records either.
  std::string limits = read_file("/proc/" + std::to_string(term.pid) + "/limits");
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
  term.signal(SIGTERM);

  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  EXPECT_NE(term.output.find("Termination Requested."), std::string::npos) << term.screen_text();
  EXPECT_EQ(read_file(db_file()), database);
}

// A caller's name with CR LF, a forged log line and a terminal title
// sequence stays one line of the purge log, its control bytes shown as "?".
TEST_F(HostileFiles, ControlBytesInANameStayOneLogLine) {
  users[0] = make_record({.name = "Evil\r\n+ 01 Jan FORGED\x1b]0;owned\x07",
                          .user_id = 999,
                          .expire_flags = EXPIRE_BY_DATE | ACTION_AXE,
                          .expire_date = 1});
  ASSERT_TRUE(write_database(db_file(), users));

  RunResult run = brak17({"/ZE"});

  ASSERT_EQ(run.exit_code, 0) << run.output;
  std::string log = read_file(host("USER.DEL"));
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
  EXPECT_NE(log.find("BRAK Removed: Evil??+ 01 Jan FORGED?]0;owned? ->  Expired\r\n"), std::string::npos)
      << log;
  size_t lines = 0;
  for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) lines++;
  EXPECT_EQ(lines, 3u) << log;  // one per removed user
  EXPECT_EQ(log.find("\nFORGED"), std::string::npos) << log;
  // The screen's copy of the run shows no escape of the name either.
  EXPECT_EQ(run.output.find("\x1b]0;owned"), std::string::npos);
}

// A password holding ESC [ 6 n, shown by the password entry of DOS-writes
// mode, is drawn as its glyphs: the driver answers nothing into the
// keyboard buffer, the operator's new password goes in whole.
TEST_F(HostileFiles, EscapeSequenceInAPasswordIsShownNotObeyed) {
  std::vector<UserRecord> records = read_database(db_file());
  std::memset(records[0].password, 0, sizeof records[0].password);
  std::memcpy(records[0].password, "\x1b[6n", 4);
  ASSERT_TRUE(write_database(db_file(), records));

  E2eOptions o;
  o.args = {"/VD"};
  o.env = environment();
  o.cwd = host_dir;
  E2eTerminal term;
  ASSERT_TRUE(term.start(o)) << term.error;
  ASSERT_TRUE(term.wait_for_text("ESC)Quit")) << term.screen_text();
  term.send_text("P");
  ASSERT_TRUE(term.wait_for_row(24, "Password: [\u2190[6n]")) << term.screen_text();
  term.send_text("newpass");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text_gone("Password: [")) << term.screen_text();
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
  term.send_enter();
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  records = read_database(db_file());
  EXPECT_EQ(std::string(records[0].password), "Newpass");  // the entry capitalises as it does for any field
}

}  // namespace
