// The field editors of the screen sections, driven in process: the hot key is
// handed to the section's editor, the answer comes from the emulated keyboard,
// and the record buffer, the modified flag and the editor state are checked.
#include "editor/section_editors.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "console/line_input.h"
#include "core/settings.h"
#include "editor/editor_loop.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/user_record.h"

namespace {

// In key texts, "\xff" followed by a byte pushes that byte as a scan code.
#define ESC "\x1b"

// Turns a case's key text into emulated keystrokes. The text ends at its first zero byte, so a key
// that begins with a zero byte, such as F6 in the text field tests, cannot be written this way;
// those tests hand a std::string to kbd_push_later instead.
void push_keys(const char* keys) {
  for (const char* p = keys; *p; ++p) {
    // Both sides are plain char, so the comparison holds whether char is signed or not. The p[1]
    // test keeps the ++p below from stepping over the terminator: a lone \xff at the end is pushed
    // as an ordinary key.
    if (*p == '\xff' && p[1]) {
      kbd_push_scan(static_cast<uint8_t>(*++p));
    } else {
      kbd_push(static_cast<uint8_t>(*p));
    }
  }
}

// The base record every case starts from.
UserRecord base_record() {
  // The tables below spell many of these values out as literals, for example 312 calls, keys 0x5
  // and the name Alice Marsh, so changing one here means changing the rows that expect it.
  UserRecord r = make_record({.name = "Alice Marsh",
                              .city = "Leeds, Wy",
                              .alias = "Moonfish",
                              .password = "heron7",
                              .phone = "(555) 123-4567",
                              .priv = PRIV_NORMAL,
                              .calls = 312,
                              .menu = 0,
                              .keys = 0x5});
  // Two different nonzero counters: an edit of the wrong one shows, and so does a zero byte
  // written past the end of the OEC name, which spann[0] follows.
  r.spann[0] = 7;
  r.spann[1] = 9;
  // Sizes are held minus 2, so 78 and 22 stand for a screen of 80 by 24.
  r.screen_width = 78;
  r.screen_height = 22;
  set_oec_name(&r, "OLDNAME");
  // Nonzero so that the prompt table can expect it inside the brackets, as in "[90]".
  r.expire_minutes = 90;
  r.msgs_entered = 3;
  return r;
}

// Takes only the characters text_field_length counts, so bytes behind the text go unnoticed here.
// ShortTextClearsTheWholeOldValue compares the raw field for that reason.
std::string text_of(const char* field, size_t size) {
  return std::string(field, text_field_length(field, size));
}
// The argument becomes unsigned long, so a negative value would come out as a huge number. The
// readers of msgs_entered and birth_year call std::to_string directly and keep the sign.
std::string u(unsigned long value) {
  return std::to_string(value);
}

using Field = std::function<std::string(const UserRecord&)>;

// One key press and its outcome. Table loads the base record, queues input, runs key in section,
// then compares the field, the dirty flag and the returned state with the last columns.
struct EditCase {
  const char* what;
  int section;
  uint8_t key;
  const char* input;
  // Reads the checked value back as text, which lets numbers, bit masks, strings and dates share
  // one table and one comparison.
  Field field;
  std::string stored;  // the field afterwards
  // Tells that an answer was stored, not that the value differs: typing 80 for the width puts 78
  // over 78 and still sets the flag, while n at the privilege question leaves 80 in place and the
  // flag clear.
  bool modified;       // database.dirty afterwards
  // True together with modified false is a refused or cancelled answer: the screen is redrawn but
  // the record stays as it was.
  bool used;           // the editor took the key (REDRAW)
  // Assigned for every row, with 0 when omitted, so an option switched on by one row does not
  // reach the next.
  uint16_t flags = 0;  // option_flags
  // Keys held back until the editor finds the buffer empty and asks again:
  // an answer it refuses then ends at these instead of at the end of input.
  const char* held = nullptr;
};

// These readers are copied into the tables when the tables are built at program start. Objects in
// one source file are initialized from top to bottom, so a reader has to stand above the table
// that uses it.
const Field spann1 = [](const UserRecord& r) { return u(r.spann[0]); };
const Field spann2 = [](const UserRecord& r) { return u(r.spann[1]); };
const Field width = [](const UserRecord& r) { return u(r.screen_width); };
const Field height = [](const UserRecord& r) { return u(r.screen_height); };
const Field password = [](const UserRecord& r) { return text_of(r.password, sizeof r.password); };
const Field menu = [](const UserRecord& r) { return u(r.menu); };
// Compares the whole flag word rather than one bit, so an editor that disturbs a neighbouring
// preference fails the row too.
const Field prefs = [](const UserRecord& r) { return u(r.pref_flags); };
const Field prefs2 = [](const UserRecord& r) { return u(r.pref_flags2); };
// The cast keeps a character code above 127 from being sign-extended into a huge number where char
// is signed.
const Field protocol = [](const UserRecord& r) { return u(static_cast<unsigned char>(r.default_protocol)); };
const Field priv = [](const UserRecord& r) { return u(r.priv); };
const Field language = [](const UserRecord& r) { return u(r.language); };
const Field help = [](const UserRecord& r) { return u(r.help_level); };
const Field keys = [](const UserRecord& r) { return u(r.keys); };
const Field calls = [](const UserRecord& r) { return u(r.calls); };
const Field tabs = [](const UserRecord& r) { return u(r.tabs); };
const Field expire_minutes = [](const UserRecord& r) { return u(r.expire_minutes); };
const Field msgs_entered = [](const UserRecord& r) { return std::to_string(r.msgs_entered); };
const Field download_kb = [](const UserRecord& r) { return u(r.download_kb); };
const Field time_today = [](const UserRecord& r) { return u(r.time_today); };
const Field macro = [](const UserRecord& r) { return text_of(r.msg_macro, sizeof r.msg_macro); };
// Joins the three parts so that a half-finished entry cannot hide: after 7 and 4 are typed and ESC
// is pressed at the year, the text must still read 0/0/0.
const Field birthday = [](const UserRecord& r) {
  return u(r.birth_month) + "/" + u(r.birth_day) + "/" + std::to_string(r.birth_year);
};

// Built once and copied back before each case, so cases do not depend on one another's edits. It
// must stay above the strings and tables derived from it, which read it during their own
// initialization.
const UserRecord base = base_record();
const std::string base_prefs = u(base.pref_flags);
const std::string base_prefs2 = u(base.pref_flags2);

// Flag expectations are derived from the base flags, the others are literals. Some inputs need
// working out: "ab" at the keys toggles bits 0 and 1, so 0x5 ^ 0x3 gives 6; "97" at the language
// skips the refused 9 and stores 7; "xt" at the tabs question skips the x; a birthday year of 68
// becomes 1968.
const EditCase edit_cases[] = {
    // Keys of another section: nothing happens and nothing is redrawn.
    {"W is no key of section 1", 1, 'W', "", width, "78", false, false},
    {"6 in section 2 belongs to section 5", 2, '6', "", macro, "", false, false},
    {"O in section 5 belongs to section 2", 5, 'O', "", time_today, "0", false, false},
    {"P in section 5 belongs to section 2", 5, 'P', "", prefs, base_prefs, false, false},
    {"Q is no key of section 4", 4, 'Q', "", prefs2, base_prefs2, false, false},
    {"0 is no key of any section", 3, '0', "", calls, "312", false, false},

    // Counters: 0 to 255.
    {"300 at a counter is ignored", 1, '1', "300\r", spann1, "7", false, true},
    {"255 at a counter is stored", 1, '2', "255\r", spann2, "255", true, true},
    {"ESC at a counter", 1, '1', "12" ESC, spann1, "7", false, true},
    {"empty counter", 1, '1', "\r", spann1, "7", false, true},

    // Screen sizes typed as the true size, stored minus 2.
    {"width 39 ignored", 3, 'W', "39\r", width, "78", false, true},
    {"width 201 ignored", 3, 'W', "201\r", width, "78", false, true},
    {"width 80 stored as 78", 3, 'W', "80\r", width, "78", true, true},
    {"width 40 stored as 38", 3, 'W', "40\r", width, "38", true, true},
    {"width 200 stored as 198", 3, 'W', "200\r", width, "198", true, true},
    {"height 15 ignored", 3, 'L', "15\r", height, "22", false, true},
    {"height 101 ignored", 3, 'L', "101\r", height, "22", false, true},
    {"height 16 stored as 14", 3, 'L', "16\r", height, "14", true, true},
    {"height 100 stored as 98", 3, 'L', "100\r", height, "98", true, true},

    // Text entry starts by dropping type-ahead, so keys pushed before the
    // prompt never reach it: the text fields are driven end to end in
    // tests/e2e/editor_e2e.cpp.  The refusal reads no text.
    {"encrypted password refused", 1, 'P', "", password, "heron7", false, true, OPT_ENCRYPTED_PASSWORDS},

    // Yes/no questions: Y sets, N clears, Enter and ESC change nothing.
    {"Enter at a yes/no", 3, 'S', "\r", prefs, base_prefs, false, true},
    {"ESC at a yes/no", 3, 'S', ESC, prefs, base_prefs, false, true},
    {"Y sets clear screen", 3, 'S', "y", prefs, u(base.pref_flags | PREF_CLEAR_SCREEN), true, true},
    {"N clears more prompt", 3, 'M', "n", prefs, u(base.pref_flags & ~PREF_MORE_PROMPT), true, true},
    {"N to the full-screen editor sets its bit", 3, 'O', "n", prefs,
     u(base.pref_flags | PREF_NO_FULL_SCREEN_EDITOR), true, true},
    {"Y to IBM graphics clears its bit", 3, 'I', "y", prefs, base_prefs, true, true},
    {"block chat is in the second word", 3, 'B', "y", prefs2, u(base.pref_flags2 | PREF2_BLOCK_CHAT), true,
     true},

    // Return to the last menu.
    {"Y to last menu sets MAIN on menu 0", 3, 'Q', "y", menu, "4337", true, true},
    {"Y to last menu sets the bit", 3, 'Q', "y", prefs2, u(base.pref_flags2 | PREF2_RETURN_TO_LAST_MENU),
     true, true},
    {"N to last menu leaves menu 0", 3, 'Q', "n", menu, "0", true, true},

    // Single-key choices.
    {"default protocol Z", 3, 'D', "z", protocol, u('Z'), true, true},
    {"default protocol space is none", 3, 'D', " ", protocol, "0", true, true},
    {"default protocol ! is refused", 3, 'D', "!", protocol, "0", false, true},
    {"default protocol 0 is refused", 3, 'D', "0", protocol, "0", false, true},
    {"tabs", 3, 'T', "xt", tabs, "1", true, true},
    {"language E", 1, 'G', "e", language, "1", true, true},
    {"language 7", 1, 'G', "97", language, "7", true, true},
    {"language F", 1, 'G', "f", language, "0", true, true},
    {"help level hitech", 1, 'H', "h", help, "0", true, true, 0, ESC},
    {"help level expert", 1, 'H', "e", help, "2", true, true, 0, ESC},
    {"help level regular", 1, 'H', "r", help, "4", true, true, 0, ESC},
    {"help level novice", 1, 'H', "n", help, "6", true, true, 0, ESC},
    {"help level ESC", 1, 'H', ESC, help, "6", false, true},
    {"video avatar", 2, 'V', "v", prefs, u((base.pref_flags & ~PREF_VIDEO_ANSI) | PREF_VIDEO_AVATAR), true,
     true},
    {"menu file", 2, 'N', "f", menu, "4341", true, true},
    {"menu 3 custom", 2, 'N', "3", menu, "4355", true, true},
    {"menu by number", 2, 'N', "#4344\r", menu, "4344", true, true},
    {"menu number ESC", 2, 'N', "#" ESC, menu, "0", false, true},
    {"privilege limited", 1, 'V', "l", priv, "64", true, true},
    {"privilege unchanged", 1, 'V', "n", priv, "80", false, true},
    {"keys toggled", 1, 'K', "ab\r", keys, u(0x5 ^ 0x3), true, true},
    {"keys ESC", 1, 'K', "ab" ESC, keys, u(0x5), false, true},

    // Numbers.
    {"calls", 3, 'C', "42\r", calls, "42", true, true},
    {"downloads, a 32-bit total", 1, 'D', "4000000000\r", download_kb, "4000000000", true, true},
    {"downloads empty", 1, 'D', "\r", download_kb, "0", false, true},
    {"time given", 4, 'T', "1440\r", expire_minutes, "1440", true, true},
    {"messages entered", 4, 'S', "17\r", msgs_entered, "17", true, true},
    {"online today in section 2", 2, 'O', "33\r", time_today, "33", true, true},
    {"birthday", 1, 'B', "7\r4\r68\r", birthday, "7/4/1968", true, true},
    {"birthday with empty answers", 1, 'B', "\r\r\r", birthday, "0/0/0", true, true},
    {"birthday ESC at the year", 1, 'B', "7\r4\r" ESC, birthday, "0/0/0", false, true},
};

// The editors work on process-wide objects (options, database, editor, run_state, the keyboard and
// the console capture), so each test has to begin from a known state and leave nothing behind for
// the next.
class SectionEditors : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    // Typed dates are turned into seconds in local time, so the expected numbers hold only in a
    // fixed zone. The tzset call makes the C library take up the new value.
    setenv("TZ", "UTC0", 1);
    tzset();
    std::memset(&options, 0, sizeof options);
    // The record numbers are in place before start_editor_state is handed the database.
    database.record_count = 10;
    database.current_record = 1;
    start_editor_state(database, editor);
    // Loaded after start_editor_state, so the record and the marks cleared below are as the tests
    // expect whatever that call did to them.
    database.record = base;
    database.dirty = false;
    run_state.index_stale = false;
    kbd_clear();
  }

  void TearDown() override {
    // EncryptedPasswordRefusalPrintsAndPauses leaves its capture running, and its string is gone
    // once the test body returns, so the console must let go of it here.
    console_capture(nullptr);
    kbd_clear();
  }

  // Hands key to the editor of section on database.record and folds what it
  // reports into the record's marks, as the loop does.
  EditorState run(int section, uint8_t key) {
    editor.section = section;
    const SectionEdit edit = edit_section(section, key, &database.record);
    // The two marks are only ever set here, as in an editing session where they add up over
    // several keys. A test that expects one to stay clear has to reset it before calling run.
    if (edit.changed) database.dirty = true;
    if (edit.renamed) run_state.index_stale = true;
    // The state depends on whether the key belongs to the section, not on the answer: ESC at a
    // question still gives REDRAW.
    return edit.used ? REDRAW : PENDING;
  }
};

TEST_F(SectionEditors, Table) {
  for (const EditCase& c : edit_cases) {
    SCOPED_TRACE(c.what);
    database.record = base;
    database.dirty = false;
    options.option_flags = c.flags;
    // Drops keys a failed row left unread, which would otherwise answer the next row's question
    // and make it fail as well.
    kbd_clear();
    push_keys(c.input);
    // The help level rows hold back an ESC: should the editor refuse the letter and ask again, the
    // ESC ends the question and the row fails on its stored value.
    if (c.held != nullptr) kbd_push_later(c.held);
    std::string printed;
    console_capture(&printed);
    EditorState state = run(c.section, c.key);
    console_capture(nullptr);
    EXPECT_EQ(c.used ? REDRAW : PENDING, state);
    EXPECT_EQ(c.stored, c.field(database.record));
    EXPECT_EQ(c.modified, database.dirty);
    // A leftover key means the editor asked fewer questions than the row supposes, or stopped
    // early, even if the stored value happens to match.
    EXPECT_FALSE(dos_key_waiting()) << "every key of the case was read";
    if (!c.used) {
      EXPECT_EQ("", printed) << "an unused key prints nothing";
    }
  }
}

TEST_F(SectionEditors, EncryptedPasswordRefusalPrintsAndPauses) {
  options.option_flags = OPT_ENCRYPTED_PASSWORDS;
  std::string printed;
  console_capture(&printed);
  // The counter runs on from earlier pauses, so only the difference across the call is compared.
  uint64_t paused = platform_paused_ms();
  // No key is queued: the refusal has to come back without asking for an answer.
  EXPECT_EQ(REDRAW, run(1, 'P'));
  EXPECT_EQ("Not allowed to change encrypted passwords.  Sorry. ", printed);
  EXPECT_EQ(2000u, platform_paused_ms() - paused);
  EXPECT_EQ(0, std::memcmp(&base, &database.record, sizeof base)) << "nothing else changes";
}

// Text fields, typed after their prompt (held keys survive the line
// editor's discard of type-ahead).  F6 cuts the old text at the cursor.
struct TextCase {
  // Like EditCase, but with the typed keys held back until the prompt is up, and with the index
  // mark checked as well.
  const char* what;
  int section;
  uint8_t key;
  // A std::string because the F6 sequence begins with a zero byte, at which a plain C string would
  // end.
  std::string typed;
  Field field;
  std::string stored;
  bool modified;
  // Expected only where the name really changes; a new OEC name modifies the record without
  // touching the index.
  bool index_stale;
};

TEST_F(SectionEditors, TextFieldsTypedAfterTheirPrompt) {
  // The length is given explicitly. Built from the literal alone, the string would stop at the
  // leading zero and be empty.
  const std::string f6("\0\x40", 2);
  const Field name = [](const UserRecord& r) { return text_of(r.name, sizeof r.name); };
  // Reads the full width of the field without looking for a terminator, so "Newname8" has to fill
  // all eight bytes.
  const Field oec = [](const UserRecord& r) { return std::string(r.oec_file, sizeof r.oec_file); };
  const TextCase cases[] = {
      {"a new name marks the index stale", 1, 'N', f6 + "bob stone\r", name, "Bob Stone", true, true},
      {"Enter keeps the name", 1, 'N', "\r", name, "Alice Marsh", false, false},
      {"ESC keeps the name", 1, 'N', f6 + "x\x1b", name, "Alice Marsh", false, false},
      {"an 8-character OEC name has no terminator", 2, 'S', f6 + "newname8\r", oec, "Newname8", true, false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    database.record = base;
    database.dirty = false;
    run_state.index_stale = false;
    options.option_flags = 0;
    kbd_clear();
    // push_keys would not do here, as text entry throws away what is already in the buffer when it
    // starts.
    kbd_push_later(c.typed);
    EXPECT_EQ(REDRAW, run(c.section, c.key));
    EXPECT_EQ(c.stored, c.field(database.record));
    EXPECT_EQ(c.modified, database.dirty);
    EXPECT_EQ(c.index_stale, run_state.index_stale);
    // A terminator written after the eighth letter would land in this counter and turn its 7 into
    // 0.
    EXPECT_EQ(base.spann[0], database.record.spann[0]) << "the field after the OEC name";
  }
}

// The prompts that show the current value.
struct PromptCase {
  // A key whose prompt is checked; the input only has to end the question, so each row answers
  // with ESC.
  int section;
  uint8_t key;
  const char* input;
  const char* printed;
};

// The bracketed values come from the base record, for example 90 minutes before expiry. A change
// of the base record or of a prompt's wording shows up here.
const PromptCase prompt_cases[] = {
    {1, 'D', ESC, "Total Downloads: [0] "},
    {1, 'T', ESC, "Todays Downloads: [0] "},
    {1, '3', ESC, "Special Announcement Counter 3: [0-255] "},
    {1, 'H', ESC, "Help Level: [Hitech/Expert/Regular/Novice] [N]"},
    {1, 'G', ESC, "Language: [0French/1English/2User/3User/4User/5User/6User/7User/8User] [1]"},
    {4, 'T', ESC, "Time Given Before Expire (Minutes) [90]: "},
    {4, 'U', ESC, "Expire Time Used (Minutes) [0]: "},
    {3, 'Q', ESC, "Return To Last Menu Instead Of Main Menu? [Y/N] "},
};

TEST_F(SectionEditors, PromptsShowTheCurrentValue) {
  for (const PromptCase& c : prompt_cases) {
    SCOPED_TRACE(c.printed);
    database.record = base;
    push_keys(c.input);
    std::string printed;
    console_capture(&printed);
    run(c.section, c.key);
    console_capture(nullptr);
    // Position 0 means the output begins with the prompt; whatever is printed after it is
    // accepted.
    EXPECT_EQ(0u, printed.find(c.printed)) << printed;
  }
}

// Last call: C takes the clock, S a typed date and time.
TEST_F(SectionEditors, CallTimes) {
  push_keys("c");
  run(1, 'L');
  // The editor and this line read the clock at different moments, so a few seconds of difference
  // are allowed.
  EXPECT_NEAR(static_cast<double>(database.record.last_call), static_cast<double>(dos_time()), 5.0);
  EXPECT_TRUE(database.dirty);

  database.record = base;
  database.dirty = false;
  // The answers are month, day, year, then hour, minute, second. The year 24 is taken as 2024,
  // whereas 68 at the birthday is taken as 1968.
  push_keys(
      "s"
      "3\r15\r24\r"
      "13\r30\r0\r");
  run(1, 'F');
  // Midnight of that day is 1710460800, and 13 h 30 min adds 48600 seconds.
  EXPECT_EQ(1710509400u, database.record.first_call);  // 15 Mar 2024 13:30 UTC
  EXPECT_TRUE(database.dirty);

  database.record = base;
  database.dirty = false;
  // ESC at the first question, before a choice between clock and typed time is made, must leave
  // both the field and the flag alone.
  push_keys(ESC);
  run(1, 'F');
  EXPECT_EQ(base.first_call, database.record.first_call);
  EXPECT_FALSE(database.dirty);
}

}  // namespace

namespace {

// Every text field the section editors write, with an old value filling all
// but its last byte: a short new value leaves nothing of the old one behind
// its terminator, in the full-screen editor and in the plain entry alike.
struct FieldSpot {
  // Names a text field by its place in the record. The arrays have different lengths and so
  // different types; offset and size let one loop handle them all as bytes.
  const char* what;
  int section;
  uint8_t key;
  size_t offset;
  size_t size;
  uint16_t flags;  // alias mode swaps name and alias
};

// In alias mode the two keys trade places: A writes the name and N writes the alias, so both
// fields appear twice. A new text field in an editor needs a row here to be covered.
const FieldSpot text_fields[] = {
    {"phone", 1, '#', offsetof(UserRecord, phone), sizeof UserRecord::phone, 0},
    {"alias", 1, 'A', offsetof(UserRecord, alias), sizeof UserRecord::alias, 0},
    {"alias mode: A edits name", 1, 'A', offsetof(UserRecord, name), sizeof UserRecord::name, OPT_ALIAS_MODE},
    {"city", 1, 'C', offsetof(UserRecord, city), sizeof UserRecord::city, 0},
    {"name", 1, 'N', offsetof(UserRecord, name), sizeof UserRecord::name, 0},
    {"alias mode: N edits alias", 1, 'N', offsetof(UserRecord, alias), sizeof UserRecord::alias,
     OPT_ALIAS_MODE},
    {"password", 1, 'P', offsetof(UserRecord, password), sizeof UserRecord::password, 0},
    {"street address", 1, 'S', offsetof(UserRecord, address), sizeof UserRecord::address, 0},
    {"section description", 2, 'E', offsetof(UserRecord, section_desc), sizeof UserRecord::section_desc, 0},
    {"answer", 2, 'A', offsetof(UserRecord, answer), sizeof UserRecord::answer, 0},
    {"comment", 5, 'X', offsetof(UserRecord, comment), sizeof UserRecord::comment, 0},
    {"message macro", 5, '6', offsetof(UserRecord, msg_macro), sizeof UserRecord::msg_macro, 0},
    {"file macro", 5, '7', offsetof(UserRecord, file_macro), sizeof UserRecord::file_macro, 0},
    {"default macro", 5, '8', offsetof(UserRecord, default_macro), sizeof UserRecord::default_macro, 0},
    {"OEC file name", 2, 'S', offsetof(UserRecord, oec_file), sizeof UserRecord::oec_file, 0},
};

// Each field is run twice, through both ways of entering text, because each has to clear the rest
// of the field itself or rely on something that does.
TEST_F(SectionEditors, ShortTextClearsTheWholeOldValue) {
  const std::string f6("\0\x40", 2);
  for (bool plain : {false, true}) {
    for (const FieldSpot& f : text_fields) {
      SCOPED_TRACE(std::string(f.what) + (plain ? ", plain entry" : ", full-screen editor"));
      UserRecord before = base;
      // Points into before, not into the database. It fills the old value now and supplies the old
      // bytes again for the comparison at the end.
      char* field = reinterpret_cast<char*>(&before) + f.offset;
      // The OEC name has no terminator when full; every other field keeps
      // its last byte for one.
      const size_t filled = f.key == 'S' && f.section == 2 ? f.size : f.size - 1;
      std::memset(field, 'q', filled);
      // Skipped when the field is filled to its end, as with the OEC name, where this write would
      // fall on the byte after it.
      if (filled < f.size) field[filled] = '\0';
      database.record = before;
      database.dirty = false;
      // OPT_DOS_WRITES is what selects the plain entry. The cast is needed because the | yields an
      // int.
      options.option_flags = static_cast<uint16_t>(f.flags | (plain ? OPT_DOS_WRITES : 0));
      kbd_clear();
      // The full-screen editor starts on the old text: F6 cuts it at the
      // first column.  The plain entry starts empty.
      kbd_push_later(plain ? std::string("ab\r") : f6 + "ab\r");
      EXPECT_EQ(REDRAW, run(f.section, f.key));
      EXPECT_TRUE(database.dirty);

      // The whole field is expected byte for byte: A, b, then zeros to the end. A single q
      // surviving behind the terminator fails the comparison, which a string compare would miss.
      std::string expected(f.size, '\0');
      expected[0] = 'A';  // the first column is always capitalized
      expected[1] = 'b';
      const char* stored = reinterpret_cast<const char*>(&database.record) + f.offset;
      EXPECT_EQ(expected, std::string(stored, f.size));
      // Nothing outside the field moved.
      UserRecord outside = database.record;
      // Puts the old bytes back over the edited field in a copy of the result. The copy must then
      // equal the record from before the edit, so any write outside the field shows up as a
      // difference.
      std::memcpy(reinterpret_cast<char*>(&outside) + f.offset, field, f.size);
      EXPECT_EQ(0, std::memcmp(&outside, &before, sizeof before));
    }
  }
}

// Dates the record's 32-bit times cannot hold (before 1970, after 7 Feb
// 2106 06:28:15 UTC) are abandoned entries: the field keeps its value, the
// record is not marked modified, and the operator is told.
struct DateSpot {
  // In this table an unmodified row is always a refused date, so modified also decides whether the
  // out of range message is expected.
  const char* what;
  int section;
  uint8_t key;
  const char* input;
  Field field;
  std::string stored;  // the field afterwards
  bool modified;
};

const Field last_call = [](const UserRecord& r) { return u(r.last_call); };
const Field first_call = [](const UserRecord& r) { return u(r.first_call); };
// Flags and date are read together, so a refused date that still switched the expiry mode on would
// be caught.
const Field expiry = [](const UserRecord& r) { return u(r.expire_flags) + "@" + u(r.expire_date); };

// Taken from the base record, since a refused date must leave exactly the old value behind.
const std::string base_last = u(base.last_call);
const std::string base_first = u(base.first_call);
const std::string base_expiry = u(base.expire_flags) + "@" + u(base.expire_date);

// The limits sit on both sides of what fits: 06:28:15 on 7 Feb 2106 is 4294967295, the largest
// 32-bit value, and one second more is refused. 65000 days are 5616000000 seconds, too many from
// any starting date. Empty time answers count as 0, so 1 Jan 1970 with only a second of 1 stores
// 1. The birthday year has its own limit, 32767.
const DateSpot date_cases[] = {
    {"first call 1 Jan 1960", 1, 'F', "s1\r1\r1960\r\r\r\r", first_call, base_first, false},
    {"first call 31 Dec 1969 noon", 1, 'F', "s12\r31\r1969\r12\r\r\r", first_call, base_first, false},
    {"first call 1 Jan 2200", 1, 'F', "s1\r1\r2200\r\r\r\r", first_call, base_first, false},
    {"last call 31 Dec 1969", 1, 'L', "s12\r31\r1969\r\r\r\r", last_call, base_last, false},
    {"last call 1 Jan 2200", 1, 'L', "s1\r1\r2200\r\r\r\r", last_call, base_last, false},
    {"last call one second past the field", 1, 'L', "s2\r7\r2106\r6\r28\r16\r", last_call, base_last, false},
    {"last call the field's last second", 1, 'L', "s2\r7\r2106\r6\r28\r15\r", last_call, "4294967295", true},
    {"last call 1 Jan 1970", 1, 'L', "s1\r1\r1970\r\r\r1\r", last_call, "1", true},
    {"expire-by date 1 Jun 1960", 4, 'E', "dd6\r1\r1960\r", expiry, base_expiry, false},
    {"expire-by date 1 Jan 2200", 4, 'E', "dd1\r1\r2200\r", expiry, base_expiry, false},
    {"expire in 65000 days", 4, 'E', "dn65000\r", expiry, base_expiry, false},
    {"both, date 1 Jun 1960", 4, 'E', "bd6\r1\r1960\r", expiry, base_expiry, false},
    {"both, 65000 days", 4, 'E', "bn65000\r", expiry, base_expiry, false},
    {"expire-by date 1 Jan 2100 fits", 4, 'E', "dd1\r1\r2100\r", expiry, u(EXPIRE_BY_DATE) + "@4102444800",
     true},
    {"birthday year 40000", 1, 'B', "7\r4\r40000\r", birthday, "0/0/0", false},
    {"birthday year 32767 fits", 1, 'B', "7\r4\r32767\r", birthday, "7/4/32767", true},
};

TEST_F(SectionEditors, DatesTheRecordCannotHoldAreAbandoned) {
  for (const DateSpot& c : date_cases) {
    SCOPED_TRACE(c.what);
    database.record = base;
    database.dirty = false;
    options.option_flags = 0;
    kbd_clear();
    // These answers may be queued ahead, unlike those for the text fields, because the date
    // questions do not discard type-ahead.
    push_keys(c.input);
    std::string printed;
    console_capture(&printed);
    EXPECT_EQ(REDRAW, run(c.section, c.key));
    console_capture(nullptr);
    EXPECT_EQ(c.stored, c.field(database.record));
    EXPECT_EQ(c.modified, database.dirty);
    // Checked in both directions: a refused date must print the message, and an accepted one must
    // not.
    EXPECT_EQ(!c.modified, printed.find(" Date Out of Range! ") != std::string::npos) << printed;
    EXPECT_FALSE(dos_key_waiting()) << "every key of the case was read";
  }
}

}  // namespace
