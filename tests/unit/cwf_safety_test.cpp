// The per-user files through failing and killed passes.  A zap of a small
// host whose removed users have older ".OLD" and ".OLG" files, with no save
// file or purge log before it, and a sort that renames CWF files, run once
// for every write index N with ENOSPC, EIO and a kill at write N (each in a
// child process), then recovered as the next start does.  Afterwards:
//   - the database is as before or as the pass leaves it;
//   - every ".BBS" and ".GBS" file carries the name of the user its number
//     now holds, and the host directory is as before or as after (no file
//     lost, every older ".OLD" back when the pass was put back);
//   - no empty save file or purge log is left that the run created;
//   - a failed write ends the run with errorlevel 3 and the pass put back,
//     or the pass is done and the run ends with 0.
// The figures of the runs are printed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

#include "unit/utility_db.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "utilities/sort.h"
#include "utilities/zap.h"

namespace {

struct HostFiles {
  std::string database;
  std::map<std::string, std::string> opus;  // file name -> content
  bool has_save = false, has_log = false;
};

std::string name_of(const UserRecord& r) {
  return std::string(r.name, text_field_length(r.name, sizeof r.name));
}

// The parked copies of older set-aside files: a kill right after the zap's
// commit leaves them, and the next zap deletes them.
bool waiting_copy(const std::string& name) {
  return name.size() > 4 && (name.ends_with(".OL$") || name.ends_with(".OG$"));
}

struct Figures {
  unsigned runs = 0;
  unsigned runs_losing_old = 0;        // an older .OLD/.OLG gone after the pass was put back
  unsigned runs_file_on_other = 0;     // a .BBS/.GBS file not under its user's number
  unsigned runs_empty_files = 0;       // an empty USER.SAV or USER.DEL the run created
  unsigned runs_wrong_errorlevel = 0;  // neither 0 with the pass done nor 3 with it put back
  unsigned runs_naming_a_cwf_file = 0;
  unsigned waiting_copies_left = 0;
  std::string first_problem;  // the first run found wrong, with its output
};

// The child's printed text reaches the parent through this pipe when the
// program ends (exit runs the handler; a kill leaves nothing).
int output_pipe = -1;
std::string* output_text = nullptr;
void send_output() {
  if (output_pipe < 0 || output_text == nullptr) return;
  size_t at = 0;
  while (at < output_text->size()) {
    ssize_t n = write(output_pipe, output_text->data() + at, output_text->size() - at);
    if (n <= 0) break;
    at += size_t(n);
  }
}

struct ChildRun {
  bool killed = false;
  int exit_code = -1;
  uint64_t writes = 0;
  std::string output;
};

class CwfSafety : public UtilityDb {
 protected:
  void SetUp() override {
    UtilityDb::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
    options.option_flags &= uint16_t(~OPT_AUTO_SAVE);
    database.live = true;
  }

  // Ten users; 3, 5 and 8 are marked Purge.  Every user from 2 has a BBS
  // file, the even ones and the removed ones a GBS file too (contents: the
  // user's name); the removed users have older set-aside files.
  void make_host() {
    const char* names[] = {"Sys Op",    "Zed Zulu", "Yan Young", "Xia Xu",     "Wes Wolf",
                           "Val Vance", "Uma Urey", "Tom Tate",  "Sal Sommer", "Ray Reed"};
    std::vector<UserRecord> records;
    for (int i = 1; i <= 10; i++) {
      RecordSpec fields;
      fields.name = names[i - 1];
      fields.priv = i == 1 ? PRIV_SYSOP : PRIV_NORMAL;
      fields.status = (i == 3 || i == 5 || i == 8) ? STATUS_PURGE : STATUS_NORMAL;
      records.push_back(make_record(fields));
      if (i == 1) continue;
      put(std::to_string(i) + ".BBS", names[i - 1]);
      if (i % 2 == 0 || i == 3 || i == 5) put(std::to_string(i) + ".GBS", names[i - 1]);
    }
    ASSERT_TRUE(write_database(db_file(), records));
    for (const char* older : {"3.OLD", "5.OLD", "8.OLD", "3.OLG", "5.OLG"})
      put(older, std::string("older ") + older);
    before = snapshot();
  }

  void put(const std::string& name, const std::string& content) {
    ASSERT_TRUE(write_file(host("OPUS/" + name), content));
  }

  HostFiles snapshot() const {
    HostFiles s;
    s.database = read_file(db_file());
    s.has_save = file_exists(save_file());
    s.has_log = file_exists(log_file());
    for (const auto& e : std::filesystem::directory_iterator(host("OPUS")))
      s.opus[e.path().filename().string()] = read_file(e.path().string());
    return s;
  }

  void put_back(const HostFiles& s) {
    ASSERT_TRUE(write_file(db_file(), s.database));
    std::filesystem::remove(save_file());
    std::filesystem::remove(log_file());
    std::filesystem::remove(host("DB/USER.BRJ"));
    for (const auto& e : std::filesystem::directory_iterator(host("OPUS"))) std::filesystem::remove(e.path());
    for (const auto& [name, content] : s.opus) put(name, content);
  }

  ChildRun run_child(void (*pass)(), PlatformFault fault, uint64_t at) {
    int counts[2], text[2];
    EXPECT_EQ(pipe(counts), 0);
    EXPECT_EQ(pipe(text), 0);
    pid_t child = fork();
    if (child == 0) {
      close(counts[0]);
      close(text[0]);
      output_pipe = text[1];
      output_text = &printed;
      atexit(send_output);
      database.handle = open_database_file(SH_DENYNONE);
      count_records_or_end(database);
      options.last_index_count = database.record_count;
      database.current_record = 1;
      platform_inject_fault(fault, at);
      pass();
      uint64_t count = platform_write_count();
      if (write(counts[1], &count, sizeof count) != sizeof count) _exit(2);
      _exit(0);  // no handler: the pass ended here without a failure
    }
    close(counts[1]);
    close(text[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t n; (n = read(text[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(n));
    if (read(counts[0], &run.writes, sizeof run.writes) != sizeof run.writes) run.writes = 0;
    close(counts[0]);
    close(text[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    run.killed = WIFSIGNALED(status);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // The next start.
  void recover() {
    std::string path = std::string(options.database_path) + options.database_name;
    RecoveryReport report = recover_journal(path.c_str());
    EXPECT_TRUE(report.result == RECOVERY_NONE || report.result == RECOVERY_UNDONE) << recovery_line(report);
  }

  // Files "<n>.BBS" and "<n>.GBS" whose content is not the name of record n.
  static unsigned files_on_other_users(const HostFiles& s, const std::vector<UserRecord>& records) {
    static const std::regex cwf_name("([1-9][0-9]*)\\.[BG]BS");
    unsigned wrong = 0;
    for (const auto& [name, content] : s.opus) {
      std::smatch m;
      if (!std::regex_match(name, m, cwf_name)) continue;
      size_t n = std::stoul(m[1]);
      if (n > records.size() || name_of(records[n - 1]) != content) wrong++;
    }
    return wrong;
  }

  static std::map<std::string, std::string> without_waiting(std::map<std::string, std::string> files) {
    std::erase_if(files, [](const auto& e) { return waiting_copy(e.first); });
    return files;
  }

  // Every write of the pass failed or killed in turn; the figures.
  Figures every_write(void (*pass)()) {
    Figures f;
    put_back(before);
    ChildRun clean = run_child(pass, FAULT_NONE, 0);
    EXPECT_EQ(clean.exit_code, 0) << clean.output;
    HostFiles after = snapshot();
    EXPECT_NE(after.database, before.database) << "the pass changed nothing";
    EXPECT_EQ(files_on_other_users(after, read_database(db_file())), 0u);
    EXPECT_GT(clean.writes, 0u);
    static const std::regex names_cwf_file("Writing Record \\(0: [0-9]+\\.(BBS|GBS|OLD|OLG)\\)");

    for (uint64_t n = 1; n <= clean.writes; n++) {
      for (PlatformFault fault : {FAULT_ENOSPC, FAULT_EIO, FAULT_KILL}) {
        const char* fault_name = fault == FAULT_ENOSPC ? "ENOSPC" : fault == FAULT_EIO ? "EIO" : "kill";
        put_back(before);
        ChildRun run = run_child(pass, fault, n);
        recover();
        HostFiles now = snapshot();
        f.runs++;
        std::string where = std::string(fault_name) + " at write " + std::to_string(n) + " of " +
                            std::to_string(clean.writes) + ": ";
        auto problem = [&](const std::string& what) {
          if (f.first_problem.empty()) f.first_problem = where + what + "\n" + run.output;
        };
        bool as_before = now.database == before.database;
        bool as_after = now.database == after.database;
        if (!as_before && !as_after) problem("the database is neither as before nor as after");
        std::map<std::string, std::string> files = without_waiting(now.opus);
        unsigned waiting = unsigned(now.opus.size() - files.size());
        f.waiting_copies_left += waiting;
        if (waiting > 0 && !as_after) problem("a waiting copy beside a pass put back");
        if (as_before) {
          bool lost = false;
          for (const auto& [name, content] : before.opus)
            if (!name.ends_with("BS") && (!files.contains(name) || files[name] != content)) lost = true;
          if (lost) {
            f.runs_losing_old++;
            problem("an older set-aside file lost");
          }
          if (files != before.opus) problem("the host directory is not as before");
        } else if (as_after && files != after.opus) {
          problem("the host directory is not as after");
        }
        if (files_on_other_users(now, read_database(db_file())) > 0) {
          f.runs_file_on_other++;
          problem("a per-user file on another user");
        }
        bool empty_left = (!before.has_save && now.has_save && read_file(save_file()).empty()) ||
                          (!before.has_log && now.has_log && read_file(log_file()).empty());
        if (empty_left) {
          f.runs_empty_files++;
          problem("an empty save file or purge log left");
        }
        if (fault != FAULT_KILL) {
          bool named = run.output.find("Writing Record (") != std::string::npos;
          bool sound = (run.exit_code == 0 && as_after && files == after.opus) ||
                       (run.exit_code == 3 && as_before && files == before.opus && named);
          if (!sound) {
            f.runs_wrong_errorlevel++;
            problem("errorlevel " + std::to_string(run.exit_code));
          }
          if (std::regex_search(run.output, names_cwf_file)) f.runs_naming_a_cwf_file++;
        }
      }
    }
    return f;
  }

  static void print(const char* what, const Figures& f) {
    std::printf(
        "%s: %u runs; runs losing an older .OLD/.OLG %u; runs with a per-user file on another user %u; runs "
        "leaving an empty USER.SAV or USER.DEL %u; failed writes ending neither 0 with the pass done nor 3 "
        "with "
        "it put back %u; "
        "runs ending 3 naming a per-user file %u; waiting copies left after a commit %u\n",
        what, f.runs, f.runs_losing_old, f.runs_file_on_other, f.runs_empty_files, f.runs_wrong_errorlevel,
        f.runs_naming_a_cwf_file, f.waiting_copies_left);
  }

  HostFiles before;
};

void batch_zap() {
  batch_options.batch_zap = true;
  const ZapCriteria criteria{};
  zap_users(database, nullptr, &criteria);
}

void batch_sort() {
  batch_options.batch_sort = true;
  const SortKeys keys{SORT_LAST_NAME | SORT_DESCENDING, 0, 2, 10};
  sort_users(database, &keys);
}

TEST_F(CwfSafety, AZapFailedOrKilledAtEveryWriteKeepsEveryFileOnItsUser) {
  make_host();
  Figures f = every_write(batch_zap);
  print("zap", f);
  EXPECT_EQ(f.first_problem, "");
  EXPECT_EQ(f.runs_losing_old, 0u);
  EXPECT_EQ(f.runs_file_on_other, 0u);
  EXPECT_EQ(f.runs_empty_files, 0u);
  EXPECT_EQ(f.runs_wrong_errorlevel, 0u);
  EXPECT_GT(f.runs_naming_a_cwf_file, 0u) << "no failed rename was met";
}

TEST_F(CwfSafety, ASortFailedOrKilledAtEveryWriteKeepsEveryFileOnItsUser) {
  make_host();
  Figures f = every_write(batch_sort);
  print("sort", f);
  EXPECT_EQ(f.first_problem, "");
  EXPECT_EQ(f.runs_file_on_other, 0u);
  EXPECT_EQ(f.runs_wrong_errorlevel, 0u);
  EXPECT_GT(f.runs_naming_a_cwf_file, 0u) << "no failed rename was met";
}

// The copies a zap killed right after its commit left waiting are deleted
// by the next zap; names that are no record number's stay.
TEST_F(CwfSafety, TheNextZapDeletesWaitingCopiesLeftBehind) {
  make_host();
  put("3.OL$", "left by a killed zap");
  put("17.OG$", "left by a killed zap");
  put("NOTE.OL$", "not a record number's");
  batch_zap();
  EXPECT_FALSE(file_exists(host("OPUS/3.OL$")));
  EXPECT_FALSE(file_exists(host("OPUS/17.OG$")));
  EXPECT_TRUE(file_exists(host("OPUS/NOTE.OL$")));
  // The zap itself leaves none, and the new .OLD replaced the older one.
  EXPECT_FALSE(file_exists(host("OPUS/5.OL$")));
  EXPECT_EQ(read_file(host("OPUS/5.OLD")), "Wes Wolf");
  EXPECT_EQ(read_file(host("OPUS/5.OLG")), "Wes Wolf");
  EXPECT_EQ(read_file(host("OPUS/8.OLD")), "Tom Tate");
}

}  // namespace
