// brakutil import of an unchanged export of 65,534 users (and a tenth of
// that) in each format, against the export of the same database: wall time
// of the whole program, best of three, and the ratio.  The goal: an import
// no slower than three exports.  The database must come out byte for byte
// as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_run.h"

static std::string read_all(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

int main() {
  ScratchDir scratch;
  if (scratch.path.empty()) return 1;
  std::printf("%8s %6s %10s %10s %8s %10s %s\n", "users", "format", "export s", "import s", "imp/exp",
              "peak KB", "USER.DAT");
  for (unsigned users : {6553u, 65534u}) {
    std::string host = scratch.path + "/BBS" + std::to_string(users);
    if (!make_host(host, users)) {
      std::printf("could not make %u users\n", users);
      return 1;
    }
    const std::string before = read_all(host + "/USER.DAT");
    for (const char* format : {"csv", "json", "jsonl"}) {
      std::string out = host + "/export." + format;
      double export_best = 1e9, import_best = 1e9;
      TimedRun run;
      for (int i = 0; i < 3; i++) {
        run = timed_run({BRAKUTIL_BINARY, "export", "--format", format, "--output", out}, brak17_env(host),
                        host, host + "/messages.txt");
        if (run.exit_code != 0) {
          std::printf("brakutil export ended with %d\n", run.exit_code);
          return 1;
        }
        if (run.seconds < export_best) export_best = run.seconds;
      }
      for (int i = 0; i < 3; i++) {
        run = timed_run({BRAKUTIL_BINARY, "import", out}, brak17_env(host), host, host + "/messages.txt");
        if (run.exit_code != 0) {
          std::printf("brakutil import ended with %d\n", run.exit_code);
          return 1;
        }
        if (run.seconds < import_best) import_best = run.seconds;
      }
      bool same = read_all(host + "/USER.DAT") == before;
      std::printf("%8u %6s %10.3f %10.3f %8.2f %10ld %s\n", users, format, export_best, import_best,
                  import_best / export_best, run.peak_kb, same ? "unchanged" : "CHANGED");
      if (!same) return 1;
    }
  }
  std::printf("(best of three each; the import reads the export just written)\n");
  return 0;
}
