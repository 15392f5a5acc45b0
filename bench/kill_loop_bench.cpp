// The kill loop: random SIGKILLs to the real brak17 during an unattended
// sort and zap, each followed by a normal unattended run of the same
// command, on sample hosts of 3,000 and 65,534 users made by tools/mkbbs.
// After each pair it checks what an operator would find:
//
//   - every user exactly once across USER.DAT and USER.SAV (nobody missing,
//     nobody doubled), compared record by record with the host before the
//     run (each record as the program's repairs leave it);
//   - whole records only in both files (no partial record at the end);
//   - the purge log: one line per user in the save file, same names.
//
// A run that breaks any of these is a damaged run; the goal is 0.  It also
// prints what the passes cost: the net time of an uninterrupted sort and
// zap (the fixed cost of a run on a tiny host subtracted) against cp of the
// same database file.
//
//   kill_loop_bench                  8 kills per pass and size (32 in all)
//   kill_loop_bench --kills 100      more
//   kill_loop_bench --sizes 3000 --seed 7
//
// The kill comes at a random moment of the pass's writing phase (after
// "Updating... " for the sort, "Checking Records... " for the zap), spread
// over the time an uninterrupted pass takes there (up to "Done." or
// " Records Removed. ").
//
// Two more modes run the program's own start-up (start_program, what the
// binary runs) in a forked child with the platform's fault injection:
//
//   power      a power cut at a random write of the pass; the platform's
//              power-cut model makes the state a cut leaves (in turn: only
//              committed writes, a seeded random subset of the later ones,
//              the journal keeping a prefix of its later bytes), then the
//              normal run follows;
//   recovery   the pass killed at a random write, then the next run killed
//              at a random write of its own (in its recovery or its pass),
//              then the normal run.
//
//   kill_loop_bench --mode power     only that mode (kill, power, recovery;
//                                    all three by default)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "core/text_rules.h"
#include "frame/startup.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Pass {
  const char* name;
  std::vector<std::string> args;       // on the big hosts
  std::vector<std::string> tiny_args;  // the same on the tiny host (fixed cost)
  const char* marker;                  // printed when the writing phase begins
  const char* end_marker;              // printed when the pass is done
};

// The sort covers the most records one sort may take (2,338 from record 2).
const Pass PASSES[] = {
    {"sort", {"/ONA,#D,2,2339"}, {"/ONA,#D,2,3"}, "Updating... ", "Done."},
    {"zap", {"/Z"}, {"/Z"}, "Checking Records... ", " Removed. "},
};

std::string read_all(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// FNV-1a of a record as the program's repairs leave it.
uint64_t record_hash(const char* bytes) {
  UserRecord r;
  std::memcpy(&r, bytes, sizeof r);
  repair_record(&r);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&r);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof r; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::string record_name(const char* bytes) {
  UserRecord r;
  std::memcpy(&r, bytes, sizeof r);
  return std::string(r.name, text_field_length(r.name, sizeof r.name));
}

// The users of a host: hashes of USER.DAT and USER.SAV together, sorted.
std::vector<uint64_t> users_of(const std::string& dir) {
  std::vector<uint64_t> hashes;
  for (const char* file : {"/USER.DAT", "/USER.SAV"}) {
    std::string bytes = read_all(dir + file);
    for (size_t at = 0; at + RECORD_SIZE <= bytes.size(); at += RECORD_SIZE)
      hashes.push_back(record_hash(bytes.data() + at));
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// Empty when the host is whole, else what is wrong.
std::string damage_of(const std::string& dir, const std::vector<uint64_t>& before) {
  std::string why;
  std::string database = read_all(dir + "/USER.DAT");
  std::string saved = read_all(dir + "/USER.SAV");
  if (database.size() % RECORD_SIZE) why += "partial record in USER.DAT; ";
  if (saved.size() % RECORD_SIZE) why += "partial record in USER.SAV; ";

  std::vector<uint64_t> after = users_of(dir);
  std::vector<uint64_t> missing, extra;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(missing));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(extra));
  if (!missing.empty()) why += std::to_string(missing.size()) + " user(s) missing; ";
  if (!extra.empty()) why += std::to_string(extra.size()) + " user(s) doubled or changed; ";

  // One purge-log line per saved user, with the same names.
  std::map<std::string, int> names;
  for (size_t at = 0; at + RECORD_SIZE <= saved.size(); at += RECORD_SIZE)
    names[record_name(saved.data() + at)]++;
  std::string log = read_all(dir + "/USER.DEL");
  const std::string tag = "BRAK Removed: ";
  size_t lines = 0;
  for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
    size_t start = at + tag.size();
    size_t end = log.find(" -> ", start);
    if (end == std::string::npos) end = log.find("\r\n", start);
    names[log.substr(start, end == std::string::npos ? std::string::npos : end - start)]--;
    lines++;
  }
  size_t saved_count = saved.size() / RECORD_SIZE;
  bool log_matches = lines == saved_count;
  for (const auto& [name, count] : names) log_matches = log_matches && count == 0;
  if (!log_matches)
    why += "purge log (" + std::to_string(lines) + " lines) does not match USER.SAV (" +
           std::to_string(saved_count) + " records); ";
  return why;
}

// A fresh host directory: every file of the template copied over.
bool reset_host(const std::string& pristine, const std::string& dir) {
  std::error_code error;
  fs::remove_all(dir, error);
  fs::copy(pristine, dir, fs::copy_options::recursive, error);
  return !error;
}

// Starts brak17 with output to a file; the pid.
pid_t start_brak17(const std::vector<std::string>& args, const std::string& dir, const std::string& out) {
  std::vector<std::string> argv = {BRAK17_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = brak17_env(dir);
  pid_t child = fork();
  if (child == 0) {
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || fd < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    setsid();
    std::vector<char*> list;
    for (std::string& a : argv) list.push_back(a.data());
    list.push_back(nullptr);
    execv(list[0], list.data());
    _exit(127);
  }
  return child;
}

// Waits for the marker in the output; false when the program ended first
// (*status then holds its status).
bool wait_for_marker(pid_t pid, const std::string& out, const char* marker, int* status) {
  for (;;) {
    if (read_all(out).find(marker) != std::string::npos) return true;
    if (waitpid(pid, status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// An uninterrupted run: total seconds and the seconds of the writing phase
// (from the marker to the end marker).
struct Timing {
  double total = 0, after_marker = 0;
  int exit_code = -1;
};

Timing timed_pass(const Pass& pass, const std::vector<std::string>& args, const std::string& dir) {
  Timing t;
  std::string out = dir + "/../out.txt";
  auto start = Clock::now();
  pid_t pid = start_brak17(args, dir, out);
  int status = 0;
  bool seen = wait_for_marker(pid, out, pass.marker, &status);
  auto marked = Clock::now();
  bool ended = seen && wait_for_marker(pid, out, pass.end_marker, &status);
  auto phase_end = Clock::now();
  if (ended) waitpid(pid, &status, 0);
  auto end = Clock::now();
  t.total = std::chrono::duration<double>(end - start).count();
  t.after_marker = seen ? std::chrono::duration<double>(phase_end - marked).count() : 0;
  t.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

struct Tally {
  int kills = 0, ended_first = 0, damaged = 0, rerun_failed = 0;
  std::vector<std::string> examples;
};

std::string count_file;  // where an in-process run leaves its write count

void write_count() {
  FILE* f = std::fopen(count_file.c_str(), "w");
  if (f == nullptr) return;
  std::fprintf(f, "%llu\n", static_cast<unsigned long long>(platform_write_count()));
  std::fclose(f);
}

// The program's start-up in a forked child, as the binary runs it, with a
// fault at write `at` (a power cut writes its model to dump); returns the
// exit status.  An uninterrupted run leaves its write count in count_file.
int run_in_process(const std::vector<std::string>& args, const std::string& dir, const std::string& out,
                   PlatformFault fault, uint64_t at, const std::string& dump) {
  std::vector<std::string> env = brak17_env(dir);
  // The option file by its name: this program's own name is not brak17's.
  env.push_back("BRAK17_INI=" + dir + "/BRAK17.INI");
  std::remove(count_file.c_str());
  pid_t child = fork();
  if (child == 0) {
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || fd < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    setsid();
    std::vector<std::string> argv_text = {BRAK17_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> list;
    for (std::string& a : argv_text) list.push_back(a.data());
    list.push_back(nullptr);
    int argc = int(argv_text.size());
    platform_init(argc, list.data());
    if (fault == FAULT_POWER_CUT) platform_power_cut_dump(dump.c_str());
    platform_inject_fault(fault, at);
    std::atexit(write_count);
    start_program(argc, list.data());
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

uint64_t read_count() {
  std::string text = read_all(count_file);
  return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// The normal run after a cut or kill: damage, or "" when the host is whole.
std::string next_run_damage(const Pass& pass, const std::string& host, const std::string& scratch,
                            const std::vector<uint64_t>& before, Tally* tally) {
  std::vector<std::string> a = {BRAK17_BINARY};
  a.insert(a.end(), pass.args.begin(), pass.args.end());
  TimedRun next = timed_run(a, brak17_env(host), host, scratch + "/next.txt");
  if (next.exit_code != 0) tally->rerun_failed++;
  std::string why = damage_of(host, before);
  if (next.exit_code != 0) why += "next run ended with " + std::to_string(next.exit_code) + "; ";
  return why;
}

// The power-cut and recovery-kill modes for one pass and size.
Tally fault_mode(bool power, const Pass& pass, const std::string& pristine, const std::string& host,
                 const std::string& scratch, const std::vector<uint64_t>& before, int count,
                 std::mt19937& random) {
  Tally tally;
  std::string out = scratch + "/out.txt", dump = scratch + "/power.dump";
  reset_host(pristine, host);
  int status = run_in_process(pass.args, host, out, FAULT_NONE, 0, dump);
  uint64_t writes = read_count();
  if (writes == 0) {
    tally.examples.push_back("an uninterrupted run counted no write (status " + std::to_string(status) +
                             "): " + read_all(out).substr(0, 300));
    tally.damaged++;
    return tally;
  }
  std::uniform_int_distribution<uint64_t> at(1, writes);
  const PowerCutModel models[] = {POWER_SYNCED_ONLY, POWER_RANDOM_SUBSET, POWER_PREFIX};
  for (int i = 0; i < count; i++) {
    if (!reset_host(pristine, host)) break;
    std::string why;
    if (power) {
      run_in_process(pass.args, host, out, FAULT_POWER_CUT, at(random), dump);
      if (!platform_power_cut_state(dump.c_str(), models[i % 3], uint32_t(random()), "USER.BRJ"))
        why += "power-cut state not made; ";
      std::remove(dump.c_str());
    } else {
      run_in_process(pass.args, host, out, FAULT_KILL, at(random), dump);
      run_in_process(pass.args, host, out, FAULT_KILL, at(random), dump);
    }
    tally.kills++;
    why += next_run_damage(pass, host, scratch, before, &tally);
    if (!why.empty()) {
      tally.damaged++;
      if (tally.examples.size() < 3) tally.examples.push_back(why);
    }
  }
  return tally;
}

}  // namespace

int main(int argc, char** argv) {
  int kills_per = 8;
  std::string mode = "all";
  unsigned seed = unsigned(std::random_device{}());
  std::vector<unsigned> sizes = {3000, 65534};
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--kills" && i + 1 < argc) {
      kills_per = std::atoi(argv[++i]);
    } else if (a == "--mode" && i + 1 < argc) {
      mode = argv[++i];
    } else if (a == "--seed" && i + 1 < argc) {
      seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        sizes.push_back(unsigned(std::strtoul(list.substr(at, comma - at).c_str(), nullptr, 10)));
        at = comma + 1;
      }
    } else {
      std::printf("usage: %s [--kills N] [--sizes 3000,65534] [--seed S] [--mode kill|power|recovery]\n",
                  argv[0]);
      return 2;
    }
  }
  std::mt19937 random(seed);
  std::printf("kill loop: %d SIGKILLs per pass and size, seed %u\n", kills_per, seed);

  ScratchDir scratch;
  if (scratch.path.empty()) return 1;
  count_file = scratch.path + "/count.txt";
  bool kill_mode = mode == "all" || mode == "kill";
  std::map<std::string, std::pair<int, int>> mode_totals;  // mode -> cuts or kills, damaged

  // Fixed cost of a run (start-up, index program, option save and its
  // pause), per pass, on a host of 3 users.
  std::string tiny_template = scratch.path + "/TINYT", tiny = scratch.path + "/TINY";
  if (!make_host(tiny_template, 3)) return 1;
  std::map<std::string, double> fixed;
  for (const Pass& pass : PASSES) {
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
      reset_host(tiny_template, tiny);
      best = std::min(best, timed_pass(pass, pass.tiny_args, tiny).total);
    }
    fixed[pass.name] = best;
  }

  int total_kills = 0, total_damaged = 0;
  std::vector<std::string> timing_lines;
  for (unsigned users : sizes) {
    std::string pristine = scratch.path + "/T" + std::to_string(users);
    std::string host = scratch.path + "/H" + std::to_string(users);
    if (!make_host(pristine, users)) {
      std::printf("could not make %u users\n", users);
      return 1;
    }
    std::vector<uint64_t> before = users_of(pristine);

    // cp of the database file, best of three.
    double cp_best = 1e9;
    for (int i = 0; i < 3; i++) {
      fs::remove(scratch.path + "/COPY.DAT");
      TimedRun cp = timed_run({"/bin/cp", pristine + "/USER.DAT", scratch.path + "/COPY.DAT"}, {},
                              scratch.path, scratch.path + "/cp.txt");
      cp_best = std::min(cp_best, cp.seconds);
    }

    for (const Pass& pass : PASSES) {
      for (const char* fault : {"power", "recovery"}) {
        if (mode != "all" && mode != fault) continue;
        bool power = std::strcmp(fault, "power") == 0;
        Tally t = fault_mode(power, pass, pristine, host, scratch.path, before, kills_per, random);
        std::printf("%-5s %6u users, %-8s: %3d %s, %3d DAMAGED runs (%d next runs failed)\n", pass.name,
                    users, fault, t.kills, power ? "power cuts" : "recovery kills", t.damaged,
                    t.rerun_failed);
        for (const std::string& e : t.examples) std::printf("        e.g. %s\n", e.c_str());
        std::fflush(stdout);
        mode_totals[fault].first += t.kills;
        mode_totals[fault].second += t.damaged;
        total_kills += t.kills;
        total_damaged += t.damaged;
      }
      if (!kill_mode) continue;
      // Uninterrupted runs: the time of the pass and of its writing phase.
      Timing best;
      best.total = 1e9;
      for (int i = 0; i < 2; i++) {
        reset_host(pristine, host);
        Timing t = timed_pass(pass, pass.args, host);
        if (t.exit_code != 0) std::printf("  %s on %u users ended with %d\n", pass.name, users, t.exit_code);
        if (t.total < best.total) best = t;
      }
      double net = std::max(0.0, best.total - fixed[pass.name]);
      char line[200];
      std::snprintf(line, sizeof line, "%-5s %8u %9.3f %9.3f %9.4f %8.1f", pass.name, users, best.total, net,
                    cp_best, cp_best > 0 ? net / cp_best : 0.0);
      timing_lines.push_back(line);

      Tally tally;
      std::uniform_real_distribution<double> when(0.0, std::max(best.after_marker, 0.001));
      while (tally.kills < kills_per) {
        if (!reset_host(pristine, host)) return 1;
        std::string out = scratch.path + "/out.txt";
        pid_t pid = start_brak17(pass.args, host, out);
        int status = 0;
        if (!wait_for_marker(pid, out, pass.marker, &status)) {
          tally.ended_first++;
          if (tally.ended_first > 4 * kills_per) break;
          continue;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(when(random)));
        if (waitpid(pid, &status, WNOHANG) == pid) {
          tally.ended_first++;  // finished before the kill came
          continue;
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        tally.kills++;

        // The normal run that follows, as cron would start it next time.
        TimedRun next = timed_run(
            [&] {
              std::vector<std::string> a = {BRAK17_BINARY};
              a.insert(a.end(), pass.args.begin(), pass.args.end());
              return a;
            }(),
            brak17_env(host), host, scratch.path + "/next.txt");
        if (next.exit_code != 0) tally.rerun_failed++;
        std::string why = damage_of(host, before);
        if (next.exit_code != 0) why += "next run ended with " + std::to_string(next.exit_code) + "; ";
        if (!why.empty()) {
          tally.damaged++;
          if (tally.examples.size() < 3) tally.examples.push_back(why);
        }
      }
      std::printf(
          "%-5s %6u users: %3d kills, %3d DAMAGED runs (%d next runs failed), %d runs ended before the "
          "kill\n",
          pass.name, users, tally.kills, tally.damaged, tally.rerun_failed, tally.ended_first);
      for (const std::string& e : tally.examples) std::printf("        e.g. %s\n", e.c_str());
      std::fflush(stdout);
      total_kills += tally.kills;
      total_damaged += tally.damaged;
      mode_totals["kill"].first += tally.kills;
      mode_totals["kill"].second += tally.damaged;
    }
    fs::remove_all(host);
    fs::remove_all(pristine);
  }

  if (kill_mode) {
    std::printf(
        "\nuninterrupted passes (net = run time - fixed cost of a run on 3 users: sort %.3f s, zap %.3f s)\n",
        fixed["sort"], fixed["zap"]);
    std::printf("%-5s %8s %9s %9s %9s %8s\n", "pass", "users", "run s", "net s", "cp s", "net/cp");
    for (const std::string& l : timing_lines) std::printf("%s\n", l.c_str());
  }
  std::printf("\n");
  for (const auto& [name, totals] : mode_totals)
    std::printf("%-8s: %4d %s, %d DAMAGED runs\n", name.c_str(), totals.first,
                name == "power"  ? "power cuts"
                : name == "kill" ? "kills"
                                 : "recovery kills",
                totals.second);
  std::printf("TOTAL: %d kills, %d DAMAGED runs (goal 0)\n", total_kills, total_damaged);
  return 0;
}
