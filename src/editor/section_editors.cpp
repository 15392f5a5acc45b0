// The field editors of the screen sections.
//
// Each editor takes one key (upper case) from the editor loop.  When the key
// is the hot key of one of its fields, the editor asks for the new value on
// the prompt line (the loop has left the cursor at its start), stores it in
// the record it was given and answers that it took the key and whether it
// stored a value; the loop marks the record modified and draws the screen
// again.  Any other key is left alone and the loop waits for the next key.
//
// A field is changed only when the entry gives a value: ESC, an empty number
// or an unchanged text leave the field as it was and report nothing stored.
//
// Divisions:
//   1. entry helpers
//   2. section 1
//   3. sections 2 and 5
//   4. section 3
//   5. section 4
#include "editor/section_editors.h"

#include <cstring>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/prompts.h"
#include "userdb/user_record.h"

// ------------------------------------------------------- 1. entry helpers

// The record a section editor works on, and what it did with the key.
struct FieldEntry {
  // Edits go straight into the caller's record through this reference. There is no copy to roll
  // back, so a helper must write a field only once it holds a complete answer.
  UserRecord& record;
  // Two separate answers: whether the key belonged to the section, and whether a field was
  // written. A hot key whose entry is abandoned ends with used set and changed clear.
  SectionEdit result;

  // The section editors call this before they prompt, so the key counts as taken even when the
  // entry ends in ESC.
  void take_key() { result.used = true; }
  void stored() { result.changed = true; }
  // A name the user index follows was stored.
  void renamed() {
    // After edit_text the changed flag is already set, and only renamed is new. Setting both here
    // keeps a rename from being reported without a change.
    result.changed = true;
    result.renamed = true;
  }
};

// read_number reports ESC and an empty entry as special values of the number itself, so each
// result has to pass this test before it is stored or range-checked.
static bool number_given(uint16_t number) {
  return number != NUMBER_ESC && number != NUMBER_EMPTY;
}

// The same test for read_long_number, which has its own pair of special values. The 16-bit
// constants must not be used on its result.
static bool long_number_given(int32_t number) {
  return number != LONG_NUMBER_ESC && number != LONG_NUMBER_EMPTY;
}

// Line entry of a fixed text field of size bytes at the cursor, starting from
// its current text (which may lack its terminator).  True when a new text was
// stored.
static bool edit_text(FieldEntry& entry, char* field, size_t size, int capitalize_words) {
  char work[96];
  // A size of 0 would make size - 1 wrap round to a huge length below, and a field larger than
  // work would overrun it. Either way nothing is asked and nothing is stored.
  if (size == 0 || size > sizeof work) return false;
  size_t length = text_field_length(field, size);
  // A field filled to its last byte has no terminator and a length equal to size. One character is
  // dropped to make room for it: 16 characters in a 16-byte field are offered for editing as 15.
  if (length > size - 1) length = size - 1;
  std::memcpy(work, field, length);
  work[length] = '\0';
  // Editing happens in work, so an abandoned entry never touches the field. The entry starts at
  // the cursor, which is why callers put out their prompt first. Only a result of 1 means there is
  // a new text to store.
  if (edit_field(cursor_column(), cursor_row(), work, static_cast<int>(size), capitalize_words) != 1) {
    return false;
  }
  set_text_field(field, size, work);
  entry.stored();
  return true;
}

// The word of preference bits a question sets.
enum PrefWord { FIRST_WORD, SECOND_WORD };

// Changes the bits of mask in one of the two preference words and keeps the others. With bits 0x05
// and mask 0x04, off gives 0x01 and on gives 0x05.
static void set_pref_bit(UserRecord& record, PrefWord word, uint16_t mask, bool on) {
  uint16_t bits = word == FIRST_WORD ? record.pref_flags : record.pref_flags2;
  // The bit operators work on int, so ~mask also has the high bits set. The cast brings the result
  // back to the 16 bits of the field.
  bits = on ? static_cast<uint16_t>(bits | mask) : static_cast<uint16_t>(bits & ~mask);
  if (word == FIRST_WORD) {
    record.pref_flags = bits;
  } else {
    record.pref_flags2 = bits;
  }
}

// A yes/no question about a preference bit: Y sets it and N clears it, or the
// reverse for a bit that holds the negative of the question.  Enter and ESC
// change nothing.  Returns the answer.
static uint8_t ask_pref_bit(FieldEntry& entry, const char* prompt, PrefWord word, uint16_t mask,
                            bool negative) {
  dos_puts(prompt);
  uint8_t answer = ask_yes_no();
  if (answer == 'Y' || answer == 'N') {
    // The comparison flips the answer for a negative bit. For PREF_NO_FULL_SCREEN_EDITOR, Y gives
    // true != true, which is false, so the bit is cleared; N gives false != true and sets it.
    set_pref_bit(entry.record, word, mask, (answer == 'Y') != negative);
    // Y or N counts as stored even when the bit already had that value, since the old state is not
    // compared.
    entry.stored();
  }
  // Most callers drop the answer; the Q key of section 3 needs it to do a further step after Y.
  return answer;
}

// F and L: the current time, or a date and time typed.  Returns the time to
// store, or -1 for none.
static int64_t ask_call_time(const char* prompt) {
  dos_puts(prompt);
  // Keys other than the choices are swallowed here without a new prompt, until a choice, Enter or
  // ESC ends the question.
  for (;;) {
    switch (read_command_key()) {
      case 'C': {
        const int64_t now = current_time();
        // The call times are kept in 32 bits and the caller narrows the value with a cast, so a
        // clock value that does not fit is refused here instead of being cut down.
        if (fits_record_time(now)) return now;
        refuse_record_date();
        return -1;
      }
      case 'S':
        return enter_date_time();  // -1 when abandoned
      case KEY_ENTER:
      case KEY_ESC:
        return -1;
      default:
        break;
    }
  }
}

// ------------------------------------------------------------ 2. section 1

// F and L: the first or the last call.
static void enter_call_time(FieldEntry& entry, bool first_call) {
  const int64_t time = ask_call_time(first_call ? "First Call [Set/Current]: " : "Last Call [Set/Current]: ");
  // This test must come before the casts below: -1 turned into uint32_t would become 4294967295
  // and be stored as a time. The 64-bit type keeps -1 apart from every 32-bit time.
  if (time == -1) return;
  if (first_call) {
    entry.record.first_call = static_cast<uint32_t>(time);
  } else {
    entry.record.last_call = static_cast<uint32_t>(time);
  }
  entry.stored();
}

static void enter_birthday(FieldEntry& entry) {
  dos_puts("Birthdate: ");
  uint8_t month = 0;
  uint8_t day = 0;
  int16_t year = 0;
  // The three parts are collected in locals and copied together, so an abandoned entry cannot
  // leave a new month beside an old year.
  if (enter_birth_date(&month, &day, &year) != 1) return;
  entry.record.birth_month = month;
  entry.record.birth_day = day;
  entry.record.birth_year = year;
  entry.stored();
}

static void choose_language(FieldEntry& entry) {
  // The precision in %1.1s prints just the first character of the current language's name as the
  // present setting.
  dos_printf("Language: [0French/1English/2User/3User/4User/5User/6User/7User/8User] [%1.1s]",
             language_name(entry.record.language));
  for (;;) {
    const uint8_t answer = read_command_key();
    if (answer == KEY_ENTER || answer == KEY_ESC) return;
    // -1 stands for a key that is no choice, because 0 is a real language. F and E are second keys
    // for 0 and 1; a digit from 2 to 8 gives its own value, so '5' stores 5.
    int language = -1;
    if (answer == '0' || answer == 'F') language = 0;
    if (answer == '1' || answer == 'E') language = 1;
    if (answer >= '2' && answer <= '8') language = answer - '0';
    if (language < 0) continue;
    entry.record.language = static_cast<uint8_t>(language);
    entry.stored();
    return;
  }
}

static void choose_help_level(FieldEntry& entry) {
  dos_printf("Help Level: [Hitech/Expert/Regular/Novice] [%1.1s]", help_level_name(entry.record.help_level));
  for (;;) {
    const uint8_t answer = read_command_key();
    if (answer == KEY_ENTER || answer == KEY_ESC) return;
    // The levels are stored as even numbers, not as positions in the prompt: R, the third choice,
    // stores 4. A key outside the four gives -1 and is ignored by the loop.
    const int level = answer == 'H' ? 0 : answer == 'E' ? 2 : answer == 'R' ? 4 : answer == 'N' ? 6 : -1;
    if (level < 0) continue;
    entry.record.help_level = static_cast<uint8_t>(level);
    entry.stored();
    return;
  }
}

static void edit_section_1(FieldEntry& entry, uint8_t key) {
  UserRecord& record = entry.record;
  // Alias mode swaps the two name fields: the A key then edits record.name and the N key
  // record.alias. Without it each key edits the field of its own name.
  const bool alias_mode = (options.option_flags & OPT_ALIAS_MODE) != 0;
  switch (key) {
    case '#':
      entry.take_key();
      dos_puts("Phone Number: {(###) ###-####} ");
      edit_text(entry, record.phone, sizeof record.phone, 0);
      break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5': {
      entry.take_key();
      dos_printf("Special Announcement Counter %c: [0-255] ", key);
      uint16_t number = read_number();
      // The counter is one byte, so the limit must be checked before the cast: 256 would otherwise
      // be stored as 0. A number that is too large is dropped without a message.
      if (number_given(number) && number <= 255) {
        // The key picks the array element: '1' is element 0 and '5' is element 4. Adding a case
        // label above needs an array that is long enough.
        record.spann[key - '1'] = static_cast<uint8_t>(number);
        entry.stored();
      }
      break;
    }
    case 'A':
      entry.take_key();
      dos_puts("Alias: ");
      if (alias_mode) {
        // The alias is the log-in name here: the user index follows it.
        if (edit_text(entry, record.name, sizeof record.name, 1)) entry.renamed();
      } else {
        // This is the one name entry that reports only a change and no rename.
        edit_text(entry, record.alias, sizeof record.alias, 1);
      }
      break;
    case 'B':
      entry.take_key();
      enter_birthday(entry);
      break;
    case 'C':
      entry.take_key();
      dos_puts("City, St: ");
      edit_text(entry, record.city, sizeof record.city, 1);
      break;
    case 'D': {
      entry.take_key();
      dos_printf("Total Downloads: [%lu] ", static_cast<unsigned long>(record.download_kb));
      int32_t number = read_long_number();
      if (long_number_given(number)) {
        record.download_kb = static_cast<uint32_t>(number);
        entry.stored();
      }
      break;
    }
    case 'F':
    case 'L':
      entry.take_key();
      enter_call_time(entry, key == 'F');
      break;
    case 'G':
      entry.take_key();
      choose_language(entry);
      break;
    case 'H':
      entry.take_key();
      choose_help_level(entry);
      break;
    case 'K': {
      entry.take_key();
      dos_puts("Keys To Toggle Active/Inactive [* = All]: ");
      bool escaped = false;
      // The result is a whole new set, not a mask to apply. ESC comes back through the separate
      // flag, and the old set stays in the record in that case.
      uint32_t keys = toggle_key_set(record.keys, &escaped);
      if (!escaped) {
        record.keys = keys;
        entry.stored();
      }
      break;
    }
    case 'N':
      entry.take_key();
      dos_puts("Real Name: ");
      // In alias mode the real name is kept in record.alias. Both branches report a rename, so the
      // loop learns of it whichever field was written.
      if (alias_mode) {
        if (edit_text(entry, record.alias, sizeof record.alias, 1)) entry.renamed();
      } else {
        if (edit_text(entry, record.name, sizeof record.name, 1)) entry.renamed();
      }
      break;
    case 'P':
      entry.take_key();
      // With encrypted passwords the field is neither shown nor edited. The pause gives time to
      // read the message before control goes back to the loop; the key is reported as taken, with
      // nothing changed.
      if (options.option_flags & OPT_ENCRYPTED_PASSWORDS) {
        dos_puts("Not allowed to change encrypted passwords.  Sorry. ");
        dos_sleep(2);
        break;
      }
      // The precision stops the output after 15 characters, so a field without a terminator is not
      // read past that point.
      dos_printf("Password: [%.15s] ", record.password);
      edit_text(entry, record.password, sizeof record.password, 0);
      break;
    case 'S':
      entry.take_key();
      dos_puts("Street Address: ");
      edit_text(entry, record.address, sizeof record.address, 1);
      break;
    case 'T': {
      entry.take_key();
      dos_printf("Todays Downloads: [%u] ", static_cast<unsigned>(record.download_today_kb));
      uint16_t number = read_number();
      if (number_given(number)) {
        record.download_today_kb = number;
        entry.stored();
      }
      break;
    }
    case 'U': {
      entry.take_key();
      dos_printf("Total Uploads: [%lu] ", static_cast<unsigned long>(record.upload_kb));
      int32_t number = read_long_number();
      if (long_number_given(number)) {
        record.upload_kb = static_cast<uint32_t>(number);
        entry.stored();
      }
      break;
    }
    case 'V': {
      entry.take_key();
      // choose_privilege gets a copy, and the record receives it only on a result of 1, so an
      // abandoned choice leaves the old level in place.
      uint8_t level = record.priv;
      if (choose_privilege(&level) == 1) {
        record.priv = level;
        entry.stored();
      }
      break;
    }
    default:
      break;
  }
}

// ------------------------------------------------------ 3. sections 2 and 5

// The number entries of sections 2 and 5: the prompt, then a 16-bit value.
// Returns true with *value when one was given.
static bool ask_word(FieldEntry& entry, const char* prompt, uint16_t* value) {
  dos_puts(prompt);
  uint16_t number = read_number();
  // On false *value is left untouched, so callers may use their variable only after true.
  if (!number_given(number)) return false;
  *value = number;
  // The change is reported before the record holds the number. A caller that gets true therefore
  // has to assign the value to its field.
  entry.stored();
  return true;
}

static void choose_video_type(FieldEntry& entry) {
  dos_puts("Video Type: [Ansi/aVatar/Tty] ");
  for (;;) {
    // Both video bits are cleared in a fresh copy on each pass, so A and V can never end up set
    // together. Tty has no bit of its own: it is the absence of both.
    uint16_t bits = entry.record.pref_flags & static_cast<uint16_t>(~(PREF_VIDEO_ANSI | PREF_VIDEO_AVATAR));
    switch (read_command_key()) {
      case 'A':
        bits |= PREF_VIDEO_ANSI;
        break;
      case 'V':
        bits |= PREF_VIDEO_AVATAR;
        break;
      case 'T':
        break;
      case KEY_ENTER:
      case KEY_ESC:
        return;
      default:
        // This continue belongs to the for loop, not the switch: the key is ignored and the next
        // one is read, without reaching the store below.
        continue;
    }
    entry.record.pref_flags = bits;
    entry.stored();
    return;
  }
}

static void choose_menu(FieldEntry& entry) {
  dos_puts("Menu [Main/File/mEssage/Hist/Sect/Conf/1Cust/2Cust/3Cust/4Cust/5Cust/6Cust/#] ");
  for (;;) {
    uint8_t answer = read_command_key();
    uint16_t menu = 0;
    switch (answer) {
      case 'M':
        menu = 4337;
        break;
      case 'F':
        menu = 4341;
        break;
      case 'E':
        menu = 4340;
        break;
      case 'H':
        menu = 4346;
        break;
      case 'S':
        menu = 4352;
        break;
      case 'C':
        menu = 4338;
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
        // The six custom menus have consecutive numbers: '1' gives 4353 and '4' gives 4353 + 3 =
        // 4356.
        menu = static_cast<uint16_t>(4353 + (answer - '1'));
        break;
      case '#': {
        // The second question takes the place of the menu prompt on the same row, so the cursor
        // goes back and the old text is erased first. The ANSI erase sequence is sent only when
        // ANSI was detected; elsewhere it could show up as stray characters.
        move_cursor(6, PROMPT_ROW);
        if (dos_writes_mode() && run_state.ansi_detected) dos_puts("\x1b[K");
        clear_to_line_end();
        uint16_t number = 0;
        // ask_word reports the change itself, so this branch returns instead of running on to the
        // store below. An abandoned number ends the whole question and does not go back to the
        // menu letters.
        if (ask_word(entry, "Number: ", &number)) entry.record.menu = number;
        return;
      }
      case KEY_ENTER:
      case KEY_ESC:
        return;
      default:
        continue;
    }
    entry.record.menu = menu;
    entry.stored();
    return;
  }
}

// Sections 2 and 5 share most fields. O and P work only in section 2, and 6, 7 and 8 only in
// section 5.
static void edit_section_2_5(FieldEntry& entry, uint8_t key, bool section_5) {
  UserRecord& record = entry.record;
  uint16_t number = 0;
  switch (key) {
    case 'M':
      entry.take_key();
      if (ask_word(entry, "Message Area: ", &number)) record.msg_area = number;
      break;
    case 'F':
      entry.take_key();
      if (ask_word(entry, "File Area: ", &number)) record.file_area = number;
      break;
    case 'C':
      entry.take_key();
      if (ask_word(entry, "Matrix Usage Credit (cents): ", &number)) record.credit_cents = number;
      break;
    case 'D':
      entry.take_key();
      if (ask_word(entry, "Matrix Usage Debit (cents): ", &number)) record.debit_cents = number;
      break;
    case 'V':
      entry.take_key();
      choose_video_type(entry);
      break;
    case 'N':
      entry.take_key();
      choose_menu(entry);
      break;
    case 'O':
      // The section test stands before take_key on purpose: in section 5 the key must be reported
      // as not taken, as for a key without a field.
      if (section_5) break;
      entry.take_key();
      if (ask_word(entry, "Time Online Today (Minutes): ", &number)) record.time_today = number;
      break;
    case 'P':
      if (section_5) break;
      entry.take_key();
      dos_puts("Specify Publics You Want Active: [Name/City/Time/SPACE=None] ");
      // choose_public_list is handed the record itself, so all that is left to do here is report
      // the change.
      if (choose_public_list(&record)) entry.stored();
      break;
    case 'S': {
      entry.take_key();
      dos_puts("Special OEC Filename: ");
      // Eight characters and no terminator when all are used.
      char work[9];
      // edit_text does not suit this field: it keeps one byte for a terminator and would cut a
      // full name of eight characters to seven. The ninth byte of work holds the terminator
      // instead.
      size_t length = text_field_length(record.oec_file, sizeof record.oec_file);
      std::memcpy(work, record.oec_file, length);
      work[length] = '\0';
      if (edit_field(cursor_column(), cursor_row(), work, sizeof work, 0) == 1) {
        set_oec_name(&record, work);
        entry.stored();
      }
      break;
    }
    case 'I': {
      entry.take_key();
      dos_puts("Sections To Toggle Active/Inactive [* = All]: ");
      bool escaped = false;
      uint32_t sections = toggle_key_set(record.sections, &escaped);
      if (!escaped) {
        record.sections = sections;
        entry.stored();
      }
      break;
    }
    case 'E':
      entry.take_key();
      dos_puts("Current Section Description: ");
      edit_text(entry, record.section_desc, sizeof record.section_desc, 1);
      break;
    case 'A':
      entry.take_key();
      dos_puts("Answer to SysOp Question: ");
      edit_text(entry, record.answer, sizeof record.answer, 0);
      break;
    case 'X':
      entry.take_key();
      dos_puts("Comment: ");
      edit_text(entry, record.comment, sizeof record.comment, 0);
      break;
    case '6':
      // The macro keys test the section the other way round, again before take_key, so that
      // section 2 leaves them alone.
      if (!section_5) break;
      entry.take_key();
      dos_puts("Message Menu Macro (15 chars max): ");
      edit_text(entry, record.msg_macro, sizeof record.msg_macro, 0);
      break;
    case '7':
      if (!section_5) break;
      entry.take_key();
      dos_puts("File Menu Macro (15 chars max): ");
      edit_text(entry, record.file_macro, sizeof record.file_macro, 0);
      break;
    case '8':
      if (!section_5) break;
      entry.take_key();
      dos_puts("Default Macro (15 chars max): ");
      edit_text(entry, record.default_macro, sizeof record.default_macro, 0);
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------ 4. section 3

// A screen size typed as the true size and stored minus 2; numbers outside
// low..high are ignored.  Returns the stored value, or -1.
static int ask_screen_size(FieldEntry& entry, const char* prompt, unsigned low, unsigned high) {
  dos_puts(prompt);
  uint16_t number = read_number();
  // The range applies to the size as typed, before 2 is taken off. The test for ESC and an empty
  // entry comes first, so their special values are never taken for a size.
  if (!number_given(number) || number < low || number > high) return -1;
  entry.stored();
  // A typed 25 is stored as 23. low must be at least 2, since a typed 1 would give -1 and read as
  // no entry. The caller still has to put the value in the record.
  return number - 2;
}

static void edit_section_3(FieldEntry& entry, uint8_t key) {
  UserRecord& record = entry.record;
  uint16_t number = 0;
  switch (key) {
    case 'O':
      entry.take_key();
      // The bit means the opposite of the question, hence the true at the end: Y clears it and N
      // sets it. The IBM graphics question below works the same way.
      ask_pref_bit(entry, "Use Opus Full Screen Editor: [Y/N] ", FIRST_WORD, PREF_NO_FULL_SCREEN_EDITOR,
                   true);
      break;
    case 'A':
      entry.take_key();
      ask_pref_bit(entry, "Answered Login Questions? [Y/N] ", FIRST_WORD, PREF_ANSWERED_QUESTIONS, false);
      break;
    case 'G':
      entry.take_key();
      ask_pref_bit(entry, "Ask About Graphics Every Login? [Y/N] ", SECOND_WORD, PREF2_ASK_GRAPHICS, false);
      break;
    case 'T':
      entry.take_key();
      dos_puts("Send Tabs or Spaces: [Tabs/Spaces] ");
      for (;;) {
        uint8_t answer = read_command_key();
        // Inside the for loop break ends only the loop; the break after it then leaves the switch.
        // Other keys go round again through continue.
        if (answer == KEY_ENTER || answer == KEY_ESC) break;
        if (answer != 'T' && answer != 'S') continue;
        record.tabs = answer == 'T' ? 1 : 0;
        entry.stored();
        break;
      }
      break;
    case 'I':
      entry.take_key();
      ask_pref_bit(entry, "Use IBM Extended Graphics Characters: [Y/N] ", FIRST_WORD, PREF_NO_IBM_GRAPHICS,
                   true);
      break;
    case 'U':
      entry.take_key();
      ask_pref_bit(entry, "Use Graphics Menus? [Y/N] ", SECOND_WORD, PREF2_GRAPHICS_MENUS, false);
      break;
    case 'L': {
      entry.take_key();
      int height = ask_screen_size(entry, "Display Screen Height: ", SCREEN_HEIGHT_LOW, SCREEN_HEIGHT_HIGH);
      // 0 is a valid stored height, as a typed 2 gives it, so the test is for a negative value and
      // not for zero.
      if (height >= 0) record.screen_height = static_cast<uint8_t>(height);
      break;
    }
    case 'N':
      entry.take_key();
      if (ask_word(entry, "Number of Nulls to Send After <cr>: ", &number)) record.nulls = number;
      break;
    case 'B':
      entry.take_key();
      ask_pref_bit(entry, "Block Chat Attempts From Other Users? [Y/N] ", SECOND_WORD, PREF2_BLOCK_CHAT,
                   false);
      break;
    case 'W': {
      entry.take_key();
      int width = ask_screen_size(entry, "Display Screen Width: ", SCREEN_WIDTH_LOW, SCREEN_WIDTH_HIGH);
      if (width >= 0) record.screen_width = static_cast<uint8_t>(width);
      break;
    }
    case 'S':
      entry.take_key();
      ask_pref_bit(entry, "Send ClearScreen Codes? [Y/N] ", FIRST_WORD, PREF_CLEAR_SCREEN, false);
      break;
    case '1':
      entry.take_key();
      ask_pref_bit(entry, "Show Time Remaining At Menu Prompt? [Y/N] ", SECOND_WORD, PREF2_SHOW_TIME_LEFT,
                   false);
      break;
    case 'H':
      entry.take_key();
      ask_pref_bit(entry, "Use Menu HotKeys? [Y/N] ", SECOND_WORD, PREF2_MENU_HOTKEYS, false);
      break;
    case 'Q':
      entry.take_key();
      // After Y the record needs a second step, raise_menu_for_return, which runs once the bit is
      // set. N, Enter and ESC skip it.
      if (ask_pref_bit(entry, "Return To Last Menu Instead Of Main Menu? [Y/N] ", SECOND_WORD,
                       PREF2_RETURN_TO_LAST_MENU, false) == 'Y')
        raise_menu_for_return(&record);
      break;
    case 'K':
      entry.take_key();
      ask_pref_bit(entry, "Remove Graphics Characters: [Y/N] ", FIRST_WORD, PREF_REMOVE_GRAPHICS, false);
      break;
    case 'M':
      entry.take_key();
      ask_pref_bit(entry, "Pause Between Screens? {More?}: [Y/N] ", FIRST_WORD, PREF_MORE_PROMPT, false);
      break;
    case 'C':
      entry.take_key();
      if (ask_word(entry, "Number of Previous Calls To This System: ", &number)) record.calls = number;
      break;
    case 'D': {
      entry.take_key();
      dos_puts("First Letter of Default File Transfer Protocol [SPACE=None]: ");
      // One key decides, with no loop: a key that is neither an accepted letter nor a space ends
      // the question and leaves the protocol as it was.
      uint8_t answer = read_command_key();
      if (protocol_letter_valid(answer)) {
        record.default_protocol = static_cast<char>(answer);
        entry.stored();
      } else if (answer == ' ') {
        // No protocol is stored as a zero byte, not as the space that was typed.
        record.default_protocol = 0;
        entry.stored();
      }
      break;
    }
    default:
      break;
  }
}

// ------------------------------------------------------------ 5. section 4

static bool ask_long(FieldEntry& entry, uint32_t* value) {
  // Unlike ask_word this puts out no prompt, because some callers format the present value into
  // theirs. The prompt must be on the screen before the call.
  int32_t number = read_long_number();
  if (!long_number_given(number)) return false;
  *value = static_cast<uint32_t>(number);
  // As in ask_word, the change is reported first and the caller must then write the value to its
  // field.
  entry.stored();
  return true;
}

static void edit_section_4(FieldEntry& entry, uint8_t key) {
  UserRecord& record = entry.record;
  uint32_t value = 0;
  switch (key) {
    case 'T':
      entry.take_key();
      dos_printf("Time Given Before Expire (Minutes) [%lu]: ",
                 static_cast<unsigned long>(record.expire_minutes));
      if (ask_long(entry, &value)) record.expire_minutes = value;
      break;
    case 'U':
      entry.take_key();
      dos_printf("Expire Time Used (Minutes) [%lu]: ", static_cast<unsigned long>(record.expire_used));
      if (ask_long(entry, &value)) record.expire_used = value;
      break;
    case 'E':
      entry.take_key();
      if (choose_expire_by(&record)) entry.stored();
      break;
    case 'A':
      entry.take_key();
      dos_puts("Action: [Demote/Axe/Both/SPACE=None] ");
      // Only the flags are handed over, so this choice can be stored without the rest of the
      // record being passed along.
      if (choose_expire_action(&record.expire_flags)) entry.stored();
      break;
    case 'D':
      entry.take_key();
      dos_puts("Total Messages Read: ");
      if (ask_long(entry, &value)) record.msgs_read = value;
      break;
    case 'S':
      entry.take_key();
      dos_puts("Number of Messages Entered: ");
      // This count is signed in the record, while ask_long delivers an unsigned value; the cast
      // turns it back to the type that was read.
      if (ask_long(entry, &value)) record.msgs_entered = static_cast<int32_t>(value);
      break;
    default:
      break;
  }
}

SectionEdit edit_section(int section, uint8_t key, UserRecord* record) {
  // record is dereferenced at once and must not be null. The empty braces start the result with
  // nothing taken and nothing changed.
  FieldEntry entry{*record, {}};
  switch (section) {
    case 1:
      edit_section_1(entry, key);
      break;
    case 2:
    case 5:
      edit_section_2_5(entry, key, section == 5);
      break;
    case 3:
      edit_section_3(entry, key);
      break;
    case 4:
      edit_section_4(entry, key);
      break;
    // A section number outside 1 to 5 takes no key, so the caller sees the same answer as for a
    // key without a field.
    default:
      break;
  }
  return entry.result;
}
