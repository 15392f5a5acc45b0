// brakutil export of a sample database of 65,534 users (and a tenth of
// that) in each format: wall time of the whole program against cat of the
// same file in the same run, the program's peak memory and the size of
// what it wrote.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"

int main() {
  ScratchDir scratch;
  if (scratch.path.empty()) return 1;
  std::printf("%8s %6s %10s %12s %10s %8s %10s\n", "users", "format", "export s", "bytes out", "cat s",
              "exp/cat", "peak KB");
  for (unsigned users : {6553u, 65534u}) {
    std::string host = scratch.path + "/BBS" + std::to_string(users);
    if (!make_host(host, users)) {
      std::printf("could not make %u users\n", users);
      return 1;
    }
    double cat_best = 1e9;
    for (int i = 0; i < 3; i++) {
      TimedRun cat = timed_run({"/bin/cat", host + "/USER.DAT"}, {}, host, host + "/cat.out");
      if (cat.seconds < cat_best) cat_best = cat.seconds;
    }
    for (const char* format : {"csv", "json", "jsonl"}) {
      double best = 1e9;
      TimedRun run;
      std::string out = host + "/export." + format;
      for (int i = 0; i < 3; i++) {
        run = timed_run({BRAKUTIL_BINARY, "export", "--format", format, "--output", out}, brak17_env(host),
                        host, host + "/messages.txt");
        if (run.exit_code != 0) {
          std::printf("brakutil export ended with %d\n", run.exit_code);
          return 1;
        }
        if (run.seconds < best) best = run.seconds;
      }
      std::printf("%8u %6s %10.3f %12ld %10.4f %8.1f %10ld\n", users, format, best, file_size(out), cat_best,
                  best / cat_best, run.peak_kb);
    }
  }
  std::printf("(best of three; cat writes the %ld-byte database to a file in the same directory)\n",
              long(65534) * 1024);
  return 0;
}
