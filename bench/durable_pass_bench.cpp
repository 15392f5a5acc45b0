// What the journal's write-ahead order costs: the unattended zap (every
// tenth user marked Purge) and a global change of every record, run in
// process over 65,534 users, against a durable copy of the same file (read
// and written through user space in 8 MB pieces, then fdatasync: the least a
// pass that rewrites the file and survives a power cut does).  Prints the
// median time of each, its ratio to the copy of the same round (min, median
// and max over the rounds; target: a median within 1.5), and the syncs each
// pass made (fdatasync of a file, fsync of a directory).
//
//   durable_pass_bench [rounds [phase records]]
//                                   (default 7 rounds, the program's phase
//                                   of 4096 records)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"
#include "core/settings.h"
#include "editor/editor_loop.h"
#include "frame/option_file.h"
#include "platform/dos.h"
#include "synthetic_users.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "utilities/global_change.h"
#include "utilities/zap.h"

// The database the passes are handed, as start-up hands its own.
static Database database;
static EditorSession editor;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Users 1..count, every tenth marked Purge.
bool write_users(const std::string& path, uint32_t count) {
  return write_synthetic_users(path, count, [](UserRecord& r, uint32_t n) {
    r.user_status = n % 10 == 0 ? STATUS_PURGE : STATUS_NORMAL;
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool open_database(uint32_t users) {
  options.last_index_count = uint16_t(users);
  database.handle = open_database_file(SH_DENYNONE);
  if (database.handle < 0) return false;
  count_records_or_end(database);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (argc > 2) phase_records = uint32_t(std::atoi(argv[2]));
  const uint32_t users = MAX_RECORDS;
  platform_init_for_tests();
  char dir_template[] = "/tmp/brak_durable_bench_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  std::string dir = dir_template;
  std::string database_file = dir + "/USER.DAT", copy = dir + "/COPY.DAT";
  std::string dos_dir;
  if (!host_to_dos_path(dir.c_str(), dos_dir)) return 1;
  set_default_options();
  std::snprintf(options.database_path, sizeof options.database_path, "%s\\", dos_dir.c_str());
  std::snprintf(options.database_name, sizeof options.database_name, "USER.DAT");
  options.option_flags &= uint16_t(~OPT_AUTO_SAVE);
  database.live = false;
  std::string printed;
  console_capture(&printed);

  std::vector<double> zap_times, change_times, copy_times;
  uint64_t zap_syncs = 0, change_syncs = 0;
  bool all_done = true;
  for (int round = 0; round < rounds; round++) {
    std::filesystem::remove(dir + "/USER.SAV");
    std::filesystem::remove(dir + "/USER.DEL");
    if (!write_users(database_file, users)) return 1;
    copy_times.push_back(durable_copy(database_file, copy));

    // The global change: every record gets a new credit.
    if (!open_database(users) || !start_editor_state(database, editor)) return 1;
    // Appended piece by piece: "literal" + std::string makes GCC 12 at -O3
    // warn of an overlap (-Wrestrict) that cannot happen.
    std::string keys(1, 'C');
    keys += std::to_string(500 + 100 * round);
    keys += "\rNN1\r\r";
    kbd_push_text(keys.c_str());
    printed.clear();
    platform_inject_fault(FAULT_NONE, 0);
    Clock::time_point start = Clock::now();
    global_change(database);
    change_times.push_back(seconds_since(start));
    change_syncs = platform_sync_count();
    all_done = all_done && printed.find(" Records Changed. ") != std::string::npos;
    close_database(database);

    // The zap of every tenth user.
    if (!open_database(users)) return 1;
    batch_options = BatchOptions{};
    batch_options.batch_zap = true;
    const ZapCriteria criteria{};
    printed.clear();
    platform_inject_fault(FAULT_NONE, 0);
    start = Clock::now();
    zap_users(database, nullptr, &criteria);
    zap_times.push_back(seconds_since(start));
    zap_syncs = platform_sync_count();
    all_done = all_done && printed.find(" Records Removed. ") != std::string::npos;
    close_database(database);
    std::printf("  round %d: zap %.3f s, global change %.3f s, durable copy %.3f s\n", round + 1,
                zap_times.back(), change_times.back(), copy_times.back());
  }
  console_capture(nullptr);
  // Each round's pass against the same round's copy, so that a machine
  // slowed by others for a while slows both sides of a ratio.
  std::vector<double> zap_ratios, change_ratios;
  for (size_t i = 0; i < copy_times.size(); i++) {
    zap_ratios.push_back(zap_times[i] / copy_times[i]);
    change_ratios.push_back(change_times[i] / copy_times[i]);
  }
  std::printf("%u users (%.1f MB), %d rounds; durable copy = read + write + fdatasync, median %.3f s\n",
              unsigned(users), double(users) * RECORD_SIZE / 1e6, rounds, median(copy_times));
  std::printf("%-14s %9s %20s %7s\n", "pass", "median s", "x copy min/med/max", "syncs");
  auto line = [](const char* name, const std::vector<double>& times, const std::vector<double>& ratios,
                 uint64_t syncs) {
    std::printf("%-14s %9.3f %6.2f %6.2f %6.2f %7llu\n", name, median(times),
                *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                *std::max_element(ratios.begin(), ratios.end()), static_cast<unsigned long long>(syncs));
  };
  line("zap", zap_times, zap_ratios, zap_syncs);
  line("global change", change_times, change_ratios, change_syncs);
  std::printf("target: within 1.5x of the durable copy\n");
  std::filesystem::remove_all(dir);
  return all_done ? 0 : 1;
}
