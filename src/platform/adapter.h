// The emulated PC console, as the files of the platform layer share it.
//
// video.cpp keeps the adapter (two video memories, the BIOS cursor, the data
// area); console.cpp is the ANSI driver that DOS console output goes
// through; keyboard.cpp the BIOS key buffer and the reading of the
// terminal's bytes; terminal.cpp the terminal and stream back-ends (raw
// mode, rendering, the printed text of a batch run); machine.cpp chooses the
// back-end and handles the signals.  Not for the program: it uses dos.h.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

// ------------------------------------------------------------ machine.cpp

// Where the console goes.  Tests: nowhere but video memory and the capture
// sink.  Terminal: stdout is a terminal, the screen is mirrored onto it.
// Stream: stdout is a file or pipe, printed text goes there as UTF-8.
enum ConsoleBackend { BACKEND_TESTS, BACKEND_TERMINAL, BACKEND_STREAM };
extern ConsoleBackend console_backend;  // chosen by platform_init

// Set from the SIGHUP and SIGTERM handlers: the operator is gone.
extern volatile sig_atomic_t operator_signal;

// Monotonic milliseconds (ESC timing, render throttling).
int64_t monotonic_ms();

// clock.cpp: the count of platform_paused_ms starts again and the clock
// follows TZ as it is.
void clock_reset();
// clock.cpp: remembers the zone the process was started with (its TZ, else
// the system's), in which the host's wall clock is kept.
void clock_take_host_zone();

// SIGINT and SIGQUIT ignored (the break handlers are on) or ending the
// program after the terminal is restored (off).
void machine_set_break_signals(bool ignore);

// ------------------------------------------------------------- video.cpp

constexpr int VIDEO_ROWS = 25;
constexpr int VIDEO_MIN_COLUMNS = 80;
constexpr int VIDEO_MAX_COLUMNS = 160;

// A fresh adapter for a terminal of that size: both memories blank (spaces
// in light grey on black), cursor home, shape 6-7, blink on, mode 3, or 7
// when monochrome.  The colour segment is shown.
void video_reset(int terminal_columns, int terminal_rows, bool monochrome);
// The terminal changed size: the adapter's columns follow (80 to 160), the
// cells keep their row and column.
void video_resize(int terminal_columns, int terminal_rows);
// The real terminal size (not clamped).
int video_terminal_columns();
int video_terminal_rows();
// The memory of the shown segment and whether it is the monochrome one.
const uint8_t* video_shown_memory();
bool video_shown_mono();
// Attribute bit 7 blinks (true) or gives a bright background (false).
bool video_blink_enabled();

// Teletype of one character with an attribute at the BIOS cursor of the
// shown segment: CR, LF and BS move the cursor, anything else is stored;
// the cursor wraps at the right edge when wrap is true and the screen
// scrolls at the bottom (the new row in that attribute).
void video_teletype(uint8_t character, uint8_t attribute, bool wrap);
// Fills cells of one row with spaces in an attribute (columns from 0, end
// exclusive, clamped to the row).
void video_fill_row(int row, int from_column, int to_column, uint8_t attribute);

// -------------------------------------------------------- keyboard.cpp

// Empties the key buffer and forgets pending terminal bytes and end of input.
void keyboard_reset();
// Reads what the terminal or standard input has sent, without waiting, and
// decodes it into the key buffer.
void keyboard_pump();
// Waits up to milliseconds for input to arrive (sooner when a sequence is
// pending and its ESCDELAY runs out).  Returns at once in test mode.
void keyboard_wait(int milliseconds);
// Applies the break handlers' terminal state again (after a child program).
bool keyboard_break_handlers_on();

// ------------------------------------------------------------ console.cpp

// Forgets the ANSI driver's state (attribute 07, no pending sequence) and
// stops the capture.
void console_reset();

// ----------------------------------------------------------- terminal.cpp

// Takes the terminal: raw mode, the first frame clears it.  Returns false
// when the terminal cannot be set up.
bool terminal_open();
// Gives the terminal back as it was found (idempotent).  The cursor is left
// where the last printed text ended.
void terminal_close();
// The async-signal-safe part of terminal_close, for the fatal-signal
// handlers: original modes and a visible cursor, nothing else.
void terminal_close_from_signal();
// Switches ISIG on or off in raw mode (the break handlers).
void terminal_set_signals(bool on);
// True once a write to the terminal or stdout has failed for good.
bool terminal_lost();
// The size of the terminal; false when it is not known.
bool terminal_size(int* columns, int* rows);
// Takes in a resize (SIGWINCH) that came since the last look: the adapter's
// size follows and the next frame repaints.  The key reader calls it after
// reading, so a key typed after a resize sees the new size.
void terminal_poll_resize();
// A bell for the terminal: sent with the next frame.
void terminal_bell();
// Printed text of the stream back-end, already UTF-8; flushed at a line end,
// on render and at the end.
void terminal_stream_write(const char* text, size_t length);
void terminal_stream_flush();
// The stream back-end's text goes to standard error from now on.
void terminal_stream_to_stderr();
// The frame is due when the program waits; console output asks for one when
// the last is older than a moment so that progress figures show.
void terminal_render_if_stale();

// What the terminal shows, as far as the renderer knows: the cells it last
// sent, the pen and the cursor.  Kept between frames to send only changes.
struct RenderTarget {
  int rows = 0, columns = 0;                      // terminal size
  bool bce = true;                                // erasing fills with the pen's background
  bool cursor_shapes = true;                      // the terminal takes DECSCUSR
  bool valid = false;                             // false: clear and paint the next frame whole
  uint32_t cells[VIDEO_ROWS][VIDEO_MAX_COLUMNS];  // character | attribute << 8 | mono << 16
  int cursor_row = -1, cursor_column = -1;        // -1: not known
  int pen = -1;                                   // attribute of the last SGR sent (| mono << 8), -1 unknown
  int cursor_visible = -1;                        // -1 unknown, 0, 1
  int cursor_block = -1;                          // -1 unknown, 0 underline, 1 block
};

// One image of the adapter to send.
struct RenderFrame {
  const uint8_t* memory;  // rows of stride cells of (character, attribute)
  int stride;             // cells per row in memory (the adapter's columns)
  bool mono;              // monochrome attributes (segment B000h)
  bool blink;             // bit 7 blinks, else bright background
  int cursor_row, cursor_column;
  bool cursor_visible;
  bool cursor_block;
};

// Appends to out the bytes that turn what target shows into frame, and
// updates target to match.  Pure: no terminal is touched.
void render_frame(RenderTarget* target, const RenderFrame* frame, std::string& out);

// UTF-8 of the code page 437 glyph of a character (0x00 shows as a space).
const char* cp437_glyph_utf8(uint8_t character);
