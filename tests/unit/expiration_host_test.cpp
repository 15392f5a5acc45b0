// The expiration reset beside a busy host.  A forked process imitates the
// host: it opens USER.DAT deny-none and bumps one field of one user at a
// time, round and round, reading and writing that field alone, and counts
// its bumps.  The reset runs in another process, uninterrupted or killed at
// a write, and a killed one is recovered as start-up does it.  No bump may
// be lost, and the reset's own changes are all there (uninterrupted) or all
// gone (undone).  The fields bumped lie between two fields the reset
// changes (the repaired call count and the date): a pass that writes a
// stale copy of a record, or of the bytes between its changes, loses bumps,
// and so does an undo that writes the originals back blindly.  Bumping the
// last call, the host moves what the reset decides on: by a second, the
// planned date still applies; by two hours, the reset journals again.
//
// Then the undo of a change in place, entry by entry: it puts a field back
// only where the record still holds what the pass wrote there.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>

#include "fixtures/case_names.h"
#include "unit/utility_db.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "utilities/expiration.h"

namespace {

constexpr uint32_t USERS = 300;
constexpr uint32_t DAY = 86400;
constexpr uint32_t LAST_CALL = 1262304000;  // 1 Jan 2010
constexpr uint32_t OLD_DATE = 1000;
constexpr int16_t DAYS = 30;

// What the host process and the tests share.
struct HostCounters {
  std::atomic<uint32_t> stop;
  std::atomic<uint64_t> total;
  uint32_t bumps[USERS + 1];
};

struct BusyCase {
  const char* what;
  size_t field;    // offset of the 32-bit field the host bumps
  uint32_t step;   // what a bump adds
  double kill_at;  // write index as a share of the uninterrupted run's, 0: none
};

uint32_t field_of(const UserRecord& r, size_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + offset, sizeof v);
  return v;
}

class BusyHost : public UtilityDb, public ::testing::WithParamInterface<BusyCase> {
 protected:
  void SetUp() override {
    UtilityDb::SetUp();
    for (uint32_t u = 1; u <= USERS; u++) {
      RecordSpec fields;
      std::string name = "User " + std::to_string(u);
      fields.name = name.c_str();
      fields.calls = 0;  // repaired to 1 by the reset
      fields.user_id = 2000000u + u;
      fields.last_call = LAST_CALL + u;
      fields.expire_flags = EXPIRE_BY_DATE;
      fields.expire_date = OLD_DATE;
      initial.push_back(make_record(fields));
    }
    void* shared =
        mmap(nullptr, sizeof(HostCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    counters = new (shared) HostCounters{};
  }

  void TearDown() override {
    if (host_pid > 0) stop_host();
    if (counters != nullptr) munmap(counters, sizeof(HostCounters));
    UtilityDb::TearDown();
  }

  std::string db_dos_path() const { return std::string(options.database_path) + options.database_name; }

  // Waits up to a minute for the host's count of bumps to reach at least
  // total.
  bool host_reaches(uint64_t total) {
    for (int i = 0; i < 60000 && counters->total.load() < total; i++) usleep(1000);
    return counters->total.load() >= total;
  }

  void start_host(size_t field, uint32_t step) {
    counters->stop = 0;
    counters->total = 0;
    std::memset(counters->bumps, 0, sizeof counters->bumps);
    host_pid = fork();
    if (host_pid == 0) {
      int h = dos_open(db_dos_path().c_str(), DOS_RDWR, SH_DENYNONE);
      if (h < 0) _exit(2);
      for (uint32_t u = 1; counters->stop.load() == 0; u = u % USERS + 1) {
        long at = long(u - 1) * long(RECORD_SIZE) + long(field);
        uint32_t value;
        if (dos_seek(h, at, 0) != at || dos_read(h, &value, sizeof value) != long(sizeof value)) _exit(3);
        value += step;
        if (dos_seek(h, at, 0) != at || dos_write(h, &value, sizeof value) != long(sizeof value)) _exit(4);
        counters->bumps[u]++;
        counters->total++;
      }
      dos_close(h);
      _exit(0);
    }
    ASSERT_GT(host_pid, 0);
    // A round over every user before the reset starts.
    ASSERT_TRUE(host_reaches(USERS)) << "the host process made no round";
  }

  void stop_host() {
    counters->stop = 1;
    int status = 0;
    EXPECT_EQ(waitpid(host_pid, &status, 0), host_pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "host process status " << status;
    host_pid = -1;
  }

  struct ResetRun {
    bool killed = false;
    bool finished = false;  // killed once the journal was retired: the reset stands
    uint64_t writes = 0;
    long updated = -1;  // from the count line
  };

  // The reset in a child with the fault; phases of 64 records.
  ResetRun run_reset(PlatformFault fault, uint64_t at) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      database.handle = open_database_file(SH_DENYNONE);
      if (database.handle < 0) _exit(2);
      count_records_or_end(database);
      phase_records = 64;
      batch_options.batch_expire = true;
      platform_inject_fault(fault, at);
      expiration_reset(database, ExpirationRule{DAYS, 0, PRIV_RANGE_NONE});
      long report[2] = {long(platform_write_count()), -1};
      size_t figure = printed.find(" records updated. ");
      if (figure != std::string::npos) {
        while (figure > 0 && std::isdigit(static_cast<unsigned char>(printed[figure - 1]))) figure--;
        report[1] = std::atol(printed.c_str() + figure);
      }
      if (write(fds[1], report, sizeof report) != long(sizeof report)) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    long report[2] = {0, -1};
    bool reported = read(fds[0], report, sizeof report) == long(sizeof report);
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    ResetRun run;
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!run.killed) {
      EXPECT_TRUE(reported && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reset status " << status;
      run.writes = uint64_t(report[0]);
      run.updated = report[1];
    }
    return run;
  }

  // One run beside the host: the host's round first, the reset, one more
  // round of the host, then the host stops; a killed reset is recovered.
  ResetRun beside_the_host(const BusyCase& c, PlatformFault fault, uint64_t at) {
    EXPECT_TRUE(write_database(db_file(), initial));
    start_host(c.field, c.step);
    ResetRun run = run_reset(fault, at);
    EXPECT_TRUE(host_reaches(counters->total.load() + USERS));
    stop_host();
    if (run.killed) {
      RecoveryReport report = recover_journal(db_dos_path().c_str());
      EXPECT_TRUE(report.result == RECOVERY_UNDONE || report.result == RECOVERY_NONE)
          << recovery_line(report);
      EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));
      // Killed after the journal was deleted (the directory's sync is the
      // last write): nothing to undo, the reset is whole.
      run.finished = report.result == RECOVERY_NONE && db()[0].calls != initial[0].calls;
    }
    return run;
  }

  std::vector<UserRecord> initial;
  HostCounters* counters = nullptr;
  pid_t host_pid = -1;
};

TEST_P(BusyHost, NoHostWriteIsLost) {
  const BusyCase& c = GetParam();
  uint64_t at = 0;
  if (c.kill_at > 0) {
    // The writes of an uninterrupted run give the index.
    ResetRun whole = beside_the_host(c, FAULT_NONE, 0);
    ASSERT_GT(whole.writes, 0u);
    at = uint64_t(c.kill_at * double(whole.writes));
    if (at == 0) at = 1;
  }
  SCOPED_TRACE(std::string(c.what) + (at > 0 ? ", killed at write " + std::to_string(at) : ""));
  ResetRun run = beside_the_host(c, c.kill_at > 0 ? FAULT_KILL : FAULT_NONE, at);
  if (c.kill_at > 0 && c.field == offsetof(UserRecord, download_kb)) {
    EXPECT_TRUE(run.killed) << "the write index is within the run";
  }

  std::vector<UserRecord> after = db();
  ASSERT_EQ(after.size(), size_t(USERS));
  long renewed = 0;
  for (uint32_t u = 1; u <= USERS; u++) {
    const UserRecord& was = initial[u - 1];
    const UserRecord& now = after[u - 1];
    SCOPED_TRACE("user " + std::to_string(u));
    ASSERT_EQ(field_of(now, c.field), field_of(was, c.field) + c.step * counters->bumps[u])
        << "host bumps lost";
    if (run.killed && !run.finished) {
      ASSERT_EQ(now.calls, was.calls) << "undone";
      ASSERT_EQ(now.expire_date, was.expire_date) << "undone";
      continue;
    }
    if (c.field != offsetof(UserRecord, last_call)) {
      ASSERT_EQ(now.calls, 1) << "the repair is written";
      ASSERT_EQ(now.expire_date, was.last_call + DAYS * DAY);
      renewed++;
      continue;
    }
    // The host moves the last call while the reset reads it: the date
    // follows a last call the host wrote.  Moved by a second at a time, the
    // date planned stays within the hour and is written; moved by two hours
    // at a time, a record that changed under every attempt is left whole.
    if (c.step > 3600 && now.calls == 0 && now.expire_date == was.expire_date) continue;
    ASSERT_EQ(now.calls, 1) << "the repair is written";
    uint32_t from = now.expire_date - DAYS * DAY;
    ASSERT_GE(from, was.last_call);
    ASSERT_LE(from, now.last_call);
    ASSERT_EQ((from - was.last_call) % c.step, 0u) << "a last call the host wrote";
    renewed++;
  }
  if (!run.killed) {
    EXPECT_EQ(run.updated, renewed) << "the count line counts the dates written";
  }
  // The other fields are as they were, bumps and the reset's changes aside.
  for (uint32_t u = 1; u <= USERS; u++) {
    UserRecord expected = initial[u - 1];
    UserRecord now = after[u - 1];
    std::memcpy(reinterpret_cast<uint8_t*>(&now) + c.field, reinterpret_cast<uint8_t*>(&expected) + c.field,
                4);
    now.calls = expected.calls;
    now.expire_date = expected.expire_date;
    ASSERT_EQ(std::memcmp(&now, &expected, RECORD_SIZE), 0) << "user " << u;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BusyHost,
    ::testing::Values(
        BusyCase{"download count, uninterrupted", offsetof(UserRecord, download_kb), 1, 0},
        BusyCase{"download count, killed early", offsetof(UserRecord, download_kb), 1, 0.01},
        BusyCase{"download count, killed in the middle", offsetof(UserRecord, download_kb), 1, 0.5},
        BusyCase{"download count, killed near the end", offsetof(UserRecord, download_kb), 1, 0.9},
        BusyCase{"download count, killed at the last write", offsetof(UserRecord, download_kb), 1, 1.0},
        BusyCase{"last call by seconds, uninterrupted", offsetof(UserRecord, last_call), 1, 0},
        BusyCase{"last call by hours, uninterrupted", offsetof(UserRecord, last_call), 7200, 0},
        BusyCase{"last call by hours, killed in the middle", offsetof(UserRecord, last_call), 7200, 0.5}),
    what_name<BusyCase>);

// ------------------------------------------------ undo of a change in place

constexpr uint32_t HOST_DATE = 0x77AA3344;

struct UndoCase {
  const char* what;
  // The pass journals the date to first_to, then (two_entries) again from
  // second_from to second_to, and writes the last date when `written`.  The
  // host writes host_before after the first entry, host_after after the
  // pass's write (0: nothing).
  uint32_t first_to;
  bool two_entries;
  uint32_t second_from, second_to;
  bool written;
  uint32_t host_before, host_after;
  uint32_t expected;
};

class ChangeInPlaceUndo : public UtilityDb, public ::testing::WithParamInterface<UndoCase> {};

constexpr uint32_t ORIGINAL = 0x11223344;

TEST_P(ChangeInPlaceUndo, PutsBackOnlyWhatThePassWrote) {
  const UndoCase& c = GetParam();
  RecordSpec fields;
  fields.name = "Dated User";
  fields.expire_flags = EXPIRE_BY_DATE;
  fields.expire_date = ORIGINAL;
  UserRecord record = make_record(fields);
  open_db({make_record("Sys Op", PRIV_SYSOP), record});
  const PatchSpan date{uint16_t(offsetof(UserRecord, expire_date)), 4};
  long at = long(RECORD_SIZE) + long(date.offset);
  auto put_date = [&](uint32_t value) {
    ASSERT_EQ(dos_seek(database.handle, at, 0), at);
    ASSERT_EQ(dos_write(database.handle, &value, 4), 4);
  };

  ASSERT_TRUE(journal_begin(JOURNAL_EXPIRATION, database.handle, nullptr, nullptr));
  UserRecord from = record, to = record;
  to.expire_date = c.first_to;
  journal_keep_record_patch(2, &date, 1, &from, &to);
  ASSERT_TRUE(journal_flush());
  if (c.host_before != 0) put_date(c.host_before);
  if (c.two_entries) {
    from.expire_date = c.second_from;
    to.expire_date = c.second_to;
    journal_keep_record_patch(2, &date, 1, &from, &to);
    ASSERT_TRUE(journal_flush());
  }
  if (c.written) put_date(to.expire_date);
  if (c.host_after != 0) put_date(c.host_after);
  journal_abandon();  // killed
  close_database(database);

  std::string path = std::string(options.database_path) + options.database_name;
  RecoveryReport report = recover_journal(path.c_str());
  EXPECT_EQ(report.result, RECOVERY_UNDONE) << recovery_line(report);
  std::vector<UserRecord> after = db();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].expire_date, c.expected);
  UserRecord rest = after[1];
  rest.expire_date = record.expire_date;
  EXPECT_EQ(std::memcmp(&rest, &record, RECORD_SIZE), 0) << "nothing else changes";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeInPlaceUndo,
    ::testing::Values(UndoCase{"written and untouched: put back", 0x11AA3344, false, 0, 0, true, 0, 0,
                               ORIGINAL},
                      UndoCase{"never written: left", 0x11AA3344, false, 0, 0, false, 0, 0, ORIGINAL},
                      UndoCase{"never written, the host's date: kept", 0x11AA3344, false, 0, 0, false,
                               HOST_DATE, 0, HOST_DATE},
                      // The host's date has the one byte that the pass changed in common
                      // with the pass's: the field is compared whole.
                      UndoCase{"written, then the host's date: kept", 0x11AA3344, false, 0, 0, true, 0,
                               HOST_DATE, HOST_DATE},
                      // Journaled again from the date the host wrote, to the same date:
                      // the entries are undone last first.
                      UndoCase{"the host's date under the same change: kept", 0x11AA3344, true, HOST_DATE,
                               0x11AA3344, true, HOST_DATE, 0, HOST_DATE},
                      UndoCase{"journaled again, the second written: put back", 0x11AA3344, true, ORIGINAL,
                               0x11BB3344, true, 0, 0, ORIGINAL}),
    what_name<UndoCase>);

}  // namespace
