// The online-user guard: which changed records it lets through, what it says
// and how long it pauses when it refuses one, and any_task_active.
#include "userdb/online_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/prm_file.h"

namespace {

// Test names from the cases' descriptions.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + "_" + std::to_string(info.index);
}

// What a task's LASTUS file holds.
enum Lastus {
  SAME_USER,   // the record of the edited user
  OTHER_USER,  // someone else
  NO_FILE,     // ACTIVE file without its LASTUS file
  SHORT_FILE,  // fewer than 1024 bytes
  LOCKED,      // held exclusively by another program
};

struct GuardCase {
  const char* what;
  bool dirty;
  uint32_t user_id;                // of the edited record
  std::map<int, Lastus> tasks;     // ACTIVE files and their LASTUS files
  std::vector<std::string> extra;  // other names in the status directory
  int expected_result;
  bool expected_dirty;
  const char* expected_text;  // "%s" stands for the status directory
  uint64_t expected_pause_ms;
};

class OnlineGuard : public ::testing::TestWithParam<GuardCase> {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    status_host = root->host("STATUS");
    ASSERT_TRUE(make_dirs(status_host));
    std::memset(&options, 0, sizeof options);
    status_dos = root->dos("STATUS") + "\\";
    set_text_field(options.status_path, status_dos.c_str());
    database.dirty = false;
    console_capture(&printed);
  }
  void TearDown() override { console_capture(nullptr); }

  std::unique_ptr<TempDir> root;
  std::string status_host, status_dos, printed;
};

TEST_P(OnlineGuard, DecidesAndSays) {
  const GuardCase& c = GetParam();
  database.record = make_record("Jane Caller", PRIV_NORMAL, c.user_id);
  std::vector<std::unique_ptr<LockHolder>> holders;
  for (const auto& [task, kind] : c.tasks) {
    ASSERT_TRUE(write_active(status_host, task));
    UserRecord on_line = make_record(kind == SAME_USER ? "Jane Caller" : "Bob Other", PRIV_NORMAL,
                                     kind == SAME_USER ? c.user_id : c.user_id + 1);
    if (kind == SAME_USER || kind == OTHER_USER || kind == LOCKED) {
      ASSERT_TRUE(write_lastus(status_host, task, on_line));
    }
    if (kind == SHORT_FILE) {
      char name[32];
      std::snprintf(name, sizeof name, "/LASTUS%02d.DAT", task);
      ASSERT_TRUE(write_file(status_host + name, &on_line, 500));
    }
    if (kind == LOCKED) {
      char name[32];
      std::snprintf(name, sizeof name, "LASTUS%02d.DAT", task);
      holders.push_back(std::make_unique<LockHolder>());
      ASSERT_TRUE(holders.back()->start(status_dos + name, DOS_READ, SH_DENYALL));
    }
  }
  for (const std::string& name : c.extra) ASSERT_TRUE(write_file(status_host + "/" + name, ""));
  database.dirty = c.dirty;
  UserRecord edited = database.record;
  uint64_t paused = platform_paused_ms();

  EXPECT_EQ(online_guard(database), c.expected_result) << c.what;

  EXPECT_EQ(database.dirty, c.expected_dirty) << c.what;
  EXPECT_EQ(std::memcmp(&database.record, &edited, sizeof edited), 0) << c.what;
  std::string expected = c.expected_text;
  size_t at = expected.find("%s");
  if (at != std::string::npos) expected.replace(at, 2, status_dos);
  EXPECT_EQ(printed, expected) << c.what;
  EXPECT_EQ(platform_paused_ms() - paused, c.expected_pause_ms) << c.what;
}

// Twenty active tasks, the edited user on the last one found.
std::map<int, Lastus> twenty_tasks() {
  std::map<int, Lastus> tasks;
  for (int t = 1; t <= 20; ++t) tasks[t] = OTHER_USER;
  tasks[20] = SAME_USER;
  return tasks;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnlineGuard,
    ::testing::Values(
        GuardCase{"no ACTIVE files", true, 5, {}, {}, 1, true, "", 0},
        GuardCase{"other users on line", true, 5, {{1, OTHER_USER}, {2, OTHER_USER}}, {}, 1, true, "", 0},
        GuardCase{"the user on line",
                  true,
                  5,
                  {{3, SAME_USER}},
                  {},
                  0,
                  false,
                  "Changes Ignored!  Jane Caller Online on Task 3.",
                  2000},
        GuardCase{"the user on a later task",
                  true,
                  5,
                  {{1, OTHER_USER}, {12, SAME_USER}},
                  {},
                  0,
                  false,
                  "Changes Ignored!  Jane Caller Online on Task 12.",
                  2000},
        GuardCase{"user_id 0 on both sides",
                  true,
                  0,
                  {{4, SAME_USER}},
                  {},
                  0,
                  false,
                  "Changes Ignored!  Jane Caller Online on Task 4.",
                  2000},
        GuardCase{"LASTUS file missing",
                  true,
                  5,
                  {{3, NO_FILE}},
                  {},
                  0,
                  true,
                  "%sLASTUS03.DAT Doesn't Exist",
                  2000},
        GuardCase{"LASTUS file short",
                  true,
                  5,
                  {{7, SHORT_FILE}},
                  {},
                  0,
                  true,
                  "Error: Reading %sLASTUS07.DAT",
                  1000},
        // Three attempts half a second apart, then the 1-second notice.
        GuardCase{
            "LASTUS file locked", true, 5, {{8, LOCKED}}, {}, 0, true, "Error: Opening %sLASTUS08.DAT", 2500},
        GuardCase{"more than sixteen tasks are all checked",
                  true,
                  5,
                  twenty_tasks(),
                  {},
                  0,
                  false,
                  "Changes Ignored!  Jane Caller Online on Task 20.",
                  2000},
        GuardCase{"names the host does not write",
                  true,
                  5,
                  {},
                  {"ACTIVEXY.DAT", "ACTIVE1.DAT", "LASTUS03.DAT"},
                  1,
                  true,
                  "",
                  0},
        // An unchanged record is never compared: even a missing LASTUS file
        // goes unnoticed.
        GuardCase{"unchanged record", false, 5, {{3, NO_FILE}, {4, SAME_USER}}, {}, 1, false, "", 0}),
    [](const auto& info) { return case_name(info); });

TEST(OnlineGuardState, SpareBufferHoldsTheLastStatusRecordRead) {
  platform_init_for_tests();
  TempDir root;
  ASSERT_TRUE(make_dirs(root.host("S")));
  std::memset(&options, 0, sizeof options);
  set_text_field(options.status_path, (root.dos("S") + "\\").c_str());
  ASSERT_TRUE(write_active(root.host("S"), 2));
  ASSERT_TRUE(write_lastus(root.host("S"), 2, make_record("Bob Other", PRIV_NORMAL, 77)));
  database.record = make_record("Jane", PRIV_NORMAL, 5);
  database.spare = make_record("Kept?", PRIV_NORMAL, 1);
  database.dirty = true;
  EXPECT_EQ(online_guard(database), 1);
  EXPECT_EQ(database.spare.user_id, 77u);
}

// A status directory that does not exist simply has no ACTIVE files.
TEST(OnlineGuardState, MissingStatusDirectoryAllowsEveryWrite) {
  platform_init_for_tests();
  TempDir root;
  std::memset(&options, 0, sizeof options);
  set_text_field(options.status_path, (root.dos("NOWHERE") + "\\").c_str());
  database.dirty = true;
  EXPECT_EQ(online_guard(database), 1);
  EXPECT_TRUE(database.dirty);
  EXPECT_FALSE(any_task_active());
}

// The user who logs off between two attempts no longer blocks the write.
TEST(OnlineGuardState, RefusalIsDecidedAfreshEachTime) {
  platform_init_for_tests();
  TempDir root;
  ASSERT_TRUE(make_dirs(root.host("S")));
  std::memset(&options, 0, sizeof options);
  set_text_field(options.status_path, (root.dos("S") + "\\").c_str());
  ASSERT_TRUE(write_active(root.host("S"), 3));
  database.record = make_record("Jane", PRIV_NORMAL, 5);
  database.dirty = true;
  EXPECT_EQ(online_guard(database), 0);
  EXPECT_TRUE(database.dirty);
  ASSERT_TRUE(write_lastus(root.host("S"), 3, make_record("Bob", PRIV_NORMAL, 6)));
  EXPECT_EQ(online_guard(database), 1);
}

// The guard's memory over a pass: the status directory changes between two
// questions about the same user, and the second answer is the one a guard
// without memory gives, at once.  What stays as it was is not read again.
// Looks are settled at once here (margin 0); the clock is let past its
// tick after each look, as the time between two records of a pass does.
struct MemoryCase {
  const char* what;
  std::function<void(const std::string& status)> change;
  OnlineCheck before;
  OnlineCheck after;
  int after_task;
  unsigned long listings;      // made for the second question
  unsigned long lastus_reads;  // made for the second question
};

constexpr uint32_t ASKED = 5;

// The clock's coarse tick, the one the file system stamps changes with,
// has passed: a change made now gets a time after every earlier look.
void let_the_clock_tick() {
  timespec start, now, tick;
  clock_getres(CLOCK_REALTIME_COARSE, &tick);
  clock_gettime(CLOCK_REALTIME, &start);
  const int64_t wait = 2 * (int64_t(tick.tv_sec) * 1000000000 + tick.tv_nsec);
  do {
    usleep(1000);
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while ((int64_t(now.tv_sec) - start.tv_sec) * 1000000000 + (now.tv_nsec - start.tv_nsec) <= wait);
}

class OnlineMemory : public ::testing::TestWithParam<MemoryCase> {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    platform_set_settle_margin_ms(0);
    root = std::make_unique<TempDir>();
    status = root->host("S");
    ASSERT_TRUE(make_dirs(status));
    std::memset(&options, 0, sizeof options);
    set_text_field(options.status_path, (root->dos("S") + "\\").c_str());
    // Tasks 1 and 2 up with other users.
    for (int task : {1, 2}) {
      ASSERT_TRUE(write_active(status, task));
      ASSERT_TRUE(write_lastus(status, task, make_record("Bob Other", PRIV_NORMAL, 100 + task)));
    }
    console_capture(&printed);
  }
  void TearDown() override {
    console_capture(nullptr);
    online_memory_end();
    platform_set_settle_margin_ms(3000);
  }
  OnlineCheck ask(int* task) {
    UserRecord scratch;
    char path[DOS_MAX_PATH + 16];
    *task = 0;
    OnlineCheck answer = user_on_line(ASKED, &scratch, task, path);
    let_the_clock_tick();
    return answer;
  }

  std::unique_ptr<TempDir> root;
  std::string status, printed;
};

TEST_P(OnlineMemory, SeesEveryChangeAtOnce) {
  const MemoryCase& c = GetParam();
  let_the_clock_tick();
  online_memory_begin();
  int task = 0;
  EXPECT_EQ(ask(&task), c.before) << c.what;
  OnlineMemoryCounts first = online_memory_counts();
  c.change(status);
  EXPECT_EQ(ask(&task), c.after) << c.what;
  if (c.after != ONLINE_NOT) {
    EXPECT_EQ(task, c.after_task) << c.what;
  }
  OnlineMemoryCounts second = online_memory_counts();
  EXPECT_EQ(second.listings - first.listings, c.listings) << c.what;
  EXPECT_EQ(second.lastus_reads - first.lastus_reads, c.lastus_reads) << c.what;
  // And the guard without memory says the same.
  online_memory_end();
  EXPECT_EQ(ask(&task), c.after) << c.what;
}

void rewrite_in_place(const std::string& status, int task, uint32_t user_id) {
  ASSERT_TRUE(write_lastus(status, task, make_record("Jane Caller", PRIV_NORMAL, user_id)));
}

int64_t modified_ns(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnlineMemory,
    ::testing::Values(
        MemoryCase{"nothing changes", [](const std::string&) {}, ONLINE_NOT, ONLINE_NOT, 0, 0, 0},
        MemoryCase{"a task appears holding the user",
                   [](const std::string& s) {
                     ASSERT_TRUE(write_lastus(s, 7, make_record("Jane Caller", PRIV_NORMAL, ASKED)));
                     ASSERT_TRUE(write_active(s, 7));
                   },
                   ONLINE_NOT, ONLINE_YES, 7, 1, 3},
        MemoryCase{"a task appears without its LASTUS file",
                   [](const std::string& s) { ASSERT_TRUE(write_active(s, 3)); }, ONLINE_NOT,
                   ONLINE_NO_LASTUS, 3, 1, 3},
        // The host writes the new caller's record over the old one: the
        // directory's times stay as they were, the file's own look tells.
        MemoryCase{"a LASTUS file rewritten in place",
                   [](const std::string& s) {
                     int64_t directory = modified_ns(s);
                     rewrite_in_place(s, 2, ASKED);
                     ASSERT_EQ(modified_ns(s), directory);
                   },
                   ONLINE_NOT, ONLINE_YES, 2, 0, 1},
        MemoryCase{"a LASTUS file rewritten in place, its times put back",
                   [](const std::string& s) {
                     std::string file = s + "/LASTUS02.DAT";
                     struct stat st;
                     ASSERT_EQ(stat(file.c_str(), &st), 0);
                     rewrite_in_place(s, 2, ASKED);
                     timespec times[2] = {st.st_atim, st.st_mtim};
                     ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
                   },
                   ONLINE_NOT, ONLINE_YES, 2, 0, 1},
        MemoryCase{"the user's task goes",
                   [](const std::string& s) { ASSERT_EQ(std::remove((s + "/ACTIVE01.DAT").c_str()), 0); },
                   ONLINE_NOT, ONLINE_NOT, 0, 1, 1},
        MemoryCase{"a LASTUS file removed",
                   [](const std::string& s) { ASSERT_EQ(std::remove((s + "/LASTUS01.DAT").c_str()), 0); },
                   ONLINE_NOT, ONLINE_NO_LASTUS, 1, 1, 1},
        // A file put in place of the LASTUS file (a new inode) changes the
        // directory too.
        MemoryCase{"a LASTUS file replaced",
                   [](const std::string& s) {
                     UserRecord jane = make_record("Jane Caller", PRIV_NORMAL, ASKED);
                     ASSERT_TRUE(write_file(s + "/NEW.TMP", &jane, sizeof jane));
                     ASSERT_EQ(std::rename((s + "/NEW.TMP").c_str(), (s + "/LASTUS01.DAT").c_str()), 0);
                   },
                   ONLINE_NOT, ONLINE_YES, 1, 1, 1}),
    [](const auto& info) { return case_name(info); });

// The user on line is read again every time, and a look taken too close
// to a change is never used again.
TEST(OnlineMemoryReads, TheUserOnLineAndUnsettledFilesAreReadEachTime) {
  platform_init_for_tests();
  TempDir root;
  const std::string status = root.host("S");
  ASSERT_TRUE(make_dirs(status));
  std::memset(&options, 0, sizeof options);
  set_text_field(options.status_path, (root.dos("S") + "\\").c_str());
  ASSERT_TRUE(write_active(status, 4));
  ASSERT_TRUE(write_lastus(status, 4, make_record("Jane Caller", PRIV_NORMAL, ASKED)));
  UserRecord scratch;
  char path[DOS_MAX_PATH + 16];
  int task = 0;
  struct {
    const char* what;
    uint64_t margin_ms;
    unsigned long listings;
  } cases[] = {{"settled", 0, 1}, {"made a moment ago", 3600000, 3}};
  for (const auto& c : cases) {
    platform_set_settle_margin_ms(c.margin_ms);
    let_the_clock_tick();
    online_memory_begin();
    for (int i = 0; i < 3; i++) EXPECT_EQ(user_on_line(ASKED, &scratch, &task, path), ONLINE_YES) << c.what;
    EXPECT_EQ(online_memory_counts().listings, c.listings) << c.what;
    EXPECT_EQ(online_memory_counts().lastus_reads, 3u) << c.what;
    online_memory_end();
  }
  platform_set_settle_margin_ms(3000);
}

TEST(AnyTaskActive, OneActiveFileIsEnough) {
  platform_init_for_tests();
  TempDir root;
  ASSERT_TRUE(make_dirs(root.host("S")));
  std::memset(&options, 0, sizeof options);
  set_text_field(options.status_path, (root.dos("S") + "\\").c_str());
  struct {
    const char* name;
    bool active;
  } cases[] = {{"LASTUS01.DAT", false}, {"active42.dat", true}, {"ACTIVE07.DAT", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file(root.host("S") + "/" + c.name, ""));
    EXPECT_EQ(any_task_active(), c.active) << c.name;
    std::remove((root.host("S") + "/" + c.name).c_str());
  }
  // Even a name the guard itself passes over counts here: the utilities
  // stay off the live database.
  ASSERT_TRUE(write_file(root.host("S") + "/ACTIVEXY.DAT", ""));
  EXPECT_TRUE(any_task_active());
}

// A missing or damaged parameter file (no host user file known) does not
// switch the guard off: a known status directory showing a task active
// makes the database count as the live one for the whole-database passes.
TEST(DatabaseCountsAsLive, MissingParameterFileKeepsTheGuard) {
  platform_init_for_tests();
  TempDir root;
  ASSERT_TRUE(make_dirs(root.host("S")));
  const std::string status = root.dos("S") + "\\";
  struct {
    const char* what;
    bool live;
    const char* host_file;  // "" : no parameter file read
    bool status_known;
    bool task_active;
    bool counts;
  } cases[] = {
      {"live database", true, "C:\\BBS\\USER.DAT", true, false, true},
      {"copy, parameter file read, task active", false, "C:\\BBS\\USER.DAT", true, true, false},
      {"no parameter file, task active", false, "", true, true, true},
      {"no parameter file, no task", false, "", true, false, false},
      {"no parameter file, no status directory known", false, "", false, true, false},
  };
  for (const auto& c : cases) {
    std::memset(&options, 0, sizeof options);
    if (c.status_known) set_text_field(options.status_path, status.c_str());
    set_text_field(host_prm.user_file, c.host_file);
    database.live = c.live;
    std::remove(root.host("S/ACTIVE03.DAT").c_str());
    if (c.task_active) {
      ASSERT_TRUE(write_active(root.host("S"), 3));
    }
    EXPECT_EQ(database_counts_as_live(database), c.counts) << c.what;
  }
  database.live = false;
  host_prm.user_file[0] = 0;
}

}  // namespace

// A question that ends at the first task holding its user leaves the later
// tasks' files unlooked at; a quiet directory must not vouch for those.
TEST_F(OnlineMemory, AFileLeftUnlookedAtIsLookedAtLater) {
  let_the_clock_tick();
  online_memory_begin();
  UserRecord scratch;
  char path[DOS_MAX_PATH + 16];
  int task = 0;
  EXPECT_EQ(user_on_line(ASKED, &scratch, &task, path), ONLINE_NOT);
  let_the_clock_tick();
  rewrite_in_place(status, 1, 9);
  rewrite_in_place(status, 2, ASKED);
  let_the_clock_tick();
  EXPECT_EQ(user_on_line(9, &scratch, &task, path), ONLINE_YES);
  EXPECT_EQ(task, 1);
  EXPECT_EQ(user_on_line(ASKED, &scratch, &task, path), ONLINE_YES);
  EXPECT_EQ(task, 2);
  EXPECT_EQ(online_memory_counts().listings, 1u);
}

// The watch of a directory: quiet once opened, and every change of a name,
// a file or the directory itself ends the quiet until it is rearmed.
TEST(DirectoryWatch, EveryChangeEndsTheQuiet) {
  platform_init_for_tests();
  TempDir root;
  const std::string dir = root.host("W");
  ASSERT_TRUE(make_dirs(dir));
  UserRecord record = make_record("Jane Caller", PRIV_NORMAL, ASKED);
  ASSERT_TRUE(write_file(dir + "/LASTUS01.DAT", &record, sizeof record));
  struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a file made", [&] { ASSERT_TRUE(write_file(dir + "/ACTIVE03.DAT", "x", 1)); }},
      {"a file written in place",
       [&] {
         int fd = open((dir + "/LASTUS01.DAT").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "y", 1, 0), 1);
         close(fd);
       }},
      {"a file's times set",
       [&] { ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/LASTUS01.DAT").c_str(), nullptr, 0), 0); }},
      {"a file renamed",
       [&] { ASSERT_EQ(std::rename((dir + "/ACTIVE03.DAT").c_str(), (dir + "/ACTIVE04.DAT").c_str()), 0); }},
      {"a file removed", [&] { ASSERT_EQ(std::remove((dir + "/ACTIVE04.DAT").c_str()), 0); }},
      {"the directory renamed", [&] { ASSERT_EQ(std::rename(dir.c_str(), (dir + "2").c_str()), 0); }},
  };
  DosWatch watch;
  ASSERT_TRUE(dos_watch_open(dir, &watch));
  if (watch.notify_fd < 0) GTEST_SKIP() << "no inotify watch on this file system";
  for (const auto& c : cases) {
    EXPECT_TRUE(dos_watch_quiet(watch)) << c.what;
    c.change();
    // The kernel's signal comes before the changing call returns; waited
    // for all the same.
    for (int i = 0; i < 5000 && dos_watch_quiet(watch); i++) usleep(1000);
    EXPECT_FALSE(dos_watch_quiet(watch)) << c.what;
    dos_watch_rearm(&watch);
  }
  EXPECT_TRUE(dos_watch_quiet(watch));
  dos_watch_close(&watch);
  EXPECT_FALSE(dos_watch_quiet(watch));
}
