// The unattended zap (/Z, Purge status only) over sample databases of 6,553
// to 65,534 users in which every tenth user is marked Purge: wall time of
// the whole program against cp of the same file in the same run (the
// ratio), the program's peak memory, and how the time grows with the size.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_run.h"
#include "userdb/user_record.h"

// Marks every tenth record Purge and every other one Normal.
static bool mark_every_tenth(const std::string& db) {
  FILE* f = std::fopen(db.c_str(), "r+b");
  if (f == nullptr) return false;
  std::vector<UserRecord> records;
  UserRecord r;
  while (std::fread(&r, sizeof r, 1, f) == 1) records.push_back(r);
  for (size_t i = 0; i < records.size(); i++)
    records[i].user_status = (i % 10 == 9) ? STATUS_PURGE : STATUS_NORMAL;
  std::rewind(f);
  bool ok = std::fwrite(records.data(), sizeof(UserRecord), records.size(), f) == records.size();
  return std::fclose(f) == 0 && ok;
}

// A copy through user space, 8 MB per read and per write: the least a pass
// that must look at every record does (cp itself copies inside the kernel,
// with copy_file_range, and never sees the bytes).
static double read_write_copy(const std::string& from, const std::string& to) {
  auto start = std::chrono::steady_clock::now();
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buffer(8 << 20);
  ssize_t n;
  while (in >= 0 && out >= 0 && (n = read(in, buffer.data(), buffer.size())) > 0)
    if (write(out, buffer.data(), size_t(n)) != n) break;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int main() {
  ScratchDir scratch;
  if (scratch.path.empty()) return 1;
  // The fixed cost of a run (start-up, the index program, the option save
  // with its one-second message pause), measured on a one-user database.
  std::string tiny = scratch.path + "/TINY";
  if (!make_host(tiny, 1)) return 1;
  double fixed = 1e9;
  for (int i = 0; i < 3; i++) {
    TimedRun run = timed_run({BRAK17_BINARY, "/Z"}, brak17_env(tiny), tiny, tiny + "/out.txt");
    if (run.seconds < fixed) fixed = run.seconds;
  }
  std::printf("fixed cost of an unattended run (1 user): %.3f s, subtracted below as \"net\"\n", fixed);
  std::printf("%8s %10s %10s %10s %10s %8s %10s %8s %10s %10s %12s\n", "users", "bytes", "zap s", "net s",
              "cp s", "net/cp", "r/w s", "net/rw", "peak KB", "removed", "net us/rec");
  for (unsigned users : {6553u, 13107u, 32767u, 65534u}) {
    std::string host = scratch.path + "/BBS" + std::to_string(users);
    if (!make_host(host, users) || !mark_every_tenth(host + "/USER.DAT")) {
      std::printf("could not make %u users\n", users);
      return 1;
    }
    std::string pristine = host + "/USER.ORIG";
    std::filesystem::copy_file(host + "/USER.DAT", pristine);
    long bytes = file_size(pristine);

    // Best of three of each, the same file on the same disk.
    double zap_best = 1e9, cp_best = 1e9, rw_best = 1e9;
    TimedRun zap;
    long after = 0;
    for (int i = 0; i < 3; i++) {
      std::filesystem::copy_file(pristine, host + "/USER.DAT",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(host + "/USER.SAV");
      std::filesystem::remove(host + "/USER.DEL");
      TimedRun run = timed_run({BRAK17_BINARY, "/Z"}, brak17_env(host), host, host + "/out.txt");
      if (run.exit_code != 0) {
        std::printf("brak17 /Z ended with %d\n", run.exit_code);
        return 1;
      }
      if (run.seconds < zap_best) zap_best = run.seconds;
      zap = run;
      after = file_size(host + "/USER.DAT");

      std::filesystem::remove(host + "/COPY.DAT");
      TimedRun cp = timed_run({"/bin/cp", pristine, host + "/COPY.DAT"}, {}, host, host + "/cp.txt");
      if (cp.seconds < cp_best) cp_best = cp.seconds;
      double rw = read_write_copy(pristine, host + "/COPY.DAT");
      if (rw < rw_best) rw_best = rw;
    }
    unsigned removed = unsigned((bytes - after) / long(sizeof(UserRecord)));
    double net = zap_best > fixed ? zap_best - fixed : 0.0;
    double per_record = net * 1e6 / users;
    std::printf("%8u %10ld %10.3f %10.3f %10.4f %8.1f %10.4f %8.1f %10ld %10u %12.2f\n", users, bytes,
                zap_best, net, cp_best, cp_best > 0 ? net / cp_best : 0.0, rw_best,
                rw_best > 0 ? net / rw_best : 0.0, zap.peak_kb, removed, per_record);
    std::filesystem::remove_all(host);
  }
  std::printf(
      "(growth is linear when net us/rec stays flat; net/cp = the zap's own time / cp time;\n"
      " r/w = the same copy through 8 MB reads and writes; the zap's journal and commits included)\n");
  return 0;
}
