// What the terminal receives when the operator steps through the users.
//
// brak17 runs in a pseudo terminal (the e2e harness) on a tools/mkbbs host
// directory of 500 users.  For each of 200 presses of "+" (next record) it
// measures the bytes the terminal received for the update and the time from
// the key to the last byte of it; for comparison it measures the bytes of a
// full repaint of the same screen (a change of the terminal's size makes the
// program send the whole screen again).  Prints the medians, the extremes and the ratio.
//
//   editor_keys_bench [keys]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

constexpr int USERS = 500;

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void nap_ms(int ms) {
  timespec t = {0, ms * 1000000L};
  nanosleep(&t, nullptr);
}

// Reads output until the text is on screen and then no byte has come for
// quiet_ms; returns the time the last byte arrived (-1 on timeout).
double settle(E2eTerminal& term, const std::string& text, double since, int quiet_ms = 40) {
  size_t seen = term.output.size();
  double last_byte = -1;
  double quiet_from = now_ms();
  for (;;) {
    term.poll_output();
    double now = now_ms();
    if (term.output.size() != seen) {
      seen = term.output.size();
      last_byte = now;
      quiet_from = now;
    }
    bool shown = text.empty() || term.screen_contains(text);
    if (shown && last_byte >= 0 && now - quiet_from >= quiet_ms) return last_byte;
    if (now - since > 10000) return -1;
    nap_ms(1);
  }
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string record_line(int record) {
  char text[64];
  std::snprintf(text, sizeof text, "Record: %5d of %-5d", record, USERS);
  std::string line = text;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  int keys = argc > 1 ? std::atoi(argv[1]) : 200;
  if (keys < 1 || keys >= USERS) keys = 200;
  platform_init_for_tests();
  TempDir dir;
  std::string bbs = dir.host("BBS");
  RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", std::to_string(USERS), "--seed", "9"});
  if (made.exit_code != 0) {
    std::fprintf(stderr, "mkbbs failed: %s%s\n", made.output.c_str(), made.errors.c_str());
    return 1;
  }

  E2eOptions options;
  options.cwd = bbs;
  options.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"};
  E2eTerminal term;
  if (!term.start(options)) {
    std::fprintf(stderr, "cannot start brak17: %s\n", term.error.c_str());
    return 1;
  }
  if (settle(term, record_line(1), now_ms(), 200) < 0) {
    std::fprintf(stderr, "no record screen:\n%s\n", term.screen_text().c_str());
    return 1;
  }

  // A full repaint of record 1's screen.
  std::vector<size_t> repaint_bytes;
  for (int i = 0; i < 5; ++i) {
    // The terminal signals only a change of size: go to 81 columns and back,
    // and count the repaint at 80.
    term.resize(81, 25);
    if (settle(term, "", now_ms(), 100) < 0) break;
    size_t before = term.output.size();
    term.resize(80, 25);
    if (settle(term, "", now_ms(), 100) < 0) break;
    repaint_bytes.push_back(term.output.size() - before);
  }

  std::vector<size_t> step_bytes;
  std::vector<double> step_ms;
  for (int record = 2; record <= keys + 1; ++record) {
    size_t before = term.output.size();
    double start = now_ms();
    term.send_text("+");
    double last = settle(term, record_line(record), start);
    if (last < 0) {
      std::fprintf(stderr, "record %d never showed:\n%s\n", record, term.screen_text().c_str());
      return 1;
    }
    step_bytes.push_back(term.output.size() - before);
    step_ms.push_back(last - start);
  }
  term.send_escape();
  term.wait_for_text("Save User Before Exiting?", 2000);
  term.send_text("N");
  if (term.wait_for_text("Update User Index?", 1000)) term.send_text("N");
  term.wait_exit();

  if (repaint_bytes.empty() || step_bytes.empty()) {
    std::fprintf(stderr, "no figures: %zu repaints, %zu steps\n", repaint_bytes.size(), step_bytes.size());
    return 1;
  }
  size_t repaint = median(repaint_bytes);
  size_t step = median(step_bytes);
  std::printf("editor keys, %d users, %zu presses of \"+\" at 80 x 25:\n", USERS, step_bytes.size());
  std::printf("  full repaint of the record screen:  %zu bytes (median of %zu)\n", repaint,
              repaint_bytes.size());
  std::printf("  next record (\"+\"):                  %zu bytes median, %zu min, %zu max\n", step,
              *std::min_element(step_bytes.begin(), step_bytes.end()),
              *std::max_element(step_bytes.begin(), step_bytes.end()));
  std::printf("  ratio next record / full repaint:   %.2f\n", double(step) / double(repaint));
  std::printf("  key to last byte of the update:     %.2f ms median, %.2f ms min, %.2f ms max\n",
              median(step_ms), *std::min_element(step_ms.begin(), step_ms.end()),
              *std::max_element(step_ms.begin(), step_ms.end()));
  return 0;
}
