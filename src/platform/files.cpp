// Files: DOS handles over host descriptors, share modes, and the devices NUL,
// CON and LPT1 to LPT3.
//
// Divisions:
//   1. the handle table (handles from 5 up, as DOS hands them out after its
//      five standard handles)
//   2. share modes: an open-file-description lock on the byte at 0x100000000
//   3. devices: NUL, CON, the printers and the lp spooler behind them
//   4. open (4a: planted files: FIFOs, links, root's unsafe directories,
//      the modes of record files), read, write, seek, length, change size,
//      close
//   5. existence, delete, rename
//   6. commit, and the fault injection of the tests
//   7. looks (dos_stamp) and views (a file's records mapped)
//
// Share modes: every open of a regular file holds an OFD lock (F_OFD_SETLK,
// never waiting) on one byte far past any data: deny-none and deny-write a
// read lock, deny-all a write lock.  The locks belong to the open file
// description, so two opens in this process meet each other exactly as two
// processes do, and closing one handle never drops another's lock.  A
// conflicting open fails at once, like a DOS sharing violation; the program
// does its own retries.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host_calls.h"
#include "platform/keys.h"
#include "platform/power_cut.h"
#include "platform/terminal.h"

extern char** environ;

static_assert(sizeof(off_t) >= 8, "the share byte lies past 4 GiB");

// ------------------------------------------------------ 1. the handle table

namespace {
enum HandleKind { HANDLE_FREE = 0, HANDLE_FILE, HANDLE_CONSOLE, HANDLE_SPOOLER };

struct OpenHandle {
  HandleKind kind;
  int fd;                // the data descriptor (-1 for the console)
  int lock_fd;           // a second description holding the share lock, or -1
  pid_t spooler;         // the lp process behind a printer pipe
  int message_fd = -1;   // where that lp writes its error output
  bool created = false;  // this handle's open made the file
};
}  // namespace

constexpr int FIRST_HANDLE = 5;

static std::vector<OpenHandle> handles;

static int new_handle(HandleKind kind, int fd, int lock_fd, pid_t spooler) {
  if (handles.size() < static_cast<size_t>(FIRST_HANDLE)) handles.resize(FIRST_HANDLE);
  size_t h = FIRST_HANDLE;
  while (h < handles.size() && handles[h].kind != HANDLE_FREE) h++;
  if (h == handles.size()) handles.push_back(OpenHandle{});
  handles[h] = OpenHandle{kind, fd, lock_fd, spooler, false};
  return static_cast<int>(h);
}

static OpenHandle* find_handle(int handle) {
  if (handle < FIRST_HANDLE || static_cast<size_t>(handle) >= handles.size() ||
      handles[handle].kind == HANDLE_FREE) {
    errno = EBADF;
    return nullptr;
  }
  return &handles[handle];
}

int platform_file_descriptor(int handle) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  if (h->kind != HANDLE_FILE || h->fd < 0) {
    errno = EBADF;
    return -1;
  }
  return h->fd;
}

// Closes a descriptor on a failure path without losing the failure's errno.
static void close_keeping_errno(int fd) {
  int saved = errno;
  if (fd >= 0) host_close(fd);
  errno = saved;
}

// ------------------------------------------------------ 2. share modes

constexpr off_t SHARE_BYTE = 0x100000000LL;

// 0, or -1 with errno EACCES for a conflicting lock (a sharing violation) or
// the host's errno when the file system cannot lock at all.  Files on a file
// system without locks are refused rather than opened unguarded.
static int take_share_lock(int fd, short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = SHARE_BYTE;
  lock.l_len = 1;
  lock.l_pid = 0;  // required for open-file-description locks
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLK, &lock);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && errno == EAGAIN) errno = EACCES;
  return r;
}

// Locks an opened regular file for its share mode.  A read lock needs a
// description open for reading and a write lock one open for writing; when
// the handle's own access does not allow the lock, a second description of
// the same file (reopened through /proc, so a rename in between cannot swap
// the file) carries it.  Returns the extra descriptor, -1 when none was
// needed, or -2 on failure (errno set).
static int lock_for_share(int fd, int access, int share) {
  short type = (share & 0x70) == SH_DENYALL || (share & 0x70) == 0x30 ? F_WRLCK : F_RDLCK;
  bool can_read = access == DOS_READ || access == DOS_RDWR;
  bool can_write = access == DOS_WRITE || access == DOS_RDWR;
  if ((type == F_RDLCK && can_read) || (type == F_WRLCK && can_write))
    return take_share_lock(fd, type) == 0 ? -1 : -2;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int lock_fd = host_open(self, (type == F_RDLCK ? O_RDONLY : O_WRONLY) | O_NOCTTY);
  if (lock_fd < 0) return -2;
  if (take_share_lock(lock_fd, type) != 0) {
    close_keeping_errno(lock_fd);
    return -2;
  }
  return lock_fd;
}

// ------------------------------------------------------ 3. devices

namespace {
enum Device { DEVICE_NONE, DEVICE_NUL, DEVICE_CON, DEVICE_LPT1, DEVICE_LPT2, DEVICE_LPT3 };
}

// DOS finds its devices in any directory and with any extension ("NUL.DAT",
// "C:\BBS\LPT1"), and accepts a trailing colon ("LPT1:").
static Device device_of(const char* dos_path) {
  std::string path = dos_path;
  if (path.size() > 1 && path.back() == ':') path.pop_back();
  size_t cut = path.find_last_of("\\/:");
  const char* name = path.c_str() + (cut == std::string::npos ? 0 : cut + 1);
  std::string base;
  for (const char* p = name; *p != '\0' && *p != '.' && *p != ':'; p++) base += ascii_upper(*p);
  if (base == "NUL") return DEVICE_NUL;
  if (base == "CON") return DEVICE_CON;
  if (base == "LPT1" || base == "PRN") return DEVICE_LPT1;
  if (base == "LPT2") return DEVICE_LPT2;
  if (base == "LPT3") return DEVICE_LPT3;
  return DEVICE_NONE;
}

// The print spooler "lp" on PATH, or "" when there is none.  Only absolute
// directories are searched: an empty or relative entry would find an "lp"
// in whatever directory the program happens to work in (a host directory
// other users may write to).
static std::string find_spooler() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string list = path;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string dir = list.substr(i, j - i);
    i = j + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = host_join(dir, "lp");
    if (host_is_regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

// The first line the spooler of the last failed print job wrote on its
// error output, as code page 437 text without control characters.
static std::string spooler_message;

// The first line of what a spooler wrote into its message file: UTF-8 turned
// into code page 437 ("?" where it has no character), controls dropped,
// blanks trimmed, at most 200 characters.
static std::string first_message_line(int fd) {
  char raw[1024];
  ssize_t n;
  do {
    n = pread(fd, raw, sizeof raw, 0);
  } while (n < 0 && errno == EINTR);
  std::string line;
  for (ssize_t i = 0; i < n && raw[i] != '\n' && line.size() < 200;) {
    uint8_t c = uint8_t(raw[i]);
    size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    uint32_t code_point = need == 1 ? c : need == 2 ? (c & 0x1F) : need == 3 ? (c & 0x0F) : (c & 0x07);
    bool whole = c < 0x80 || need > 1;
    for (size_t k = 1; k < need; k++) {
      if (i + ssize_t(k) >= n || (uint8_t(raw[i + k]) & 0xC0) != 0x80) {
        whole = false;
        need = k;
        break;
      }
      code_point = code_point << 6 | (uint8_t(raw[i + k]) & 0x3F);
    }
    i += ssize_t(need);
    if (!whole) {
      line.push_back('?');
    } else if (code_point == '\t') {
      line.push_back(' ');
    } else if (code_point >= 0x20) {
      int character = unicode_to_cp437(code_point);
      line.push_back(character < 0 ? (code_point < 0xA0 ? ' ' : '?') : char(character));
    }
  }
  size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// Starts "lp" reading from a pipe, never through a shell: its standard
// output (the request id) goes to /dev/null so it cannot write over the
// screen, its error output into an anonymous file that is read when the job
// fails.  The job's settings become options: the title (-t, printable ASCII
// only), the character pitch for the line width and the line spacing.  The
// queue is left to lp (its default destination, or LPDEST or PRINTER).
// The write end of the pipe, or -1.
static int start_spooler(const std::string& lp, const PrintJob* job, pid_t* pid, int* message_fd) {
  std::vector<std::string> args = {"lp"};
  if (job != nullptr) {
    std::string title;
    for (const char* p = job->title; p != nullptr && *p != '\0'; p++)
      if (*p >= 0x20 && *p < 0x7F) title.push_back(*p);
    if (!title.empty()) args.insert(args.end(), {"-t", title});
    // 10 characters an inch put 80 columns on 8 inches of paper, 17 put 132
    // on 7.8 inches: both fit the width of A4 and of Letter.
    if (job->columns > 0) args.insert(args.end(), {"-o", job->columns > 80 ? "cpi=17" : "cpi=10"});
    if (job->lines_per_inch == 6 || job->lines_per_inch == 8)
      args.insert(args.end(), {"-o", "lpi=" + std::to_string(job->lines_per_inch)});
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int null_fd = host_open("/dev/null", O_RDWR);
  if (null_fd < 0) return -1;
  int messages = memfd_create("lp-messages", MFD_CLOEXEC);
  if (messages < 0) {
    close_keeping_errno(null_fd);
    return -1;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    close_keeping_errno(messages);
    close_keeping_errno(null_fd);
    return -1;
  }
  pid_t child = fork();
  if (child == 0) {
    host_child_default_signals();
    if (dup2(pipe_fds[0], 0) < 0 || dup2(null_fd, 1) < 0 || dup2(messages, 2) < 0) _exit(127);
    execve(lp.c_str(), argv.data(), environ);
    _exit(127);
  }
  int saved = errno;
  host_close(pipe_fds[0]);
  host_close(null_fd);
  if (child < 0) {
    host_close(pipe_fds[1]);
    host_close(messages);
    errno = saved;
    return -1;
  }
  *pid = child;
  *message_fd = messages;
  return pipe_fds[1];
}

// LPTn: the parallel port /dev/lp(n-1) when it exists and is writable, else
// the spooler, else the open fails (errno ENODEV).
static int open_printer(int port, const PrintJob* job) {
  spooler_message.clear();
  char device[32];
  std::snprintf(device, sizeof device, "/dev/lp%d", port);
  if (access(device, W_OK) == 0) {
    // Opened without waiting for a printer that is switched off.
    int fd = host_open(device, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return new_handle(HANDLE_FILE, fd, -1, 0);
    }
  }
  std::string lp = find_spooler();
  if (lp.empty()) {
    errno = ENODEV;
    return -1;
  }
  pid_t pid = 0;
  int message_fd = -1;
  int fd = start_spooler(lp, job, &pid, &message_fd);
  if (fd < 0) return -1;
  int h = new_handle(HANDLE_SPOOLER, fd, -1, pid);
  handles[h].message_fd = message_fd;
  return h;
}

int dos_open_printer(const char* dos_name, const PrintJob* job) {
  Device device = dos_name == nullptr ? DEVICE_NONE : device_of(dos_name);
  if (device != DEVICE_LPT1 && device != DEVICE_LPT2 && device != DEVICE_LPT3) {
    errno = EINVAL;
    return -1;
  }
  return open_printer(device - DEVICE_LPT1, job);
}

const char* dos_printer_message() {
  return spooler_message.c_str();
}

static int open_device(Device device) {
  switch (device) {
    case DEVICE_NUL: {
      int fd = host_open("/dev/null", O_RDWR | O_NOCTTY);
      return fd < 0 ? -1 : new_handle(HANDLE_FILE, fd, -1, 0);
    }
    case DEVICE_CON:
      return new_handle(HANDLE_CONSOLE, -1, -1, 0);
    case DEVICE_LPT1:
    case DEVICE_LPT2:
    case DEVICE_LPT3:
      return open_printer(device - DEVICE_LPT1, nullptr);
    case DEVICE_NONE:
      break;
  }
  errno = ENOENT;
  return -1;
}

// A write into a pipe whose reader is gone must fail with EPIPE, not end the
// program: SIGPIPE is held back for the write and a signal it raised is taken
// off again.
static long write_to_pipe(int fd, const void* buffer, size_t count) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  long written = host_write_full(fd, buffer, count);
  int saved = errno;
  if (written < static_cast<long>(count) && saved == EPIPE && !already_pending) {
    struct timespec no_wait = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return written;
}

// What the spooler gets: the code page 437 text as UTF-8, with CR, LF and
// form feed kept as the controls they are.  Every other byte, a control
// character from a record included, becomes its glyph, so nothing a caller
// typed can act on the printer; NUL becomes a space.  count on success, -1
// otherwise.
static long write_to_spooler(int fd, const void* buffer, size_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  std::string text;
  text.reserve(count + count / 2);
  for (size_t i = 0; i < count; i++) {
    uint8_t c = bytes[i];
    if (c == '\r' || c == '\n' || c == '\f' || (c >= 0x20 && c < 0x7F))
      text.push_back(char(c));
    else
      text += cp437_glyph_utf8(c);
  }
  long written = write_to_pipe(fd, text.data(), text.size());
  return written == long(text.size()) ? long(count) : -1;
}

// Waits for the spooler of a closed printer pipe.  A job that did not go
// through (lp ended with a status other than 0, or by a signal) fails with
// EIO, and the first line of lp's error output is kept for
// dos_printer_message.  0 or -1.
static int finish_spooler(pid_t spooler, int message_fd) {
  int status = 0;
  int result = 0;
  int saved = 0;
  if (host_waitpid(spooler, &status) < 0) {
    saved = errno;
    result = -1;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    saved = EIO;
    result = -1;
    if (message_fd >= 0) spooler_message = first_message_line(message_fd);
  }
  if (message_fd >= 0) host_close(message_fd);
  errno = saved;
  return result;
}

// ------------------------------------------------------ 4. handles

// The fault injection's hook: true when this change of a file may go ahead;
// false (errno set) for an injected failure.  Defined in division 6.
static bool change_allowed();
int dos_make_private(int handle) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr || h->kind != HANDLE_FILE) {
    errno = EBADF;
    return -1;
  }
  return fchmod(h->fd, 0600) == 0 ? 0 : -1;
}

DosTrust dos_handle_trust(int handle) {
  OpenHandle* h = find_handle(handle);
  struct stat st;
  if (h == nullptr || h->kind != HANDLE_FILE || fstat(h->fd, &st) != 0) return DOS_TRUST_UNKNOWN;
  if (st.st_uid != geteuid()) return DOS_TRUST_OTHER_OWNER;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return DOS_TRUST_SHARED_WRITE;
  return DOS_TRUST_OK;
}

bool dos_file_identity(const char* dos_path, uint64_t* identity) {
  std::string host;
  if (dos_path == nullptr || device_of(dos_path) != DEVICE_NONE || !dos_to_host_path(dos_path, host))
    return false;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return false;
  *identity = uint64_t(st.st_ino);
  return true;
}

// ---- 4a. hostile files
//
// The host's directories may hold what another user planted there: a FIFO
// that would block open(), a symbolic link to a file elsewhere, or (for a
// run as root) a directory anyone may change under the program's feet.
// Every name is opened relative to a descriptor of its directory, so the
// checks and the open meet the same directory.

static DosRefusal last_refusal;

const DosRefusal& dos_last_refusal() {
  return last_refusal;
}

static void clear_refusal() {
  last_refusal = DosRefusal{DOS_REFUSED_NOTHING, nullptr, std::string(), std::string()};
}

// Refuses with EACCES; returns -1.
static int refuse(DosRefusalReason reason, const char* kind) {
  last_refusal.reason = reason;
  last_refusal.kind = kind;
  errno = EACCES;
  return -1;
}

static const char* kind_name(mode_t mode) {
  if (S_ISDIR(mode)) return "Directory";
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return "Pipe";
  return "Device";
}

// A host path's directory and last name ("/srv/bbs", "USER.DAT").
static void split_host_path(const std::string& host, std::string* directory, std::string* name) {
  // assign with counts, not "=" with a literal: GCC 12 at -O3 warns of an
  // overlap (-Wrestrict) that cannot happen in the latter.
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) {
    directory->assign(1, '.');
    name->assign(host);
  } else {
    directory->assign(host, 0, slash == 0 ? 1 : slash);
    name->assign(host, slash + 1, std::string::npos);
  }
  if (name->empty()) name->assign(1, '.');
}

// Why root must not write in a directory, or nullptr: a user other than
// root may write in it (the owner, a group other than root's, anyone).
static const char* unsafe_for_root(const struct stat& directory) {
  if (geteuid() != 0) return nullptr;
  if (directory.st_mode & S_IWOTH) return "Writable by All Users";
  if ((directory.st_mode & S_IWGRP) && directory.st_gid != 0) return "Writable by Its Group";
  if (directory.st_uid != 0) return "Owned by Another User";
  return nullptr;
}

static std::string dos_form_of(const std::string& host) {
  std::string dos;
  return host_to_dos_path(host.c_str(), dos) ? dos : host;
}

// Checks a directory about to be written in (its descriptor and host
// path); for a sticky directory the file's owner decides later
// (*sticky_needs_root).  0, or -1 refused.
static int check_place(int dir_fd, const std::string& directory, bool* sticky_needs_root) {
  *sticky_needs_root = false;
  if (geteuid() != 0) return 0;
  struct stat st;
  if (fstat(dir_fd, &st) != 0) return -1;
  const char* why = unsafe_for_root(st);
  if (why == nullptr) return 0;
  last_refusal.place = dos_form_of(directory);
  last_refusal.why = why;
  if (st.st_mode & S_ISVTX) {
    *sticky_needs_root = true;
    return 0;
  }
  return refuse(DOS_REFUSED_PLACE, nullptr);
}

bool dos_place_unsafe_for_root(const char* dos_path, bool file, DosRefusal* refusal) {
  if (geteuid() != 0 || dos_path == nullptr) return false;
  std::string host;
  if (!dos_to_host_path(dos_path, host)) return false;
  std::string directory = host, name;
  if (file) split_host_path(host, &directory, &name);
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return false;
  const char* why = unsafe_for_root(st);
  // A sticky directory protects the files of root's the program writes there.
  if (why == nullptr || (st.st_mode & S_ISVTX)) return false;
  if (refusal != nullptr) {
    refusal->reason = DOS_REFUSED_PLACE;
    refusal->kind = nullptr;
    refusal->place = dos_form_of(directory);
    refusal->why = why;
  }
  return true;
}

// The kernel's rule for following a link (fs.protected_symlinks), applied
// everywhere: the link belongs to this user or to root.
static bool link_may_be_followed(const struct stat& link) {
  return link.st_uid == geteuid() || link.st_uid == 0;
}

// Opens name in the directory dir_fd with flags (O_NONBLOCK and O_NOFOLLOW
// among them).  A link the rule allows is followed once (and what it points
// to made, with mode, when create is true); a changed link between the look
// and the open is refused.
static int open_following_rule(int dir_fd, const char* name, int flags, mode_t mode, bool create = false) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != ELOOP || (flags & O_EXCL)) return fd;
  struct stat before, after;
  if (fstatat(dir_fd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISLNK(before.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (!link_may_be_followed(before)) return refuse(DOS_REFUSED_LINK, nullptr);
  int follow_flags = (flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL)) | O_CLOEXEC | (create ? O_CREAT : 0);
  do {
    fd = openat(dir_fd, name, follow_flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (fstatat(dir_fd, name, &after, AT_SYMLINK_NOFOLLOW) != 0 || after.st_ino != before.st_ino ||
      after.st_uid != before.st_uid) {
    host_close(fd);
    return refuse(DOS_REFUSED_LINK, nullptr);
  }
  return fd;
}

// A regular file (or, on purpose, a character device) of the host opened
// without blocking and without writing through a planted link: the
// descriptor with O_NONBLOCK cleared again, or -1.  *created tells whether
// this open made the file.
static int open_host_file(const std::string& host, int flags, bool exclusive, mode_t mode, bool* created) {
  *created = false;
  std::string directory, name;
  split_host_path(host, &directory, &name);
  int dir_fd = host_open(directory.c_str(), O_PATH | O_DIRECTORY);
  if (dir_fd < 0) return -1;
  bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT);
  bool sticky_needs_root = false;
  if (writes && check_place(dir_fd, directory, &sticky_needs_root) != 0) {
    close_keeping_errno(dir_fd);
    return -1;
  }
  int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  if (flags & O_CREAT) {
    // Made new with O_EXCL, so it is this program's own file; else the one there.
    for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
      fd = open_following_rule(dir_fd, name.c_str(), base | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        *created = true;
        break;
      }
      if (errno != EEXIST || exclusive) break;
      fd = open_following_rule(dir_fd, name.c_str(), base, mode, true);
      if (fd < 0 && errno != ENOENT) break;  // gone again in between: make it anew
    }
  } else {
    fd = open_following_rule(dir_fd, name.c_str(), base, 0);
  }
  if (fd < 0) {
    close_keeping_errno(dir_fd);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close_keeping_errno(fd);
    close_keeping_errno(dir_fd);
    return -1;
  }
  int result = fd;
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    result = refuse(DOS_REFUSED_KIND, kind_name(st.st_mode));
  } else if (sticky_needs_root && st.st_uid != 0) {
    result = refuse(DOS_REFUSED_PLACE, nullptr);
  } else {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) result = -1;
  }
  if (result < 0) {
    // A file this open made is taken away again.
    if (*created) unlinkat(dir_fd, name.c_str(), 0);
    close_keeping_errno(fd);
  }
  close_keeping_errno(dir_fd);
  return result;
}

// ---- 4b. handles

int dos_open(const char* dos_path, int access, int share) {
  clear_refusal();
  int mode = access & 0x0003;
  if (dos_path == nullptr || mode == 3 || ((access & DOS_TRUNCATE) && mode == DOS_READ)) {
    errno = EINVAL;
    return -1;
  }
  Device device = device_of(dos_path);
  if (device != DEVICE_NONE) return open_device(device);

  std::string host;
  if (!dos_to_host_path(dos_path, host)) return -1;
  int flags = mode == DOS_READ ? O_RDONLY : mode == DOS_WRITE ? O_WRONLY : O_RDWR;
  if (access & (DOS_CREATE | DOS_EXCLUSIVE_CREATE)) flags |= O_CREAT;
  // No O_TRUNC here: a file another process holds exclusively must come
  // through a failed open unharmed, so truncation waits for the lock.
  bool created = false;
  int fd = open_host_file(host, flags, (access & DOS_EXCLUSIVE_CREATE) != 0,
                          (access & DOS_PRIVATE) ? 0600 : 0666, &created);
  if (fd < 0) {
    if (last_refusal.reason == DOS_REFUSED_KIND && std::strcmp(last_refusal.kind, "Directory") == 0)
      errno = EACCES;  // DOS: access denied
    return -1;
  }
  if (created && power_model_on()) power_note_created(host);

  struct stat st;
  if (fstat(fd, &st) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  int lock_fd = -1;
  if (S_ISREG(st.st_mode)) {
    lock_fd = lock_for_share(fd, mode, share);
    if (lock_fd == -2) {
      close_keeping_errno(fd);
      return -1;
    }
    if ((access & DOS_TRUNCATE) && ftruncate(fd, 0) != 0) {
      close_keeping_errno(lock_fd);
      close_keeping_errno(fd);
      return -1;
    }
  }
  int handle = new_handle(HANDLE_FILE, fd, lock_fd, 0);
  handles[handle].created = created;
  return handle;
}

int dos_limit_mode_to(int handle, const char* reference_dos_path) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  std::string reference;
  struct stat ref, st;
  if (reference_dos_path == nullptr || !dos_to_host_path(reference_dos_path, reference) ||
      stat(reference.c_str(), &ref) != 0)
    return -1;
  if (h->kind != HANDLE_FILE || fstat(h->fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  mode_t allowed = ref.st_mode & 0777;
  if (h->created) {
    mode_t mask = umask(0);
    umask(mask);
    allowed &= 0666 & ~mask;
    if (geteuid() == 0) {
      // Root makes the file the database's owner's, as the database is.
      if (fchown(h->fd, ref.st_uid, ref.st_gid) != 0) allowed &= 0700;
    } else if (st.st_gid != ref.st_gid && fchown(h->fd, static_cast<uid_t>(-1), ref.st_gid) != 0) {
      allowed &= ~mode_t(0070);  // the bits meant the database's group, not this one
    }
    return fchmod(h->fd, allowed) == 0 ? 0 : -1;
  }
  mode_t kept = st.st_mode & 07777 & ~(0777 & ~allowed);
  if (kept != (st.st_mode & 07777) && fchmod(h->fd, kept) != 0) return -1;
  return 0;
}

void dos_no_core_dumps() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// Console input: the keys as they come, waiting for the first one; nothing
// (end of file) once the operator is gone.
static long read_console(void* buffer, size_t count) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t n = 0;
  while (n < count) {
    int c = dos_direct_input();
    if (c >= 0) {
      out[n++] = static_cast<unsigned char>(c);
      continue;
    }
    if (n > 0 || console_operator_gone()) break;
    release_time_slice();
  }
  return static_cast<long>(n);
}

long dos_read(int handle, void* buffer, size_t count) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  if (count == 0) return 0;
  switch (h->kind) {
    case HANDLE_CONSOLE:
      return read_console(buffer, count);
    case HANDLE_SPOOLER:
      errno = EBADF;  // a printer is written only
      return -1;
    default:
      return host_read_full(h->fd, buffer, count);
  }
}

long dos_read_at(int handle, long offset, void* buffer, size_t count) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  if (h->kind != HANDLE_FILE || h->fd < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (count == 0) return 0;
  return host_pread_full(h->fd, buffer, count, off_t(offset));
}

long dos_write(int handle, const void* buffer, size_t count) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  if (count == 0) return 0;
  switch (h->kind) {
    case HANDLE_CONSOLE:
      dos_write_console(static_cast<const char*>(buffer), count);
      return static_cast<long>(count);
    case HANDLE_SPOOLER:
      return write_to_spooler(h->fd, buffer, count);
    default:
      if (!change_allowed()) return -1;
      power_note_write(h->fd, buffer, count);
      return host_write_full(h->fd, buffer, count);
  }
}

long dos_write_pieces(int handle, long offset, const DosPiece* pieces, size_t count) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  if (h->kind != HANDLE_FILE || h->fd < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  size_t total = 0;
  for (size_t i = 0; i < count; i++) total += pieces[i].count;
  if (total == 0) return 0;
  if (!change_allowed()) return -1;
  unsigned long long at = static_cast<unsigned long long>(offset);
  for (size_t i = 0; i < count; i++) {
    power_note_write_at(h->fd, at, pieces[i].data, pieces[i].count);
    at += pieces[i].count;
  }
  std::vector<iovec> vector(count);
  for (size_t i = 0; i < count; i++) vector[i] = iovec{const_cast<void*>(pieces[i].data), pieces[i].count};
  return host_write_pieces_full(h->fd, vector.data(), count, off_t(offset));
}

long dos_seek(int handle, long offset, int whence) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
  if (how < 0) {
    errno = EINVAL;
    return -1;
  }
  // A device has no position; DOS answers 0.
  if (h->kind != HANDLE_FILE) return 0;
  off_t r = lseek(h->fd, static_cast<off_t>(offset), how);
  if (r < 0) return errno == ESPIPE ? 0 : -1;
  return static_cast<long>(r);
}

long dos_filelength(int handle) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  if (h->kind != HANDLE_FILE) return 0;
  struct stat st;
  if (fstat(h->fd, &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : 0;
}

int dos_chsize(int handle, long length) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  if (length < 0 || h->kind != HANDLE_FILE) {
    errno = EINVAL;
    return -1;
  }
  if (!change_allowed()) return -1;
  power_note_resize(h->fd, length);
  // The host fills an extension with zero bytes; the position stays.
  int r;
  do {
    r = ftruncate(h->fd, static_cast<off_t>(length));
  } while (r < 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

int dos_close(int handle) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  OpenHandle closing = *h;
  *h = OpenHandle{};
  int result = 0;
  int saved = 0;
  if (closing.fd >= 0 && host_close(closing.fd) != 0) {
    result = -1;
    saved = errno;
  }
  if (closing.lock_fd >= 0) host_close(closing.lock_fd);
  if (closing.kind == HANDLE_SPOOLER) {
    // The spooler has its input now; a print job that did not go through is
    // reported as a failed close.
    if (finish_spooler(closing.spooler, closing.message_fd) != 0) {
      if (result == 0) saved = errno;
      result = -1;
    }
  }
  if (result != 0) errno = saved;
  return result;
}

// ------------------------------------------------------ 5. names

bool dos_exists(const char* dos_path) {
  if (dos_path == nullptr) return false;
  switch (device_of(dos_path)) {
    case DEVICE_NUL:
    case DEVICE_CON:
      return true;
    case DEVICE_LPT1:
    case DEVICE_LPT2:
    case DEVICE_LPT3:
      return true;  // as on DOS, the device name is always there
    case DEVICE_NONE:
      break;
  }
  std::string host;
  if (!dos_to_host_path(dos_path, host)) return false;
  struct stat st;
  return stat(host.c_str(), &st) == 0;
}

DosFileKind dos_file_kind(const char* dos_path) {
  if (dos_path == nullptr) return DOS_KIND_NONE;
  if (device_of(dos_path) != DEVICE_NONE) return DOS_KIND_DEVICE;
  std::string host;
  if (!dos_to_host_path(dos_path, host)) return DOS_KIND_NONE;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return DOS_KIND_NONE;
  if (S_ISREG(st.st_mode)) return DOS_KIND_FILE;
  if (S_ISDIR(st.st_mode)) return DOS_KIND_DIRECTORY;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return DOS_KIND_DEVICE;
  return DOS_KIND_OTHER;
}

// Root changes a name only in a directory no other user may write in, or
// in a sticky one for a name of root's.  0, or -1 refused.
static int check_name_change(const std::string& host) {
  if (geteuid() != 0) return 0;
  std::string directory, name;
  split_host_path(host, &directory, &name);
  int dir_fd = host_open(directory.c_str(), O_PATH | O_DIRECTORY);
  if (dir_fd < 0) return 0;  // the change itself fails
  bool sticky_needs_root = false;
  int r = check_place(dir_fd, directory, &sticky_needs_root);
  struct stat st;
  if (r == 0 && sticky_needs_root && fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_uid != 0)
    r = refuse(DOS_REFUSED_PLACE, nullptr);
  close_keeping_errno(dir_fd);
  return r;
}

int dos_unlink(const char* dos_path) {
  clear_refusal();
  if (dos_path == nullptr || device_of(dos_path) != DEVICE_NONE) {
    errno = EACCES;
    return -1;
  }
  std::string host;
  if (!dos_to_host_path(dos_path, host)) return -1;
  if (host_is_directory(host)) {
    errno = EACCES;  // DOS deletes files only
    return -1;
  }
  if (check_name_change(host) != 0) return -1;
  if (!change_allowed()) return -1;
  // A link is removed itself, never what it points to.
  power_prepare_unlink(host);
  if (unlink(host.c_str()) != 0) return -1;
  power_note_unlinked(host);
  return 0;
}

// Flushes the directory that holds a host path, so that a rename in it
// survives a crash.  Defined in division 6.
static int flush_directory_of(const std::string& host_path);

int dos_replace_file(const char* new_path, const char* target) {
  clear_refusal();
  if (new_path == nullptr || target == nullptr || device_of(new_path) != DEVICE_NONE ||
      device_of(target) != DEVICE_NONE) {
    errno = EACCES;
    return -1;
  }
  std::string new_host, target_host;
  if (!dos_to_host_path(new_path, new_host) || !dos_to_host_path(target, target_host)) return -1;
  // A target that is a symbolic link the rule lets this program follow is
  // replaced where it leads, so the link stays a link (across file systems
  // the rename fails and nothing changes); another user's link is refused.
  struct stat link;
  if (lstat(target_host.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (!link_may_be_followed(link)) return refuse(DOS_REFUSED_LINK, nullptr);
    char* real = realpath(target_host.c_str(), nullptr);
    if (real != nullptr) {
      target_host = real;
      free(real);
    }
  }
  if (check_name_change(new_host) != 0 || check_name_change(target_host) != 0) return -1;
  if (!change_allowed()) return -1;
  struct stat st;
  if (lstat(target_host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = EACCES;  // only a file is replaced
      return -1;
    }
    // The mode, owner and group go on through a descriptor of the new file,
    // never its name.  Owner and group follow when this process may give
    // them (root, or a group it belongs to); otherwise the new file stays
    // its creator's.
    int fd = host_open(new_host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat mine;
    if (fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
      host_close(fd);
      errno = EACCES;
      return -1;
    }
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    }
    int r = fchmod(fd, st.st_mode & 07777);
    close_keeping_errno(fd);
    if (r != 0) return -1;
  }
  if (rename(new_host.c_str(), target_host.c_str()) != 0) return -1;
  power_note_renamed(new_host, target_host);
  flush_directory_of(target_host);
  return 0;
}

int dos_rename(const char* old_dos_path, const char* new_dos_path) {
  clear_refusal();
  if (old_dos_path == nullptr || new_dos_path == nullptr || device_of(old_dos_path) != DEVICE_NONE ||
      device_of(new_dos_path) != DEVICE_NONE) {
    errno = EACCES;
    return -1;
  }
  std::string old_host, new_host;
  if (!dos_to_host_path(old_dos_path, old_host) || !dos_to_host_path(new_dos_path, new_host)) return -1;
  // DOS renames within one drive only.
  auto drive_of = [](const char* p) {
    char letter = ascii_upper(p[0]);
    return (letter >= 'A' && letter <= 'Z' && p[1] == ':') ? letter - 'A' + 1 : dos_get_drive();
  };
  if (drive_of(old_dos_path) != drive_of(new_dos_path)) {
    errno = EXDEV;
    return -1;
  }
  if (!host_name_exists(old_host)) {
    errno = ENOENT;
    return -1;
  }
  if (check_name_change(old_host) != 0 || check_name_change(new_host) != 0) return -1;
  if (!change_allowed()) return -1;
  // The target name was matched without regard to case, so an existing file
  // that differs only in case counts as existing, as on DOS.
  if (renameat2(AT_FDCWD, old_host.c_str(), AT_FDCWD, new_host.c_str(), RENAME_NOREPLACE) == 0) {
    power_note_renamed(old_host, new_host);
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: test, then rename.
  if (host_name_exists(new_host)) {
    errno = EEXIST;
    return -1;
  }
  if (rename(old_host.c_str(), new_host.c_str()) != 0) return -1;
  power_note_renamed(old_host, new_host);
  return 0;
}

// ------------------------------------------------------ 6. commit, faults

static uint64_t changes_counted;
static uint64_t syncs_counted;

int dos_commit(int handle) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return -1;
  if (h->kind != HANDLE_FILE) return 0;
  if (!change_allowed()) return -1;
  syncs_counted++;
  int r;
  do {
    r = fdatasync(h->fd);
  } while (r < 0 && errno == EINTR);
  // A descriptor that cannot be synchronised (a pipe, a device) has nothing
  // to commit.
  if (r < 0 && errno == EINVAL) return 0;
  if (r == 0) power_note_file_synced(h->fd);
  return r == 0 ? 0 : -1;
}

void dos_start_commit(int handle) {
  OpenHandle* h = find_handle(handle);
  if (h == nullptr || h->kind != HANDLE_FILE) return;
  // Offset 0, length 0: the whole file.  A failure changes nothing: the
  // commit that follows writes what is left and reports its own errors.
  (void)sync_file_range(h->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

static int flush_directory_of(const std::string& host_path) {
  std::string directory, name;
  split_host_path(host_path, &directory, &name);
  int fd = host_open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -1;
  int r;
  do {
    r = fsync(fd);
  } while (r < 0 && errno == EINTR);
  int saved = errno;
  host_close(fd);
  // Some file systems cannot sync a directory: their names are as durable
  // as they get.
  if (r < 0 && (saved == EINVAL || saved == EROFS)) r = 0;
  if (r == 0) power_note_directory_synced(directory);
  errno = saved;
  return r;
}

int dos_commit_directory(const char* dos_path) {
  std::string host;
  if (dos_path == nullptr || device_of(dos_path) != DEVICE_NONE || !dos_to_host_path(dos_path, host)) {
    errno = EINVAL;
    return -1;
  }
  if (!change_allowed()) return -1;
  syncs_counted++;
  return flush_directory_of(host) == 0 ? 0 : -1;
}

static PlatformFault injected_fault = FAULT_NONE;
static uint64_t fault_at;

void platform_inject_fault(PlatformFault fault, uint64_t at) {
  injected_fault = fault;
  fault_at = at;
  changes_counted = 0;
  syncs_counted = 0;
}

uint64_t platform_write_count() {
  return changes_counted;
}

uint64_t platform_sync_count() {
  return syncs_counted;
}

static bool change_allowed() {
  changes_counted++;
  if (injected_fault == FAULT_NONE || changes_counted != fault_at) return true;
  switch (injected_fault) {
    case FAULT_KILL:
      kill(getpid(), SIGKILL);
      _exit(137);  // not reached
    case FAULT_POWER_CUT:
      power_cut_now();
    case FAULT_ENOSPC:
      errno = ENOSPC;
      return false;
    case FAULT_EIO:
      errno = EIO;
      return false;
    case FAULT_NONE:
      break;
  }
  return true;
}

// ------------------------------------------------------ 7. looks and views

static int64_t settle_margin_ns = 3'000'000'000;

void platform_set_settle_margin_ms(uint64_t margin) {
  settle_margin_ns = int64_t(margin) * 1'000'000;
}

// Whether the file system of a device keeps the times a change gives: a
// local one.  A network file system serves times from another clock, and
// the attributes a client caches may be older than a listing it would
// fetch afresh, so a look there is never settled.  Asked once per device.
static bool exact_times(const char* path, int fd, uint64_t device) {
  struct Known {
    uint64_t device;
    bool exact;
  };
  static std::vector<Known> known;
  for (const Known& k : known)
    if (k.device == device) return k.exact;
  static const unsigned long local[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // f2fs
      0x4D44,      // FAT
      0x2011BAB0,  // exFAT
      0x794C7630,  // overlay
      0x2FC12FC1,  // zfs
      0xCA451A4E,  // bcachefs
      0x3153464A,  // jfs
  };
  struct statfs fs;
  bool exact = false;
  if (path != nullptr ? statfs(path, &fs) == 0 : fstatfs(fd, &fs) == 0)
    for (unsigned long magic : local) exact = exact || (unsigned long)(fs.f_type) == magic;
  known.push_back(Known{device, exact});
  return exact;
}

static int64_t nanoseconds(const struct timespec& t) {
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The look of what st describes, taken at now; path names it for the
// question of its file system.
static void fill_stamp(const struct stat& st, const struct timespec& now, const char* path, int fd,
                       DosStamp* stamp) {
  stamp->device = uint64_t(st.st_dev);
  stamp->inode = uint64_t(st.st_ino);
  stamp->size = int64_t(st.st_size);
  stamp->modified_ns = nanoseconds(st.st_mtim);
  stamp->changed_ns = nanoseconds(st.st_ctim);
  stamp->links = uint64_t(st.st_nlink);
  stamp->directory = S_ISDIR(st.st_mode);
  // Before the clock by more than the margin, never after it.
  const int64_t limit = nanoseconds(now) - settle_margin_ns;
  stamp->settled =
      stamp->modified_ns < limit && stamp->changed_ns < limit && exact_times(path, fd, stamp->device);
}

bool dos_stamp(const std::string& host_path, DosStamp* stamp) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) return false;
  fill_stamp(st, now, host_path.c_str(), -1, stamp);
  return true;
}

// The watches' notification: every event of an inotify descriptor opened
// here sends SIGIO, and the handler counts it.  A watch is quiet while the
// count is the one it was armed at.  The handler is taken in while a watch
// has a descriptor, and only when no one else handles SIGIO.
static std::atomic<unsigned long> watch_events{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free, "the signal handler counts events");
static struct sigaction displaced_io_action;
static int notifiers_open = 0;

static void on_watch_event(int) {
  watch_events.fetch_add(1, std::memory_order_relaxed);
}

// Everything that changes a name or a file of the directory, or the
// directory itself.
constexpr uint32_t WATCHED_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose changes all pass through this kernel's inotify: local
// ones (an overlay's lower and upper directories can change beneath it).
static bool events_complete(int fd) {
  static const unsigned long local[] = {
      0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0x858458F6, 0xF2F52010,
      0x4D44, 0x2011BAB0, 0x2FC12FC1, 0xCA451A4E, 0x3153464A,
  };
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  for (unsigned long magic : local)
    if ((unsigned long)(fs.f_type) == magic) return true;
  return false;
}

static void drop_notifier() {
  if (--notifiers_open == 0) sigaction(SIGIO, &displaced_io_action, nullptr);
}

// Opens the inotify descriptor of the directory open on fd (watched through
// the descriptor, so it is the one looked at); -1 where there is none to
// have (the watch then only looks).
static int open_notifier(int fd, unsigned long* armed) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !events_complete(fd)) return -1;
  if (notifiers_open == 0) {
    struct sigaction action {};
    action.sa_handler = on_watch_event;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGIO, nullptr, &displaced_io_action) != 0) return -1;
    if (displaced_io_action.sa_handler != SIG_DFL || (displaced_io_action.sa_flags & SA_SIGINFO)) return -1;
    if (sigaction(SIGIO, &action, nullptr) != 0) return -1;
  }
  notifiers_open++;
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Armed before the watch is added: an event from then on is counted.
  *armed = watch_events.load(std::memory_order_acquire);
  if (in < 0 || fcntl(in, F_SETOWN, getpid()) != 0 || fcntl(in, F_SETFL, O_NONBLOCK | O_ASYNC) != 0 ||
      inotify_add_watch(in, path, WATCHED_EVENTS) < 0) {
    if (in >= 0) close(in);
    drop_notifier();
    return -1;
  }
  return in;
}

bool dos_watch_open(const std::string& host_path, DosWatch* watch) {
  watch->notify_fd = -1;
  watch->fd = host_open(host_path.c_str(), O_PATH);
  if (watch->fd < 0) return false;
  watch->notify_fd = open_notifier(watch->fd, &watch->armed);
  return true;
}

bool dos_watch_quiet(const DosWatch& watch) {
  return watch.notify_fd >= 0 && watch_events.load(std::memory_order_acquire) == watch.armed;
}

void dos_watch_rearm(DosWatch* watch) {
  if (watch->notify_fd < 0) return;
  watch->armed = watch_events.load(std::memory_order_acquire);
  alignas(struct inotify_event) char events[4096];
  // Drained to the end, so that the queue never fills (a full queue
  // drops events, and their signals).
  for (;;) {
    ssize_t n = read(watch->notify_fd, events, sizeof events);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
}

bool dos_watch_look(const DosWatch& watch, DosStamp* stamp) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  if (watch.fd < 0 || fstat(watch.fd, &st) != 0) return false;
  // A directory no name holds any more looks changed for good.
  if (st.st_nlink == 0) {
    errno = ENOENT;
    return false;
  }
  fill_stamp(st, now, nullptr, watch.fd, stamp);
  return true;
}

void dos_watch_close(DosWatch* watch) {
  if (watch->fd >= 0) host_close(watch->fd);
  watch->fd = -1;
  if (watch->notify_fd >= 0) {
    close(watch->notify_fd);
    drop_notifier();
  }
  watch->notify_fd = -1;
}

bool dos_same_stamp(const DosStamp& a, const DosStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns &&
         a.changed_ns == b.changed_ns && a.directory == b.directory;
}

// A fault of a mapping (SIGBUS) while a view copies turns into a failed
// call: the copy is made under a jump back to where it began.  The handler
// is taken in only while a view is open and gives other faults to the one
// it displaced.
static sigjmp_buf view_fault_return;
static volatile sig_atomic_t view_copying = 0;
static struct sigaction displaced_bus_action;
static int views_open = 0;

static void on_view_fault(int signal_number, siginfo_t* info, void* context) {
  if (view_copying) siglongjmp(view_fault_return, 1);
  if (displaced_bus_action.sa_flags & SA_SIGINFO) {
    if (displaced_bus_action.sa_sigaction != nullptr)
      displaced_bus_action.sa_sigaction(signal_number, info, context);
    return;
  }
  if (displaced_bus_action.sa_handler == SIG_DFL || displaced_bus_action.sa_handler == SIG_IGN) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  displaced_bus_action.sa_handler(signal_number);
}

// memcpy that fails (EIO) on a fault of the mapping.  The handler runs
// with SIGBUS unblocked (SA_NODEFER), so the jump out of it, which keeps
// the signal mask as it is, leaves nothing blocked.
static bool copy_in_view(void* to, const void* from, size_t count) {
  if (sigsetjmp(view_fault_return, 0) != 0) {
    view_copying = 0;
    errno = EIO;
    return false;
  }
  view_copying = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  view_copying = 0;
  return true;
}

static bool views_mapped = true;  // platform_map_views_for_tests

void platform_map_views_for_tests(bool mapped) {
  views_mapped = mapped;
}

bool dos_view_open(int handle, long length, DosView* view) {
  view->fd = -1;
  view->base = nullptr;
  view->write_base = nullptr;
  view->length = 0;
  OpenHandle* h = find_handle(handle);
  if (h == nullptr) return false;
  struct stat st;
  if (h->kind != HANDLE_FILE || h->fd < 0 || length < 0 || fstat(h->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EBADF;
    return false;
  }
  view->fd = h->fd;
  view->length = length;
  if (length == 0 || !views_mapped) return true;
  // The reading mapping is taken at once (MAP_POPULATE): a pass over every
  // record reads them all, and one call maps them faster than a fault per
  // run of pages.  The writing one starts empty: a page mapped to be read
  // would take a second fault of its own at its first write, and a page
  // taken writable is one the file system must write back, so only the
  // pages written, or prepared for writing, are.
  void* base = mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED | MAP_POPULATE, h->fd, 0);
  if (base == MAP_FAILED) return true;  // read and written at an offset
  void* write_base = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
  if (write_base == MAP_FAILED) {
    munmap(base, size_t(length));
    return true;
  }
  if (views_open++ == 0) {
    struct sigaction action {};
    action.sa_sigaction = on_view_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &displaced_bus_action);
  }
  view->base = static_cast<uint8_t*>(base);
  view->write_base = static_cast<uint8_t*>(write_base);
  return true;
}

static bool within_view(const DosView* view, long offset, size_t count) {
  if (view->fd < 0 || offset < 0 || offset > view->length || count > size_t(view->length - offset)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// A view that could not be mapped: count bytes moved by step (a pread or
// pwrite of the bytes from done on), again after a signal or a short move;
// false (errno, EIO for a move of nothing) when they cannot all be moved.
template <typename Step>
static bool whole_at_offset(size_t count, Step step) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool dos_view_read(DosView* view, long offset, void* out, size_t count) {
  if (!within_view(view, offset, count)) return false;
  if (view->base != nullptr) return copy_in_view(out, view->base + offset, count);
  return whole_at_offset(count, [&](size_t done) {
    return pread(view->fd, static_cast<uint8_t*>(out) + done, count - done, off_t(offset) + off_t(done));
  });
}

bool dos_view_write(DosView* view, long offset, const void* data, size_t count) {
  if (!within_view(view, offset, count)) return false;
  if (count == 0) return true;
  if (!change_allowed()) return false;
  power_note_write_at(view->fd, static_cast<unsigned long long>(offset), data, count);
  if (view->base != nullptr) return copy_in_view(view->write_base + offset, data, count);
  return whole_at_offset(count, [&](size_t done) {
    return pwrite(view->fd, static_cast<const uint8_t*>(data) + done, count - done,
                  off_t(offset) + off_t(done));
  });
}

void dos_view_prepare(DosView* view, long offset, size_t count) {
#if defined(MADV_POPULATE_WRITE)
  if (view->base == nullptr || count == 0 || !within_view(view, offset, count)) return;
  // Whole pages: from the one that holds the first byte to the one that
  // holds the last.  The kernel takes them writable as a write would,
  // without a fault for each (Linux 5.14 and later; elsewhere, or where a
  // page cannot be had, the call fails and the writes fault as before).
  const long page = sysconf(_SC_PAGESIZE);
  const long first = offset / page * page;
  const long end = offset + long(count);
  const long last = (end + page - 1) / page * page;
  const int saved = errno;
  madvise(view->write_base + first, size_t(std::min(last, (view->length + page - 1) / page * page) - first),
          MADV_POPULATE_WRITE);
  errno = saved;
#else
  (void)view;
  (void)offset;
  (void)count;
#endif
}

void dos_view_close(DosView* view) {
  if (view->base != nullptr) {
    munmap(view->base, size_t(view->length));
    munmap(view->write_base, size_t(view->length));
    if (--views_open == 0) sigaction(SIGBUS, &displaced_bus_action, nullptr);
  }
  view->fd = -1;
  view->base = nullptr;
  view->write_base = nullptr;
  view->length = 0;
}
