// Expiration reset benchmark: /E over a database of 65,534 users (the
// largest the 16-bit record count holds) in which every user expires by
// date and every record is due, run in process, against a durable copy of
// the same file in the same run (read and write in user space, then
// fdatasync): the least a pass that rewrites the file durably can cost.
//
// The status directory is a real, empty one, so the online guard does its
// work for every changed record as it does beside a host with no caller on
// line (the listing kept, the directory's watch asked per record).  Rounds
// alternate the day count (30, 31, 30, ...) so that every record is due
// every time.  Prints every round and the medians.
//
// Each round also times the floor of any pass through a mapped view (the
// records copied out, four bytes written into each, then fdatasync).
//
//   expiration_bench [rounds]     (default 5)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "core/settings.h"
#include "frame/option_file.h"
#include "platform/dos.h"
#include "synthetic_users.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/online_guard.h"
#include "utilities/expiration.h"

// The database the passes are handed, as start-up hands its own.
static Database database;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor of a pass through a mapped view: every record of the file
// copied out of the mapping, four bytes written into each, the mapping
// ended and the file made durable (fdatasync).  No journal, no decision,
// no guard.  The wall time in seconds, or -1.
double mapped_floor(const std::string& path) {
  Clock::time_point start = Clock::now();
  int fd = open(path.c_str(), O_RDWR);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < off_t(RECORD_SIZE)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  size_t length = size_t(st.st_size);
  void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) {
    close(fd);
    return -1;
  }
  uint8_t* base = static_cast<uint8_t*>(mapped);
  UserRecord record;
  for (size_t at = 0; at + RECORD_SIZE <= length; at += RECORD_SIZE) {
    std::memcpy(&record, base + at, RECORD_SIZE);
    record.expire_date++;
    std::memcpy(base + at + offsetof(UserRecord, expire_date), &record.expire_date,
                sizeof record.expire_date);
  }
  munmap(mapped, length);
  bool ok = fdatasync(fd) == 0;
  close(fd);
  return ok ? seconds_since(start) : -1;
}

constexpr uint32_t LAST_CALL = 1262304000;  // 1 January 2010

// Every user expires by date, with a date long past: every record is due.
bool write_users(const std::string& path, uint32_t count) {
  return write_synthetic_users(path, count, [](UserRecord& r, uint32_t) {
    r.last_call = LAST_CALL;
    r.expire_flags = EXPIRE_BY_DATE;
    r.expire_date = 1;
  });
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
  char dir_template[] = "/tmp/brak_expiration_bench_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dir_template;
  std::string database_file = dir + "/USER.DAT";
  std::string copy = dir + "/COPY.DAT";
  std::string dos_dir;
  std::error_code made;
  std::filesystem::create_directory(dir + "/STATUS", made);
  if (made || !host_to_dos_path(dir.c_str(), dos_dir) || !write_users(database_file, users)) {
    std::fprintf(stderr, "cannot set up %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }

  set_default_options();
  std::snprintf(options.database_path, sizeof options.database_path, "%s\\", dos_dir.c_str());
  std::snprintf(options.database_name, sizeof options.database_name, "USER.DAT");
  std::snprintf(options.status_path, sizeof options.status_path, "%s\\STATUS\\", dos_dir.c_str());
  options.last_index_count = uint16_t(users);
  database.live = true;
  database.handle = open_database_file(SH_DENYNONE);
  if (database.handle < 0) {
    std::fprintf(stderr, "cannot open %s\n", database_file.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  count_records_or_end(database);
  batch_options.batch_expire = true;

  durable_copy(database_file, copy);  // warm the page cache
  // A status directory made a moment ago is not yet settled: the guard
  // would list it for every record until its times lie 3 seconds back.  A
  // host's is older; wait until this one is too.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  std::string printed;
  console_capture(&printed);
  std::vector<double> reset_times, copy_times, floor_times;
  bool all_updated = true;
  uint64_t syncs = 0;
  std::printf("expiration reset over %u users (%.1f MB), every record due, %d rounds\n", unsigned(users),
              double(users) * RECORD_SIZE / 1e6, rounds);
  for (int round = 0; round < rounds; round++) {
    double copy_time = durable_copy(database_file, copy);
    double floor_time = mapped_floor(copy);
    const ExpirationRule rule{round % 2 == 0 ? 30 : 31, 0, PRIV_RANGE_NONE};
    printed.clear();
    platform_inject_fault(FAULT_NONE, 0);  // counts the syncs
    Clock::time_point start = Clock::now();
    expiration_reset(database, rule);
    double reset_time = seconds_since(start);
    syncs = platform_sync_count();
    bool updated = printed.find(std::to_string(users) + " records updated. ") != std::string::npos;
    all_updated = all_updated && updated;
    reset_times.push_back(reset_time);
    copy_times.push_back(copy_time);
    floor_times.push_back(floor_time);
    std::printf(
        "  round %d: expiration reset %.3f s, durable copy %.3f s, ratio %.2f, mapped floor %.3f s%s\n",
        round + 1, reset_time, copy_time, copy_time > 0 ? reset_time / copy_time : 0.0, floor_time,
        updated ? "" : "  (NOT every record updated)");
  }
  console_capture(nullptr);
  close_database(database);
  OnlineMemoryCounts guard = online_memory_counts();
  std::printf("last round: %llu syncs, status directory listed %lu times, LASTUS files read %lu times\n",
              static_cast<unsigned long long>(syncs), guard.listings, guard.lastus_reads);

  double reset_median = median(reset_times);
  double copy_median = median(copy_times);
  double floor_median = median(floor_times);
  std::printf("median: expiration reset %.3f s (%.0f records/s), durable copy %.3f s, ratio %.2f\n",
              reset_median, users / reset_median, copy_median,
              copy_median > 0 ? reset_median / copy_median : 0.0);
  std::printf("median: mapped floor %.3f s (%.2f the durable copy); expiration reset %.2f the mapped floor\n",
              floor_median, copy_median > 0 ? floor_median / copy_median : 0.0,
              floor_median > 0 ? reset_median / floor_median : 0.0);
  std::filesystem::remove_all(dir);
  return all_updated ? 0 : 1;
}
