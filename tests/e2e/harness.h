// End-to-end harness: runs a program (brak17 by default) in a pseudo
// terminal, feeds everything it writes into libvterm, and lets a test type
// keys as a terminal sends them and read the screen back cell by cell.
//
//   E2eOptions options;
//   options.cwd = dir.path;                    // a TempDir of the fixtures
//   options.env = {"OPUS=" + dir.path, "TZ=UTC0"};
//   E2eTerminal term;
//   ASSERT_TRUE(term.start(options)) << term.error;
//   ASSERT_TRUE(term.wait_for_text("Brackenfel User Editor v1.10")) << term.screen_text();
//   term.send_text("R12");
//   term.send_enter();
//   EXPECT_EQ(term.cell(0, 0).cp437, 0xC9);    // row 0, column 0: the box corner
//   EXPECT_EQ(term.cell(2, 1).attribute, 0x8C);
//   term.send_escape();
//   EXPECT_EQ(term.wait_exit(), 0);
//   EXPECT_TRUE(term.modes_restored());
//
// Rows and columns count from 0.  Every wait polls the program's output up
// to a timeout (never a fixed sleep); a failed wait returns false and the
// test prints screen_text() to show what was there.  The one pause the
// harness makes on its own: after a lone ESC it holds the next key back
// until the program's ESCDELAY (set to 25 ms in its environment) has run
// out, as a person's next key comes later than a sequence's bytes.
//
// The child's environment is built from scratch: PATH, HOME (the working
// directory), TERM=xterm-256color, LANG=C.UTF-8, ESCDELAY=25, then
// options.env ("NAME=value" entries, replacing those of the same name; an
// entry "NAME" alone removes one).  The pty starts in the modes of a cooked
// terminal (echo, canonical, signals, ICRNL, OPOST), and modes_restored()
// tells whether the program left it in exactly those modes.
//
// Plain struct; the destructor kills a program still running.  Not
// thread-safe; one E2eTerminal per program run.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

struct E2eOptions {
  std::string binary;             // empty: BRAK17_BINARY
  std::vector<std::string> args;  // argv[1...]
  std::vector<std::string> env;   // "NAME=value" (added or replacing), "NAME" (removed)
  std::string cwd;                // empty: the harness's own current directory
  // brak17 keeps its option file beside itself, so with binary empty the
  // harness always runs a copy: by default in a private directory of its own
  // (removed at the end; the program then finds the option file in cwd, or
  // has none), with install_in_cwd in cwd itself (same file name), so that
  // the program's own directory is the test's directory.  No run ever
  // leaves a file beside the build's binary.
  bool install_in_cwd = false;
  int columns = 80;
  int rows = 25;
};

// One cell of the emulated terminal's screen.
struct E2eCell {
  std::string text;     // UTF-8 of the character ("" for a cell never written, shown as a space)
  uint32_t code_point;  // 0x20 for an empty cell
  int cp437;            // the code page 437 character shown, -1 when it has none
  int foreground;       // PC colour 0 to 15 (light grey is 7), -1 the terminal's default
  int background;       // PC colour 0 to 15, -1 the terminal's default
  bool bold, underline, blink, reverse;
  // The text-mode attribute the cell shows: background << 4 | foreground,
  // 0x80 when blinking; defaults count as 7 on 0.  With blinking off a
  // bright background gives the same byte.
  uint8_t attribute;
};

struct E2eTerminal {
  // ---- running
  // Starts the program; false (with error set) when it cannot be started.
  bool start(const E2eOptions& options);
  // Waits for the program to end, reading its output all the while.  The
  // exit status (0 to 255), 128 + n when killed by signal n, or -1 on
  // timeout.
  int wait_exit(int timeout_ms = 10000);
  bool running();
  // Sends SIGTERM (or another signal) to the program.
  void signal(int signal_number);
  // Closes the terminal's master side: the program's terminal is gone.
  void hang_up();
  // Changes the terminal's size (the program gets SIGWINCH).
  void resize(int columns, int rows);

  // ---- keys, as xterm sends them
  void send_bytes(const std::string& bytes);
  void send_text(const std::string& utf8);  // typed text (UTF-8, turned into CP437 by the program)
  void send_enter();                        // CR
  void send_escape();                       // a lone ESC
  void send_tab();
  void send_backspace();        // 0x7F, as terminals send it
  void send_ctrl(char letter);  // Ctrl-A ... Ctrl-Z
  void send_alt(char letter);   // ESC + letter
  void send_up();
  void send_down();
  void send_left();
  void send_right();
  void send_home();
  void send_end();
  void send_insert();
  void send_delete();
  void send_page_up();
  void send_page_down();
  void send_ctrl_left();
  void send_ctrl_right();
  void send_function(int n);  // F1 to F12

  // ---- waiting
  // Reads output until text (UTF-8) appears on one row of the screen.
  bool wait_for_text(const std::string& utf8, int timeout_ms = 10000);
  // Until text is no longer anywhere on the screen.
  bool wait_for_text_gone(const std::string& utf8, int timeout_ms = 10000);
  // Until a row holds exactly this text (trailing spaces ignored).
  bool wait_for_row(int row, const std::string& utf8, int timeout_ms = 10000);
  // Reads whatever output is there now (returns at once).
  void poll_output();

  // ---- the screen
  E2eCell cell(int row, int column);
  std::string row_text(int row);   // UTF-8, trailing spaces removed
  std::string row_cp437(int row);  // the row in code page 437 bytes, trailing spaces removed
  std::string screen_text();       // all rows, '\n' after each
  bool screen_contains(const std::string& utf8);
  int cursor_row();
  int cursor_column();
  bool cursor_visible();
  bool cursor_block();  // DECSCUSR block (else underline or the default)

  // ---- terminal modes
  // True when the program has left the terminal in the modes it was given
  // (checked on the pty, best after wait_exit).
  bool modes_restored();

  // ---- what was received
  std::string output;  // every byte the program wrote to the terminal
  std::string error;   // why start failed
  int columns = 80, rows = 25;

  E2eTerminal() = default;
  E2eTerminal(const E2eTerminal&) = delete;
  E2eTerminal& operator=(const E2eTerminal&) = delete;
  ~E2eTerminal();

  // ---- state (the harness's own)
  pid_t pid = -1;
  int master = -1;
  int slave = -1;  // kept open: the modes can be read after the program ends
  termios initial_modes{};
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool exited = false;
  int exit_status = -1;
  bool visible = true;
  int shape = 0;
  int64_t lone_escape_ms = -1;
  int escape_delay_ms = 25;
  std::string private_bin_dir;  // the private copy of brak17, removed at the end
  void read_available(int wait_ms);
  void reap(bool wait);
};
