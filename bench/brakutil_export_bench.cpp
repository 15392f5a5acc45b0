// brakutil export of a sample database of 65,534 users (and a tenth of
// that) in each format: wall time of the whole program against cat of the
// same file, timed in turn in each of seven rounds, the program's peak
// memory and the size of what it wrote.  The machine's load average is
// printed before and after: other work on it moves every figure.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_run.h"

static std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

namespace {
struct Spread {
  double least, median, most;
};
}  // namespace

static Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

int main() {
  constexpr int ROUNDS = 7;
  ScratchDir scratch;
  if (scratch.path.empty()) return 1;
  std::printf("load average %s\n", load_average().c_str());
  std::printf("%8s %6s %22s %8s %20s %12s %10s\n", "users", "format", "export s min/med/max", "cat s",
              "exp/cat min/med/max", "bytes out", "peak KB");
  const char* formats[] = {"csv", "json", "jsonl"};
  for (unsigned users : {6553u, 65534u}) {
    std::string host = scratch.path + "/BBS" + std::to_string(users);
    if (!make_host(host, users)) {
      std::printf("could not make %u users\n", users);
      return 1;
    }
    std::vector<double> cat_seconds;
    std::vector<double> seconds[3], ratios[3];
    long peak_kb[3] = {0, 0, 0};
    for (int round = 0; round < ROUNDS; round++) {
      TimedRun cat = timed_run({"/bin/cat", host + "/USER.DAT"}, {}, host, host + "/cat.out");
      cat_seconds.push_back(cat.seconds);
      for (int f = 0; f < 3; f++) {
        std::string out = host + "/export." + formats[f];
        TimedRun run = timed_run({BRAKUTIL_BINARY, "export", "--format", formats[f], "--output", out},
                                 brak17_env(host), host, host + "/messages.txt");
        if (run.exit_code != 0) {
          std::printf("brakutil export ended with %d\n", run.exit_code);
          return 1;
        }
        seconds[f].push_back(run.seconds);
        ratios[f].push_back(run.seconds / cat.seconds);
        peak_kb[f] = std::max(peak_kb[f], run.peak_kb);
      }
    }
    const Spread cat = spread(cat_seconds);
    for (int f = 0; f < 3; f++) {
      const Spread s = spread(seconds[f]), r = spread(ratios[f]);
      std::printf("%8u %6s %6.3f/%6.3f/%6.3f %8.4f %6.1f/%6.1f/%6.1f %12ld %10ld\n", users, formats[f],
                  s.least, s.median, s.most, cat.median, r.least, r.median, r.most,
                  file_size(host + "/export." + formats[f]), peak_kb[f]);
    }
  }
  std::printf(
      "(%d rounds, cat and each format in turn; exp/cat against the same round's cat; cat writes the\n"
      " %ld-byte database to a file in the same directory; peak KB the most of any round)\n",
      ROUNDS, long(65534) * 1024);
  std::printf("load average %s\n", load_average().c_str());
  return 0;
}
