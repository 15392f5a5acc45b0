// The write lease on the database, and who holds a file open.
//
// Divisions:
//   1. the lease's state and its signal
//   2. taking, giving up and forgetting the lease
//   3. the break: request, time left, the decision to yield
//   4. the holders of a file, from /proc
//
// The kernel tells of a break with a real-time signal (F_SETSIG), so that
// the information which descriptor it concerns comes with it and a break is
// never taken for the SIGIO of something else.  The handler only notes the
// request and its time; the pass looks at them between its steps.
#include "platform/lease.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos.h"
#include "platform/host_calls.h"
#include "platform/state.h"

// ------------------------------------------------ 1. state and signal

// The kernel's default when /proc does not say.
constexpr int64_t DEFAULT_BREAK_SECONDS = 45;

static_assert(std::atomic<int64_t>::is_always_lock_free, "the signal handler stores the break's time");

static int leased_handle = -1;
static volatile sig_atomic_t leased_fd = -1;
static volatile sig_atomic_t break_flag = 0;
static std::atomic<int64_t> break_at_ms{0};
static int64_t taken_at_ms = 0;
static int64_t break_time_ms = DEFAULT_BREAK_SECONDS * 1000;
static bool yield_demanded = false;
static const char* refusal_reason = "";

static int lease_signal() {
  return SIGRTMIN + 2;
}

// Async-signal-safe: a clock read and two stores.
static void on_lease_break(int, siginfo_t* info, void*) {
  if (leased_fd < 0 || info->si_fd != leased_fd || break_flag) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  break_at_ms.store(int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  break_flag = 1;
}

static void install_handler() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_lease_break;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(lease_signal(), &action, nullptr);
  installed = true;
}

// /proc/sys/fs/lease-break-time in milliseconds.
static int64_t read_break_time_ms() {
  int64_t seconds = DEFAULT_BREAK_SECONDS;
  if (FILE* f = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
    long value = 0;
    if (std::fscanf(f, "%ld", &value) == 1 && value >= 0) seconds = value;
    std::fclose(f);
  }
  return seconds * 1000;
}

static void clear_state() {
  leased_fd = -1;
  leased_handle = -1;
  break_flag = 0;
  yield_demanded = false;
}

// ------------------------------------------ 2. taking and giving up

LeaseOutcome lease_take(int handle) {
  clear_state();
  refusal_reason = "";
  int fd = platform_file_descriptor(handle);
  if (fd < 0) {
    refusal_reason = "Not a File";
    return LEASE_NOT_AVAILABLE;
  }
  install_handler();
  if (fcntl(fd, F_SETSIG, lease_signal()) != 0) {
    refusal_reason = "Leases Off";
    return LEASE_NOT_AVAILABLE;
  }
  // Set before the lease, so that a break that comes at once is seen.
  leased_fd = fd;
  int r;
  do {
    r = fcntl(fd, F_SETLEASE, F_WRLCK);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int error = errno;
    leased_fd = -1;
    errno = error;
    if (error == EAGAIN || error == EBUSY) return LEASE_CONFLICT;
    refusal_reason = error == EACCES || error == EPERM ? "Not the File's Owner"
                     : error == EINVAL                 ? "No Leases on This File System"
                                                       : "Leases Off";
    return LEASE_NOT_AVAILABLE;
  }
  leased_handle = handle;
  taken_at_ms = monotonic_ms();
  break_time_ms = read_break_time_ms();
  return LEASE_TAKEN;
}

const char* lease_refusal_reason() {
  return refusal_reason;
}

bool lease_held() {
  return leased_handle >= 0;
}

int lease_handle() {
  return leased_handle;
}

void lease_release() {
  if (leased_handle < 0) return;
  int fd = leased_fd;
  // The state goes first: a break signalled from here on concerns no
  // lease of ours.
  clear_state();
  int r;
  do {
    r = fcntl(fd, F_SETLEASE, F_UNLCK);
  } while (r != 0 && errno == EINTR);
}

void lease_forget() {
  clear_state();
}

// ----------------------------------------------------- 3. the break

bool lease_break_requested() {
  return leased_handle >= 0 && break_flag != 0;
}

int64_t lease_ms_left() {
  if (!lease_break_requested()) return -1;
  int64_t left = break_at_ms.load() + break_time_ms - monotonic_ms();
  return left > 0 ? left : 0;
}

int64_t lease_ms_held() {
  return leased_handle >= 0 ? monotonic_ms() - taken_at_ms : 0;
}

void lease_demand_yield() {
  if (lease_break_requested()) yield_demanded = true;
}

bool lease_yield_demanded() {
  return lease_break_requested() && yield_demanded;
}

bool lease_yield_due(int64_t elapsed_ms, int64_t left_ms, uint64_t done, uint64_t total) {
  if (left_ms <= 0) return true;
  if (done >= total) return false;
  // Nothing done yet: the pace is unknown, the time so far is the guess.
  int64_t rest = done == 0 ? elapsed_ms : int64_t(uint64_t(elapsed_ms) * (total - done) / done);
  return 2 * rest + 1000 > left_ms;
}

// --------------------------------------------------- 4. the holders

std::vector<FileHolder> file_holders(const char* dos_path, size_t limit) {
  std::vector<FileHolder> holders;
  std::string host;
  struct stat target;
  if (!dos_to_host_path(dos_path, host) || stat(host.c_str(), &target) != 0) return holders;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return holders;
  pid_t self = getpid();
  while (holders.size() < limit) {
    dirent* process = readdir(proc);
    if (process == nullptr) break;
    char* end = nullptr;
    long pid = std::strtol(process->d_name, &end, 10);
    if (end == process->d_name || *end != 0 || pid <= 0 || pid == self) continue;
    std::string fd_dir = "/proc/" + std::string(process->d_name) + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // gone, or another user's
    bool holds = false;
    while (!holds) {
      dirent* entry = readdir(fds);
      if (entry == nullptr) break;
      if (entry->d_name[0] == '.') continue;
      struct stat st;
      // stat follows the link to the open file itself (no open: nothing
      // waits, nothing breaks a lease).
      std::string link = fd_dir + "/" + entry->d_name;
      holds = stat(link.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
    }
    closedir(fds);
    if (!holds) continue;
    FileHolder holder{int(pid), ""};
    std::string comm_path = "/proc/" + std::string(process->d_name) + "/comm";
    if (FILE* f = std::fopen(comm_path.c_str(), "re")) {
      char name[64] = "";
      if (std::fgets(name, sizeof name, f) != nullptr) {
        name[std::strcspn(name, "\n")] = 0;
        holder.command = name;
      }
      std::fclose(f);
    }
    holders.push_back(holder);
  }
  closedir(proc);
  return holders;
}
