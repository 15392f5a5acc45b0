// Helpers for the tests in which another process meets a pass of brak17:
// an unattended run started in the background (so that the test can stop
// it in the middle of its pass), a watch for the pass's journal (which
// exists exactly while the pass holds the database), the lease's state as
// /proc/locks shows it, and a child that opens the database with a plain
// open(), as a host that knows nothing of share modes does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fixtures.h"

extern char** environ;

namespace second_process {

// Polls cond every 10 ms until it holds or timeout_ms passed.
template <typename Cond>
bool wait_until(Cond cond, int timeout_ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The inode number of a file, or 0.
inline unsigned long inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

// The lines of /proc/locks about the file's inode.
inline std::vector<std::string> lock_lines(unsigned long inode) {
  std::vector<std::string> out;
  std::ifstream locks("/proc/locks");
  std::string line;
  // Appended piece by piece: "literal" + std::string makes GCC 12 at -O3
  // warn of an overlap (-Wrestrict) that cannot happen.
  std::string tail(1, ':');
  tail += std::to_string(inode);
  tail += ' ';
  while (std::getline(locks, line))
    if (line.find(tail) != std::string::npos) out.push_back(line);
  return out;
}

// True while some process holds a lease on the inode; with breaking, only
// when another process's open is waiting for it.
inline bool lease_on(unsigned long inode, bool breaking = false) {
  for (const std::string& line : lock_lines(inode))
    if (line.find("LEASE") != std::string::npos && (!breaking || line.find("BREAKING") != std::string::npos))
      return true;
  return false;
}

// brak17 in the background, unattended: standard input empty, standard
// output to a file, run from the host directory with its parameter file in
// OPUS and its option file found along PATH.
struct BackgroundRun {
  pid_t pid = -1;
  std::string output_path;
  int status = -1;

  bool start(const std::string& host_dir, const std::string& opus_dos, const std::vector<std::string>& args,
             const std::string& output) {
    output_path = output;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
      std::string entry = *e;
      if (entry.rfind("OPUS=", 0) == 0 || entry.rfind("TZ=", 0) == 0 || entry.rfind("PATH=", 0) == 0 ||
          entry.rfind("BRAK17_INI=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    const char* path = std::getenv("PATH");
    env.push_back("OPUS=" + opus_dos);
    env.push_back("TZ=PST08");
    env.push_back("PATH=" + host_dir + ":" + (path ? path : "/usr/bin:/bin"));
    std::vector<std::string> argv_text = {BRAK17_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
          chdir(host_dir.c_str()) != 0)
        _exit(126);
      std::vector<char*> argv;
      for (std::string& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return pid > 0;
  }
  // The exit status (-1 on timeout, then the program is killed).
  int wait(int timeout_ms = 60000) {
    if (pid < 0) return status;
    bool ended = wait_until(
        [&] {
          int s = 0;
          pid_t r = waitpid(pid, &s, WNOHANG);
          if (r == pid) status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
          return r == pid;
        },
        timeout_ms);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      status = -1;
    }
    pid = -1;
    return status;
  }
  std::string output() const { return read_file(output_path); }
  ~BackgroundRun() {
    if (pid > 0) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A watch for a name to appear in a directory (created or renamed there).
struct NameWatch {
  int fd = -1;
  bool start(const std::string& dir) {
    fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    return fd >= 0 && inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  }
  // Waits for the name; false after timeout_ms.
  bool wait_for(const std::string& name, int timeout_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      int left =
          int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                  .count());
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      ssize_t n = read(fd, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && name == e->name) return true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
  }
  ~NameWatch() {
    if (fd >= 0) close(fd);
  }
};

// A child that opens a host file with a plain open() (no share lock, no
// O_NONBLOCK) for reading and writing, once told to; it then copies the
// file, as it found it at that moment, to copy_path and holds the file open
// until released.
struct PlainOpener {
  pid_t pid = -1;
  int go_fd = -1;       // write end: one byte tells the child to open
  int release_fd = -1;  // write end: closing it lets the child go
  int opened_fd = -1;   // read end: one byte once open() returned

  bool start(const std::string& path, const std::string& copy_path) {
    int go[2], release[2], opened[2];
    if (pipe2(go, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0 || pipe2(opened, O_CLOEXEC) != 0)
      return false;
    pid = fork();
    if (pid == 0) {
      char c;
      if (read(go[0], &c, 1) != 1) _exit(1);
      int fd = open(path.c_str(), O_RDWR);
      if (fd < 0) _exit(2);
      std::string copy;
      char block[65536];
      for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) copy.append(block, size_t(n));
      write_file(copy_path, copy);
      if (write(opened[1], "o", 1) != 1) _exit(3);
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(go[0]);
    close(release[0]);
    close(opened[1]);
    go_fd = go[1];
    release_fd = release[1];
    opened_fd = opened[0];
    return pid > 0;
  }
  void go() { (void)!write(go_fd, "g", 1); }
  // True once the child's open() has returned (and its copy is written).
  bool opened() {
    pollfd p{opened_fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  void release() {
    if (release_fd >= 0) close(release_fd);
    release_fd = -1;
  }
  ~PlainOpener() {
    release();
    if (go_fd >= 0) close(go_fd);
    if (opened_fd >= 0) close(opened_fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace second_process
