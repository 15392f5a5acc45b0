// The user report's layouts: page header, column headers, rule lines and
// the record lines of the Normal and Wide widths, and the shown values.
//
// The separators and group markers are IBM box characters (0xB3 vertical
// bar, 0xC4 and 0xCD lines, 0xFE block, 0xC2 junction, 0xDF upper half);
// translate_graphics turns them into ASCII look-alikes when the operator
// asked for it.  Record text goes only into bounded "%.*s"-style arguments,
// so a field without its terminator never runs into the next one.
//
// Divisions:
//   1. the output channel
//   2. shown values
//   3. page header and column headers
//   4. record lines
#include "utilities/report_layouts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/screen.h"
#include "core/ending.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

ReportOptions report_options;
int report_handle = REPORT_TO_SCREEN;
int64_t report_time = 0;

// ------------------------------------------------------ 1. the output channel

// The longest line: a Wide line is 130 characters, and only a days figure of
// more than four digits makes one longer.
static constexpr size_t LINE_SIZE = 256;

// Lines for a printer or a file gather here and go out in blocks, so that a
// report of the whole database is not a system call per line.
static char pending[16384];
static size_t pending_length = 0;

int write_report_text(char* text) {
  translate_graphics(text);
  size_t length = strlen(text);
  if (report_handle == REPORT_TO_SCREEN) {
    // The report's own line ends and form feeds lead and close a line; in
    // between is record text, drawn as glyphs.
    size_t head = 0;
    while (head < length && (text[head] == '\r' || text[head] == '\n' || text[head] == '\f')) head++;
    size_t tail = length;
    while (tail > head && (text[tail - 1] == '\r' || text[tail - 1] == '\n' || text[tail - 1] == '\f'))
      tail--;
    dos_write_console(text, head);
    dos_printf("%.*s", int(tail - head), text + head);
    dos_write_console(text + tail, length - tail);
    return 1;
  }
  if (pending_length + length > sizeof pending && flush_report_output() < 0) return -1;
  if (length > sizeof pending) length = sizeof pending;  // never: a line is at most LINE_SIZE
  std::memcpy(pending + pending_length, text, length);
  pending_length += length;
  return 1;
}

int flush_report_output() {
  size_t length = pending_length;
  pending_length = 0;
  if (length == 0 || report_handle == REPORT_TO_SCREEN) return 1;
  if (dos_write(report_handle, pending, length) != long(length)) return -1;
  return 1;
}

void discard_report_output() {
  pending_length = 0;
}

// Formats one piece of the report and writes it.
__attribute__((format(printf, 1, 2))) static int write_formatted(const char* format, ...) {
  char line[LINE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  return write_report_text(line);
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
  std::memcpy(buffer, field, text_field_length(field, width));
  if (!last_name_first) {
    std::snprintf(out, REPORT_NAME_SIZE, "%s", buffer);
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
      buffer[j] = '\0';
      std::snprintf(out, REPORT_NAME_SIZE, "%s, %s", buffer + j + 1, buffer);
      return;
    }
  }
  // One word: shown as stored rather than joined with itself.
  std::snprintf(out, REPORT_NAME_SIZE, "%s", buffer);
}

void report_birth_date(const UserRecord* record, char out[REPORT_BIRTH_SIZE]) {
  if (!has_birthday(record)) {
    std::snprintf(out, REPORT_BIRTH_SIZE, "%s", "         ");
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
  std::snprintf(out, REPORT_BIRTH_SIZE, "%2.2u %3.3s %2.2u", unsigned(record->birth_day),
                month_abbreviations[record->birth_month - 1], two_digits);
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

const char* report_password(const UserRecord* record) {
  if (report_options.include_passwords && record->priv < report_options.password_level)
    return record->password;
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

// ------------------------------------------ 3. page header and column headers

// A rule line: runs of 0xC4 joined by 0xC2, then CR LF.
static int write_rule(const int* runs, int count) {
  char line[LINE_SIZE];
  size_t at = 0;
  for (int i = 0; i < count; i++) {
    if (i > 0) line[at++] = '\xC2';
    for (int k = 0; k < runs[i]; k++) line[at++] = '\xC4';
  }
  line[at++] = '\r';
  line[at++] = '\n';
  line[at] = '\0';
  return write_report_text(line);
}

// The title's underline: one 0xDF under each letter of "Brackenfel User
// Report for Opus", the words separated by single spaces, then CR LF CR LF.
static int write_underline(const char* indent) {
  static const int words[] = {10, 4, 6, 3, 4};
  char line[LINE_SIZE];
  size_t at = 0;
  for (const char* p = indent; *p; p++) line[at++] = *p;
  for (int i = 0; i < 5; i++) {
    if (i > 0) line[at++] = ' ';
    for (int k = 0; k < words[i]; k++) line[at++] = '\xDF';
  }
  std::memcpy(line + at, "\r\n\r\n", 5);
  return write_report_text(line);
}

static constexpr const char* NORMAL_INDENT = "                      ";                        // 22
static constexpr const char* WIDE_INDENT = "                                              ";  // 46

int write_report_page_header(int page) {
  const ReportOptions& o = report_options;
  const bool wide = o.wide;
  const char* password_title = o.include_passwords ? "Password" : "";
  char date[64];
  report_date_text(report_time, date, sizeof date);
  int lines = 0;

  if (write_formatted("\r\n%s", date) < 0) return -1;
  lines += 2;
  const bool numbered = o.destination == REPORT_PRINTER || (o.destination == REPORT_FILE && o.formatted);
  int result;
  if (numbered && wide)
    result = write_formatted("                                         Page - %d\r\n\r\n", page);
  else if (numbered)
    result = write_formatted("                 Page - %d\r\n\r\n", page);
  else
    result = write_formatted("\r\n\r\n");
  if (result < 0) return -1;
  lines += 2;
  const char* indent = wide ? WIDE_INDENT : NORMAL_INDENT;
  if (write_formatted("%sBrackenfel User Report for Opus\r\n", indent) < 0) return -1;
  lines += 1;
  if (write_underline(indent) < 0) return -1;
  lines += 2;

  for (int g = 0; g < 4; g++) {
    if (!(o.groups & (1u << g))) continue;
    result = 1;
    if (!wide) {
      switch (g) {
        case 0:
          result = write_formatted(
              "Rec# \xB3 Real Name                  \xB3 Phone Number    \xB3 City, State\r\n");
          break;
        case 1:
          result = write_formatted("     \xC4 Street Address             \xC4 Answer to SysOp Question\r\n");
          break;
        case 2:
          result = write_formatted(
              "     \xCD SysOp Comment                                \xCD Birthdate \xCD Privilege \xCD "
              "L\r\n");
          break;
        case 3:
          result = write_formatted(
              "     \xFE Keys                             \xFE Dnld:Upld \xFE Days \xFE %s\r\n",
              password_title);
          break;
      }
    } else {
      switch (g) {
        case 0:
          result = write_formatted(
              "Rec# \xB3 Real Name                  \xB3 Phone Number    \xB3 City, State               \xB3 "
              "Street "
              "Address            \xB3 Alias\r\n");
          break;
        case 1:
          result = write_formatted(
              "     \xC4 Answer to SysOp Question                     \xC4 SysOp Comment                     "
              "         "
              "   \xC4 Birthdate \xC4 %-15.15s\r\n",
              password_title);
          break;
        case 2:
          result = write_formatted(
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
    if ((wide ? write_rule(wide_runs, 6) : write_rule(normal_runs, 4)) < 0) return -1;
    lines += 1;
  }
  return lines;
}

// ---------------------------------------------------------- 4. record lines

int write_report_rows_normal(const char* name) {
  const UserRecord& r = record_buffer;
  const uint8_t groups = report_options.groups;
  if (groups & REPORT_GROUP_1) {
    if (write_formatted("%-5u\xB3 %-26.26s \xB3 %-15.15s \xB3 %-25.25s\r\n", unsigned(current_record), name,
                        r.phone, r.city) < 0)
      return -1;
  }
  if (groups & REPORT_GROUP_2) {
    if (write_formatted("     \xC4 %-26.26s \xC4 %-43.43s\r\n", r.address, r.answer) < 0) return -1;
  }
  if (groups & REPORT_GROUP_3) {
    char birth[REPORT_BIRTH_SIZE];
    report_birth_date(&r, birth);
    if (write_formatted("     \xCD %-44.44s \xCD %-9.9s \xCD %-9.9s \xCD %1.1s\r\n", r.comment, birth,
                        privilege_name(r.priv), language_name(r.language)) < 0)
      return -1;
  }
  if (groups & REPORT_GROUP_4) {
    ReportRatio ratio = report_ratio(r.download_kb, r.upload_kb);
    if (write_formatted("     \xFE %-32.32s \xFE %4u:%-4u \xFE %4u \xFE %-15.15s\r\n", key_set_text(r.keys),
                        unsigned(ratio.download_part), unsigned(ratio.upload_part),
                        unsigned(report_days(r.last_call, report_time)), report_password(&r)) < 0)
      return -1;
  }
  return 1;
}

int write_report_rows_wide(const char* name) {
  const UserRecord& r = record_buffer;
  const uint8_t groups = report_options.groups;
  const bool alias_mode = (options.option_flags & OPT_ALIAS_MODE) != 0;
  if (groups & REPORT_GROUP_1) {
    // The alias column shows the other name field: the real name in alias mode.
    const char* alias = alias_mode ? r.name : r.alias;
    if (write_formatted("%-5u\xB3 %-26.26s \xB3 %-15.15s \xB3 %-25.25s \xB3 %-25.25s \xB3 %-20.20s\r\n",
                        unsigned(current_record), name, r.phone, r.city, r.address, alias) < 0)
      return -1;
  }
  if (groups & REPORT_GROUP_2) {
    char birth[REPORT_BIRTH_SIZE];
    report_birth_date(&r, birth);
    if (write_formatted("     \xC4 %-44.44s \xC4 %-45.45s \xC4 %-9.9s \xC4 %-15.15s\r\n", r.answer, r.comment,
                        birth, report_password(&r)) < 0)
      return -1;
  }
  if (groups & REPORT_GROUP_3) {
    ReportRatio ratio = report_ratio(r.download_kb, r.upload_kb);
    if (write_formatted(
            "     \xFE %-9.9s \xFE %-32.32s \xFE %4u:%-4u \xFE %4u \xFE %-11.11s \xFE %-10.10s\r\n",
            privilege_name(r.priv), key_set_text(r.keys), unsigned(ratio.download_part),
            unsigned(ratio.upload_part), unsigned(report_days(r.last_call, report_time)),
            date_text(r.first_call), language_name(r.language)) < 0)
      return -1;
  }
  return 1;
}
