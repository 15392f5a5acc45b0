// Global change benchmark: a credit change over a database of 65,534 users
// that changes every record (the largest database the 16-bit record count
// holds), run in process with the answers pushed as keys, against `cp` of
// the same file in the same run.  The pass reads and writes every record
// once, so `cp` (one read and one write of the whole file) is the floor.
//
// Each round alternates the amount (500, 600, ...) so every record changes
// every time; the file is copied once first so both start from the page
// cache.  Prints every round and the medians.
//
//   global_change_bench [rounds]     (default 5)
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "editor/editor_loop.h"
#include "frame/option_file.h"
#include "platform/dos.h"
#include "synthetic_users.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "utilities/global_change.h"

// The database the passes are handed, as start-up hands its own.
static Database database;
static EditorSession editor;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// cp source target; the wall time in seconds, or -1.
double time_cp(const std::string& source, const std::string& target) {
  const char* argv[] = {"cp", source.c_str(), target.c_str(), nullptr};
  Clock::time_point start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds_since(start);
}

bool write_users(const std::string& path, uint32_t count) {
  return write_synthetic_users(path, count, [](UserRecord&, uint32_t) {});
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const uint32_t users = MAX_RECORDS;

  platform_init_for_tests();
  char dir_template[] = "/tmp/brak_global_bench_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dir_template;
  std::string database_file = dir + "/USER.DAT";
  std::string copy = dir + "/COPY.DAT";
  std::string dos_dir;
  if (!host_to_dos_path(dir.c_str(), dos_dir) || !write_users(database_file, users)) {
    std::fprintf(stderr, "cannot set up %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }

  set_default_options();
  std::snprintf(options.database_path, sizeof options.database_path, "%s\\", dos_dir.c_str());
  std::snprintf(options.database_name, sizeof options.database_name, "USER.DAT");
  options.last_index_count = uint16_t(users);
  database.live = false;
  database.handle = open_database_file(SH_DENYNONE);
  if (database.handle < 0) {
    std::fprintf(stderr, "cannot open %s\n", database_file.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  count_records_or_end(database);
  start_editor_state(database, editor);

  time_cp(database_file, copy);  // warm the page cache
  std::string printed;
  console_capture(&printed);
  std::vector<double> change_times, cp_times;
  bool all_changed = true;
  std::printf("global change over %u users (%.1f MB), %d rounds\n", unsigned(users),
              double(users) * RECORD_SIZE / 1e6, rounds);
  for (int round = 0; round < rounds; round++) {
    double cp_time = time_cp(database_file, copy);
    std::string keys = "C";
    keys += std::to_string(500 + 100 * round);
    keys += "\rNN1\r\r";
    kbd_push_text(keys.c_str());
    printed.clear();
    Clock::time_point start = Clock::now();
    global_change(database);
    double change_time = seconds_since(start);
    std::string wanted = " ";
    wanted += std::to_string(users);
    wanted += " Records Changed. ";
    bool changed = printed.find(wanted) != std::string::npos;
    all_changed = all_changed && changed;
    change_times.push_back(change_time);
    cp_times.push_back(cp_time);
    std::printf("  round %d: global change %.3f s, cp %.3f s, ratio %.2f%s\n", round + 1, change_time,
                cp_time, cp_time > 0 ? change_time / cp_time : 0.0,
                changed ? "" : "  (NOT every record changed)");
  }
  console_capture(nullptr);
  close_database(database);

  double change_median = median(change_times);
  double cp_median = median(cp_times);
  std::printf("median: global change %.3f s (%.0f records/s, %.1f MB/s read+write), cp %.3f s, ratio %.2f\n",
              change_median, users / change_median, 2.0 * users * RECORD_SIZE / 1e6 / change_median,
              cp_median, cp_median > 0 ? change_median / cp_median : 0.0);
  std::filesystem::remove_all(dir);
  return all_changed ? 0 : 1;
}
