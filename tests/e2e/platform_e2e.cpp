// The platform's console in a real terminal: keys as xterm sends them, the
// rendered screen read back through libvterm, the terminal modes after every
// way out, the stream back-end, and brak17's own start.
//
// The program under test is mostly this executable itself: run with
// PLATFORM_E2E_HELPER set, main() runs a small program on the platform
// layer instead of the tests (a key echo, a screen painter), so the console
// is tested apart from the editor that is built on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "e2e/harness.h"
#include "fixtures/case_names.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

// ------------------------------------------------------------ the helper

// Echoes every key byte in hex; 'q' ends with errorlevel 7, 'w' prints the
// terminal size, 'm' the video mode, 'k' ends through a fatal signal.
int helper_keys() {
  if (getenv("HELPER_BREAK")) platform_break_handlers(true);
  dos_puts("ready\n");
  for (;;) {
    int key = dos_direct_input();
    if (key < 0) {
      if (console_operator_gone()) {
        dos_puts("gone\n");
        dos_exit(1);
      }
      release_time_slice();
      continue;
    }
    if (key == 'q') {
      dos_puts("\nbye");
      dos_exit(7);
    }
    if (key == 'w') {
      TextInfo info;
      text_mode_info(&info);
      dos_printf("W%d,%d,%d ", info.columns, info.rows, bios_columns());
      continue;
    }
    if (key == 'm') {
      dos_printf("M%d ", bios_video_mode());
      continue;
    }
    if (key == 'k') {
      rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      raise(SIGSEGV);
    }
    dos_printf("%02X ", key);
  }
}

int wait_key() {
  for (;;) {
    int key = dos_direct_input();
    if (key >= 0) return key;
    if (console_operator_gone()) dos_exit(1);
    release_time_slice();
  }
}

void put(uint8_t* memory, int columns, int row, int column, uint8_t character, uint8_t attribute) {
  memory[(row * columns + column) * 2] = character;
  memory[(row * columns + column) * 2 + 1] = attribute;
}

void put_text(uint8_t* memory, int columns, int row, int column, const char* text, uint8_t attribute) {
  for (; *text; ++text) put(memory, columns, row, column++, uint8_t(*text), attribute);
}

// Paints a screen into video memory, then changes it on each key.
int helper_screen() {
  bool mono = getenv("HELPER_MONO") != nullptr;
  uint16_t segment = mono ? VIDEO_MONO_SEGMENT : VIDEO_COLOR_SEGMENT;
  video_select_segment(segment);
  uint8_t* v = video_memory(segment);
  int columns = bios_columns();
  bios_set_blink(true);
  put(v, columns, 0, 0, 0xC9, 0x1F);
  for (int c = 1; c < 79; ++c) put(v, columns, 0, c, 0xCD, 0x1F);
  put(v, columns, 0, 79, 0xBB, 0x1F);
  put_text(v, columns, 1, 2, "Name: Ada", 0x0E);
  for (int c = 1; c < 32; ++c) put(v, columns, 3, c, uint8_t(c), 0x07);
  put(v, columns, 3, 32, 0x7F, 0x07);
  put(v, columns, 4, 0, 0xDB, 0x8C);
  put_text(v, columns, 5, 0, "U", 0x01);
  put_text(v, columns, 5, 1, "R", 0x70);
  put_text(v, columns, 5, 2, "B", 0x0F);
  bios_set_cursor(0, 10, 20);
  bios_set_cursor_shape(0, 7);
  wait_key();
  put_text(v, columns, 1, 2, "Name: Bob", 0x0A);
  bios_set_cursor_shape(0x20, 7);
  wait_key();
  dos_puts("\x1b[21;1Hdone");
  dos_exit(3);
}

// Prints code page 437 text with ANSI sequences (for the stream back-end).
int helper_print() {
  dos_puts("\x1b[2J\x1b[1;33mCaf\x82 \xc9\xcd\xbb\x1b[0m\n");
  dos_putch('\x01');
  dos_puts(" end\n");
  for (int key; (key = wait_key()) != 'q';) dos_printf("%02X ", key);
  dos_puts("\n");
  dos_exit(0);
}

// Runs a child that takes the terminal's foreground for its own process
// group and dies holding it (as a shell killed with -9 does), then echoes
// keys as helper_keys does: they must still arrive.
// Runs itself as a child (HELPER_CHILD names the child's mode, "grab" when
// unset) after the first key, then echoes keys until 'q'.
int helper_spawn(char** argv) {
  if (getenv("HELPER_BREAK")) platform_break_handlers(true);
  dos_puts("ready\n");
  wait_key();
  const char* child = getenv("HELPER_CHILD");
  const std::string child_mode = std::string("PLATFORM_E2E_HELPER=") + (child ? child : "grab");
  dos_putenv(child_mode.c_str());
  const char* const child_argv[] = {argv[0], nullptr};
  int result = dos_spawn(argv[0], child_argv);
  dos_putenv("PLATFORM_E2E_HELPER=");
  dos_printf("back %d\n", result);
  for (int key; (key = wait_key()) != 'q';) dos_printf("%02X ", key);
  dos_puts("\nbye");
  dos_exit(7);
}

// The child of helper_spawn.
int helper_grab() {
  signal(SIGTTOU, SIG_IGN);
  setpgid(0, 0);
  tcsetpgrp(STDIN_FILENO, getpgrp());
  raise(SIGKILL);
  return 98;
}

int run_helper(const char* mode, int argc, char** argv) {
  if (strcmp(mode, "grab") == 0) return helper_grab();
  if (strcmp(mode, "done") == 0) return 0;  // a child that ends at once
  // The output in a file while the keys come from the terminal.
  if (const char* log = getenv("HELPER_STDOUT")) {
    int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 97;
    close(fd);
  }
  platform_init(argc, argv);
  if (strcmp(mode, "spawn") == 0) return helper_spawn(argv);
  if (strcmp(mode, "keys") == 0) return helper_keys();
  if (strcmp(mode, "screen") == 0) return helper_screen();
  if (strcmp(mode, "print") == 0) return helper_print();
  return 99;
}

// ------------------------------------------------------------- the tests

E2eOptions helper(const char* mode, std::vector<std::string> env = {}) {
  E2eOptions options;
  options.binary = "/proc/self/exe";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) options.binary.assign(self, size_t(n));
  options.env = std::move(env);
  options.env.push_back(std::string("PLATFORM_E2E_HELPER=") + mode);
  options.cwd = "/tmp";
  return options;
}

// The row after "ready": the hex of the keys that arrived.
std::string keys_row(E2eTerminal& t) {
  for (int r = 0; r < t.rows - 1; ++r)
    if (t.row_text(r) == "ready") return t.row_text(r + 1);
  return "(no ready line)";
}

struct KeyCase {
  const char* what;
  void (*send)(E2eTerminal&);
  const char* hex;
};

const KeyCase key_cases[] = {
    {"Up", [](E2eTerminal& t) { t.send_up(); }, "00 48"},
    {"Down", [](E2eTerminal& t) { t.send_down(); }, "00 50"},
    {"Left", [](E2eTerminal& t) { t.send_left(); }, "00 4B"},
    {"Right", [](E2eTerminal& t) { t.send_right(); }, "00 4D"},
    {"Home", [](E2eTerminal& t) { t.send_home(); }, "00 47"},
    {"End", [](E2eTerminal& t) { t.send_end(); }, "00 4F"},
    {"Ins", [](E2eTerminal& t) { t.send_insert(); }, "00 52"},
    {"Del", [](E2eTerminal& t) { t.send_delete(); }, "00 53"},
    {"F1", [](E2eTerminal& t) { t.send_function(1); }, "00 3B"},
    {"F2", [](E2eTerminal& t) { t.send_function(2); }, "00 3C"},
    {"F6", [](E2eTerminal& t) { t.send_function(6); }, "00 40"},
    {"F9", [](E2eTerminal& t) { t.send_function(9); }, "00 43"},
    {"Alt-X", [](E2eTerminal& t) { t.send_alt('x'); }, "00 2D"},
    {"Alt-Q", [](E2eTerminal& t) { t.send_alt('q'); }, "00 10"},
    {"Ctrl-Left", [](E2eTerminal& t) { t.send_ctrl_left(); }, "00 73"},
    {"Ctrl-Right", [](E2eTerminal& t) { t.send_ctrl_right(); }, "00 74"},
    {"Backspace", [](E2eTerminal& t) { t.send_backspace(); }, "08"},
    {"Enter", [](E2eTerminal& t) { t.send_enter(); }, "0D"},
    {"Tab", [](E2eTerminal& t) { t.send_tab(); }, "09"},
    {"ESC alone", [](E2eTerminal& t) { t.send_escape(); }, "1B"},
    {"Ctrl-S Ctrl-Q Ctrl-P reach the program",
     [](E2eTerminal& t) {
       t.send_ctrl('s');
       t.send_ctrl('q');
       t.send_ctrl('p');
     },
     "13 11 10"},
    {"Ctrl-V and Ctrl-O are not eaten",
     [](E2eTerminal& t) {
       t.send_ctrl('v');
       t.send_ctrl('o');
     },
     "16 0F"},
    {"UTF-8 e acute", [](E2eTerminal& t) { t.send_text("\xc3\xa9"); }, "82"},
    {"ESC then a letter, apart",
     [](E2eTerminal& t) {
       t.send_escape();
       t.send_text("x");
     },
     "1B 78"},
};

class TerminalKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, ArriveAsThePcKeyboardGivesThem) {
  const KeyCase& c = GetParam();
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("keys"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready")) << t.screen_text();
  c.send(t);
  t.send_text("q");
  ASSERT_EQ(t.wait_exit(), 7) << t.screen_text();
  EXPECT_EQ(keys_row(t), std::string(c.hex)) << c.what << "\n" << t.screen_text();
  EXPECT_TRUE(t.modes_restored());
}

INSTANTIATE_TEST_SUITE_P(Xterm, TerminalKeys, testing::ValuesIn(key_cases), what_name<KeyCase>);

TEST(TerminalBreak, CtrlCIsAKeyWhileTheHandlersAreOn) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("keys", {"HELPER_BREAK=1"}))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready"));
  t.send_ctrl('c');
  t.send_ctrl('\\');
  t.send_text("q");
  ASSERT_EQ(t.wait_exit(), 7) << t.screen_text();
  EXPECT_EQ(keys_row(t), "03 1C");
  EXPECT_TRUE(t.modes_restored());
}

TEST(TerminalBreak, CtrlCEndsTheProgramOutsideThemAndTheModesAreRestored) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("keys"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready"));
  t.send_ctrl('c');
  EXPECT_EQ(t.wait_exit(), 128 + SIGINT);
  EXPECT_TRUE(t.modes_restored());
}

TEST(TerminalExit, FatalSignalRestoresTheModes) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("keys"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready"));
  t.send_text("k");
  EXPECT_EQ(t.wait_exit(), 128 + SIGSEGV);
  EXPECT_TRUE(t.modes_restored());
  EXPECT_TRUE(t.cursor_visible());
}

TEST(TerminalExit, SigtermMeansTheOperatorIsGone) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("keys"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready"));
  t.signal(SIGTERM);
  EXPECT_EQ(t.wait_exit(), 1);
  EXPECT_TRUE(t.screen_contains("gone")) << t.screen_text();
  EXPECT_TRUE(t.modes_restored());
}

TEST(TerminalExit, HangUpMeansTheOperatorIsGone) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("keys"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready"));
  t.hang_up();
  EXPECT_EQ(t.wait_exit(), 1);
}

// Stopped from outside and continued (kill -STOP, then fg): the shell has
// put the terminal back into its line mode meanwhile; the program takes raw
// mode again, so a key arrives on its own and is not echoed.
TEST(TerminalExit, ContinuedAfterAStopTakesRawModeBack) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("keys"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready")) << t.screen_text();
  t.signal(SIGSTOP);
  ASSERT_EQ(tcsetattr(t.slave, TCSANOW, &t.initial_modes), 0);  // as the shell leaves it
  t.signal(SIGCONT);
  termios now{};
  for (int tries = 0; tries < 500; ++tries) {  // up to 10 s
    ASSERT_EQ(tcgetattr(t.slave, &now), 0);
    if (!(now.c_lflag & ICANON)) break;
    t.wait_exit(20);  // reads the output meanwhile; the program keeps running
  }
  EXPECT_FALSE(now.c_lflag & (ICANON | ECHO)) << "raw mode again";
  t.send_text("x");
  ASSERT_TRUE(t.wait_for_text("78")) << t.screen_text();
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 7) << t.screen_text();
  EXPECT_TRUE(t.modes_restored());
}

// The terminal takes its own raw modes back after a child, signals off as
// the break handlers left them: Ctrl-C and Ctrl-\ are still keys.
TEST(TerminalChild, BreakKeysStayKeysAfterAChildWhileTheHandlersAreOn) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("spawn", {"HELPER_BREAK=1", "HELPER_CHILD=done"}))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready")) << t.screen_text();
  t.send_text("s");
  ASSERT_TRUE(t.wait_for_text("back 0")) << t.screen_text();
  t.send_ctrl('c');
  t.send_ctrl('\\');
  t.send_text("x");
  ASSERT_TRUE(t.wait_for_text("03 1C 78")) << "keys after the child\n" << t.screen_text();
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 7) << t.screen_text();
  EXPECT_TRUE(t.modes_restored());
}

TEST(TerminalChild, ForegroundIsTakenBackFromAChildThatDiedHoldingIt) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("spawn"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready")) << t.screen_text();
  t.send_text("s");
  ASSERT_TRUE(t.wait_for_text("back 137")) << t.screen_text();
  t.send_text("x");
  ASSERT_TRUE(t.wait_for_text("78")) << "keys after the child\n" << t.screen_text();
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 7) << t.screen_text();
  EXPECT_TRUE(t.modes_restored());
}

TEST(TerminalScreen, ResizeIsSeenAndRepainted) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("keys"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("ready"));
  t.send_text("w");
  ASSERT_TRUE(t.wait_for_text("W80,25,80")) << t.screen_text();
  t.resize(132, 30);
  t.send_text("w");
  ASSERT_TRUE(t.wait_for_text("W132,30,132")) << t.screen_text();
  EXPECT_EQ(t.row_text(0), "ready");
  t.resize(200, 40);
  t.send_text("w");
  ASSERT_TRUE(t.wait_for_text("W200,40,160")) << t.screen_text();
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 7);
}

TEST(TerminalScreen, VideoModeFollowsNoColor) {
  struct {
    std::vector<std::string> env;
    const char* mode;
  } cases[] = {{{}, "M3"}, {{"NO_COLOR=1"}, "M7"}, {{"TERM=vt100"}, "M7"}};
  for (auto& c : cases) {
    E2eTerminal t;
    ASSERT_TRUE(t.start(helper("keys", c.env))) << t.error;
    ASSERT_TRUE(t.wait_for_text("ready"));
    t.send_text("m");
    EXPECT_TRUE(t.wait_for_text(c.mode)) << t.screen_text();
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 7);
  }
}

TEST(TerminalScreen, VideoMemoryIsShownWithGlyphsAndColours) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("screen"))) << t.error;
  ASSERT_TRUE(t.wait_for_text("Name: Ada")) << t.screen_text();
  EXPECT_EQ(
      t.row_text(0), "╔" + [] {
        std::string s;
        for (int i = 0; i < 78; ++i) s += "═";
        return s;
      }() + "╗");
  E2eCell corner = t.cell(0, 0);
  EXPECT_EQ(corner.cp437, 0xC9);
  EXPECT_EQ(corner.attribute, 0x1F);
  EXPECT_EQ(t.cell(1, 2).attribute, 0x0E);
  EXPECT_EQ(t.row_text(3), " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂");
  E2eCell blinking = t.cell(4, 0);
  EXPECT_EQ(blinking.cp437, 0xDB);
  EXPECT_TRUE(blinking.blink);
  EXPECT_EQ(blinking.attribute, 0x8C);
  EXPECT_EQ(t.cell(1, 40).attribute, 0x07);  // blank cells are light grey on black too
  EXPECT_EQ(t.cursor_row(), 10);
  EXPECT_EQ(t.cursor_column(), 20);
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_TRUE(t.cursor_block());

  size_t before = t.output.size();
  t.send_text(" ");
  ASSERT_TRUE(t.wait_for_text("Name: Bob")) << t.screen_text();
  t.poll_output();
  EXPECT_LT(t.output.size() - before, 40u) << "only the changed cells";
  EXPECT_EQ(t.cell(1, 8).attribute, 0x0A);
  EXPECT_FALSE(t.cursor_visible());

  t.send_text(" ");
  EXPECT_EQ(t.wait_exit(), 3);
  EXPECT_TRUE(t.modes_restored());
  EXPECT_EQ(t.cursor_row(), 20);  // after the last thing printed
  EXPECT_EQ(t.cursor_column(), 4);
  EXPECT_TRUE(t.cursor_visible());
}

TEST(TerminalScreen, MonochromeSegmentAttributes) {
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("screen", {"HELPER_MONO=1"}))) << t.error;
  ASSERT_TRUE(t.wait_for_text("Name: Ada")) << t.screen_text();
  EXPECT_TRUE(t.cell(5, 0).underline);
  EXPECT_TRUE(t.cell(5, 1).reverse);
  EXPECT_TRUE(t.cell(5, 2).bold);
  EXPECT_FALSE(t.cell(5, 2).underline);
  EXPECT_EQ(t.cell(1, 2).foreground, -1);  // the terminal's own colours
  t.send_text("  ");
  EXPECT_EQ(t.wait_exit(), 3);
}

// The stream back-end: stdout a pipe, keys from a pipe.
TEST(StreamBackend, PrintsUtf8WithoutSequencesAndReadsPipedKeys) {
  E2eOptions o = helper("print");
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    setenv("PLATFORM_E2E_HELPER", "print", 1);
    execl(o.binary.c_str(), o.binary.c_str(), nullptr);
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  const char keys[] = "ab\r\nc\n\x1bxq";
  ASSERT_EQ(write(to_child[1], keys, sizeof keys - 1), ssize_t(sizeof keys - 1));
  close(to_child[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "Café ╔═╗\n☺ end\n61 62 0D 63 0D 1B 78 \n");
}

TEST(StreamBackend, EndOfPipedKeysMeansTheOperatorIsGone) {
  E2eOptions o = helper("print");
  int from_child[2];
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(from_child[1], 1);
    close(from_child[0]);
    setenv("PLATFORM_E2E_HELPER", "print", 1);
    execl(o.binary.c_str(), o.binary.c_str(), nullptr);
    _exit(127);
  }
  close(from_child[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// A log pipe with no reader is a lost terminal: the program ends as with
// the operator gone, it is not killed by SIGPIPE.
TEST(StreamBackend, ClosedOutputPipeIsALostTerminalNotAKill) {
  E2eOptions o = helper("print");
  int from_child[2];
  ASSERT_EQ(pipe(from_child), 0);
  close(from_child[0]);  // nobody will ever read
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(from_child[1], 1);
    setenv("PLATFORM_E2E_HELPER", "print", 1);
    execl(o.binary.c_str(), o.binary.c_str(), nullptr);
    _exit(127);
  }
  close(from_child[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// Output to a log, keys typed at the terminal in its line mode: Enter
// arrives as the terminal's line end and must still be Enter (CR).
TEST(StreamBackend, KeysFromATerminalInLineMode) {
  platform_init_for_tests();
  TempDir dir;
  std::string log = dir.path + "/out.log";
  E2eTerminal t;
  ASSERT_TRUE(t.start(helper("print", {"HELPER_STDOUT=" + log}))) << t.error;
  t.send_text("ab");
  t.send_enter();
  t.send_text("q");
  t.send_enter();
  ASSERT_EQ(t.wait_exit(), 0) << t.screen_text();
  std::string out;
  FILE* f = fopen(log.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  fclose(f);
  EXPECT_EQ(out, "Café ╔═╗\n☺ end\n61 62 0D \n");
  EXPECT_TRUE(t.modes_restored());
}

// brak17 itself: the banner comes first, and the terminal is given back.
TEST(Brak17, ShowsTheBannerAndRestoresTheTerminalWhenTerminated) {
  platform_init_for_tests();
  TempDir dir;
  E2eOptions o;
  o.cwd = dir.path;
  o.install_in_cwd = true;  // its option file goes into dir
  o.env = {"OPUS", "TZ=UTC0"};
  E2eTerminal t;
  ASSERT_TRUE(t.start(o)) << t.error;
  ASSERT_TRUE(t.wait_for_text("Brackenfel User Editor v1.10")) << t.screen_text();
  EXPECT_EQ(t.row_text(0).rfind("Brackenfel User Editor v1.10", 0), 0u) << t.screen_text();
  t.signal(SIGTERM);
  int status = t.wait_exit();
  EXPECT_GE(status, 0) << t.screen_text();
  EXPECT_LT(status, 128) << "ended by the signal itself";
  EXPECT_TRUE(t.modes_restored());
}

// brak17 on a host directory with a record changed when the operator goes:
// a hang-up, SIGHUP or SIGTERM ends it as the inactivity timeout does, with
// errorlevel 1, the change written back unless the user is on line, and the
// terminal given back.
struct GoneCase {
  const char* what;
  int signal_number;  // 0: the terminal itself is hung up (master closed)
  bool user_on_line;
};

class OperatorGone : public testing::TestWithParam<GoneCase> {};

TEST_P(OperatorGone, EndsWithOneAndWritesTheChangeBackUnlessOnLine) {
  const GoneCase& c = GetParam();
  platform_init_for_tests();
  TempDir dir;
  std::string bbs = dir.host("BBS");
  std::vector<std::string> args = {bbs, "--users", "20", "--seed", "5"};
  if (c.user_on_line) args.insert(args.end(), {"--active", "5"});
  RunResult made = run_program(MKBBS_BINARY, args);
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  std::vector<UserRecord> before = read_database(bbs + "/USER.DAT");
  ASSERT_EQ(before.size(), 20u);
  ASSERT_NE(before[4].priv, PRIV_LIMITED);

  E2eOptions o;
  o.cwd = bbs;
  o.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"};
  E2eTerminal t;
  ASSERT_TRUE(t.start(o)) << t.error;
  ASSERT_TRUE(t.wait_for_text("Record:     1 of 20")) << t.screen_text();
  t.send_text("R");
  ASSERT_TRUE(t.wait_for_text("Enter Record Number To Edit")) << t.screen_text();
  t.send_text("5");
  t.send_enter();
  ASSERT_TRUE(t.wait_for_text("Record:     5 of 20")) << t.screen_text();
  t.send_text("V");
  ASSERT_TRUE(t.wait_for_text("Access: [")) << t.screen_text();
  t.send_text("L");
  ASSERT_TRUE(t.wait_for_text("V)Priv: Limited")) << t.screen_text();

  if (c.signal_number != 0)
    t.signal(c.signal_number);
  else
    t.hang_up();
  EXPECT_EQ(t.wait_exit(20000), 1) << c.what << "\n" << t.screen_text();
  if (c.signal_number != 0) {
    EXPECT_TRUE(t.modes_restored()) << c.what;
  }

  std::vector<UserRecord> after = read_database(bbs + "/USER.DAT");
  ASSERT_EQ(after.size(), 20u);
  EXPECT_EQ(after[4].priv, c.user_on_line ? before[4].priv : PRIV_LIMITED) << c.what;
}

const GoneCase gone_cases[] = {
    {"SIGTERM", SIGTERM, false},
    {"SIGHUP", SIGHUP, false},
    {"terminal hung up", 0, false},
    {"SIGTERM, user on line", SIGTERM, true},
};

INSTANTIATE_TEST_SUITE_P(Brak17, OperatorGone, testing::ValuesIn(gone_cases), what_name<GoneCase>);

}  // namespace

int main(int argc, char** argv) {
  if (const char* mode = getenv("PLATFORM_E2E_HELPER")) return run_helper(mode, argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
