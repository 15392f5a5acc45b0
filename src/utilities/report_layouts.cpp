// The user report's layouts: page header, column headers, rule lines and
// the record lines of the Normal and Wide widths, and the shown values.
//
// The separators and group markers are IBM box characters (0xB3 vertical
// bar, 0xC4 and 0xCD lines, 0xFE block, 0xC2 junction, 0xDF upper half);
// translate_graphics turns them into ASCII look-alikes when the operator
// asked for it.  Record text goes into a line only bounded by its column,
// so a field without its terminator never runs into the next one.
//
// Divisions:
//   1. the output channel
//   2. shown values
//   3. page header and column headers
//   4. record lines
#include "utilities/report_layouts.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/screen.h"
#include "core/ending.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

// ------------------------------------------------------ 1. the output channel

// The longest line: a Wide line is 130 characters, and only a days figure of
// more than four digits makes one longer.
static constexpr size_t LINE_SIZE = 256;

// Shows a line on the screen: the report's own line ends and form feeds
// lead and close it; in between is record text, drawn as glyphs.
static void show_on_screen(const char* text, size_t length) {
  size_t head = 0;
  while (head < length && (text[head] == '\r' || text[head] == '\n' || text[head] == '\f')) head++;
  size_t tail = length;
  while (tail > head && (text[tail - 1] == '\r' || text[tail - 1] == '\n' || text[tail - 1] == '\f')) tail--;
  dos_write_console(text, head);
  dos_printf("%.*s", int(tail - head), text + head);
  dos_write_console(text + tail, length - tail);
}

int write_report_text(ReportRun& run, char* text) {
  translate_graphics(text);
  size_t length = strlen(text);
  if (run.handle == REPORT_TO_SCREEN) {
    show_on_screen(text, length);
    return 1;
  }
  if (run.pending_length + length > REPORT_PENDING_SIZE && flush_report_output(run) < 0) return -1;
  if (length > REPORT_PENDING_SIZE) length = REPORT_PENDING_SIZE;  // never: a line is at most LINE_SIZE
  std::memcpy(run.pending.get() + run.pending_length, text, length);
  run.pending_length += length;
  return 1;
}

int flush_report_output(ReportRun& run) {
  size_t length = run.pending_length;
  run.pending_length = 0;
  if (length == 0 || run.handle == REPORT_TO_SCREEN) return 1;
  if (dos_write(run.handle, run.pending.get(), length) != long(length)) return -1;
  return 1;
}

void discard_report_output(ReportRun& run) {
  run.pending_length = 0;
}

// Where the next line is composed: at the end of what is gathered, with
// room for LINE_SIZE bytes and a terminator; nullptr after a failed write.
static char* begin_line(ReportRun& run) {
  if (REPORT_PENDING_SIZE - run.pending_length <= LINE_SIZE && flush_report_output(run) < 0) return nullptr;
  return run.pending.get() + run.pending_length;
}

// Ends the line composed from begin_line to end: translated, then shown at
// once on the screen or kept with what is gathered.  1, or -1 for a line
// that could not begin.
static int end_line(ReportRun& run, char* end) {
  if (end == nullptr) return -1;
  char* line = run.pending.get() + run.pending_length;
  *end = '\0';
  translate_graphics(line);  // maps no byte to 0: the length stays
  if (run.handle == REPORT_TO_SCREEN) {
    show_on_screen(line, size_t(end - line));
    return 1;
  }
  run.pending_length = size_t(end - run.pending.get());
  return 1;
}

// The pieces of a line; each returns the end of what it put.

static char* put_text(char* at, const char* text, size_t length) {
  std::memcpy(at, text, length);
  return at + length;
}

template <size_t N>
static char* put_literal(char* at, const char (&text)[N]) {
  return put_text(at, text, N - 1);
}

static char* put_spaces(char* at, size_t count) {
  std::memset(at, ' ', count);
  return at + count;
}

// A text of at most width bytes, to its first 0 byte, padded with spaces to
// width: "%-W.Ws".  A record field without its terminator stops at width.
static char* put_column(char* at, const char* text, size_t width) {
  size_t length = strnlen(text, width);
  std::memcpy(at, text, length);
  return put_spaces(at + length, width - length);
}

// A number left in its column ("%-Wu") or right ("%Wu"); a wider number
// takes the room it needs.
static char* put_number_left(char* at, uint32_t value, size_t width) {
  char* end = std::to_chars(at, at + 10, value).ptr;
  size_t length = size_t(end - at);
  return length < width ? put_spaces(end, width - length) : end;
}

static char* put_number_right(char* at, uint32_t value, size_t width) {
  char digits[10];
  size_t length = size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (length < width) at = put_spaces(at, width - length);
  return put_text(at, digits, length);
}

static char* put_line_end(char* at) {
  at[0] = '\r';
  at[1] = '\n';
  return at + 2;
}

int report_group_count(uint8_t groups) {
  int count = 0;
  for (int g = 0; g < 4; g++)
    if (groups & (1u << g)) count++;
  return count;
}

// ---------------------------------------------------------- 2. shown values

static const char* const month_abbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The blank characters of the name split: controls, space, and 128 up.
static bool blank_character(uint8_t c) {
  return c <= 32 || c >= 128;
}

void report_shown_name(const UserRecord* record, bool last_name_first, char out[REPORT_NAME_SIZE]) {
  const bool alias_mode = (options.option_flags & OPT_ALIAS_MODE) != 0;
  const char* field = alias_mode ? record->alias : record->name;
  const size_t width = alias_mode ? sizeof record->alias : sizeof record->name;
  char buffer[37] = {};  // 36 bytes as the sort splits them, and a terminator
  const size_t length = text_field_length(field, width);
  std::memcpy(buffer, field, length);
  // A name as stored: at most 36 bytes, well inside REPORT_NAME_SIZE.
  auto as_stored = [&] {
    std::memcpy(out, buffer, length);
    out[length] = '\0';
  };
  if (!last_name_first) {
    as_stored();
    return;
  }
  if (blank_character(uint8_t(buffer[0]))) {
    out[0] = '\0';
    return;
  }
  // The end of the name is its last non-blank character; the last space
  // before it, from the second character on, splits it.
  size_t i = 35;
  while (i > 0 && blank_character(uint8_t(buffer[i]))) i--;
  for (size_t j = i; j >= 1; j--) {
    if (buffer[j] == ' ') {
      // The last word (to the name's end), ", " and the first part: at most
      // 35 + 2 bytes.
      const size_t last = strlen(buffer + j + 1);
      char* at = put_text(out, buffer + j + 1, last);
      at = put_literal(at, ", ");
      at = put_text(at, buffer, j);
      *at = '\0';
      return;
    }
  }
  // One word: shown as stored rather than joined with itself.
  as_stored();
}

// Two digits at least, more for a larger number: "%2.2u".
static char* put_two_digits(char* at, unsigned value) {
  if (value < 10) *at++ = '0';
  return std::to_chars(at, at + 10, value).ptr;
}

void report_birth_date(const UserRecord* record, char out[REPORT_BIRTH_SIZE]) {
  if (!has_birthday(record)) {
    std::memcpy(out, "         ", 10);
    return;
  }
  int year = record->birth_year;
  unsigned two_digits;
  if (year > 1800 && year < 1900)
    two_digits = unsigned(year - 1800);
  else if (year > 1800 && year < 2000)
    two_digits = unsigned(year - 1900);
  else if (year >= 2000 && year < 2100)
    two_digits = unsigned(year - 2000);
  else
    two_digits = unsigned(year % 100);  // 1800 and before, 2100 and after: the last two digits
  // "05 Mar 65": the day (3 digits at most), the month, the year's two.
  char* at = put_two_digits(out, record->birth_day);
  *at++ = ' ';
  at = put_text(at, month_abbreviations[record->birth_month - 1], 3);
  *at++ = ' ';
  at = put_two_digits(at, two_digits);
  *at = '\0';
}

ReportRatio report_ratio(uint32_t download_kb, uint32_t upload_kb) {
  const uint32_t d = download_kb, u = upload_kb;
  if (u > d) {
    if (d > 0) return {1, uint16_t(u / d)};
    return {0, uint16_t(u < 10000 ? u : 0)};
  }
  if (d > u) {
    if (u > 0) return {uint16_t(d / u), 1};
    return {uint16_t(d < 10000 ? d : 0), 0};
  }
  if (d > 0) return {1, 1};
  return {0, 0};
}

uint32_t report_days(uint32_t last_call, int64_t now) {
  if (now <= int64_t(last_call)) return 0;
  return uint32_t((now - int64_t(last_call)) / 86400);
}

const char* report_password(const ReportOptions& o, const UserRecord* record) {
  if (o.include_passwords && record->priv < o.password_level) return record->password;
  return "";
}

void report_date_text(int64_t time, char* out, size_t size) {
  std::time_t when = std::time_t(time);
  // localtime reads TZ again on every call, as the record display's dates do.
  const std::tm* local = std::localtime(&when);
  if (local == nullptr || std::strftime(out, size, "%B %d, %Y", local) == 0) {
    if (size > 0) out[0] = '\0';
  }
}

// The 32 key letters of a key set, '.' for a key not held: key_set_text
// composed in place, eight keys at a time from a table.
static char* put_keys(char* at, uint32_t bits) {
  struct KeyTable {
    char letters[4][256][8];
    KeyTable() {
      for (int part = 0; part < 4; part++)
        for (int byte = 0; byte < 256; byte++)
          for (int k = 0; k < 8; k++)
            letters[part][byte][k] = (byte & (1 << k)) ? key_set_letter(part * 8 + k) : '.';
    }
  };
  static const KeyTable table;
  for (int part = 0; part < 4; part++) at = put_text(at, table.letters[part][(bits >> (8 * part)) & 0xFF], 8);
  return at;
}

// ------------------------------------------ 3. page header and column headers

// A rule line: runs of 0xC4 joined by 0xC2, then CR LF.
static char* put_rule(char* at, const int* runs, int count) {
  for (int i = 0; i < count; i++) {
    if (i > 0) *at++ = '\xC2';
    std::memset(at, '\xC4', size_t(runs[i]));
    at += runs[i];
  }
  return put_line_end(at);
}

// The title's underline: one 0xDF under each letter of "Brackenfel User
// Report for Opus", the words separated by single spaces, then CR LF CR LF.
static char* put_underline(char* at, const char* indent, size_t indent_length) {
  static const int words[] = {10, 4, 6, 3, 4};
  at = put_text(at, indent, indent_length);
  for (int i = 0; i < 5; i++) {
    if (i > 0) *at++ = ' ';
    std::memset(at, '\xDF', size_t(words[i]));
    at += words[i];
  }
  return put_literal(at, "\r\n\r\n");
}

static constexpr char NORMAL_INDENT[] = "                      ";                        // 22
static constexpr char WIDE_INDENT[] = "                                              ";  // 46

// The date line of the page header: report_date_text of run.time, made for
// the first page and kept in the run for the others (the same time and time
// zone give the same text).  It is the run's, not a static of this function:
// no message format needs it beyond the report, and localtime reading TZ
// afresh for each of thousands of pages is what keeping it saves.
static const char* header_date(ReportRun& run) {
  const char* zone = getenv("TZ");
  if (!run.date_known || run.date_time != run.time || run.date_zone != (zone ? zone : "\x01")) {
    report_date_text(run.time, run.date, sizeof run.date);
    run.date_time = run.time;
    run.date_zone = zone ? zone : "\x01";  // an unset TZ, unlike any value
    run.date_known = true;
  }
  return run.date;
}

// One line of the header: a literal written as a line of its own.
template <size_t N>
static int header_line(ReportRun& run, const char (&text)[N]) {
  char* at = begin_line(run);
  return end_line(run, at ? put_literal(at, text) : nullptr);
}

int write_report_page_header(ReportRun& run, int page) {
  const ReportOptions& o = run.options;
  const bool wide = o.wide;
  int lines = 0;

  // The date, and the page number where pages are numbered.  Each piece is
  // a line of its own as it reaches the output.
  char* at = begin_line(run);
  if (at == nullptr) return -1;
  at = put_literal(at, "\r\n");
  const char* date = header_date(run);
  at = put_text(at, date, strlen(date));
  if (end_line(run, at) < 0) return -1;
  lines += 2;
  const bool numbered = o.destination == REPORT_PRINTER || (o.destination == REPORT_FILE && o.formatted);
  if ((at = begin_line(run)) == nullptr) return -1;
  if (numbered) {
    at = wide ? put_literal(at, "                                         Page - ")
              : put_literal(at, "                 Page - ");
    char* end = std::to_chars(at, at + 12, page).ptr;
    at = end;
  }
  at = put_literal(at, "\r\n\r\n");
  if (end_line(run, at) < 0) return -1;
  lines += 2;
  const char* indent = wide ? WIDE_INDENT : NORMAL_INDENT;
  const size_t indent_length = wide ? sizeof WIDE_INDENT - 1 : sizeof NORMAL_INDENT - 1;
  if ((at = begin_line(run)) == nullptr) return -1;
  at = put_text(at, indent, indent_length);
  if (end_line(run, put_literal(at, "Brackenfel User Report for Opus\r\n")) < 0) return -1;
  lines += 1;
  if ((at = begin_line(run)) == nullptr || end_line(run, put_underline(at, indent, indent_length)) < 0)
    return -1;
  lines += 2;

  for (int g = 0; g < 4; g++) {
    if (!(o.groups & (1u << g))) continue;
    int result = 1;
    if (!wide) {
      switch (g) {
        case 0:
          result = header_line(
              run, "Rec# \xB3 Real Name                  \xB3 Phone Number    \xB3 City, State\r\n");
          break;
        case 1:
          result = header_line(run, "     \xC4 Street Address             \xC4 Answer to SysOp Question\r\n");
          break;
        case 2:
          result = header_line(
              run,
              "     \xCD SysOp Comment                                \xCD Birthdate \xCD Privilege \xCD "
              "L\r\n");
          break;
        case 3:
          if ((at = begin_line(run)) == nullptr) return -1;
          at = put_literal(at, "     \xFE Keys                             \xFE Dnld:Upld \xFE Days \xFE ");
          if (o.include_passwords) at = put_literal(at, "Password");
          result = end_line(run, put_line_end(at));
          break;
      }
    } else {
      switch (g) {
        case 0:
          result = header_line(
              run,
              "Rec# \xB3 Real Name                  \xB3 Phone Number    \xB3 City, State               \xB3 "
              "Street "
              "Address            \xB3 Alias\r\n");
          break;
        case 1:
          if ((at = begin_line(run)) == nullptr) return -1;
          at = put_literal(
              at,
              "     \xC4 Answer to SysOp Question                     \xC4 SysOp Comment           "
              "                   "
              "   \xC4 Birthdate \xC4 ");
          at = put_column(at, o.include_passwords ? "Password" : "", 15);
          result = end_line(run, put_line_end(at));
          break;
        case 2:
          result = header_line(
              run,
              "     \xFE Privilege \xFE Keys                             \xFE Dnld:Upld \xFE Days \xFE "
              "FirstCall   \xFE "
              "Language\r\n");
          break;
        default:
          continue;  // Wide has no group 4
      }
    }
    if (result < 0) return -1;
    lines += 1;
  }

  if (o.groups & REPORT_GROUP_1) {
    static const int normal_runs[] = {5, 28, 17, 26};
    static const int wide_runs[] = {5, 28, 17, 27, 27, 21};
    if ((at = begin_line(run)) == nullptr) return -1;
    if (end_line(run, wide ? put_rule(at, wide_runs, 6) : put_rule(at, normal_runs, 4)) < 0) return -1;
    lines += 1;
  }
  return lines;
}

// ---------------------------------------------------------- 4. record lines
//
// Each line is composed in place: a separator or marker, then the columns
// at their widths, every text bounded by its column.

// The download:upload column, "%4u:%-4u".
static char* put_ratio(char* at, const UserRecord& r) {
  ReportRatio ratio = report_ratio(r.download_kb, r.upload_kb);
  at = put_number_right(at, ratio.download_part, 4);
  *at++ = ':';
  return put_number_left(at, ratio.upload_part, 4);
}

// The birth date column: nine characters, a longer date cut.
static char* put_birth(char* at, const UserRecord& r) {
  char birth[REPORT_BIRTH_SIZE];
  report_birth_date(&r, birth);
  return put_column(at, birth, 9);
}

// The keys, the ratio and the days since the last call, as the last row
// of both layouts has them.
static char* put_keys_ratio_days(const ReportRun& run, char* at, const UserRecord& r) {
  at = put_keys(at, r.keys);
  at = put_literal(at, " \xFE ");
  at = put_ratio(at, r);
  at = put_literal(at, " \xFE ");
  return put_number_right(at, report_days(r.last_call, run.time), 4);
}

// The first row's columns both layouts begin with: the record number, the
// name as shown, the phone and the city.
static char* put_group_1_start(Database& db, char* at, const char* name, const UserRecord& r) {
  at = put_number_left(at, db.current_record, 5);
  at = put_literal(at, "\xB3 ");
  at = put_column(at, name, 26);
  at = put_literal(at, " \xB3 ");
  at = put_column(at, r.phone, 15);
  at = put_literal(at, " \xB3 ");
  return put_column(at, r.city, 25);
}

int write_report_rows_normal(Database& db, ReportRun& run, const char* name) {
  const UserRecord& r = db.record;
  const uint8_t groups = run.options.groups;
  char* at;
  if (groups & REPORT_GROUP_1) {
    if ((at = begin_line(run)) == nullptr) return -1;
    at = put_group_1_start(db, at, name, r);
    if (end_line(run, put_line_end(at)) < 0) return -1;
  }
  if (groups & REPORT_GROUP_2) {
    if ((at = begin_line(run)) == nullptr) return -1;
    at = put_literal(at, "     \xC4 ");
    at = put_column(at, r.address, 26);
    at = put_literal(at, " \xC4 ");
    at = put_column(at, r.answer, 43);
    if (end_line(run, put_line_end(at)) < 0) return -1;
  }
  if (groups & REPORT_GROUP_3) {
    if ((at = begin_line(run)) == nullptr) return -1;
    at = put_literal(at, "     \xCD ");
    at = put_column(at, r.comment, 44);
    at = put_literal(at, " \xCD ");
    at = put_birth(at, r);
    at = put_literal(at, " \xCD ");
    at = put_column(at, privilege_name(r.priv), 9);
    at = put_literal(at, " \xCD ");
    at = put_column(at, language_name(r.language), 1);
    if (end_line(run, put_line_end(at)) < 0) return -1;
  }
  if (groups & REPORT_GROUP_4) {
    if ((at = begin_line(run)) == nullptr) return -1;
    at = put_literal(at, "     \xFE ");
    at = put_keys_ratio_days(run, at, r);
    at = put_literal(at, " \xFE ");
    at = put_column(at, report_password(run.options, &r), 15);
    if (end_line(run, put_line_end(at)) < 0) return -1;
  }
  return 1;
}

int write_report_rows_wide(Database& db, ReportRun& run, const char* name) {
  const UserRecord& r = db.record;
  const uint8_t groups = run.options.groups;
  const bool alias_mode = (options.option_flags & OPT_ALIAS_MODE) != 0;
  char* at;
  if (groups & REPORT_GROUP_1) {
    // The alias column shows the other name field: the real name in alias mode.
    const char* alias = alias_mode ? r.name : r.alias;
    if ((at = begin_line(run)) == nullptr) return -1;
    at = put_group_1_start(db, at, name, r);
    at = put_literal(at, " \xB3 ");
    at = put_column(at, r.address, 25);
    at = put_literal(at, " \xB3 ");
    at = put_column(at, alias, 20);
    if (end_line(run, put_line_end(at)) < 0) return -1;
  }
  if (groups & REPORT_GROUP_2) {
    if ((at = begin_line(run)) == nullptr) return -1;
    at = put_literal(at, "     \xC4 ");
    at = put_column(at, r.answer, 44);
    at = put_literal(at, " \xC4 ");
    at = put_column(at, r.comment, 45);
    at = put_literal(at, " \xC4 ");
    at = put_birth(at, r);
    at = put_literal(at, " \xC4 ");
    at = put_column(at, report_password(run.options, &r), 15);
    if (end_line(run, put_line_end(at)) < 0) return -1;
  }
  if (groups & REPORT_GROUP_3) {
    if ((at = begin_line(run)) == nullptr) return -1;
    at = put_literal(at, "     \xFE ");
    at = put_column(at, privilege_name(r.priv), 9);
    at = put_literal(at, " \xFE ");
    at = put_keys_ratio_days(run, at, r);
    at = put_literal(at, " \xFE ");
    at = put_column(at, date_text(r.first_call), 11);
    at = put_literal(at, " \xFE ");
    at = put_column(at, language_name(r.language), 10);
    if (end_line(run, put_line_end(at)) < 0) return -1;
  }
  return 1;
}
