// The BIOS keyboard buffer and where its keys come from.
//
// The buffer holds bytes as DOS hands them out: an ASCII key is one byte,
// an extended key 0 and then its scan code.  In the tests only kbd_push
// fills it.  Otherwise the bytes standard input sends (a terminal in raw
// mode, or a file or pipe of keys) are read without waiting and decoded by
// decode_key; a sequence whose rest has not come yet waits in the pending
// bytes until it is complete or ESCDELAY milliseconds (50 when unset) have
// passed since its last byte, so a lone ESC is told from the start of a
// sequence without any poll ever blocking.  Keys piped in from a file, and
// keys typed at a terminal left in its line mode (the stream back-end, the
// output going to a log), have their line ends turned into Enter (CR) and
// take ESC and a letter as two keys.
//
// The operator is gone when the terminal is lost, standard input ends, or
// SIGHUP or SIGTERM came (flags set by the handlers of machine.cpp).
#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/dos.h"
#include "platform/keys.h"
#include "platform/state.h"
#include "platform/terminal.h"

// What dos_input_is_console answers in the tests.
static bool tests_input_is_console = true;

static uint8_t key_buffer[1024];
static size_t key_head = 0;  // index of the next byte handed out
static size_t key_count = 0;

static uint8_t pending[256];  // bytes read but not yet decoded
static size_t pending_length = 0;
static int64_t pending_last_ms = 0;
static bool input_ended = false;
static int raw_terminal_keys = -1;  // -1 not yet known
static bool last_key_was_cr = false;
static std::deque<std::string> held_texts;  // kbd_push_later, for the tests

static int escape_delay_ms() {
  static int delay = -1;
  if (delay < 0) {
    const char* text = getenv("ESCDELAY");
    delay = 50;
    if (text != nullptr && *text) {
      long value = strtol(text, nullptr, 10);
      if (value >= 0 && value <= 10000) delay = int(value);
    }
  }
  return delay;
}

void kbd_push(uint8_t byte) {
  if (key_count == sizeof key_buffer) return;  // full: the BIOS drops it too
  key_buffer[(key_head + key_count) % sizeof key_buffer] = byte;
  ++key_count;
}

void kbd_push_scan(uint8_t scan_code) {
  if (key_count + 2 > sizeof key_buffer) return;
  kbd_push(0);
  kbd_push(scan_code);
}

void kbd_push_text(const char* text) {
  for (; *text; ++text) kbd_push(uint8_t(*text));
}

void kbd_push_later(const std::string& bytes) {
  held_texts.push_back(bytes);
}

void kbd_clear() {
  key_head = 0;
  key_count = 0;
  held_texts.clear();
}

void keyboard_reset() {
  kbd_clear();
  tests_input_is_console = true;
  pending_length = 0;
  input_ended = false;
  last_key_was_cr = false;
  raw_terminal_keys = -1;
}

// True when the keys come from the terminal in raw mode: key by key, Enter
// as CR, and the timing that tells ESC from the start of a sequence.  A
// terminal in line mode hands over whole lines, Enter as LF.
static bool keys_from_terminal() {
  if (raw_terminal_keys < 0)
    raw_terminal_keys = console_backend() == BACKEND_TERMINAL && isatty(STDIN_FILENO);
  return raw_terminal_keys == 1;
}

// Decodes what pending holds into the key buffer.
static void decode_pending() {
  bool terminal = keys_from_terminal();
  while (pending_length > 0 && key_count + 2 <= sizeof key_buffer) {
    bool complete = input_ended || monotonic_ms() - pending_last_ms >= escape_delay_ms();
    DecodedKey key = decode_key(pending, pending_length, complete, terminal);
    if (key.consumed == 0) return;
    memmove(pending, pending + key.consumed, pending_length - key.consumed);
    pending_length -= key.consumed;
    if (key.length == 1 && !terminal) {
      // a file of keys: CR, LF and CR LF are each one Enter
      if (key.key[0] == '\n' && last_key_was_cr) {
        last_key_was_cr = false;
        continue;
      }
      last_key_was_cr = key.key[0] == '\r';
      if (key.key[0] == '\n') key.key[0] = '\r';
    } else {
      last_key_was_cr = false;
    }
    for (int i = 0; i < key.length; ++i) kbd_push(key.key[i]);
  }
}

void keyboard_pump() {
  if (platform_in_test_mode()) return;
  if (platform_in_tool_mode()) {
    input_ended = true;  // a companion tool never takes keys
    return;
  }
  for (int rounds = 0; rounds < 8; ++rounds) {
    decode_pending();
    if (input_ended || key_count + 16 > sizeof key_buffer || pending_length == sizeof pending) return;
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    if (p.revents & POLLNVAL) {
      input_ended = true;
      continue;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    ssize_t n = read(STDIN_FILENO, pending + pending_length, sizeof pending - pending_length);
    if (n > 0) {
      pending_length += size_t(n);
      pending_last_ms = monotonic_ms();
      terminal_poll_resize();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_ended = true;  // end of input, or the terminal is gone (EIO)
    }
  }
}

void keyboard_wait(int milliseconds) {
  if (platform_in_test_mode()) return;
  keyboard_pump();
  if (key_count > 0) return;
  if (pending_length > 0) {
    int64_t left = pending_last_ms + escape_delay_ms() - monotonic_ms();
    if (left < milliseconds) milliseconds = left < 0 ? 0 : int(left) + 1;
  }
  if (input_ended || platform_operator_signalled()) {
    usleep(useconds_t(milliseconds) * 1000);  // nothing to wait for; do not spin
    return;
  }
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  poll(&p, 1, milliseconds);
}

static int take_byte() {
  int byte = key_buffer[key_head];
  key_head = (key_head + 1) % sizeof key_buffer;
  --key_count;
  return byte;
}

int dos_direct_input() {
  keyboard_pump();
  if (key_count == 0 && !held_texts.empty()) {
    for (char byte : held_texts.front()) kbd_push(uint8_t(byte));
    held_texts.pop_front();
  }
  if (key_count == 0) {
    console_render();  // the program is waiting: show it what it wrote
    return -1;
  }
  return take_byte();
}

bool dos_key_waiting() {
  keyboard_pump();
  if (key_count == 0) console_render();
  return key_count > 0;
}

void console_input_for_tests(bool console) {
  tests_input_is_console = console;
}

bool dos_input_is_console() {
  if (platform_in_test_mode()) return tests_input_is_console;
  return isatty(STDIN_FILENO) != 0;
}

bool console_operator_gone() {
  if (platform_in_test_mode()) return key_count == 0 && held_texts.empty();
  if (platform_operator_signalled() || terminal_lost()) return true;
  keyboard_pump();
  return key_count == 0 && pending_length == 0 && input_ended;
}

bool multitasker_present() {
  return true;
}

void release_time_slice() {
  console_render();
  keyboard_wait(20);
}
