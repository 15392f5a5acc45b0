// Key decoding: the bytes a terminal sends turned into PC keys, and the code
// page 437 <-> Unicode mapping that the keys and the screen share.
//
// The decoder is a pure function over the bytes received so far: it takes
// one key off the front, or says that the front is the start of a sequence
// whose rest has not arrived.  Bytes it does not consume stay where they
// are for the next call (they are "pushed back"), so the caller keeps one
// buffer and feeds it again when more bytes come or the ESCDELAY wait has
// run out.  Platform-internal; the program sees only the BIOS key buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// One decoded key.
struct DecodedKey {
  size_t consumed;  // bytes taken off the front; 0: wait for more bytes
  int length;       // bytes of key: 0 (the input was dropped), 1 (ASCII) or 2 (0, scan code)
  uint8_t key[2];
};

// Decodes the key at the front of bytes.  complete says that no more bytes
// are coming for now (the ESCDELAY wait ran out, or end of input): a lone
// ESC is then the ESC key and an unfinished sequence is dropped.  A
// sequence the decoder does not know is dropped whole (length 0), never
// handed on as ESC and letters.  length > 0 with consumed == 0 never occurs.
// terminal false (keys piped in from a file): ESC followed by a letter is the
// ESC key and the letter, not Alt + letter.
DecodedKey decode_key(const uint8_t* bytes, size_t length, bool complete, bool terminal = true);

// The Unicode code point of a code page 437 character's glyph (0x00 is a
// space, 0x01 to 0x1F and 0x7F the PC's graphic characters).
uint32_t cp437_to_unicode(uint8_t character);
// The code page 437 character for typed text, or -1 when it has none.  Only
// printable characters are given (0x20 to 0x7E, 0x80 to 0xFF): the glyphs of
// the control codes would arrive as control keys.
int unicode_to_cp437(uint32_t code_point);

// Scan codes of the extended keys (the second byte after 0).
enum ScanCode : uint8_t {
  SCAN_ALT_ESC = 0x01,
  SCAN_CTRL_AT = 0x03,
  SCAN_ALT_BACKSPACE = 0x0E,
  SCAN_SHIFT_TAB = 0x0F,
  SCAN_F1 = 0x3B,
  SCAN_HOME = 0x47,
  SCAN_UP = 0x48,
  SCAN_PGUP = 0x49,
  SCAN_LEFT = 0x4B,
  SCAN_RIGHT = 0x4D,
  SCAN_END = 0x4F,
  SCAN_DOWN = 0x50,
  SCAN_PGDN = 0x51,
  SCAN_INS = 0x52,
  SCAN_DEL = 0x53,
  SCAN_CTRL_LEFT = 0x73,
  SCAN_CTRL_RIGHT = 0x74,
  SCAN_F11 = 0x85,
  SCAN_F12 = 0x86,
};
