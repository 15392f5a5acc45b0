// End-to-end harness (see harness.h): a pty from openpty, the program
// started on its slave side as a session leader with the pty as its
// controlling terminal, its output read from the master and fed to libvterm.
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/keys.h"

#ifndef BRAK17_BINARY
// Taken only when the build does not define the path. A bare name has no slash, so copy_file looks
// for it in the current directory, not along PATH.
#define BRAK17_BINARY "brak17"
#endif

// The monotonic clock does not jump when the system time is set, so the deadlines built on it
// hold. 2 s and 345678901 ns give 2345.
static int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

static void sleep_ms(int ms) {
  if (ms <= 0) return;
  timespec t = {ms / 1000, long(ms % 1000) * 1000000L};
  // nanosleep leaves the unslept time in t, so a signal only splits the sleep and does not shorten
  // or restart it.
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

// ------------------------------------------------------------- libvterm

static void on_vterm_output(const char* bytes, size_t length, void* user) {
  // Answers of the terminal (device status and the like) go back to the program.
  E2eTerminal* term = static_cast<E2eTerminal*>(user);
  // The master is non-blocking and may take only part of an answer, so the loop advances past what
  // was written. hang_up sets master to -1, after which answers are dropped.
  while (length > 0 && term->master >= 0) {
    ssize_t n = write(term->master, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= size_t(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

// Keeps the two cursor properties that cursor_visible and cursor_block report later. The other
// properties are acknowledged and ignored.
static int on_termprop(VTermProp prop, VTermValue* value, void* user) {
  E2eTerminal* term = static_cast<E2eTerminal*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) term->visible = value->boolean;
  if (prop == VTERM_PROP_CURSORSHAPE) term->shape = value->number;
  return 1;
}

// The slots are positional, and the fourth is the one for terminal properties. libvterm keeps the
// pointer it is given, so the table has to outlive every screen; hence static.
static VTermScreenCallbacks screen_callbacks = {
    nullptr, nullptr, nullptr, on_termprop, nullptr, nullptr, nullptr, nullptr,
};

// -------------------------------------------------------------- running

static std::vector<std::string> child_environment(const E2eOptions& options, const std::string& cwd) {
  // PATH is the one variable taken from the test's own environment, so the settings of whoever
  // runs the tests do not reach the program.
  const char* path = getenv("PATH");
  std::vector<std::string> env = {
      std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + cwd,
      "TERM=xterm-256color",
      "LANG=C.UTF-8",
      "ESCDELAY=25",
  };
  // "TERM=vt100" replaces the default entry, while "TERM" without an equals sign only removes it.
  // Comparing with the "=" included keeps a name such as "PAT" from matching PATH. Of two entries
  // for the same name the later wins.
  for (const std::string& entry : options.env) {
    size_t equals = entry.find('=');
    std::string name = entry.substr(0, equals);
    for (size_t i = 0; i < env.size(); ++i)
      if (env[i].compare(0, name.size() + 1, name + "=") == 0) {
        env.erase(env.begin() + long(i));
        break;
      }
    if (equals != std::string::npos) env.push_back(entry);
  }
  return env;
}

// Copies a file with its bytes and an executable mode.
static bool copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  bool ok = out >= 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is tried again; another error clears ok, which ends the loop.
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buffer + done, size_t(n - done));
      if (w > 0)
        done += w;
      else if (w < 0 && errno != EINTR)
        ok = false;
    }
  }
  // The callers put strerror(errno) in their message, and close could overwrite the cause of the
  // failure.
  int saved = errno;
  close(in);
  if (out >= 0 && close(out) < 0) ok = false;
  errno = saved;
  return ok;
}

// Prepares the binary, opens the pty, forks, and returns true only once the program has really
// been executed. On failure the reason is in error, and whatever was already opened or created is
// left to the destructor. An object starts one program: pid stays set after the exit, so a second
// call is refused.
bool E2eTerminal::start(const E2eOptions& options) {
  if (pid > 0) {
    error = "already started";
    return false;
  }
  columns = options.columns;
  rows = options.rows;
  std::string binary = options.binary.empty() ? BRAK17_BINARY : options.binary;
  std::string cwd = options.cwd;
  if (cwd.empty()) {
    char here[4096];
    cwd = getcwd(here, sizeof here) ? here : "/";
  }
  if (options.binary.empty() && !options.install_in_cwd) {
    // brak17 keeps its option file beside itself: run a private copy so no
    // test ever writes into the build folder or sees another test's file.
    char dir[] = "/tmp/brak17-bin-XXXXXX";
    if (!mkdtemp(dir)) {
      error = std::string("mkdtemp: ") + strerror(errno);
      return false;
    }
    // Stored before the copy is tried, so the destructor removes the directory even when copying
    // fails.
    private_bin_dir = dir;
    std::string copy = private_bin_dir + "/brak17";
    if (!copy_file(binary, copy)) {
      error = "cannot copy " + binary + " to " + copy + ": " + strerror(errno);
      return false;
    }
    binary = copy;
  }
  if (options.install_in_cwd) {
    // "/a/b/brak17" gives "brak17". Without a slash, npos + 1 wraps to 0 and the whole name is
    // used.
    std::string copy = cwd + "/" + binary.substr(binary.rfind('/') + 1);
    if (!copy_file(binary, copy)) {
      error = "cannot copy " + binary + " to " + copy + ": " + strerror(errno);
      return false;
    }
    binary = copy;
  }
  std::vector<std::string> env = child_environment(options, cwd);
  // Taken from the finished environment, so a test that overrides ESCDELAY also changes how long
  // send_bytes waits after a lone ESC.
  for (const std::string& entry : env)
    if (entry.compare(0, 9, "ESCDELAY=") == 0) escape_delay_ms = atoi(entry.c_str() + 9);

  // A cooked terminal, as a shell hands it to a program.
  termios modes;
  memset(&modes, 0, sizeof modes);
  modes.c_iflag = ICRNL | IXON | BRKINT | IUTF8;
  modes.c_oflag = OPOST | ONLCR;
  modes.c_cflag = CS8 | CREAD | HUPCL;
  modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  modes.c_cc[VINTR] = 0x03;
  modes.c_cc[VQUIT] = 0x1C;
  modes.c_cc[VERASE] = 0x7F;
  modes.c_cc[VKILL] = 0x15;
  modes.c_cc[VEOF] = 0x04;
  modes.c_cc[VSTART] = 0x11;
  modes.c_cc[VSTOP] = 0x13;
  modes.c_cc[VSUSP] = 0x1A;
  modes.c_cc[VREPRINT] = 0x12;
  modes.c_cc[VWERASE] = 0x17;
  modes.c_cc[VLNEXT] = 0x16;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  cfsetispeed(&modes, B38400);
  cfsetospeed(&modes, B38400);
  winsize size;
  memset(&size, 0, sizeof size);
  size.ws_col = uint16_t(columns);
  size.ws_row = uint16_t(rows);
  if (openpty(&master, &slave, nullptr, &modes, &size) < 0) {
    error = std::string("openpty: ") + strerror(errno);
    return false;
  }
  // The modes are read back rather than copied from the request, so modes_restored compares with
  // what the terminal really holds. The slave stays open here for that later query.
  tcgetattr(slave, &initial_modes);
  // Were the program to inherit the master, closing it in hang_up would not hang up the terminal.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Lets read_available drain until EAGAIN, and lets send_bytes turn to reading when the program
  // takes no more input.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  int report[2];  // the child's exec error, if any
  // Close-on-exec makes the pipe tell success from failure: a successful execve closes the write
  // end and the parent reads 0 bytes, while a failed step in the child writes its errno, which
  // arrives as a whole int.
  if (pipe2(report, O_CLOEXEC) < 0) {
    error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // These pointers refer into binary, options.args and env, which must not change before execve.
  // They are built before the fork so that the child need not allocate memory.
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + strerror(errno);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    close(report[0]);
    int child_slave = dup(slave);  // the parent's copy is close-on-exec
    // login_tty starts a new session, makes the slave its controlling terminal and puts it on
    // descriptors 0 to 2. A failure here is reported through the same pipe as a failed execve.
    if (child_slave < 0 || login_tty(child_slave) < 0 || chdir(cwd.c_str()) < 0) {
      int e = errno;
      (void)!write(report[1], &e, sizeof e);
      _exit(127);
    }
    // Ignored signals and the blocked mask survive execve, so without this reset the program would
    // inherit those of the test runner. The :: is needed because the member function signal hides
    // the system one.
    for (int s = 1; s < 32; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!write(report[1], &e, sizeof e);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which must not
    // run or be flushed twice.
    _exit(127);
  }
  // While the parent held its own write end, the read below would never see the end of the pipe.
  close(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof child_errno)) {
    error = "cannot run " + binary + ": " + strerror(child_errno);
    // The child is about to exit by itself, so this blocking wait is short and leaves no zombie.
    reap(true);
    return false;
  }

  vt = vterm_new(rows, columns);
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, on_vterm_output, this);
  screen = vterm_obtain_screen(vt);
  // Set before the reset, so that the cursor state the reset establishes already reaches
  // on_termprop.
  vterm_screen_set_callbacks(screen, &screen_callbacks, this);
  vterm_screen_reset(screen, 1);
  return true;
}

// Waits up to wait_ms for the first output, then takes all there is without waiting again. It may
// return early, so callers loop on their own deadline. After hang_up it just sleeps, which keeps
// those loops from spinning.
void E2eTerminal::read_available(int wait_ms) {
  if (master < 0) {
    sleep_ms(wait_ms);
    return;
  }
  pollfd p = {master, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      // The raw bytes are kept besides the screen, so a test can check for text that has since
      // been overwritten.
      output.append(buffer, size_t(n));
      vterm_input_write(vt, buffer, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: all read; EIO: the terminal is hung up
  }
}

void E2eTerminal::poll_output() {
  read_available(0);
}

// Collects the exit status once; exited then prevents another waitpid on a number the system may
// have reused.
void E2eTerminal::reap(bool wait) {
  if (pid <= 0 || exited) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) {
    exited = true;
    // Death by a signal is reported as a shell does it: SIGTERM, 15, gives 143.
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
}

bool E2eTerminal::running() {
  reap(false);
  return pid > 0 && !exited;
}

// Keeps reading while it waits, because a program blocked on a full terminal buffer would never
// exit. Returns -1 when the time runs out.
int E2eTerminal::wait_exit(int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  while (running()) {
    int64_t left = deadline - now_ms();
    if (left <= 0) return -1;
    read_available(int(left < 20 ? left : 20));
  }
  read_available(0);  // what it wrote last
  return exit_status;
}

void E2eTerminal::signal(int signal_number) {
  // running reaps first, so no signal goes to a process already collected.
  if (running()) kill(pid, signal_number);
}

// Closing the master is what the program sees as a lost terminal. With master at -1, later sends
// and reads do nothing.
void E2eTerminal::hang_up() {
  if (master >= 0) close(master);
  master = -1;
}

void E2eTerminal::resize(int new_columns, int new_rows) {
  columns = new_columns;
  rows = new_rows;
  // The emulator changes size before the kernel tells the program, so the redraw that follows is
  // interpreted at the new size.
  if (vt) vterm_set_size(vt, rows, columns);
  winsize size;
  memset(&size, 0, sizeof size);
  size.ws_col = uint16_t(columns);
  size.ws_row = uint16_t(rows);
  if (master >= 0) ioctl(master, TIOCSWINSZ, &size);
}

E2eTerminal::~E2eTerminal() {
  if (pid > 0 && !exited) {
    // The program leads its own process group (login_tty made it a session
    // leader): a child it was running when the test gave up goes with it.
    kill(-pid, SIGKILL);
    // Also aimed at the process itself, so the blocking reap below ends even if the group could
    // not be signalled.
    kill(pid, SIGKILL);
    reap(true);
  }
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
  if (vt) vterm_free(vt);
  if (!private_bin_dir.empty()) {
    // With an error_code a failed removal does not throw a filesystem error out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(private_bin_dir, ignored);
  }
}

// ----------------------------------------------------------------- keys

void E2eTerminal::send_bytes(const std::string& bytes) {
  if (lone_escape_ms >= 0) {
    // The program tells a lone ESC from a sequence by the time to the next byte.
    int64_t ready = lone_escape_ms + escape_delay_ms + 75;
    // With a delay of 25 ms the next byte leaves at least 100 ms after the ESC. read_available
    // returns as soon as output comes, hence the loop.
    for (int64_t left; (left = ready - now_ms()) > 0;) read_available(int(left));
    lone_escape_ms = -1;
  }
  size_t at = 0;
  while (at < bytes.size() && master >= 0) {
    ssize_t n = write(master, bytes.data() + at, bytes.size() - at);
    if (n > 0) {
      at += size_t(n);
    } else if (n < 0 && errno == EAGAIN) {
      read_available(10);  // the program may be blocked writing to us
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

void E2eTerminal::send_text(const std::string& utf8) {
  send_bytes(utf8);
}
void E2eTerminal::send_enter() {
  send_bytes("\r");
}
void E2eTerminal::send_escape() {
  send_bytes("\x1b");
  // Noted after the write, so whatever is sent next, another ESC included, waits first. send_alt
  // sends its ESC and letter together and leaves no such mark.
  lone_escape_ms = now_ms();
}
void E2eTerminal::send_tab() {
  send_bytes("\t");
}
void E2eTerminal::send_backspace() {
  send_bytes("\x7f");
}
void E2eTerminal::send_ctrl(char letter) {
  // Keeps the low five bits, so 'c' (0x63) and 'C' (0x43) both give 0x03.
  send_bytes(std::string(1, char(letter & 0x1F)));
}
void E2eTerminal::send_alt(char letter) {
  send_bytes(std::string("\x1b") + letter);
}
void E2eTerminal::send_up() {
  send_bytes("\x1b[A");
}
void E2eTerminal::send_down() {
  send_bytes("\x1b[B");
}
void E2eTerminal::send_right() {
  send_bytes("\x1b[C");
}
void E2eTerminal::send_left() {
  send_bytes("\x1b[D");
}
void E2eTerminal::send_home() {
  send_bytes("\x1b[H");
}
void E2eTerminal::send_end() {
  send_bytes("\x1b[F");
}
void E2eTerminal::send_insert() {
  send_bytes("\x1b[2~");
}
void E2eTerminal::send_delete() {
  send_bytes("\x1b[3~");
}
void E2eTerminal::send_page_up() {
  send_bytes("\x1b[5~");
}
void E2eTerminal::send_page_down() {
  send_bytes("\x1b[6~");
}
void E2eTerminal::send_ctrl_left() {
  send_bytes("\x1b[1;5D");
}
void E2eTerminal::send_ctrl_right() {
  send_bytes("\x1b[1;5C");
}

void E2eTerminal::send_function(int n) {
  // The numbers are not consecutive: 16 and 22 are skipped, so F6 is 17 and F11 is 23. An n
  // outside 1 to 12 sends nothing.
  static const char* const keys[12] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",
                                       "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                                       "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
  if (n >= 1 && n <= 12) send_bytes(keys[n - 1]);
}

// --------------------------------------------------------------- screen

static void append_utf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out += char(u);
  } else if (u < 0x800) {
    out += char(0xC0 | u >> 6);
    out += char(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    // U+2500 becomes E2 94 80: the top four bits, then two groups of six.
    out += char(0xE0 | u >> 12);
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  } else {
    out += char(0xF0 | u >> 18);
    out += char(0x80 | ((u >> 12) & 0x3F));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
}

static int cp437_of(uint32_t code_point) {
  if (code_point == 0x20) return 0x20;
  // The search starts at 1, so code 0 is never returned; -1 means that the character has no place
  // in the code page.
  for (int c = 1; c < 256; ++c)
    if (cp437_to_unicode(uint8_t(c)) == code_point) return c;
  return -1;
}

// ANSI numbers have red in bit 0 and blue in bit 2, PC numbers the other way round: red 1 becomes
// 4, yellow 3 becomes 6.
static const int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A libvterm colour as a PC colour number, -1 for the default, -2 for one
// outside the 16.
static int pc_colour(VTerm* vt, VTermColor colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    int index = colour.indexed.idx;
    if (index >= 16) return -2;
    // Bit 3, the bright bit, is the same in both orders: bright red 9 becomes 4 | 8 = 12.
    return ansi_to_pc[index & 7] | (index & 8);
  }
  // A direct RGB colour counts as one of the 16 only if it equals a palette entry exactly; the
  // first match wins.
  VTermState* state = vterm_obtain_state(vt);
  for (int index = 0; index < 16; ++index) {
    VTermColor entry;
    vterm_state_get_palette_color(state, index, &entry);
    vterm_state_convert_color_to_rgb(state, &entry);
    if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
        entry.rgb.blue == colour.rgb.blue)
      return ansi_to_pc[index & 7] | (index & 8);
  }
  return -2;
}

E2eCell E2eTerminal::cell(int row, int column) {
  E2eCell result{};
  result.code_point = 0x20;
  result.cp437 = 0x20;
  result.foreground = result.background = -1;
  result.attribute = 0x07;
  // Before a successful start, or outside the screen, the caller gets a blank cell in default
  // colours.
  if (!screen || row < 0 || column < 0 || row >= rows || column >= columns) return result;
  VTermScreenCell c;
  VTermPos pos = {row, column};
  if (!vterm_screen_get_cell(screen, pos, &c)) return result;
  if (c.chars[0] != 0) {
    result.code_point = c.chars[0];
    // Combining characters join the text of the cell, while code_point and cp437 describe the base
    // character alone.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) append_utf8(result.text, c.chars[i]);
    result.cp437 = cp437_of(c.chars[0]);
  }
  result.foreground = pc_colour(vt, c.fg, true);
  result.background = pc_colour(vt, c.bg, false);
  result.bold = c.attrs.bold;
  result.underline = c.attrs.underline != 0;
  result.blink = c.attrs.blink;
  result.reverse = c.attrs.reverse;
  int fg = result.foreground < 0 ? 7 : result.foreground;
  int bg = result.background < 0 ? 0 : result.background;
  // Bright white 15 on blue 1 gives 0x1F, with blink 0x9F. A default colour or one outside the 16
  // counts as 7 on 0. Bold and reverse are reported separately and do not alter this byte.
  result.attribute = uint8_t((result.blink ? 0x80 : 0) | (bg & 15) << 4 | (fg & 15));
  return result;
}

// Trailing blanks are cut, so wait_for_row is given text without padding, and "" stands for a
// blank row.
std::string E2eTerminal::row_text(int row) {
  std::string out;
  for (int column = 0; column < columns; ++column) {
    E2eCell c = cell(row, column);
    out += c.text.empty() ? std::string(" ") : c.text;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// One byte per column, with '?' for what the code page lacks, so an index into the result is a
// screen column.
std::string E2eTerminal::row_cp437(int row) {
  std::string out;
  for (int column = 0; column < columns; ++column) {
    int c = cell(row, column).cp437;
    out += char(c < 0 ? '?' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string E2eTerminal::screen_text() {
  std::string out;
  for (int row = 0; row < rows; ++row) out += row_text(row) + "\n";
  return out;
}

// Rows are searched one at a time, so text that wraps onto the next row is not found.
bool E2eTerminal::screen_contains(const std::string& utf8) {
  for (int row = 0; row < rows; ++row)
    if (row_text(row).find(utf8) != std::string::npos) return true;
  return false;
}

// The screen is checked before the deadline, so a timeout of 0 still tests once. Text already on
// the screen satisfies it at once, even if it was there before the last key was sent.
bool E2eTerminal::wait_for_text(const std::string& utf8, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    read_available(0);
    if (screen_contains(utf8)) return true;
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    read_available(int(left < 50 ? left : 50));
  }
}

// Succeeds at once if the text has not appeared yet, so wait for its appearance first where that
// matters.
bool E2eTerminal::wait_for_text_gone(const std::string& utf8, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    read_available(0);
    if (!screen_contains(utf8)) return true;
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    read_available(int(left < 50 ? left : 50));
  }
}

// The whole row must equal the text, unlike the substring match of wait_for_text; this shows that
// an entry field holds nothing more.
bool E2eTerminal::wait_for_row(int row, const std::string& utf8, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    read_available(0);
    if (row_text(row) == utf8) return true;
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    read_available(int(left < 50 ? left : 50));
  }
}

int E2eTerminal::cursor_row() {
  VTermPos pos = {0, 0};
  if (vt) vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  return pos.row;
}

int E2eTerminal::cursor_column() {
  VTermPos pos = {0, 0};
  if (vt) vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  return pos.col;
}

bool E2eTerminal::cursor_visible() {
  return visible;
}
bool E2eTerminal::cursor_block() {
  return shape == VTERM_PROP_CURSORSHAPE_BLOCK;
}

// Compares the four flag words, VMIN and VTIME with those read at the start; other control
// characters and the line speed are not compared.
bool E2eTerminal::modes_restored() {
  termios now;
  if (slave < 0 || tcgetattr(slave, &now) < 0) return false;
  return now.c_iflag == initial_modes.c_iflag && now.c_oflag == initial_modes.c_oflag &&
         now.c_lflag == initial_modes.c_lflag && now.c_cflag == initial_modes.c_cflag &&
         now.c_cc[VMIN] == initial_modes.c_cc[VMIN] && now.c_cc[VTIME] == initial_modes.c_cc[VTIME];
}
