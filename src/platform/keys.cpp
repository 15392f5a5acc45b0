// Key decoding and code page 437.
//
// The sequences understood are those of the terminals the program meets:
// xterm and its descendants (CSI and SS3 cursor keys, "CSI 1 ; m X" and
// "CSI n ; m ~" with modifiers), VT220 (CSI n ~ editing and function keys),
// rxvt (CSI n ^ / $ / @, ESC O a-d, CSI a-d), screen and tmux (CSI 1~ / 4~
// for Home and End, SS3 function keys) and the Linux console (CSI [ A-E for
// F1 to F5).  Each named key becomes the BIOS scan code of a PC keyboard,
// with Shift, Ctrl and Alt variants where the PC has them.
//
// Divisions: 1. code page 437, 2. scan code tables, 3. CSI and SS3,
// 4. decode_key.
#include "platform/keys.h"

// ------------------------------------------------------ 1. code page 437

static const uint16_t cp437_unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

uint32_t cp437_to_unicode(uint8_t character) {
  return cp437_unicode[character];
}

int unicode_to_cp437(uint32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return int(code_point);
  if (code_point < 0xA0) return -1;  // control codes are keys, not text
  for (int character = 0x80; character < 0x100; ++character)
    if (cp437_unicode[character] == code_point) return character;
  switch (code_point) {  // look-alikes that keyboards produce
    case 0x03B2:
      return 0xE1;  // beta for sharp s
    case 0x03BC:
      return 0xE6;  // mu for micro
    case 0x2126:
      return 0xEA;  // ohm for omega
    case 0x2208:
      return 0xEE;  // element-of for epsilon
    case 0x2205:
      return 0xED;  // empty set for phi
  }
  return -1;
}

// ------------------------------------------------- 2. scan code tables

enum NamedKey {
  K_UP,
  K_DOWN,
  K_RIGHT,
  K_LEFT,
  K_HOME,
  K_END,
  K_INS,
  K_DEL,
  K_PGUP,
  K_PGDN,
  K_F1,
  K_F2,
  K_F3,
  K_F4,
  K_F5,
  K_F6,
  K_F7,
  K_F8,
  K_F9,
  K_F10,
  K_F11,
  K_F12,
  K_NONE
};

// Plain, Shift, Ctrl and Alt scan codes of each named key.  Shift does not
// change the cursor keys' codes on a PC (only the shift state).
static const uint8_t named_scan[K_NONE][4] = {
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x40, 0x59, 0x63, 0x6D},  // F6
    {0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x43, 0x5C, 0x66, 0x70},  // F9
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
};

// Alt + letter: the scan code of the letter's key.
static const uint8_t alt_letter_scan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
};

// Modifier bits as xterm counts them in "; m" (m = 1 + bits).
constexpr int MOD_SHIFT = 1;
constexpr int MOD_ALT = 2;
constexpr int MOD_CTRL = 4;
constexpr int MOD_META = 8;

static DecodedKey wait_for_more() {
  return DecodedKey{0, 0, {0, 0}};
}
static DecodedKey dropped(size_t consumed) {
  return DecodedKey{consumed, 0, {0, 0}};
}
static DecodedKey ascii(size_t consumed, uint8_t byte) {
  return DecodedKey{consumed, 1, {byte, 0}};
}
static DecodedKey extended(size_t consumed, uint8_t scan) {
  return DecodedKey{consumed, 2, {0, scan}};
}

static DecodedKey named(size_t consumed, int key, int mods) {
  int column = 0;
  if (mods & MOD_CTRL)
    column = 2;
  else if (mods & (MOD_ALT | MOD_META))
    column = 3;
  else if (mods & MOD_SHIFT)
    column = 1;
  return extended(consumed, named_scan[key][column]);
}

// xterm's modifier parameter (1 or missing: none).
static int modifier_bits(int parameter) {
  return parameter >= 2 && parameter <= 16 ? parameter - 1 : 0;
}

// The key of "CSI n ~" (VT220, xterm, rxvt, the Linux console, screen).
static int tilde_key(int code) {
  switch (code) {
    case 1:
    case 7:
      return K_HOME;  // 1 Find / Home (Linux, screen), 7 rxvt
    case 2:
      return K_INS;
    case 3:
      return K_DEL;
    case 4:
    case 8:
      return K_END;  // 4 Select / End (Linux, screen), 8 rxvt
    case 5:
      return K_PGUP;
    case 6:
      return K_PGDN;
    case 11:
      return K_F1;
    case 12:
      return K_F2;
    case 13:
      return K_F3;
    case 14:
      return K_F4;
    case 15:
      return K_F5;
    case 17:
      return K_F6;
    case 18:
      return K_F7;
    case 19:
      return K_F8;
    case 20:
      return K_F9;
    case 21:
      return K_F10;
    case 23:
      return K_F11;
    case 24:
      return K_F12;
  }
  return K_NONE;
}

// rxvt and the Linux console send shifted F3 to F10 as the VT220's F13 to F20.
static int shifted_function_key(int code) {
  switch (code) {
    case 25:
      return K_F3;
    case 26:
      return K_F4;
    case 28:
      return K_F5;
    case 29:
      return K_F6;
    case 31:
      return K_F7;
    case 32:
      return K_F8;
    case 33:
      return K_F9;
    case 34:
      return K_F10;
  }
  return K_NONE;
}

// The key of a final letter of CSI or SS3 ("ESC [ A", "ESC O P").
static int letter_key(uint8_t final) {
  switch (final) {
    case 'A':
      return K_UP;
    case 'B':
      return K_DOWN;
    case 'C':
      return K_RIGHT;
    case 'D':
      return K_LEFT;
    case 'H':
      return K_HOME;
    case 'F':
      return K_END;
    case 'P':
      return K_F1;
    case 'Q':
      return K_F2;
    case 'R':
      return K_F3;
    case 'S':
      return K_F4;
  }
  return K_NONE;
}

// Alt + a printable key, or K_NONE-like 0 when the PC has no such key.
static uint8_t alt_scan(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return alt_letter_scan[byte - 'a'];
  if (byte >= 'A' && byte <= 'Z') return alt_letter_scan[byte - 'A'];
  if (byte >= '1' && byte <= '9') return uint8_t(0x78 + (byte - '1'));
  if (byte == '0') return 0x81;
  if (byte == '-') return 0x82;
  if (byte == '=') return 0x83;
  return 0;
}

// ---------------------------------------------------------- 3. CSI, SS3

// "ESC [" has been seen; bytes[start] is the first byte after it.
static DecodedKey decode_csi(const uint8_t* bytes, size_t length, bool complete, size_t start, int mods) {
  size_t i = start;
  if (i < length && bytes[i] == '[') {  // Linux console: ESC [ [ A to E are F1 to F5
    if (i + 1 >= length) return complete ? dropped(length) : wait_for_more();
    uint8_t letter = bytes[i + 1];
    if (letter >= 'A' && letter <= 'E') return named(i + 2, K_F1 + (letter - 'A'), mods);
    return dropped(i + 2);
  }
  int parameters[4] = {-1, -1, -1, -1};
  int count = 0;
  int current = -1;
  bool private_marker = false;
  for (; i < length; ++i) {
    uint8_t byte = bytes[i];
    if (byte >= '0' && byte <= '9') {
      current = current < 0 ? byte - '0' : current * 10 + (byte - '0');
      if (current > 9999) current = 9999;
    } else if (byte == ';' || byte == ':') {
      if (count < 4) parameters[count] = current;
      ++count;
      current = -1;
    } else if (byte >= 0x3C && byte <= 0x3F) {
      private_marker = true;
    } else {
      break;
    }
  }
  if (count < 4) parameters[count] = current;
  size_t intermediates = i;
  // rxvt ends shifted keys with '$', which is otherwise an intermediate byte.
  while (i < length && bytes[i] >= 0x20 && bytes[i] <= 0x2F && bytes[i] != '$') ++i;
  if (i >= length) return complete ? dropped(length) : wait_for_more();
  uint8_t final = bytes[i];
  if (final != '$' && (final < 0x40 || final > 0x7E))
    return dropped(i);  // broken off: drop up to the stray byte
  size_t consumed = i + 1;
  if (private_marker || i > intermediates) return dropped(consumed);

  int first = parameters[0];
  int second = parameters[1];
  switch (final) {
    case '~': {
      int key = tilde_key(first);
      int bits = mods | modifier_bits(second);
      if (key == K_NONE) {
        key = shifted_function_key(first);
        bits |= MOD_SHIFT;
      }
      return key == K_NONE ? dropped(consumed) : named(consumed, key, bits);
    }
    case '^':    // rxvt: Ctrl
    case '$':    // rxvt: Shift
    case '@': {  // rxvt: Ctrl + Shift
      int key = tilde_key(first);
      int bits = mods | (final == '^' ? MOD_CTRL : final == '$' ? MOD_SHIFT : MOD_CTRL | MOD_SHIFT);
      if (key == K_NONE) {
        key = shifted_function_key(first);
        bits |= MOD_SHIFT;
      }
      return key == K_NONE ? dropped(consumed) : named(consumed, key, bits);
    }
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt: Shift + cursor key
      if (first >= 0 || count > 0) return dropped(consumed);
      return named(consumed, letter_key(uint8_t(final - 'a' + 'A')), mods | MOD_SHIFT);
    case 'Z':  // back tab
      return extended(consumed, SCAN_SHIFT_TAB);
    case 'u': {  // "CSI code ; m u" of terminals that report keys that way
      int bits = mods | modifier_bits(second);
      if (first < 0) return dropped(consumed);
      uint8_t code = first < 0x80 ? uint8_t(first) : 0;
      if (code >= 'a' && code <= 'z' && (bits & MOD_CTRL)) return ascii(consumed, uint8_t(code & 0x1F));
      if (bits & (MOD_ALT | MOD_META)) {
        uint8_t scan = alt_scan(code);
        return scan ? extended(consumed, scan) : dropped(consumed);
      }
      if (code == 0x7F) return ascii(consumed, 0x08);
      if (code == 0x1B || code == 0x0D || code == 0x09 || code == 0x08 || (code >= 0x20 && code < 0x7F))
        return ascii(consumed, code);
      return dropped(consumed);
    }
  }
  int key = letter_key(final);
  if (key == K_NONE) return dropped(consumed);
  // "CSI 1 ; m X" (xterm) or "CSI m X" (older xterm and PuTTY)
  int bits = mods | modifier_bits(count > 0 ? second : first);
  return named(consumed, key, bits);
}

// "ESC O" has been seen; bytes[start] is the first byte after it.
static DecodedKey decode_ss3(const uint8_t* bytes, size_t length, bool complete, size_t start, int mods) {
  size_t i = start;
  int modifier = -1;  // old xterm: ESC O 5 D
  while (i < length && bytes[i] >= '0' && bytes[i] <= '9') {
    modifier = modifier < 0 ? bytes[i] - '0' : modifier * 10 + (bytes[i] - '0');
    if (modifier > 99) modifier = 99;
    ++i;
  }
  if (i >= length) return complete ? dropped(length) : wait_for_more();
  uint8_t final = bytes[i];
  size_t consumed = i + 1;
  if (final < 0x40 || final > 0x7E) return dropped(i);
  int bits = mods | modifier_bits(modifier);
  int key = letter_key(final);
  if (key != K_NONE) return named(consumed, key, bits);
  if (final >= 'a' && final <= 'd')  // rxvt and tmux: Ctrl + cursor key
    return named(consumed, letter_key(uint8_t(final - 'a' + 'A')), bits | MOD_CTRL);
  if (final == 'M') return ascii(consumed, 0x0D);  // keypad Enter
  if (final == 'X') return ascii(consumed, '=');
  if (final >= 'j' && final <= 'y') return ascii(consumed, uint8_t("*+,-./0123456789"[final - 'j']));
  return dropped(consumed);
}

// -------------------------------------------------------- 4. decode_key

DecodedKey decode_key(const uint8_t* bytes, size_t length, bool complete, bool terminal) {
  if (length == 0) return wait_for_more();
  uint8_t first = bytes[0];
  if (first == 0x1B) {
    if (length == 1) return complete ? ascii(1, 0x1B) : wait_for_more();
    uint8_t second = bytes[1];
    if (second == '[') return decode_csi(bytes, length, complete, 2, 0);
    if (second == 'O') return decode_ss3(bytes, length, complete, 2, 0);
    if (second == 0x1B) {  // rxvt's Alt + cursor key: ESC ESC [ A
      if (length == 2) return complete ? ascii(1, 0x1B) : wait_for_more();
      if (bytes[2] == '[') return decode_csi(bytes, length, complete, 3, MOD_ALT);
      if (bytes[2] == 'O') return decode_ss3(bytes, length, complete, 3, MOD_ALT);
      return ascii(1, 0x1B);
    }
    if (!terminal) return ascii(1, 0x1B);  // piped keys: ESC then a letter is two keys
    if (second == 0x7F || second == 0x08) return extended(2, SCAN_ALT_BACKSPACE);
    if (second >= 0x20 && second < 0x7F) {
      uint8_t scan = alt_scan(second);
      return scan ? extended(2, scan) : dropped(2);  // an Alt key the PC does not have
    }
    return ascii(1, 0x1B);  // ESC, then a control key or text of its own
  }
  if (first == 0x7F) return ascii(1, 0x08);
  if (first == 0x00) return extended(1, SCAN_CTRL_AT);
  if (first < 0x80) return ascii(1, first);

  // UTF-8
  size_t need;
  uint32_t code_point;
  if (first >= 0xC2 && first <= 0xDF) {
    need = 2;
    code_point = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    need = 3;
    code_point = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    need = 4;
    code_point = first & 0x07;
  } else {
    return dropped(1);
  }
  for (size_t k = 1; k < need; ++k) {
    if (k >= length) return complete ? dropped(length) : wait_for_more();
    if ((bytes[k] & 0xC0) != 0x80) return dropped(k);
    code_point = code_point << 6 | (bytes[k] & 0x3F);
  }
  if ((need == 3 && code_point < 0x800) || (need == 4 && (code_point < 0x10000 || code_point > 0x10FFFF)) ||
      (code_point >= 0xD800 && code_point <= 0xDFFF))
    return dropped(need);
  int character = unicode_to_cp437(code_point);
  return character < 0 ? dropped(need) : ascii(need, uint8_t(character));
}
