// brakutil import's engine in process: one edit of each kind of field
// gives the record the editor's own entry gives for the same change, and
// the journaled pass survives a failed or killed write at every index
// (recovery as start-up does it then finds all of the import or none).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "editor/section_editors.h"
#include "unit/utility_db.h"
#include "userdb/journal.h"

namespace {

// Each test starts from a twelve-user database on disk and the same records in memory. A row made
// from one of those records goes to plan_import, which compares it with the records and lists the
// changes or problems, and write_import then carries the plan out on the file. Some tests stop at
// the plan and compare whole records, others write and read the file back. The fault tests run the
// writing pass in a forked child, then recover in the parent and compare the file byte for byte
// with its two permitted states. Each such round must first restore the file and remove the
// journal.
class BrakutilImport : public UtilityDb {
 protected:
  // The zone is pinned to UTC after the base set-up, so no result depends on the machine's zone.
  // The last calls count in whole days from 2010-01-01 UTC: record 4 has 14 calls, a last call on
  // 2010-01-05 and user_id 5004.
  void SetUp() override {
    UtilityDb::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
    for (int i = 1; i <= 12; i++) {
      std::string name = "User " + std::to_string(i);
      records.push_back(make_record({.name = name.c_str(),
                                     .priv = PRIV_NORMAL,
                                     .calls = uint16_t(i == 3 ? 0 : 10 + i),  // record 3 needs a repair
                                     .last_call = 1262304000u + uint32_t(i) * 86400u,
                                     .user_id = 5000u + uint32_t(i)}));
    }
    ASSERT_TRUE(write_database(db_file(), records));
  }

  // A row as CSV gives it: record, user_id, name and the changes.
  ImportRow row(uint32_t n, const std::vector<std::pair<const char*, std::string>>& changes) const {
    // Record numbers start at 1 and the vector at 0, so n must lie between 1 and 12; n = 2 takes
    // records[1].
    const UserRecord& r = records[n - 1];
    ImportRow out;
    out.where = "line " + std::to_string(n + 1);
    auto cell = [&](const char* field, const std::string& text) {
      // Every value travels as text, numbers and flags included, so the plan has to parse it.
      out.fields.push_back(ImportCell{export_field_index(field), FieldValue{VALUE_TEXT, text}});
    };
    cell("record", std::to_string(n));
    cell("user_id", std::to_string(r.user_id));
    cell("name", record_text(r.name, sizeof r.name));
    for (const auto& [field, text] : changes) cell(field, text);
    return out;
  }

  // The state the plans are checked against. Tests that play the host change a copy, so this one
  // deliberately falls behind the file.
  std::vector<UserRecord> records;
};

// One change of each kind of field: the import's record against the
// editor's, the keys typed into the section editor of the same field.
struct EditorCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* field;
  const char* value;  // as export writes it
  int section;
  uint8_t key;
  // Carriage returns end typed lines; the single-letter answers go without one.
  const char* typed;
};

// The values are picked to show slips: 257 has a bit in both bytes of its word, 4000000000 does
// not fit a signed 32-bit number, and the city holds a comma. The birthday is typed month, day,
// year but imported as year-month-day. For no_full_screen_editor the answer N must give true,
// since the field states the opposite of the question.
const EditorCase editor_cases[] = {
    {"Text", "city", "Bern, BE", 1, 'C', "Bern, BE\r"},
    {"Privilege", "priv", "Favored", 1, 'V', "F"},
    {"Word", "calls", "257", 3, 'C', "257\r"},
    {"Long", "download_kb", "4000000000", 1, 'D', "4000000000\r"},
    {"Flag", "more_prompt", "false", 3, 'M', "N"},
    {"NegativeFlag", "no_full_screen_editor", "true", 3, 'O', "N"},
    {"ScreenSize", "screen_width", "132", 3, 'W', "132\r"},
    {"BirthDate", "birthday", "1965-03-07", 1, 'B', "3\r7\r1965\r"},
    {"HelpLevel", "help_level", "Expert", 1, 'H', "E"},
    {"Menu", "menu", "FILE", 2, 'N', "F"},
    {"Protocol", "default_protocol", "Z", 3, 'D', "Z"},
    {"ReturnToLastMenu", "return_to_last_menu", "true", 3, 'Q', "Y"},
};

class ImportAsTheEditor : public BrakutilImport, public ::testing::WithParamInterface<EditorCase> {};

// Both ways start from one record and are compared over all its bytes, so a side effect on any
// other field fails the case as well.
TEST_P(ImportAsTheEditor, SameRecord) {
  const EditorCase& c = GetParam();
  UserRecord start = records[1];
  start.menu = 0;  // the menu that returning to the last one raises
  // The plan works from records, so the altered menu has to be stored there too, or the two sides
  // would start from different bytes.
  records[1] = start;

  ImportPlan plan;
  plan_import({row(2, {{c.field, c.value}})}, records, true, &plan);
  // The message is evaluated only when the assertion fails, so problems[0] is never read from an
  // empty list.
  ASSERT_TRUE(plan.problems.empty()) << plan.problems[0];
  ASSERT_EQ(plan.changes.size(), 1u);

  UserRecord edited = start;
  kbd_push_later(c.typed);  // the line editor discards what was typed ahead
  SectionEdit edit = edit_section(c.section, c.key, &edited);
  ASSERT_TRUE(edit.changed) << printed;
  const UserRecord& imported = plan.changes[0].result;
  EXPECT_EQ(std::memcmp(&imported, &edited, RECORD_SIZE), 0)
      << printed << "\nimport: " << change_lines(plan)
      << "editor's city: " << record_text(edited.city, sizeof edited.city);
}

INSTANTIATE_TEST_SUITE_P(Fields, ImportAsTheEditor, ::testing::ValuesIn(editor_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrakutilImport, OnlyTheChangedFieldIsWrittenNotTheRepairs) {
  ImportPlan plan;
  // Record 3's calls (0) shows as 1; its city changes, its calls do not.
  plan_import({row(3, {{"city", "Bern"}, {"calls", "1"}}), row(4, {{"calls", std::to_string(14)}})}, records,
              true, &plan);
  ASSERT_TRUE(plan.problems.empty()) << plan.problems[0];
  ASSERT_EQ(plan.changes.size(), 1u) << "an unchanged row is no change";
  // Expected is built from the stored record, with calls still 0. Row 4 repeats its stored 10 + 4
  // = 14 and so must not count as a change.
  UserRecord expected = records[2];
  set_text_field(expected.city, "Bern");
  EXPECT_EQ(std::memcmp(&plan.changes[0].result, &expected, RECORD_SIZE), 0);
  EXPECT_EQ(plan.changes[0].result.calls, 0) << "the load-time repair is not written";
}

// ------------------------------------------------------------ the kill table

const char* fault_name(PlatformFault f) {
  return f == FAULT_ENOSPC ? "ENOSPC" : f == FAULT_EIO ? "EIO" : "kill";
}

// A run without faults counts the writes and gives the finished file. Every later round breaks the
// pass at one write from 1 to that count, recovers, and accepts only the old file or the finished
// one.
TEST_F(BrakutilImport, EveryWriteFailedOrKilledLeavesAllOrNone) {
  // Two phases: three records, two per phase.
  phase_records = 2;
  const std::string before = read_file(db_file());
  std::vector<ImportRow> rows = {row(2, {{"priv", "Favored"}, {"city", "Z\u00fcrich"}}),
                                 row(5, {{"calls", "999"}}), row(11, {{"comment", "imported"}})};
  ImportPlan plan;
  plan_import(rows, records, true, &plan);
  ASSERT_TRUE(plan.problems.empty()) << plan.problems[0];
  ASSERT_EQ(plan.changes.size(), 3u);

  // Runs the pass in a child, so that a kill ends the child and not the test. Returns the child's
  // write count, or 0 if it died before reporting; exit_code becomes -1 if a signal ended it.
  auto run_child = [&](PlatformFault fault, uint64_t at, int* exit_code) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      if (fault == FAULT_POWER_CUT) platform_power_cut_dump(host("power.dump").c_str());
      platform_inject_fault(fault, at);
      unsigned written = 0;
      int status = write_import(plan, &written);
      uint64_t count = platform_write_count();
      if (write(fds[1], &count, sizeof count) != sizeof count) _exit(99);
      // _exit skips destructors and the flushing of output buffers, both of which the child copied
      // from the parent.
      _exit(status);
    }
    // The parent must close its own write end before reading; otherwise a child killed before it
    // reports would leave the read waiting for ever.
    close(fds[1]);
    uint64_t count = 0;
    if (read(fds[0], &count, sizeof count) != sizeof count) count = 0;
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return count;
  };

  int code = 0;
  const uint64_t writes = run_child(FAULT_NONE, 0, &code);
  ASSERT_EQ(code, EXIT_CLEAN) << printed;
  ASSERT_GT(writes, 3u);
  const std::string after = read_file(db_file());
  ASSERT_NE(after, before);
  EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));

  for (uint64_t n = 1; n <= writes; n++) {
    for (PlatformFault fault : {FAULT_ENOSPC, FAULT_EIO, FAULT_KILL}) {
      SCOPED_TRACE(std::string(fault_name(fault)) + " at write " + std::to_string(n) + " of " +
                   std::to_string(writes));
      ASSERT_TRUE(write_file(db_file(), before));
      // A journal left from the round before would be recovered into this one.
      std::filesystem::remove(host("DB/USER.BRJ"));
      run_child(fault, n, &code);
      if (fault != FAULT_KILL) {
        EXPECT_TRUE(code == EXIT_UNREADABLE || code == EXIT_CLEAN) << code;
      }
      // The next start.
      std::string path = std::string(options.database_path) + options.database_name;
      RecoveryReport report = recover_journal(path.c_str());
      EXPECT_NE(report.result, RECOVERY_DAMAGED);
      EXPECT_NE(report.result, RECOVERY_FAILED);
      EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));
      const std::string now = read_file(db_file());
      EXPECT_TRUE(now == before || now == after);
      // Only a pass that reported failure is held to the old file; one that ended clean despite
      // the fault may leave the finished one.
      if (fault != FAULT_KILL && code == EXIT_UNREADABLE) {
        EXPECT_EQ(now, before) << "a failed pass wrote something";
      }
    }
  }

  // A power cut at every write: only what was synced (A), random subsets
  // of the rest (C), a prefix of the journal's writes (P); then recovery.
  const std::string path = std::string(options.database_path) + options.database_name;
  // Pairs of model and seed. The four of them account for the writes * 4 states printed at the
  // end.
  const std::pair<PowerCutModel, uint32_t> models[] = {
      {POWER_SYNCED_ONLY, 0}, {POWER_RANDOM_SUBSET, 1}, {POWER_RANDOM_SUBSET, 2}, {POWER_PREFIX, 3}};
  for (uint64_t n = 1; n <= writes; n++) {
    for (const auto& [model, seed] : models) {
      SCOPED_TRACE("power cut at write " + std::to_string(n) + ", model " + std::to_string(int(model)) +
                   " seed " + std::to_string(seed));
      ASSERT_TRUE(write_file(db_file(), before));
      std::filesystem::remove(host("DB/USER.BRJ"));
      run_child(FAULT_POWER_CUT, n, &code);
      ASSERT_TRUE(platform_power_cut_state(host("power.dump").c_str(), model, seed, "USER.BRJ"));
      std::filesystem::remove(host("power.dump"));
      RecoveryReport report = recover_journal(path.c_str());
      EXPECT_NE(report.result, RECOVERY_DAMAGED);
      EXPECT_NE(report.result, RECOVERY_FAILED);
      EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));
      const std::string now = read_file(db_file());
      EXPECT_TRUE(now == before || now == after);
      // This also sees failures from the table above, in which case the loop ends after its first
      // state.
      if (HasFailure()) return;
    }
  }

  // The import killed, then its recovery killed at every write of its own,
  // then recovery again: all or none still.
  auto recover_killed_at = [&](uint64_t at) {
    // Forked for the same reason as the import. With at = 0 nothing is injected, and the exit
    // status carries the number of writes recovery made. A status keeps only 8 bits, so 300 would
    // arrive as 44; hence the cap at 250.
    pid_t child = fork();
    if (child == 0) {
      platform_inject_fault(at == 0 ? FAULT_NONE : FAULT_KILL, at);
      recover_journal(path.c_str());
      _exit(int(std::min<uint64_t>(platform_write_count(), 250)));
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? uint64_t(WEXITSTATUS(status)) : 0;
  };
  int recovery_kills = 0;
  for (uint64_t n = 1; n <= writes; n++) {
    ASSERT_TRUE(write_file(db_file(), before));
    std::filesystem::remove(host("DB/USER.BRJ"));
    run_child(FAULT_KILL, n, &code);
    // Both files are saved before recovery runs, because recovery changes them and every round
    // below must start from this same state.
    std::string killed = read_file(db_file()), journal = read_file(host("DB/USER.BRJ"));
    // Kept separately so that a missing journal is not recreated as an empty one.
    bool had_journal = file_exists(host("DB/USER.BRJ"));
    uint64_t recovery_writes = recover_killed_at(0);
    for (uint64_t m = 1; m <= recovery_writes; m++) {
      SCOPED_TRACE("import killed at write " + std::to_string(n) + ", recovery killed at write " +
                   std::to_string(m));
      ASSERT_TRUE(write_file(db_file(), killed));
      if (had_journal) {
        ASSERT_TRUE(write_file(host("DB/USER.BRJ"), journal));
        // Sets owner-only access whatever mode the rewritten file was given.
        chmod(host("DB/USER.BRJ").c_str(), 0600);
      }
      recover_killed_at(m);
      RecoveryReport report = recover_journal(path.c_str());
      EXPECT_NE(report.result, RECOVERY_DAMAGED);
      EXPECT_NE(report.result, RECOVERY_FAILED);
      EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));
      const std::string now = read_file(db_file());
      EXPECT_TRUE(now == before || now == after);
      recovery_kills++;
      if (HasFailure()) return;
    }
  }
  // Any earlier failure has returned by now, so the fixed "0 damaged" holds whenever this line is
  // printed.
  std::printf("[ figures  ] import: %llu writes, %llu power-cut states, %d recovery kills, 0 damaged\n",
              static_cast<unsigned long long>(writes), static_cast<unsigned long long>(writes * 4),
              recovery_kills);
}

// The plan is made from records that are older than the file. The write must therefore change only
// the planned field in the record as it now stands: priv becomes Worthy while calls, 16 when
// planned, stays at the host's 77.
TEST_F(BrakutilImport, TheHostsChangeToAnotherFieldMeanwhileIsKept) {
  ImportPlan plan;
  plan_import({row(6, {{"priv", "Worthy"}})}, records, true, &plan);
  ASSERT_EQ(plan.changes.size(), 1u);
  // The host records a call after the rows were checked.
  std::vector<UserRecord> host_now = records;
  host_now[5].calls = 77;
  ASSERT_TRUE(write_database(db_file(), host_now));

  unsigned written = 0;
  ASSERT_EQ(write_import(plan, &written), EXIT_CLEAN) << printed;
  UserRecord r = read_database(db_file())[5];
  EXPECT_EQ(r.priv, PRIV_WORTHY);
  EXPECT_EQ(r.calls, 77);

  // The host gives a record to another user meanwhile: nothing written.
  plan = ImportPlan{};
  plan_import({row(7, {{"priv", "Twit"}})}, records, true, &plan);
  // Read again so that the first import's result is kept and user_id, 5007 in the plan's records,
  // is the only difference.
  host_now = read_database(db_file());
  host_now[6].user_id = 999;
  ASSERT_TRUE(write_database(db_file(), host_now));
  const std::string before = read_file(db_file());
  EXPECT_EQ(write_import(plan, &written), EXIT_REFUSED);
  // A refusal must leave the whole file untouched, not just record 7.
  EXPECT_EQ(read_file(db_file()), before);
}

}  // namespace
