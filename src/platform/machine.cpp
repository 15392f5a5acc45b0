// The DOS machine's start and end: the choice of console back-end, the
// signals, the exit with an errorlevel, and the hooks of the tests.
//
// Terminal back-end when standard output is a terminal, stream back-end
// otherwise.  SIGHUP and SIGTERM only raise a flag (the key reader then
// ends the program as after the inactivity timeout, so a changed record is
// written back); the fatal signals, and SIGINT and SIGQUIT outside the
// break handlers, give the terminal back and then take their default
// course.  SIGPIPE is ignored: a log pipe that closes (a pager quit, a cron
// mailer gone) is a lost terminal, seen by the key reader, and never ends
// a whole-database pass half done.  An exit of any kind restores the
// terminal.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/paths.h"
#include "platform/state.h"
#include "platform/terminal.h"
#include "platform/video.h"

// Mode 7 when colour is not wanted (NO_COLOR, the no-colour convention) or
// the terminal has none.
static bool monochrome_terminal() {
  const char* no_color = getenv("NO_COLOR");
  if (no_color != nullptr && *no_color) return true;
  const char* term = getenv("TERM");
  if (term == nullptr || *term == 0) return true;
  static const char* const plain[] = {"dumb", "vt52", "vt100", "vt102", "vt220", "vt320", "xterm-mono"};
  for (const char* name : plain)
    if (strcmp(term, name) == 0) return true;
  size_t length = strlen(term);
  return strstr(term, "-mono") != nullptr || (length > 2 && strcmp(term + length - 2, "-m") == 0);
}

static void on_hangup(int) {
  platform_note_operator_signal();
}

static void on_fatal(int signal_number) {
  terminal_close_from_signal();
  // SA_RESETHAND has put the default back and SA_NODEFER lets it through.
  raise(signal_number);
}

static void set_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

// SIGINT and SIGQUIT ignored (the break handlers are on) or ending the
// program after the terminal is restored (off).
static void set_break_signals(bool ignore) {
  if (platform_in_test_mode()) return;
  if (ignore) {
    set_handler(SIGINT, SIG_IGN, 0);
    set_handler(SIGQUIT, SIG_IGN, 0);
  } else {
    set_handler(SIGINT, on_fatal, SA_RESETHAND | SA_NODEFER);
    set_handler(SIGQUIT, on_fatal, SA_RESETHAND | SA_NODEFER);
  }
}

// The break handlers: while they are on, Ctrl-C is a key (ISIG off) and
// SIGINT and SIGQUIT are ignored.
void platform_break_handlers(bool on) {
  platform_set_break_handlers_on(on);
  if (platform_in_test_mode()) return;
  if (console_backend() == BACKEND_TERMINAL) terminal_set_signals(!on);
  set_break_signals(on);
}

// A return from main or an exit that did not come through dos_exit: the
// last frame and the printed text still reach the terminal.
static void restore_at_exit() {
  if (platform_in_test_mode()) return;
  console_render();
  terminal_stream_flush();
  terminal_close();
}

void platform_init(int, char**) {
  platform_set_modes(false, platform_in_tool_mode());
  paths_init();
  keyboard_reset();
  platform_set_break_handlers_on(false);
  console_reset();
  clock_reset();
  clock_take_host_zone();
  platform_clear_operator_signal();
  bool monochrome = monochrome_terminal();
  int columns = 80, rows = 25;
  if (!platform_in_tool_mode() && isatty(STDOUT_FILENO) && terminal_open()) {
    platform_set_console_backend(BACKEND_TERMINAL);
    terminal_size(&columns, &rows);
  } else {
    platform_set_console_backend(BACKEND_STREAM);
  }
  video_reset(columns, rows, monochrome);

  // Not SA_RESTART: a wait for keys is to wake up and see the flag.
  set_handler(SIGHUP, on_hangup, 0);
  set_handler(SIGTERM, on_hangup, 0);
  // Children get the default back (host_child_default_signals).
  set_handler(SIGPIPE, SIG_IGN, 0);
  static const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};
  for (int signal_number : fatal) set_handler(signal_number, on_fatal, SA_RESETHAND | SA_NODEFER);
  set_break_signals(false);
  static bool registered = false;
  if (!registered) {
    atexit(restore_at_exit);
    registered = true;
  }
}

// A companion tool: the printed text is the tool's messages and goes to
// standard error; there is no terminal to take and no key to read.
void platform_init_tool(int argc, char** argv) {
  platform_set_modes(false, true);
  platform_init(argc, argv);
  terminal_stream_to_stderr();
}

bool plain_standard_output(const char* text) {
  size_t length = strlen(text);
  while (length > 0) {
    ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    length -= size_t(n);
  }
  return true;
}

bool dos_termination_requested() {
  return platform_operator_signalled();
}

unsigned dos_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? unsigned(count) : 1;
}

void dos_set_alloc_strategy(int) {}

void dos_exit(int errorlevel) {
  console_render();
  if (!platform_in_test_mode()) {
    terminal_stream_flush();
    terminal_close();
  }
  exit(errorlevel & 0xFF);
}

void platform_init_for_tests() {
  platform_set_modes(true, platform_in_tool_mode());
  // The operator's own option file is never a test's.
  unsetenv("BRAK17_INI");
  platform_set_console_backend(BACKEND_TESTS);
  paths_init();
  keyboard_reset();
  platform_set_break_handlers_on(false);
  console_reset();
  clock_reset();
  platform_clear_operator_signal();
  video_reset(80, 25, false);
  platform_map_views_for_tests(true);
}
