// terminal.cpp: the terminal and stream back-ends (raw mode, rendering, the
// printed text of a batch run), as the files of the platform layer share
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/video.h"

// Hands the terminal to a child program in its normal mode (cooked, echo,
// signals) and takes it back afterwards (raw mode again, with the signals
// as the break handlers last had them, and a full repaint on the next
// render).
void terminal_suspend();
void terminal_resume();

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
// Printed text of the stream back-end, one character at a time: a control
// byte or the UTF-8 of one glyph.  A backspace steps back in the line and
// what follows overwrites; the line is written at its end.
void terminal_stream_character(const char* text, size_t length);
// Writes what is printed, the current line as far as the cursor (the
// program waits: a prompt or a message shows).
void terminal_stream_show();
// Writes all that is printed, the current line whole (at the end, before a
// child program).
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
  int last_row_source = VIDEO_ROWS - 1;           // the screen row the terminal's last row shows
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
