// The unattended sort of 2,339 records (the most one sort takes): wall time
// of the whole program, and -- in process, from the sort's own counters --
// the records read and written against the least possible (each displaced
// record read once and written once), the bytes written to the database
// against the displaced records' 1024 bytes each, the write calls, and the
// bytes the journal took.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_run.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "utilities/sort.h"

// The database the passes are handed, as start-up hands its own.
static Database database;

static bool copy_file(const std::string& from, const std::string& to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

// One in-process sort of records 2..2340 of the database at host path db.
static void sort_in_process(const char* what, const std::string& dir, uint16_t key_1, uint16_t key_2) {
  std::string dos_dir;
  host_to_dos_path(dir.c_str(), dos_dir);
  dos_dir += "\\";
  memset(&options, 0, sizeof options);
  set_text_field(options.database_name, "USER.DAT");
  set_text_field(options.save_name, "USER.SAV");
  set_text_field(options.database_path, dos_dir.c_str());
  set_text_field(options.opus_path, dos_dir.c_str());
  set_text_field(options.status_path, (dos_dir + "STATUS\\").c_str());
  database.live = false;
  database.handle = open_database_file(SH_DENYNONE);
  if (database.handle < 0) {
    std::printf("cannot open %s\n", dos_dir.c_str());
    return;
  }
  count_records_or_end(database);
  options.last_index_count = database.record_count;
  batch_options = BatchOptions{};
  batch_options.batch_sort = true;
  const SortKeys keys{key_1, key_2, 2, database.record_count};
  SortFigures figures{};
  uint64_t journal_before = journal_bytes_written();
  auto start = std::chrono::steady_clock::now();
  sort_users(database, &keys, &figures);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t journal = journal_bytes_written() - journal_before;
  close_database(database);
  unsigned n = unsigned(keys.end - keys.start + 1);
  unsigned displaced = figures.positions_displaced;
  std::printf("%-34s %5u records %8.3f s  displaced %5u  reads %5u  writes %5u (%u calls)  ratio %.2f\n",
              what, n, seconds, displaced, figures.records_read, figures.records_written, figures.write_calls,
              displaced ? double(figures.records_read + figures.records_written) / (2.0 * displaced) : 0.0);
  std::printf("%-34s database %9llu bytes written = %.2fx displaced x 1024; journal %9llu bytes\n", "",
              static_cast<unsigned long long>(figures.bytes_written),
              displaced ? double(figures.bytes_written) / (double(displaced) * RECORD_SIZE) : 0.0,
              static_cast<unsigned long long>(journal));
}

int main() {
  ScratchDir scratch;
  std::string host = scratch.path + "/BBS";
  if (scratch.path.empty() || !make_host(host, 2340)) {
    std::printf("mkbbs failed\n");
    return 1;
  }
  std::string pristine = scratch.path + "/USER.ORIG";
  copy_file(host + "/USER.DAT", pristine);

  std::printf("sort of records 2 to 2340 (2,339 records of 1024 bytes)\n");
  // The whole program, as from a batch file; best of three.
  double best = 1e9;
  TimedRun run;
  for (int i = 0; i < 3; i++) {
    copy_file(pristine, host + "/USER.DAT");
    run = timed_run({BRAK17_BINARY, "/ONL,#A,2,2340"}, brak17_env(host), host, scratch.path + "/out.txt");
    if (run.seconds < best) best = run.seconds;
  }
  // The fixed cost of a run (start-up, the option save with its one-second
  // message pause), measured with the same switch on a three-user database.
  std::string tiny = scratch.path + "/TINY";
  double fixed = 1e9;
  if (make_host(tiny, 3)) {
    for (int i = 0; i < 3; i++) {
      TimedRun t = timed_run({BRAK17_BINARY, "/ONL,#A,2,3"}, brak17_env(tiny), tiny, tiny + "/out.txt");
      if (t.seconds < fixed) fixed = t.seconds;
    }
  }
  std::printf(
      "brak17 /ONL,#A,2,2340 (whole run)  %8.3f s  exit %d  peak %ld KB; fixed cost of a run %.3f s,"
      " net %.3f s\n",
      best, run.exit_code, run.peak_kb, fixed, best > fixed ? best - fixed : 0.0);
  copy_file(pristine, scratch.path + "/copy.dat");
  TimedRun cp = timed_run({"/bin/cp", pristine, scratch.path + "/copy.dat"}, {}, scratch.path,
                          scratch.path + "/cp.txt");
  std::printf("cp of the same file                %8.3f s\n", cp.seconds);

  // In process: the counters.
  platform_init_for_tests();
  copy_file(pristine, host + "/USER.DAT");
  sort_in_process("last name, then calls (sample)", host, SORT_LAST_NAME | SORT_DESCENDING, SORT_CALLS);
  sort_in_process("the same again (already sorted)", host, SORT_LAST_NAME | SORT_DESCENDING, SORT_CALLS);
  sort_in_process("calls descending (resort)", host, SORT_CALLS | SORT_DESCENDING,
                  SORT_PRIVILEGE | SORT_DESCENDING);
  sort_in_process("privilege (default second key)", host, SORT_PRIVILEGE | SORT_DESCENDING, 0);
  return 0;
}
