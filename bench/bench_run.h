// Helpers of the whole-process benchmarks: a scratch directory, a timed run
// of a program (standard output to a file, no terminal) with its peak
// memory, and the sample host directory from tools/mkbbs.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct TimedRun {
  int exit_code = -1;
  double seconds = 0;
  long peak_kb = 0;  // ru_maxrss of the child
};

// Runs argv[0] with argv in cwd, extra environment added, output to
// output_file; waits and measures.
inline TimedRun timed_run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                          const std::string& cwd, const std::string& output_file) {
  TimedRun result;
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    for (const std::string& e : extra_env) putenv(strdup(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    setsid();
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal gives minus the signal's number.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    result.peak_kb = usage.ru_maxrss;
  }
  return result;
}

// The floor of a pass that rewrites the database and survives a power cut:
// from read and written into to (created or emptied) in 8 MB pieces
// through user space, then fdatasync.  Seconds, or -1 on any failure.
inline double durable_copy(const std::string& from, const std::string& to) {
  auto start = std::chrono::steady_clock::now();
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(8 << 20);
  while (ok) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buffer.data(), size_t(n)) == n;
  }
  ok = ok && fdatasync(out) == 0;
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
}

// The size of a file in bytes, or -1 when it cannot be read.
inline long file_size(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? -1 : long(size);
}

// A scratch directory below /tmp, removed at the end of the benchmark.  Its
// name is in lower case and digits only: a DOS path into it then finds each
// directory by its lower-case spelling at once, as it finds a host's
// directory, where a name of mixed case (mkdtemp's) would have every look-up
// read the whole of /tmp for a match.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    for (unsigned n = 0; n < 1000 && path.empty(); n++) {
      std::string name = "/tmp/brak17-bench-" + std::to_string(getpid()) + "-" + std::to_string(n);
      if (mkdir(name.c_str(), 0700) == 0)
        path = name;
      else if (errno != EEXIST)
        break;
    }
  }
  ~ScratchDir() {
    if (path.rfind("/tmp/brak17-bench-", 0) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

// The DOS form of a host path with drive C at / (the default drive table).
inline std::string dos_form(const std::string& host_path) {
  std::string dos = "C:";
  for (char c : host_path) dos += c == '/' ? '\\' : char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return dos;
}

// A sample host directory of users records made by tools/mkbbs.
inline bool make_host(const std::string& dir, unsigned users) {
  std::string out = dir + ".mkbbs.txt";
  TimedRun made = timed_run({MKBBS_BINARY, dir, "--users", std::to_string(users)}, {}, "/tmp", out);
  std::remove(out.c_str());
  return made.exit_code == 0;
}

// The environment brak17 needs there: its parameter file, its option file
// along PATH, a time zone (no pause for a missing one).
inline std::vector<std::string> brak17_env(const std::string& dir) {
  const char* path = getenv("PATH");
  return {"OPUS=" + dos_form(dir) + "\\OPUS.PRM", "TZ=PST08",
          "PATH=" + dir + ":" + (path ? path : "/usr/bin:/bin")};
}
