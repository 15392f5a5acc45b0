// Crash safety of every operation that rewrites the user database, by fault
// injection: each operation runs once on a small host (30 users, a save
// file, a purge log, CWF files) to count its writes, then once for every
// write index N with a failure at write N (ENOSPC, EIO) and once with the
// process killed at write N, each in a child process.  The next open
// (recovery, as start-up does it) must then find every user exactly once in
// the database and the save file together, whole records, the database,
// save file and per-user files as they were before the operation or as the
// operation leaves them, and a purge log with one line per user the save
// file gained.
//
// The same holds after a power cut at every write index: the platform's
// power-cut model turns what the killed child left into the states a cut
// can leave (only committed writes; seeded random subsets of the later
// writes; every later write but only a prefix of the journal's), each
// directory keeping a prefix of its uncommitted name changes.  And after a
// recovery that is itself killed at any of its writes, then run again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "editor/editor_loop.h"
#include "unit/utility_db.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "utilities/add_user.h"
#include "utilities/expiration.h"
#include "utilities/global_change.h"
#include "utilities/restore.h"
#include "utilities/sort.h"
#include "utilities/zap.h"

namespace {

constexpr int USERS = 30;

// Everything an operation may change.
struct HostState {
  bool has_save = false;
  std::string database, save, log;
  std::map<std::string, std::string> cwf;  // file name in OPUS -> content
  bool operator==(const HostState&) const = default;
};

struct CrashCase {
  const char* name;
  void (*setup)();                // in the child, after the database is open
  void (*run)();                  // the operation
  bool fresh_save_files = false;  // no save file and no purge log before: the pass creates them
};

size_t removed_lines(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("Removed:"); at != std::string::npos; at = log.find("Removed:", at + 1)) n++;
  return n;
}

std::string name_of(const UserRecord& r) {
  return std::string(r.name, text_field_length(r.name, sizeof r.name));
}

// The new user's record carries the clock (first and last call, user_id):
// set aside in the record of an added user, so that runs a second apart
// compare equal.
std::string without_clock(std::string bytes) {
  for (size_t at = 0; at + RECORD_SIZE <= bytes.size(); at += RECORD_SIZE) {
    UserRecord r;
    std::memcpy(&r, bytes.data() + at, RECORD_SIZE);
    if (r.name[0] != 0) continue;
    r.first_call = r.last_call = r.user_id = 0;
    std::memcpy(bytes.data() + at, &r, RECORD_SIZE);
  }
  return bytes;
}

class CrashSafety : public UtilityDb, public ::testing::WithParamInterface<CrashCase> {
 protected:
  void SetUp() override {
    UtilityDb::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
    options.option_flags &= uint16_t(~OPT_AUTO_SAVE);
    // Scrambled names so that the sort moves most records; every fifth
    // user is marked Purge for the zap; some expire by date.
    std::vector<UserRecord> records;
    for (int i = 1; i <= USERS; i++) {
      std::string name = "User " + std::string(1, char('A' + (i * 7) % 26)) + std::to_string(i);
      RecordSpec fields;
      fields.name = name.c_str();
      fields.priv = i == 1 ? PRIV_SYSOP : PRIV_NORMAL;
      fields.status = i % 5 == 0 ? STATUS_PURGE : STATUS_NORMAL;
      fields.last_call = 1262304000u + uint32_t(i) * 86400u;
      fields.user_id = 1000000u + uint32_t(i);
      if (i % 3 == 0) {
        // Expired: demoted and kept, or (every twelfth) demoted and removed.
        fields.expire_flags =
            uint8_t(EXPIRE_BY_DATE | (i % 6 == 0 ? ACTION_DEMOTE : 0) | (i % 12 == 0 ? ACTION_AXE : 0));
        fields.expire_date = 1;
      }
      records.push_back(make_record(fields));
    }
    ASSERT_TRUE(write_database(db_file(), records));
    ASSERT_TRUE(write_database(save_file(), named_records({"Saved One", "Saved Two", "Saved Three"})));
    ASSERT_TRUE(
        write_file(log_file(), std::string("+ 01 Jan 00:00:00 BRAK Removed: Saved One -> Purge\r\n")));
    for (int i : {2, 3, 5, 10, 11, 29, 30}) {
      ASSERT_TRUE(write_file(host("OPUS/" + std::to_string(i) + ".BBS"), name_of(records[size_t(i - 1)])));
      if (i % 2 == 1) {
        ASSERT_TRUE(write_file(host("OPUS/" + std::to_string(i) + ".GBS"), name_of(records[size_t(i - 1)])));
      }
    }
    if (GetParam().fresh_save_files) {
      std::filesystem::remove(save_file());
      std::filesystem::remove(log_file());
    }
    database.live = true;
    options.last_index_count = USERS;
    before = snapshot();
  }

  HostState snapshot() const {
    HostState s;
    s.database = without_clock(read_file(db_file()));
    s.has_save = file_exists(save_file());
    if (s.has_save) s.save = read_file(save_file());
    s.log = file_exists(log_file()) ? read_file(log_file()) : "<none>";
    for (const auto& e : std::filesystem::directory_iterator(host("OPUS")))
      s.cwf[e.path().filename().string()] = read_file(e.path().string());
    return s;
  }

  void put_back(const HostState& s) {
    ASSERT_TRUE(write_file(db_file(), s.database));
    std::filesystem::remove(save_file());
    if (s.has_save) {
      ASSERT_TRUE(write_file(save_file(), s.save));
    }
    std::filesystem::remove(log_file());
    if (s.log != "<none>") {
      ASSERT_TRUE(write_file(log_file(), s.log));
    }
    std::filesystem::remove(host("DB/USER.BRJ"));
    for (const auto& e : std::filesystem::directory_iterator(host("OPUS"))) std::filesystem::remove(e.path());
    for (const auto& [name, content] : s.cwf) ASSERT_TRUE(write_file(host("OPUS/" + name), content));
  }

  // Runs the case in a child with the fault; returns the writes it counted
  // (when it ran to its end).  A power cut writes its model to the dump.
  uint64_t run_child(PlatformFault fault, uint64_t at, uint64_t* syncs = nullptr) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      database.handle = open_database_file(SH_DENYNONE);
      count_records_or_end(database);
      database.current_record = 1;
      GetParam().setup();
      if (fault == FAULT_POWER_CUT) platform_power_cut_dump(dump_file().c_str());
      platform_inject_fault(fault, at);
      GetParam().run();
      uint64_t counts[2] = {platform_write_count(), platform_sync_count()};
      if (write(fds[1], counts, sizeof counts) != sizeof counts) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    uint64_t counts[2] = {0, 0};
    if (read(fds[0], counts, sizeof counts) != sizeof counts) counts[0] = counts[1] = 0;
    close(fds[0]);
    uint64_t count = counts[0];
    if (syncs != nullptr) *syncs = counts[1];
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (fault == FAULT_NONE) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << printed;
    }
    return count;
  }

  std::string dump_file() const { return host("power.dump"); }

  // Recovery in a child, killed at its write `at` (0: not killed); the
  // writes it counted when it ran to its end.
  uint64_t recover_in_child(uint64_t at) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      std::string path = std::string(options.database_path) + options.database_name;
      platform_inject_fault(at == 0 ? FAULT_NONE : FAULT_KILL, at);
      recover_journal(path.c_str());
      uint64_t count = platform_write_count();
      if (write(fds[1], &count, sizeof count) != sizeof count) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    uint64_t count = 0;
    if (read(fds[0], &count, sizeof count) != sizeof count) count = 0;
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return count;
  }

  // What the table asks of the host after recovery: the files as before
  // the operation or as after it, each user once, the purge log and the
  // per-user files to match.
  void check_whole(const HostState& after) {
    HostState now = snapshot();
    bool as_before =
        now.database == before.database && now.save == before.save && now.has_save == before.has_save;
    bool as_after =
        now.database == after.database && now.save == after.save && now.has_save == after.has_save;
    EXPECT_TRUE(as_before || as_after) << "database " << now.database.size() / RECORD_SIZE << " records";
    check_users(now);
    if (as_before) {
      EXPECT_EQ(now.log, before.log);
      EXPECT_EQ(now.cwf, before.cwf);
    } else if (as_after) {
      EXPECT_EQ(removed_lines(now.log), removed_lines(after.log)) << now.log;
      EXPECT_EQ(now.cwf, after.cwf);
    }
  }

  // The next start: recovery of what the child left.
  void recover() {
    std::string path = std::string(options.database_path) + options.database_name;
    RecoveryReport report = recover_journal(path.c_str());
    EXPECT_TRUE(report.result == RECOVERY_NONE || report.result == RECOVERY_UNDONE ||
                report.result == RECOVERY_COMPLETED)
        << recovery_line(report);
    EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));
  }

  // Each user once across database and save file, and whole records.
  void check_users(const HostState& s) {
    EXPECT_EQ(s.database.size() % RECORD_SIZE, 0u);
    if (s.has_save) {
      EXPECT_EQ(s.save.size() % RECORD_SIZE, 0u);
    }
    std::map<std::string, int> seen;
    for (const UserRecord& r : read_database(db_file())) seen[name_of(r)]++;
    if (s.has_save)
      for (const UserRecord& r : read_database(save_file())) seen[name_of(r)]++;
    for (const auto& [name, times] : seen)
      if (!name.empty()) {
        EXPECT_EQ(times, 1) << name;
      }
  }

  HostState before;
};

const char* fault_name(PlatformFault f) {
  return f == FAULT_ENOSPC ? "ENOSPC" : f == FAULT_EIO ? "EIO" : "kill";
}

TEST_P(CrashSafety, EveryWriteFailedOrKilledLeavesTheUsersWhole) {
  uint64_t writes = run_child(FAULT_NONE, 0);
  ASSERT_GT(writes, 0u) << "the operation wrote nothing";
  HostState after = snapshot();
  ASSERT_TRUE(after.database != before.database || after.save != before.save)
      << "the operation changed nothing";
  check_users(after);

  for (uint64_t n = 1; n <= writes; n++) {
    for (PlatformFault fault : {FAULT_ENOSPC, FAULT_EIO, FAULT_KILL}) {
      SCOPED_TRACE(std::string(fault_name(fault)) + " at write " + std::to_string(n) + " of " +
                   std::to_string(writes));
      put_back(before);
      run_child(fault, n);
      recover();
      HostState now = snapshot();
      bool as_before =
          now.database == before.database && now.save == before.save && now.has_save == before.has_save;
      bool as_after =
          now.database == after.database && now.save == after.save && now.has_save == after.has_save;
      EXPECT_TRUE(as_before || as_after) << "database " << now.database.size() / RECORD_SIZE << " records";
      check_users(now);
      // The purge log: as it was, or with the lines of the users removed.
      if (as_before) {
        EXPECT_EQ(now.log, before.log);
      } else if (as_after) {
        EXPECT_EQ(removed_lines(now.log), removed_lines(after.log)) << now.log;
      }
      // The per-user files go with the records.  A rename that failed
      // leaves that one file under its old name, as it does without faults.
      if (fault == FAULT_KILL || as_before) {
        if (as_before) {
          EXPECT_EQ(now.cwf, before.cwf);
        } else if (as_after) {
          EXPECT_EQ(now.cwf, after.cwf);
        }
      } else {
        EXPECT_EQ(now.cwf.size(), after.cwf.size());
      }
      if (HasFailure()) return;
    }
  }
}

// The power-cut states at every write index: A (only what was committed),
// C (random subsets, three seeds), P (every later write, a random prefix of
// the journal's), each recovered and checked.
TEST_P(CrashSafety, EveryPowerCutLeavesTheUsersWhole) {
  uint64_t syncs = 0;
  uint64_t writes = run_child(FAULT_NONE, 0, &syncs);
  ASSERT_GT(writes, 0u);
  HostState after = snapshot();
  struct State {
    PowerCutModel model;
    uint32_t seed;
  };
  const State states[] = {{POWER_SYNCED_ONLY, 0},   {POWER_RANDOM_SUBSET, 1}, {POWER_RANDOM_SUBSET, 2},
                          {POWER_RANDOM_SUBSET, 3}, {POWER_PREFIX, 4},        {POWER_PREFIX, 5}};
  int cuts = 0;
  for (uint64_t n = 1; n <= writes; n++) {
    for (const State& state : states) {
      SCOPED_TRACE("power cut at write " + std::to_string(n) + " of " + std::to_string(writes) + ", model " +
                   std::to_string(int(state.model)) + " seed " + std::to_string(state.seed));
      put_back(before);
      run_child(FAULT_POWER_CUT, n);
      ASSERT_TRUE(platform_power_cut_state(dump_file().c_str(), state.model, state.seed, "USER.BRJ"));
      std::filesystem::remove(dump_file());
      recover();
      check_whole(after);
      cuts++;
      if (HasFailure()) return;
    }
  }
  std::printf("[ figures  ] %s: %llu writes, %llu syncs, %d power-cut states, 0 damaged\n", GetParam().name,
              static_cast<unsigned long long>(writes), static_cast<unsigned long long>(syncs), cuts);
}

// A run killed at points spread over its writes, then its recovery killed
// at every write of its own, then recovery again.
TEST_P(CrashSafety, RecoveryKilledAtEveryWriteThenRunAgain) {
  uint64_t writes = run_child(FAULT_NONE, 0);
  ASSERT_GT(writes, 0u);
  HostState after = snapshot();
  uint64_t step = std::max<uint64_t>(1, writes / 8);
  int kills = 0;
  for (uint64_t n = step; n <= writes; n += step) {
    put_back(before);
    run_child(FAULT_KILL, n);
    uint64_t recovery_writes = recover_in_child(0);
    for (uint64_t m = 1; m <= recovery_writes; m++) {
      SCOPED_TRACE("run killed at write " + std::to_string(n) + ", recovery killed at write " +
                   std::to_string(m) + " of " + std::to_string(recovery_writes));
      put_back(before);
      run_child(FAULT_KILL, n);
      recover_in_child(m);
      recover();
      check_whole(after);
      kills++;
      if (HasFailure()) return;
    }
  }
  std::printf("[ figures  ] %s: %d recovery kills, 0 damaged\n", GetParam().name, kills);
}

void no_setup() {}

void batch_sort() {
  batch_options.batch_sort = true;
  const SortKeys keys{SORT_LAST_NAME | SORT_DESCENDING, 0, 0, 0};
  sort_users(database, &keys);
}

// Last call descending reverses records 2 to 30: record 16 keeps its
// place, so the sort writes two runs, 2-15 and 17-30.
void sort_in_two_runs() {
  batch_options.batch_sort = true;
  const SortKeys keys{SORT_LAST_CALL | SORT_DESCENDING, 0, 0, 0};
  sort_users(database, &keys);
}

void batch_zap() {
  batch_options.batch_zap = true;
  const ZapCriteria criteria{};
  zap_users(database, nullptr, &criteria);
}

// Phases of four records: the journal is flushed and the files written
// between them; demoted users are changed records (their originals kept),
// the others are copies (noted as moved).
void zap_in_small_phases() {
  phase_records = 4;
  batch_options.batch_zap = true;
  const ZapCriteria criteria{true, 0, 0, PRIV_RANGE_NONE};
  zap_users(database, nullptr, &criteria);
}

// Phases of at most sixteen records: the first goes on over its own records
// (their bytes kept) while the records have moved down by fewer than four
// places, later ones end where the next copy would go over a record of
// their own, and one runs on across the end of a read.
void zap_in_phases_of_sixteen() {
  phase_records = 16;
  batch_options.batch_zap = true;
  const ZapCriteria criteria{true, 0, 0, PRIV_RANGE_NONE};
  zap_users(database, nullptr, &criteria);
}

// The same where the file cannot be mapped: the records are read in runs
// into two buffers taken in turn, and those moved unchanged are written
// from there.
void zap_in_phases_of_sixteen_read_in_runs() {
  platform_map_views_for_tests(false);
  zap_in_phases_of_sixteen();
}

void credit_in_small_phases() {
  phase_records = 4;
  kbd_push_text("C500\rNN\r\r");
  global_change(database);
}

void zap_overwriting_the_save_file() {
  // Days: Enter; expiration: N; range: N; confirm: N; then Overwrite.
  kbd_push_text("\rNNNO");
  zap_users(database, nullptr, nullptr);
}

void restore() {
  kbd_push_text("Y");
  restore_save_file(database);
}

void credit_everyone() {
  kbd_push_text("C500\rNN\r\r");
  global_change(database);
}

void expiration() {
  batch_options.batch_expire = true;
  expiration_reset(database, ExpirationRule{30, 0, PRIV_RANGE_NONE});
}

void append_user() {
  kbd_push_text("N");
  add_user(database);
}

void editor_setup() {
  if (!start_editor_state(database, editor)) _exit(3);
  database.current_record = 2;
  load_current_record(database, editor);
}

void swap() {
  kbd_push_text("W4\r9\r");
  handle_key(database, editor, '*');
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CrashSafety,
    ::testing::Values(
        CrashCase{"Sort", no_setup, batch_sort}, CrashCase{"SortInTwoRuns", no_setup, sort_in_two_runs},
        CrashCase{"Zap", no_setup, batch_zap},
        CrashCase{"ZapDemotingInPhasesOfFour", no_setup, zap_in_small_phases},
        CrashCase{"ZapInPhasesOfSixteen", no_setup, zap_in_phases_of_sixteen},
        CrashCase{"ZapInPhasesOfSixteenReadInRuns", no_setup, zap_in_phases_of_sixteen_read_in_runs},
        CrashCase{"GlobalChangeInPhasesOfFour", no_setup, credit_in_small_phases},
        CrashCase{"ZapOverwritingTheSaveFile", no_setup, zap_overwriting_the_save_file},
        CrashCase{"ZapCreatingTheSaveFileAndLog", no_setup, batch_zap, true},
        CrashCase{"Restore", no_setup, restore}, CrashCase{"GlobalChange", no_setup, credit_everyone},
        CrashCase{"ExpirationReset", no_setup, expiration}, CrashCase{"AddUser", no_setup, append_user},
        CrashCase{"Swap", editor_setup, swap}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
