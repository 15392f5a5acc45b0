// The record screen: one UserRecord on the fixed 80 x 25 screen.
//
// Every redraw composes the whole screen in screen_buffer: the template is
// copied in, each field is printed into its place with its format, a few
// cells change colour to flag states, and show_screen sends the result.
//
// The template is kept below as the text the screen shows (UTF-8 in this
// source) with a colour map of the same shape beside it, so that the code
// reads like the screen.  It is turned into code page 437 cells once, on the
// first redraw.
//
// Divisions:
//   1. the template and its colours
//   2. turning the template into cells
//   3. composing the record screen
//   4. the per-user file test
#include "editor/record_display.h"

#include <cstdio>
#include <cstring>

#include "console/screen.h"
#include "core/settings.h"
#include "editor/editor_state.h"
#include "editor/find.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/tag_set.h"
#include "userdb/user_record.h"

// ------------------------------------------------ 1. template and colours

// Rows 1 to 24; column 80 of every row and all of row 25 are blank.
static const char* const template_rows[24] = {
    "╔═Record:       of       ═══Status:        ══ID:            ═══ScrnSect: ▒ ▒ ═╗",
    "▒ L)astCall:                                 days  G)Language:                ║",
    "1 V)Priv:                 F)irstCall:              B)irthday:                 ║",
    "▒ N)ame :                                          #)Phone #:                 ║",
    "║ S)Addr:                                          P)assword:                 ║",
    "║ C)ity :                                          H)elp Lvl:                 ║",
    "║ A)lias:                                          U)ploadTotal:            K ║",
    "║ K)eys :                                          D)ownldTotal:            K ║",
    "║  SpAnn: 1)[   ] 2)[   ] 3)[   ] 4)[   ] 5)[   ]  T)odaysDownlds:          K ║",
    "╟─────────────────────────────────────────────────────────────────────────────╢",
    "▒ M)sgArea :       C)redit:$       V)ideo:         O)nlineToday:          min ║",
    "2 F)ileArea:       D)ebit :$       N)Menu:                                    ║",
    "▒ S)pOec:                                          P)ublicLst:                ║",
    "║ I)Sect:                                          E)SectDesc:                ║",
    "║ A)nswr:                                                                     ║",
    "║ X)Cmnt:                                                                     ║",
    "╟────────────────────────────────────────┬───────────────────────╥────────────╢",
    "▒ O)pEd:     A)nsQst:      G)Ask Gr:     ▒ T)ime:            min ║ ?)Help     ║",
    "3 T)abs:     I)BM Gr:      U)AscMnu:     4 U)sed:            min ║ @)Tag/Untag║",
    "▒ L)en :     N)ulls :      B)lkChat:     ▒ E)xpire:              ║ *)Utils    ║",
    "║ W)ide:     S)crClr:      1)ShwTim:     │ A)ction:              ║            ║",
    "║ H)tKy:     Q)kMenu:      K)Talker:     │ D)MsgRead:            ║            ║",
    "║ M)ore:     C)alls :      D)efProt:     │ S)MsgSent:            ║ ESC)Quit   ║",
    "╚═════════════════════════════════Version╧1.10════════════B═r═a═c╩k═e═n═f═e═l═╝",
};

// The colour of each template cell, one letter per cell:
//   f frame and the status value area  0x07    l label          0x03
//   k hot key                          0x0E    p ")", units, $  0x02
//   . values, blanks, version          0x0B    n name, address, city,
//   a alias value area                 0x0D      birthday, phone 0x0A
//   s section number                   0x09
static const char* const colour_rows[24] = {
    "fflllllll.......ll.......ffflllllllfffffffffflll............ffflllllllll.lsl.ff.",
    "l.kpllllllll.................................pppp..kplllllllll................f.",
    "p.kplllll.................kplllllllll..............kpllllllll.nnnnnnnnnnnnnnn.f.",
    "l.kplllll.nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn..kpllllllll.nnnnnnnnnnnnnnn.f.",
    "f.kplllll.nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn..kpllllllll.................f.",
    "f.kplllll.nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn..kpllllllll.................f.",
    "f.kplllll.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa..kplllllllllll............p.f.",
    "f.kplllll..........................................kplllllllllll............p.f.",
    "f..llllll.kpp...p.kpp...p.kpp...p.kpp...p.kpp...p..kplllllllllllll..........p.f.",
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff.",
    "l.kpllllllll.......kpllllllp.......kplllll.........kplllllllllll..........ppp.f.",
    "p.kpllllllll.......kpllllllp.......kplllll....................................f.",
    "l.kplllll..........................................kplllllllll................f.",
    "f.kplllll..........................................kplllllllll................f.",
    "f.kplllll.....................................................................f.",
    "f.kplllll.....................................................................f.",
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff.",
    "l.kpllll.....kpllllll......kplllllll.....l.kpllll............ppp.f.kpllll.....f.",
    "p.kpllll.....kpllllll......kplllllll.....p.kpllll............ppp.f.kplllllllllf.",
    "l.kpllll.....kpllllll......kplllllll.....l.kpllllll..............f.kplllll....f.",
    "f.kpllll.....kpllllll......kplllllll.....f.kpllllll..............f............f.",
    "f.kpllll.....kpllllll......kplllllll.....f.kpllllllll............f............f.",
    "f.kpllll.....kpllllll......kplllllll.....f.kpllllllll............f.kkkpllll...f.",
    "ffffffffffffffffffffffffffffffffff.......f....fffffffffffflflflflflflflflflflff.",
};

// --------------------------------------------- 2. template into cells

// The code page 437 byte of each non-ASCII character the template uses.
struct GlyphCode {
  uint32_t code_point;
  uint8_t cp437;
};
static const GlyphCode glyph_codes[] = {
    {0x2500, 0xC4},  // ─
    {0x2502, 0xB3},  // │
    {0x252C, 0xC2},  // ┬
    {0x2550, 0xCD},  // ═
    {0x2551, 0xBA},  // ║
    {0x2554, 0xC9},  // ╔
    {0x2557, 0xBB},  // ╗
    {0x255A, 0xC8},  // ╚
    {0x255D, 0xBC},  // ╝
    {0x255F, 0xC7},  // ╟
    {0x2562, 0xB6},  // ╢
    {0x2565, 0xD2},  // ╥
    {0x2567, 0xCF},  // ╧
    {0x2569, 0xCA},  // ╩
    {0x2588, 0xDB},  // █
    {0x2592, 0xB1},  // ▒
};

constexpr uint8_t FULL_BLOCK = 0xDB;

static uint8_t colour_of_letter(char letter) {
  switch (letter) {
    case 'f':
      return 0x07;
    case 'l':
      return 0x03;
    case 'k':
      return 0x0E;
    case 'p':
      return 0x02;
    case 'n':
      return 0x0A;
    case 'a':
      return 0x0D;
    case 's':
      return 0x09;
    default:
      return 0x0B;
  }
}

// Decodes one UTF-8 sequence at *text (advancing it) into a code page 437
// byte; a character outside the table becomes "?" (the table covers the
// template, so this never shows).
static uint8_t next_cp437(const char** text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*text);
  uint32_t code = p[0];
  int length = 1;
  if (code >= 0xF0) {
    code &= 0x07;
    length = 4;
  } else if (code >= 0xE0) {
    code &= 0x0F;
    length = 3;
  } else if (code >= 0xC0) {
    code &= 0x1F;
    length = 2;
  }
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      length = i;
      code = '?';
      break;
    }
    code = (code << 6) | (p[i] & 0x3F);
  }
  *text += length;
  if (code < 0x80) return static_cast<uint8_t>(code);
  for (const GlyphCode& glyph : glyph_codes) {
    if (glyph.code_point == code) return glyph.cp437;
  }
  return '?';
}

// The template as 4000 bytes of cells, built on first use.  A cache, not
// state: the template is the same for the whole run, and every screen the
// editor draws starts from it.
static const uint8_t* template_image() {
  static uint8_t image[SCREEN_BYTES];
  static bool built = false;
  if (built) return image;
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    const char* text = row < 24 ? template_rows[row] : "";
    const char* colours = row < 24 ? colour_rows[row] : "";
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      uint8_t* cell = image + (row * SCREEN_COLUMNS + column) * 2;
      cell[0] = *text ? next_cp437(&text) : ' ';
      if (row == 24) {
        cell[1] = 0x07;
      } else {
        cell[1] = colour_of_letter(*colours);
        if (*colours) ++colours;
      }
    }
  }
  built = true;
  return image;
}

// ------------------------------------------- 3. composing the record screen

// Prints into screen_buffer.
#define PUT(column, row, ...) put_text((column), (row), screen_buffer, __VA_ARGS__)

static void paint(int column, int row, uint8_t colour, int count) {
  paint_cells(column, row, colour, count, screen_buffer);
}

static void set_char(int column, int row, uint8_t character) {
  screen_buffer[((row - 1) * SCREEN_COLUMNS + (column - 1)) * 2] = character;
}

static const char* const month_abbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The section mark: the digit blinks, the shading above and below turns solid.
static void mark_section(int section) {
  int column = 1;
  int row = 3;
  switch (section) {
    case 2:
    case 5:
      row = 12;
      break;
    case 3:
      row = 19;
      break;
    case 4:
      column = 42;
      row = 19;
      break;
    default:
      break;
  }
  paint(column, row, 0x8C, 1);
  set_char(column, row - 1, FULL_BLOCK);
  paint(column, row - 1, 0x09, 1);
  set_char(column, row + 1, FULL_BLOCK);
  paint(column, row + 1, 0x09, 1);
}

static void put_password(const UserRecord& record, uint8_t reveal_level) {
  if (options.option_flags & OPT_ENCRYPTED_PASSWORDS) {
    PUT(63, 5, "%s", "-={Encrypted}=-");
    paint(66, 5, 0x09, 9);
    // The P hot key loses its highlight: the field cannot be edited.
    paint(52, 5, 0x03, 1);
  } else if (record.password[0] == '\0') {
    PUT(63, 5, "%s", "--={Empty!}=-- ");
    paint(67, 5, 0x84, 6);
  } else if (reveal_level >= record.priv) {
    PUT(63, 5, "%-15.15s", record.password);
  } else {
    PUT(63, 5, "%s", "--={Hidden}=-- ");
  }
}

// Whole days since the last call; 0 for a last call not in the past.  The
// comparison is the signed one of the host's 32-bit times.
static uint32_t days_since(uint32_t last_call, int64_t now) {
  int32_t then = static_cast<int32_t>(last_call);
  int32_t now32 = static_cast<int32_t>(now);
  if (now32 <= then) return 0;
  return static_cast<uint32_t>((static_cast<int64_t>(now32) - then) / 86400);
}

// The expired test as the screen makes it: the host's 32-bit times and
// minute counts compared as signed numbers, so a date past 2038 reads as
// before 1970 and a count with the top bit set as negative.
static bool expired_on_screen(const UserRecord& record, int64_t now) {
  if ((record.expire_flags & EXPIRE_BY_DATE) &&
      static_cast<int32_t>(record.expire_date) < static_cast<int32_t>(now)) {
    return true;
  }
  return (record.expire_flags & EXPIRE_BY_TIME) &&
         static_cast<int32_t>(record.expire_used) > static_cast<int32_t>(record.expire_minutes);
}

// The status marks of rows 1 and 2: reuse/purge or expired, modified, tagged.
static void put_marks(Database& db, const UserRecord& record, int64_t now) {
  if (record.user_status & 0x0003) {
    paint(37, 1, (record.user_status & STATUS_PURGE) ? 0x8C : 0x09, 5);
  } else if (expired_on_screen(record, now)) {
    PUT(36, 1, "*");
    paint(36, 1, 0x8C, 1);
    PUT(43, 1, "*");
    paint(43, 1, 0x8C, 1);
  }

  if (db.dirty) {
    PUT(79, 2, "*");
    paint(79, 2, 0x2F, 1);
  }
  if (is_tagged(db, db.current_record)) {
    PUT(27, 1, "T");
    paint(27, 1, 0x1F, 1);
  }
}

// Row 1: the record number and count, status, user id and section.
static void put_title_row(Database& db, const UserRecord& record, int section) {
  PUT(11, 1, "%5u", static_cast<unsigned>(db.current_record));
  PUT(20, 1, "%-5u", static_cast<unsigned>(db.record_count));
  PUT(37, 1, "%-6.6s", status_name(record.user_status));
  PUT(50, 1, "%10.10lu", static_cast<unsigned long>(record.user_id));
  if (record.user_id == 0) paint(50, 1, 0x81, 10);
  PUT(75, 1, "%1.1u", static_cast<unsigned>(section));
}

static void put_section_1(const UserRecord& record, int64_t now, bool alias_mode, uint8_t reveal_level) {
  PUT(14, 2, "%-22.22s", date_time_text(record.last_call));
  uint32_t days = days_since(record.last_call, now);
  if (days > 9999) {
    PUT(41, 2, "%s", "MAX!");
  } else {
    PUT(41, 2, "%4u", static_cast<unsigned>(days));
  }
  PUT(64, 2, "%-15.15s", language_name(record.language));
  PUT(11, 3, "%-10.10s", privilege_name(record.priv));
  PUT(39, 3, "%-12.12s", date_text(record.first_call));
  if (has_birthday(&record)) {
    PUT(63, 3, "%3.3s", month_abbreviations[record.birth_month - 1]);
    PUT(67, 3, "%2.2u,", static_cast<unsigned>(record.birth_day));
    PUT(71, 3, "%u", static_cast<unsigned>(record.birth_year));
  }
  if (alias_mode) {
    PUT(11, 4, "%-31.31s", record.alias);
  } else {
    PUT(11, 4, "%-35.35s", record.name);
  }
  PUT(63, 4, "%-15.15s", record.phone);
  PUT(11, 5, "%-31.31s", record.address);
  put_password(record, reveal_level);
  PUT(11, 6, "%-35.35s", record.city);
  PUT(63, 6, "%-7.7s", help_level_name(record.help_level));
  if (alias_mode) {
    PUT(11, 7, "%-35.35s", record.name);
  } else {
    PUT(11, 7, "%-31.31s", record.alias);
  }
  PUT(67, 7, "%10lu", static_cast<unsigned long>(record.upload_kb));
  PUT(11, 8, "%-32.32s", key_set_text(record.keys));
  PUT(67, 8, "%10lu", static_cast<unsigned long>(record.download_kb));
  for (int i = 0; i < 5; ++i) {
    PUT(14 + 8 * i, 9, "%3u", static_cast<unsigned>(record.spann[i]));
  }
  PUT(72, 9, "%5u", static_cast<unsigned>(record.download_today_kb));
}

static void put_section_2(const UserRecord& record, int section) {
  PUT(14, 11, "%-4u", static_cast<unsigned>(record.msg_area));
  PUT(29, 11, "%3u", static_cast<unsigned>(record.credit_cents / 100));
  PUT(32, 11, ".%2.2u", static_cast<unsigned>(record.credit_cents % 100));
  PUT(44, 11, "%-7.7s", video_name(record.pref_flags));
  PUT(14, 12, "%-4u", static_cast<unsigned>(record.file_area));
  PUT(29, 12, "%3u", static_cast<unsigned>(record.debit_cents / 100));
  PUT(32, 12, ".%2.2u", static_cast<unsigned>(record.debit_cents % 100));
  PUT(44, 12, "%-7.7s", menu_name(record.menu));
  PUT(11, 13, "%-8.8s", record.oec_file);
  if (section != 5) {
    PUT(69, 11, "%5u", static_cast<unsigned>(record.time_today));
    PUT(64, 13, "%-15.15s", public_list_text(record.pref_flags));
  }
  PUT(11, 14, "%-32.32s", key_set_text(record.sections));
  PUT(64, 14, "%-15.15s", record.section_desc);
  PUT(11, 15, "%-63.63s", record.answer);
  PUT(11, 16, "%-66.66s", record.comment);
}

static void put_section_3(const UserRecord& record) {
  const uint16_t prefs = record.pref_flags;
  const uint16_t prefs2 = record.pref_flags2;
  PUT(10, 18, "%-3.3s", (prefs & PREF_NO_FULL_SCREEN_EDITOR) ? "No" : "Yes");
  PUT(23, 18, "%-3.3s", yes_no(prefs & PREF_ANSWERED_QUESTIONS));
  PUT(38, 18, "%-3.3s", yes_no(prefs2 & PREF2_ASK_GRAPHICS));
  PUT(10, 19, "%-3.3s", record.tabs ? "Tab" : "Spc");
  PUT(23, 19, "%-3.3s", (prefs & PREF_NO_IBM_GRAPHICS) ? "No" : "Yes");
  PUT(38, 19, "%-3.3s", yes_no(prefs2 & PREF2_GRAPHICS_MENUS));
  PUT(10, 20, "%-3u", static_cast<unsigned>(record.screen_height + 2));
  PUT(23, 20, "%-3u", static_cast<unsigned>(record.nulls));
  PUT(38, 20, "%-3.3s", yes_no(prefs2 & PREF2_BLOCK_CHAT));
  PUT(10, 21, "%-3u", static_cast<unsigned>(record.screen_width + 2));
  PUT(23, 21, "%-3.3s", yes_no(prefs & PREF_CLEAR_SCREEN));
  PUT(38, 21, "%-3.3s", yes_no(prefs2 & PREF2_SHOW_TIME_LEFT));
  PUT(10, 22, "%-3.3s", yes_no(prefs2 & PREF2_MENU_HOTKEYS));
  PUT(23, 22, "%-3.3s", yes_no(prefs2 & PREF2_RETURN_TO_LAST_MENU));
  PUT(38, 22, "%-3.3s", yes_no(prefs & PREF_REMOVE_GRAPHICS));
  PUT(10, 23, "%-3.3s", yes_no(prefs & PREF_MORE_PROMPT));
  PUT(23, 23, "%-3u", static_cast<unsigned>(record.calls));
  const unsigned char protocol = static_cast<unsigned char>(record.default_protocol);
  if (protocol > ' ' && protocol < 128) {
    PUT(38, 23, "%c", protocol);
  } else {
    PUT(38, 23, "%s", "No");
  }
}

static void put_section_4(const UserRecord& record, const char* expire_text) {
  if (record.expire_flags & EXPIRE_BY_TIME) {
    PUT(51, 18, "%10lu", static_cast<unsigned long>(record.expire_minutes));
    PUT(51, 19, "%10lu", static_cast<unsigned long>(record.expire_used));
  } else {
    PUT(52, 18, "%s", "No Expire");
    PUT(52, 19, "%s", "No Expire");
  }
  PUT(53, 20, "%-13.13s", expire_text);
  PUT(53, 21, "%-7.7s", expire_action_name(record.expire_flags));
  PUT(55, 22, "%-10lu", static_cast<unsigned long>(record.msgs_read));
  PUT(55, 23, "%-10ld", static_cast<long>(record.msgs_entered));
}

// The marks of the user's own files and of a database copy.
static void put_indicators(Database& db, bool has_user_files) {
  if (has_user_files) {
    paint(45, 5, 0x1A, 5);
    PUT(45, 5, "%s", "*CWF*");
  }
  if (!db.live) {
    paint(44, 8, 0x1E, 6);
    PUT(44, 8, "%s", "[COPY]");
  }
}

// Section 5 lies over the right half of rows 11 to 13.
static void put_section_5(const UserRecord& record, int section) {
  if (section == 5) {
    PUT(1, 12, "5");
    for (int row = 11; row <= 13; ++row) {
      paint(52, row, 0x0E, 1);
      paint(53, row, 0x0A, 1);
      paint(54, row, 0x03, 9);
      paint(63, row, 0x0B, 16);
    }
    PUT(52, 11, "6)MsgMacro: %-15.15s", record.msg_macro);
    PUT(52, 12, "7)FilMacro: %-15.15s", record.file_macro);
    PUT(52, 13, "8)DefMacro: %-15.15s", record.default_macro);
  }
}

void compose_record_screen(Database& db, const EditorSession& session) {
  std::memcpy(screen_buffer, template_image(), SCREEN_BYTES);
  const int64_t now = run_state.clock_now;
  UserRecord& record = db.record;

  // A record shown with an expiry date but without the by-date bit gets the
  // bit here, before the modified mark below is drawn, so the mark shows it.
  if (repair_expire_mode(&record)) db.dirty = true;
  char expire_text[24];
  std::snprintf(expire_text, sizeof expire_text, "%s", expire_by_text(&record));

  mark_section(session.section);
  put_marks(db, record, now);
  put_title_row(db, record, session.section);
  put_section_1(record, now, (options.option_flags & OPT_ALIAS_MODE) != 0, session.password_reveal_level);
  put_section_2(record, session.section);
  put_section_3(record);
  put_section_4(record, expire_text);
  PUT(43, 24, "%s", PROGRAM_VERSION);
  paint(43, 24, 0x0B, static_cast<int>(std::strlen(PROGRAM_VERSION)));
  put_indicators(db, session.has_user_files);
  put_section_5(record, session.section);

  if (find_active(session.find)) {
    PUT(68, 21, "%s", "0)Search->");
    paint(68, 21, 0x0E, 1);
    paint(69, 21, 0x0A, 1);
    paint(70, 21, 0x03, 9);
  }
}

#undef PUT

void draw_record_screen(Database& db, const EditorSession& session) {
  current_time();
  compose_record_screen(db, session);
  show_screen();
  clear_prompt_line();
}

// ------------------------------------------------- 4. per-user files

bool user_files_exist(uint16_t record) {
  char pattern[DOS_MAX_PATH];
  int length =
      std::snprintf(pattern, sizeof pattern, "%.*s%u.?BS", static_cast<int>(sizeof options.opus_path),
                    options.opus_path, static_cast<unsigned>(record));
  if (length < 0 || static_cast<size_t>(length) >= sizeof pattern) return false;
  DosFind find;
  if (dos_findfirst(pattern, &find) != 0) return false;
  dos_findclose(&find);
  return true;
}
