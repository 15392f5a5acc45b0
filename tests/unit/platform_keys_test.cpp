// The key decoder: the real byte sequences of xterm, VT220, rxvt,
// screen/tmux and the Linux console for every key the program uses, unknown
// sequences dropped whole, UTF-8 to code page 437, and the ESCDELAY
// contract (a prefix waits, it is never decoded as something else).
#include <gtest/gtest.h>

#include <string>

#include "fixtures/case_names.h"
#include "platform/keys.h"

namespace {

// One row of the table: the bytes fed in and everything the decoder must hand out for them,
// compared as one string. A row may hold several keys or none, so a dropped sequence is written as
// empty keys or as just the text that follows it.
struct KeyCase {
  const char* what;
  // A string rather than a pointer, so that a row can hold a zero byte: Ctrl-Space is given as
  // std::string(1, '\0'), because a plain literal would stop at the zero and come out empty.
  std::string bytes;
  std::string keys;  // the bytes the BIOS buffer must get
  // False stands for input piped from a file, where ESC followed by x stays two keys instead of
  // becoming Alt-X. Cursor sequences are still recognised then, as the "piped Up" row shows.
  bool terminal;
};

// Builds the two-byte form of an extended key, a zero byte and then the scan code: ext(0x48) is 00
// 48.
std::string ext(uint8_t scan) {
  // The count constructor is needed because a "\0" literal would convert to an empty string and
  // lose the leading zero.
  return std::string(1, '\0') + char(scan);
}

// Decodes everything, the end of input making the last bytes complete.
std::string decode_all(const std::string& input, bool terminal, bool complete_at_end = true) {
  std::string out;
  size_t at = 0;
  while (at < input.size()) {
    DecodedKey k = decode_key(reinterpret_cast<const uint8_t*>(input.data()) + at, input.size() - at,
                              complete_at_end, terminal);
    // Nothing consumed means the decoder wants more bytes than there are. Calling again with the
    // same input would loop forever, so the output stays as it is and the caller's comparison
    // judges it.
    if (k.consumed == 0) break;
    // A larger count would mean the decoder claimed bytes past the end of the input.
    EXPECT_LE(k.consumed, input.size() - at);
    // The length comes from the decoder, not from a terminator, since extended keys begin with a
    // zero byte. A dropped sequence has length 0 and adds nothing, yet its consumed count still
    // moves the position past it.
    out.append(reinterpret_cast<const char*>(k.key), size_t(k.length));
    at += k.consumed;
  }
  return out;
}

// Feeds the bytes one at a time as a slow line would deliver them, with
// "more may come" until the end: the decoder must wait on every prefix
// rather than decode it as something else.
std::string decode_trickled(const std::string& input, bool terminal) {
  std::string pending, out;
  for (char byte : input) {
    pending += byte;
    // One new byte can settle more than one key, so the buffer is drained until the decoder asks
    // for more. The last pass often runs on an empty buffer, so decode_key must report 0 consumed
    // for size 0 or this loop would not end.
    for (;;) {
      DecodedKey k =
          decode_key(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), false, terminal);
      if (k.consumed == 0) break;
      out.append(reinterpret_cast<const char*>(k.key), size_t(k.length));
      // Only the bytes of the decoded key go. Whatever follows stays at the front of the buffer
      // for the next pass.
      pending.erase(0, k.consumed);
    }
  }
  // What still waits here is a true prefix with nothing behind it, such as a lone ESC or "ESC [ 1
  // ;". Decoding it as complete turns the first into the ESC key and drops the second.
  return out + decode_all(pending, terminal);
}

const std::string ESC = "\x1b";

// Rows are grouped by terminal, and the same bytes may appear under several. The modifier
// parameter is 2 for Shift, 3 for Alt, 5 for Ctrl, 6 for Ctrl-Shift and 9 for Meta; Ctrl with a
// letter gives its control code, so 97;5 is 01 and 122;6 is 1A. A literal is split after a hex
// escape when the next character is a hex digit, or the compiler would read it as part of the
// escape. A letter after an unknown sequence proves that decoding resumes exactly behind it.
const KeyCase key_cases[] = {
    // xterm, normal and application cursor mode
    {"xterm Up", "\x1b[A", ext(0x48), true},
    {"xterm Down", "\x1b[B", ext(0x50), true},
    {"xterm Right", "\x1b[C", ext(0x4D), true},
    {"xterm Left", "\x1b[D", ext(0x4B), true},
    {"xterm Home", "\x1b[H", ext(0x47), true},
    {"xterm End", "\x1b[F", ext(0x4F), true},
    {"xterm app Up", "\x1bOA", ext(0x48), true},
    {"xterm app Down", "\x1bOB", ext(0x50), true},
    {"xterm app Right", "\x1bOC", ext(0x4D), true},
    {"xterm app Left", "\x1bOD", ext(0x4B), true},
    {"xterm app Home", "\x1bOH", ext(0x47), true},
    {"xterm app End", "\x1bOF", ext(0x4F), true},
    {"xterm Ins", "\x1b[2~", ext(0x52), true},
    {"xterm Del", "\x1b[3~", ext(0x53), true},
    {"xterm PgUp", "\x1b[5~", ext(0x49), true},
    {"xterm PgDn", "\x1b[6~", ext(0x51), true},
    {"xterm F1", "\x1bOP", ext(0x3B), true},
    {"xterm F2", "\x1bOQ", ext(0x3C), true},
    {"xterm F3", "\x1bOR", ext(0x3D), true},
    {"xterm F4", "\x1bOS", ext(0x3E), true},
    {"xterm F5", "\x1b[15~", ext(0x3F), true},
    {"xterm F6", "\x1b[17~", ext(0x40), true},
    {"xterm F7", "\x1b[18~", ext(0x41), true},
    {"xterm F8", "\x1b[19~", ext(0x42), true},
    {"xterm F9", "\x1b[20~", ext(0x43), true},
    {"xterm F10", "\x1b[21~", ext(0x44), true},
    {"xterm F11", "\x1b[23~", ext(0x85), true},
    {"xterm F12", "\x1b[24~", ext(0x86), true},
    {"xterm Ctrl-Left", "\x1b[1;5D", ext(0x73), true},
    {"xterm Ctrl-Right", "\x1b[1;5C", ext(0x74), true},
    {"xterm Ctrl-Home", "\x1b[1;5H", ext(0x77), true},
    {"xterm Ctrl-End", "\x1b[1;5F", ext(0x75), true},
    {"xterm Ctrl-Del", "\x1b[3;5~", ext(0x93), true},
    {"xterm Shift-Up is Up", "\x1b[1;2A", ext(0x48), true},
    {"xterm Alt-Up", "\x1b[1;3A", ext(0x98), true},
    {"xterm Shift-F1", "\x1b[1;2P", ext(0x54), true},
    {"xterm Ctrl-F2", "\x1b[1;5Q", ext(0x5F), true},
    {"xterm Alt-F9", "\x1b[20;3~", ext(0x70), true},
    {"xterm Ctrl-F6", "\x1b[17;5~", ext(0x63), true},
    {"xterm Shift-F12", "\x1b[24;2~", ext(0x88), true},
    {"xterm Shift-Tab", "\x1b[Z", ext(0x0F), true},
    {"older xterm Ctrl-Left", "\x1b[5D", ext(0x73), true},
    {"older xterm SS3 Ctrl-Right", "\x1bO5C", ext(0x74), true},
    // VT220
    {"VT220 Find as Home", "\x1b[1~", ext(0x47), true},
    {"VT220 Select as End", "\x1b[4~", ext(0x4F), true},
    {"VT220 F1", "\x1b[11~", ext(0x3B), true},
    {"VT220 F2", "\x1b[12~", ext(0x3C), true},
    {"VT220 F4", "\x1b[14~", ext(0x3E), true},
    // rxvt
    {"rxvt Home", "\x1b[7~", ext(0x47), true},
    {"rxvt End", "\x1b[8~", ext(0x4F), true},
    {"rxvt Ctrl-Left", "\x1bOd", ext(0x73), true},
    {"rxvt Ctrl-Right", "\x1bOc", ext(0x74), true},
    {"rxvt Ctrl-Up", "\x1bOa", ext(0x8D), true},
    {"rxvt Shift-Left", "\x1b[d", ext(0x4B), true},
    {"rxvt Ctrl-Del", "\x1b[3^", ext(0x93), true},
    {"rxvt Shift-Ins", "\x1b[2$", ext(0x52), true},
    {"rxvt Ctrl-F2", "\x1b[12^", ext(0x5F), true},
    {"rxvt Shift-F3", "\x1b[25~", ext(0x56), true},
    {"rxvt Shift-F10", "\x1b[34~", ext(0x5D), true},
    {"rxvt Alt-Up", "\x1b\x1b[A", ext(0x98), true},
    {"rxvt keypad Enter", "\x1bOM", "\r", true},
    {"rxvt keypad 7", "\x1bOw", "7", true},
    // screen and tmux
    {"screen Home", "\x1b[1~", ext(0x47), true},
    {"screen End", "\x1b[4~", ext(0x4F), true},
    {"screen F1", "\x1bOP", ext(0x3B), true},
    {"screen F9", "\x1b[20~", ext(0x43), true},
    {"tmux Ctrl-Left", "\x1b[1;5D", ext(0x73), true},
    {"tmux app Up", "\x1bOA", ext(0x48), true},
    // Linux console
    {"linux F1", "\x1b[[A", ext(0x3B), true},
    {"linux F2", "\x1b[[B", ext(0x3C), true},
    {"linux F3", "\x1b[[C", ext(0x3D), true},
    {"linux F5", "\x1b[[E", ext(0x3F), true},
    {"linux F6", "\x1b[17~", ext(0x40), true},
    {"linux Ins", "\x1b[2~", ext(0x52), true},
    {"linux Del", "\x1b[3~", ext(0x53), true},
    // "CSI code ; m u": DEL is the PC's Backspace as the bare byte is,
    // other codes the key of that code, Ctrl and Alt as the PC has them
    {"CSI-u Backspace", "\x1b[127u", "\x08", true},
    {"CSI-u Backspace, modifier 1", "\x1b[127;1u", "\x08", true},
    {"CSI-u Shift-Backspace", "\x1b[127;2u", "\x08", true},
    {"CSI-u Backspace between text", "a\x1b[127ub", "a\bb", true},
    {"CSI-u 08", "\x1b[8u", "\x08", true},
    {"CSI-u Enter", "\x1b[13u", "\r", true},
    {"CSI-u Tab", "\x1b[9;1u", "\t", true},
    {"CSI-u ESC", "\x1b[27u", "\x1b", true},
    {"CSI-u letter", "\x1b[97u", "a", true},
    {"CSI-u Ctrl-A", "\x1b[97;5u", "\x01", true},
    {"CSI-u Ctrl-Shift-Z", "\x1b[122;6u", "\x1a", true},
    {"CSI-u Alt-X", "\x1b[120;3u", ext(0x2D), true},
    {"CSI-u Meta-X", "\x1b[120;9u", ext(0x2D), true},
    {"CSI-u Alt-1", "\x1b[49;3u", ext(0x78), true},
    {"CSI-u Alt + punctuation", "\x1b[33;3uk", "k", true},
    {"CSI-u without a code", "\x1b[;5uk", "k", true},
    {"CSI-u control code", "\x1b[1uk", "k", true},
    {"CSI-u beyond ASCII", "\x1b[57399uk", "k", true},
    // Alt + key
    {"Alt-X", "\x1bx", ext(0x2D), true},
    {"Alt-Q", "\x1bq", ext(0x10), true},
    {"Alt-Shift-X", "\x1bX", ext(0x2D), true},
    {"Alt-A",
     "\x1b"
     "a",
     ext(0x1E), true},
    {"Alt-Z", "\x1bz", ext(0x2C), true},
    {"Alt-1",
     "\x1b"
     "1",
     ext(0x78), true},
    {"Alt-0",
     "\x1b"
     "0",
     ext(0x81), true},
    {"Alt-Backspace", "\x1b\x7f", ext(0x0E), true},
    // plain keys
    {"Backspace 7F", "\x7f", "\x08", true},
    {"Backspace 08", "\x08", "\x08", true},
    {"Enter", "\r", "\r", true},
    {"Tab", "\t", "\t", true},
    {"ESC alone", "\x1b", "\x1b", true},
    {"ESC ESC", "\x1b\x1b", "\x1b\x1b", true},
    {"ESC then Enter", "\x1b\r", "\x1b\r", true},
    {"Ctrl-A", "\x01", "\x01", true},
    {"Ctrl-C", "\x03", "\x03", true},
    {"Ctrl-P", "\x10", "\x10", true},
    {"Ctrl-Q", "\x11", "\x11", true},
    {"Ctrl-S", "\x13", "\x13", true},
    {"Ctrl-Y", "\x19", "\x19", true},
    {"Ctrl-Z", "\x1a", "\x1a", true},
    {"Ctrl-Space", std::string(1, '\0'), ext(0x03), true},
    {"text", "Abc 12", "Abc 12", true},
    {"keys between text", "a\x1b[Ab\x1b[1;5Dc", "a" + ext(0x48) + "b" + ext(0x73) + "c", true},
    // unknown sequences are dropped whole
    {"unknown tilde", "\x1b[99~x", "x", true},
    {"bracketed paste mark", "\x1b[200~y", "y", true},
    {"device attributes", "\x1b[?1;2cz", "z", true},
    {"SGR mouse report", "\x1b[<0;10;5Mq", "q", true},
    {"unknown final", "\x1b[12xw", "w", true},
    {"keypad centre", "\x1b[E", "", true},
    {"unknown SS3", "\x1bO~k", "k", true},
    {"Alt + punctuation", "\x1b!k", "k", true},
    {"unfinished at end", "\x1b[1;", "", true},
    {"broken off by a control", "\x1b[1\rA", "\rA", true},
    {"linux unknown", "\x1b[[Zq", "q", true},
    {"runaway parameters", "\x1b[" + std::string(40, '1') + "~t", "t", true},
    // UTF-8 to code page 437
    {"e acute", "\xc3\xa9", "\x82", true},
    {"u umlaut", "\xc3\xbc", "\x81", true},
    {"sharp s", "\xc3\x9f", "\xe1", true},
    {"pound", "\xc2\xa3", "\x9c", true},
    {"light shade", "\xe2\x96\x91", "\xb0", true},
    {"double box corner", "\xe2\x95\x94", "\xc9", true},
    {"no-break space", "\xc2\xa0", "\xff", true},
    {"euro has no code",
     "\xe2\x82\xac"
     "a",
     "a", true},
    {"smiley is a control glyph",
     "\xe2\x98\xba"
     "b",
     "b", true},
    {"emoji",
     "\xf0\x9f\x98\x80"
     "c",
     "c", true},
    {"lone continuation",
     "\x80"
     "d",
     "d", true},
    {"broken lead",
     "\xc3"
     "e",
     "e", true},
    {"overlong",
     "\xe0\x80\xaf"
     "f",
     "f", true},
    {"surrogate",
     "\xed\xa0\x80"
     "g",
     "g", true},
    {"C1 control",
     "\xc2\x85"
     "h",
     "h", true},
    // keys piped in from a file: ESC and a letter are two keys
    {"piped ESC x", "\x1bx", "\x1bx", false},
    {"piped Up", "\x1b[A", ext(0x48), false},
    {"piped Alt-less punctuation", "\x1b!", "\x1b!", false},
};

// Has no state of its own; it only carries the row, so both tests below run once for every entry
// of key_cases.
class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, DecodesWhole) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(decode_all(c.bytes, c.terminal), c.keys) << c.what;
}

// Expects the same keys as the whole-buffer test, so the way the bytes are split on arrival must
// not change the result.
TEST_P(KeyTable, DecodesTheSameWhenBytesTrickleIn) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(decode_trickled(c.bytes, c.terminal), c.keys) << c.what;
}

// gtest requires the generated names to be unique within the suite and made of letters, digits and
// underscores, which a new row's description has to allow for.
INSTANTIATE_TEST_SUITE_P(Terminals, KeyTable, testing::ValuesIn(key_cases), what_name<KeyCase>);

// Covers cut-off escape sequences as well as cut-off UTF-8: one byte of two, two of three and
// three of four.
TEST(KeyDecoder, PrefixesWaitForMore) {
  const char* prefixes[] = {"\x1b",   "\x1b[",    "\x1b[1",    "\x1b[1;", "\x1b[1;5", "\x1bO",       "\x1bO5",
                            "\x1b[[", "\x1b\x1b", "\x1b\x1b[", "\xc3",    "\xe2\x96", "\xf0\x9f\x98"};
  for (const char* p : prefixes) {
    std::string s = p;
    DecodedKey k = decode_key(reinterpret_cast<const uint8_t*>(s.data()), s.size(), false);
    EXPECT_EQ(k.consumed, 0u) << "prefix of " << s.size() << " bytes";
    // A key returned with nothing consumed would be delivered again on the next call with the same
    // bytes.
    EXPECT_EQ(k.length, 0);
  }
}

// The same single byte waits in the test above; only the complete flag, set here to true, turns it
// into a key.
TEST(KeyDecoder, LoneEscAfterTheDelayIsEsc) {
  const uint8_t esc = 0x1B;
  DecodedKey k = decode_key(&esc, 1, true);
  EXPECT_EQ(k.consumed, 1u);
  // Fatal on failure, because key[0] means nothing if no byte was produced.
  ASSERT_EQ(k.length, 1);
  EXPECT_EQ(k.key[0], 0x1B);
}

// Four bytes go in and three are consumed: the x stays for the next call. The finished sequence is
// returned at once although more input may come.
TEST(KeyDecoder, TakesOneKeyAtATime) {
  std::string s = "\x1b[Ax";
  DecodedKey k = decode_key(reinterpret_cast<const uint8_t*>(s.data()), s.size(), false);
  EXPECT_EQ(k.consumed, 3u);
  ASSERT_EQ(k.length, 2);
  EXPECT_EQ(k.key[1], 0x48);
}

// Going there and back for 223 codes also proves that no two of them share a Unicode value.
TEST(CodePage437, PrintableCharactersRoundTrip) {
  // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
  // end.
  for (int c = 0x20; c < 0x100; ++c) {
    // 7F has a glyph, U+2302, but no way back; the next test checks that it gives -1.
    if (c == 0x7F) continue;
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(uint8_t(c))), c) << std::hex << c;
  }
}

TEST(CodePage437, GraphicGlyphsOfTheControlCodes) {
  struct {
    uint8_t character;
    uint32_t unicode;
  } glyphs[] = {{0x00, 0x20},   {0x01, 0x263A}, {0x02, 0x263B}, {0x03, 0x2665}, {0x07, 0x2022},
                {0x0D, 0x266A}, {0x0F, 0x263C}, {0x10, 0x25BA}, {0x13, 0x203C}, {0x14, 0x00B6},
                {0x18, 0x2191}, {0x1B, 0x2190}, {0x1E, 0x25B2}, {0x1F, 0x25BC}, {0x7F, 0x2302},
                {0xB0, 0x2591}, {0xC9, 0x2554}, {0xCD, 0x2550}, {0xDB, 0x2588}, {0xFE, 0x25A0}};
  for (const auto& g : glyphs) {
    // The cast to int makes the message print a number, since a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(cp437_to_unicode(g.character), g.unicode) << std::hex << int(g.character);
    // Code 00 is left out because it shows as a blank, U+0020, which maps back to the ordinary
    // space 20. The rows from B0 up are printable and already covered by the round trip.
    if ((g.character >= 0x01 && g.character < 0x20) || g.character == 0x7F) {
      EXPECT_EQ(unicode_to_cp437(g.unicode), -1);  // typed, it would be a control key
    }
  }
}

}  // namespace
