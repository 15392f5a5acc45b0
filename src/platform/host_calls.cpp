// The host's system calls, wrapped once (see host_calls.h): close-on-exec
// descriptors, EINTR retries, loops over short transfers, errno kept.
#include "platform/host_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

// Thin wrappers over the POSIX descriptor, process, directory and signal calls, with a few helpers
// for paths and ASCII case. They keep no state between calls; failures show in the return value,
// with errno for the cause. The transfer loops count what has moved and go on from there. An error
// after the first byte ends the loop with the partial count, so callers must compare the result
// with the size they asked for. Directory listing opens through host_open, which makes its stream
// close-on-exec too.
int host_open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int host_close(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  // Linux releases the descriptor even when close is interrupted; retrying
  // could close a descriptor another part of the program just opened.
  if (close(fd) == 0 || errno == EINTR) return 0;
  return -1;
}

// Reads until count bytes, the end of the file or an error: at the file's
// position (offset < 0) or at offset, the position untouched.
static long read_full(int fd, void* buffer, size_t count, off_t offset) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  // The total is returned as a long, so a larger request is cut to what that can hold.
  if (count > static_cast<size_t>(LONG_MAX)) count = static_cast<size_t>(LONG_MAX);
  while (done < count) {
    // Only pread needs the bytes done added: with offset 100 and 30 of 50 bytes read, the next
    // call asks for 20 at 130.
    ssize_t n = offset < 0 ? read(fd, out + done, count - done)
                           : pread(fd, out + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long host_read_full(int fd, void* buffer, size_t count) {
  return read_full(fd, buffer, count, -1);
}

long host_pread_full(int fd, void* buffer, size_t count, off_t offset) {
  // The offset must be 0 or more, since a negative one selects plain read and moves the position.
  return read_full(fd, buffer, count, offset);
}

long host_write_full(int fd, const void* buffer, size_t count) {
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  if (count > static_cast<size_t>(LONG_MAX)) count = static_cast<size_t>(LONG_MAX);
  while (done < count) {
    ssize_t n = write(fd, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return -1;
      break;
    }
    if (n == 0) {
      // A device that takes nothing: report it as full rather than spin.
      errno = ENOSPC;
      if (done == 0) return -1;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long host_write_pieces_full(int fd, const iovec* pieces, size_t count, off_t offset) {
#if defined(IOV_MAX)
  constexpr size_t GROUP = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
  constexpr size_t GROUP = 1024;  // Linux's limit
#endif
  size_t total = 0;
  // The total, not the piece count, ends the loop below, so a list of only empty pieces returns 0
  // without a system call.
  for (size_t i = 0; i < count; i++) total += pieces[i].iov_len;
  iovec group[GROUP];
  size_t done = 0;
  size_t piece = 0;
  size_t into = 0;  // bytes of pieces[piece] written
  // On each pass the pieces before piece are written in full, and the group is rebuilt from the
  // first unwritten byte.
  while (done < total) {
    size_t k = 0;
    for (size_t i = piece; i < count && k < GROUP; i++) {
      size_t skip = i == piece ? into : 0;
      // Empty pieces take no slot, so while bytes remain the group holds at least one entry and a
      // result of 0 means nothing was accepted.
      if (pieces[i].iov_len == skip) continue;
      group[k].iov_base = static_cast<char*>(pieces[i].iov_base) + skip;
      group[k].iov_len = pieces[i].iov_len - skip;
      k++;
    }
    ssize_t n = offset < 0 ? writev(fd, group, int(k)) : pwritev(fd, group, int(k), offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;  // a file system that takes nothing: full
      if (done == 0) return -1;
      break;
    }
    done += size_t(n);
    // Steps past what was taken. With pieces of 10, 20 and 30 bytes and n = 25, the first is
    // finished, into becomes 15, and the next group starts with the last 5 bytes of the second.
    for (size_t moved = size_t(n); moved > 0 && piece < count;) {
      size_t left = pieces[piece].iov_len - into;
      if (moved < left) {
        into += moved;
        moved = 0;
      } else {
        moved -= left;
        piece++;
        into = 0;
      }
    }
  }
  return static_cast<long>(done);
}

pid_t host_waitpid(pid_t pid, int* status) {
  pid_t r;
  do {
    r = waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool host_name_exists(const std::string& path) {
  struct stat st;
  // False covers every lstat failure, such as a directory that may not be searched, not just a
  // missing name.
  return lstat(path.c_str(), &st) == 0;
}

bool host_is_regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool host_is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool host_list_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  // O_DIRECTORY makes the open fail on anything but a directory.
  int fd = host_open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // A failed fdopendir leaves fd to be closed here, and that close could overwrite the errno the
    // caller needs.
    int saved = errno;
    host_close(fd);
    errno = saved;
    return false;
  }
  while (struct dirent* entry = readdir(dir)) {
    const char* n = entry->d_name;
    // Only the exact names "." and ".." are skipped; ".profile" and "..a" stay.
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    names.emplace_back(n);
  }
  closedir(dir);  // also closes fd
  return true;
}

std::string host_join(const std::string& directory, const std::string& name) {
  // Adding a slash to an empty directory would turn a relative name into one at the root.
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

char ascii_upper(char c) {
  // The explicit range keeps the result independent of the locale and leaves bytes above 0x7F
  // alone.
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string ascii_lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_equal_nocase(const std::string& a, const std::string& b) {
  // Equal sizes also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// exec resets caught signals by itself, but ignored ones and the mask pass to the new program,
// hence this step.
void host_child_default_signals() {
  static const int reset[] = {SIGINT,  SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN,
                              SIGTTOU, SIGHUP,  SIGTERM, SIGCHLD, SIGWINCH};
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : reset) sigaction(sig, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // Unblocking comes last, so a signal held back until now meets the default action, not an
  // inherited handler.
  sigprocmask(SIG_SETMASK, &none, nullptr);
}
