// Key reading with the inactivity timeout, and the two line editors.
#pragma once

#include <cstddef>
#include <cstdint>

// Scan codes (the byte after a 0).
constexpr uint8_t SCAN_F1 = 0x3B;
constexpr uint8_t SCAN_F2 = 0x3C;
constexpr uint8_t SCAN_F6 = 0x40;
constexpr uint8_t SCAN_F9 = 0x43;
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_INS = 0x52;
constexpr uint8_t SCAN_DEL = 0x53;
constexpr uint8_t SCAN_ALT_X = 0x2D;
constexpr uint8_t SCAN_ALT_Q = 0x10;
constexpr uint8_t SCAN_CTRL_LEFT = 0x73;
constexpr uint8_t SCAN_CTRL_RIGHT = 0x74;

constexpr uint8_t KEY_BACKSPACE = 0x08;
constexpr uint8_t KEY_TAB = 0x09;
constexpr uint8_t KEY_ENTER = 0x0D;
constexpr uint8_t KEY_ESC = 0x1B;

// Whether a key read may end the program.  A pass that holds the database
// with records half moved (zap between its first removal and the cut) reads
// with KeyEnding::deferred: an inactivity deadline or a gone operator then
// reads as ESC, which the pass's questions take as "abort" or "no", so the
// pass finishes and leaves the files whole; the ending follows at the first
// key read that may end (the next one after the pass).
enum class KeyEnding { may_end, deferred };

uint8_t read_key(KeyEnding ending = KeyEnding::may_end);
uint8_t read_key_upper(KeyEnding ending = KeyEnding::may_end);
// Reads one key for a menu or single-key choice: read_key_upper, except that
// an extended key (0 and its scan code) is swallowed whole and gives 0, so a
// scan code never reads as a letter.
uint8_t read_command_key();
// -1 ESC (buffer unchanged), 0 accepted unchanged, 1 new text in buffer.
int edit_field(int column, int row, char* buffer, int size, int capitalize_words);
int edit_field_screen(int column, int row, char* buffer, int size, int capitalize_words);
int edit_field_plain(char* buffer, int size, int capitalize_words);
