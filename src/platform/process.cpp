// Child programs: the spawn kit of the DOS program, on fork and execve.
//
// A child gets an argument vector (never a shell string), the program's
// environment and the terminal in its normal mode; while it runs this process
// ignores SIGINT and SIGQUIT, so a Ctrl-C typed at the child ends the child
// only.  A program that cannot be started (missing, not executable, not a
// format the host runs) gives a negative result: the exec failure travels
// back through a close-on-exec pipe, which a successful exec simply closes.
//
// Standard output to NUL is a flag for the children started while it is
// set; this process's own descriptor 1 is never touched.
//
// A child with job control of its own (an interactive shell) makes its
// process group the terminal's foreground; when it dies without giving the
// terminal back (killed, crashed) this process would be left in the
// background, stopped or cut off from its keys.  So the terminal's
// foreground is taken back after every child, as a shell does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/host_calls.h"
#include "platform/terminal.h"

extern char** environ;

static bool child_stdout_to_nul = false;

int dos_stdout_to_nul() {
  int token = child_stdout_to_nul ? 1 : 0;
  child_stdout_to_nul = true;
  return token;
}

void dos_stdout_restore(int token) {
  if (token < 0) return;
  child_stdout_to_nul = token == 1;
}

// The host file a program path names: its DOS form resolved through the
// drives, or, when that names nothing and the text is an absolute host path
// of an existing file (a SHELL outside every drive), the host path itself.
static bool program_host_path(const char* program, std::string& host) {
  if (dos_to_host_path(program, host) && host_name_exists(host)) return true;
  if (program[0] == '/' && host_name_exists(program)) {
    host = program;
    return true;
  }
  errno = ENOENT;
  return false;
}

// The terminal this process is in the foreground of (standard input, else
// standard output), or -1.
static int foreground_terminal() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO})
    if (isatty(fd) && tcgetpgrp(fd) == getpgrp()) return fd;
  return -1;
}

// Makes this process's group the terminal's foreground again.  SIGTTOU is
// held back meanwhile: a background group asking for the terminal would
// otherwise be stopped by it.
static void take_foreground_back(int tty) {
  if (tty < 0 || tcgetpgrp(tty) == getpgrp()) return;
  sigset_t ttou, old_mask;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old_mask);
  while (tcsetpgrp(tty, getpgrp()) < 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

static bool is_executable_file(const std::string& host) {
  return host_is_regular_file(host) && access(host.c_str(), X_OK) == 0;
}

int dos_spawn(const char* program, const char* const argv[]) {
  std::string host;
  if (program == nullptr || !program_host_path(program, host)) return -1;
  if (!is_executable_file(host)) {
    errno = EACCES;
    return -1;
  }
  // Root runs nothing from a directory another user may write in (in a
  // sticky one, only a program of root's).
  if (geteuid() == 0) {
    size_t slash = host.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    struct stat place, file;
    if (stat(directory.c_str(), &place) != 0 || stat(host.c_str(), &file) != 0) return -1;
    bool unsafe =
        place.st_uid != 0 || (place.st_mode & S_IWOTH) || ((place.st_mode & S_IWGRP) && place.st_gid != 0);
    if ((unsafe && !((place.st_mode & S_ISVTX) && file.st_uid == 0)) || file.st_uid != 0 ||
        (file.st_mode & S_IWOTH) || ((file.st_mode & S_IWGRP) && file.st_gid != 0)) {
      errno = EACCES;
      return -1;
    }
  }

  // Everything the child needs is made before fork, so that the child only
  // calls what is safe between fork and exec.
  std::vector<std::string> args;
  if (argv != nullptr && argv[0] != nullptr) {
    std::string arg0;
    args.push_back(program_host_path(argv[0], arg0) ? arg0 : std::string(argv[0]));
    for (size_t i = 1; argv[i] != nullptr; i++) args.emplace_back(argv[i]);
  } else {
    args.push_back(host);
  }
  std::vector<char*> child_argv;
  for (std::string& a : args) child_argv.push_back(a.data());
  child_argv.push_back(nullptr);

  int null_fd = -1;
  if (child_stdout_to_nul) {
    null_fd = host_open("/dev/null", O_WRONLY);
    if (null_fd < 0) return -1;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int saved = errno;
    if (null_fd >= 0) host_close(null_fd);
    errno = saved;
    return -1;
  }

  struct sigaction ignore, old_int, old_quit;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  console_render();
  terminal_suspend();
  int tty = foreground_terminal();

  pid_t child = fork();
  if (child == 0) {
    host_child_default_signals();
    if (null_fd >= 0 && dup2(null_fd, 1) < 0) {
      int e = errno;
      (void)!write(report[1], &e, sizeof e);
      _exit(127);
    }
    execve(host.c_str(), child_argv.data(), environ);
    int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  int fork_errno = errno;
  host_close(report[1]);
  if (null_fd >= 0) host_close(null_fd);

  int result = -1;
  int saved = fork_errno;
  if (child > 0) {
    int exec_errno = 0;
    long got = host_read_full(report[0], &exec_errno, sizeof exec_errno);
    int status = 0;
    pid_t waited = host_waitpid(child, &status);
    if (got == static_cast<long>(sizeof exec_errno)) {
      saved = exec_errno;  // it never started
    } else if (waited < 0) {
      saved = errno;
    } else if (WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // DOS knows no signals; a child killed by one reports as a shell does.
      result = 128 + WTERMSIG(status);
      if (result > 255) result = 255;
    }
  }
  host_close(report[0]);

  take_foreground_back(tty);
  terminal_resume();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (result < 0) errno = saved;
  return result;
}

// COMSPEC when it names an existing file; else the user's SHELL when it is
// an executable file; else /bin/sh.  A host shell is handed back in its DOS
// form when a drive holds it, else as its host path (dos_spawn takes both).
std::string dos_command_interpreter(const char* comspec) {
  if (comspec != nullptr && comspec[0] != '\0') {
    std::string host;
    if (dos_to_host_path(comspec, host) && host_is_regular_file(host)) return comspec;
  }
  std::string shell = "/bin/sh";
  const char* user_shell = std::getenv("SHELL");
  if (user_shell != nullptr && user_shell[0] == '/' && is_executable_file(user_shell)) shell = user_shell;
  std::string dos;
  if (host_to_dos_path(shell.c_str(), dos)) {
    std::string back;
    // Only when the DOS form leads back to the same file (a drive whose
    // names differ only in case could lead elsewhere).
    struct stat a, b;
    if (dos_to_host_path(dos.c_str(), back) && stat(back.c_str(), &a) == 0 && stat(shell.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return dos;
  }
  return shell;
}
