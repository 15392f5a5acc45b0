// A record as brakutil exports and checks it: its findings (the editor's
// repairs, text without terminators, values without a name), and its
// fields named as the program names them with their values decoded as the
// record screen shows them.
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "brakutil/export_fields.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

// The length comes from text_field_length, which equals size when the field holds no terminator,
// so the conversion stops at the end of the field even then.
std::string record_text(const char* field, size_t size) {
  return cp437_to_utf8(field, text_field_length(field, size));
}

// ------------------------------------------------------------ times

// A count of days from 1970-01-01 as a civil date (proleptic Gregorian).
static void civil_from_days(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // The shift makes the count start on 1 March of year 0, so a leap day falls at the end of its
  // year. Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1 January
  // 1970.
  days += 719468;
  // Division truncates toward zero, so a negative count is lowered first to round down: day -1
  // after the shift gives era -1, not 0, and doe stays within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = unsigned(days - era * 146097);                          // 0 to 146096
  // The terms take out the leap days before dividing by 365. The last one matters only on the
  // final day of an era: doe 146096 gives 145999 / 365 = 399, where without it the result would be
  // 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 to 399
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0 to 365, from 1 March
  // Five months from March on span 153 days, and the same fraction is inverted below to get the
  // day. January and February come out as mp 10 and 11 and belong to the next civil year, hence
  // the one added to the year.
  const unsigned mp = (5 * doy + 2) / 153;                                     // 0 to 11, March first
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = int64_t(yoe) + era * 400 + (*month <= 2);
}

// Needs a value below 100, since a larger one would give a first character past '9'. Writes no
// terminator and returns the place for the next character.
static char* two_digits(char* out, unsigned value) {
  out[0] = char('0' + value / 10);
  out[1] = char('0' + value % 10);
  return out + 2;
}

// The probe points: the start of each day of record time, and the last
// record time for the day that holds it.
constexpr uint32_t DAY = 86400;
constexpr size_t PROBE_POINTS = RecordTimes::DAYS;
// UINT32_MAX / DAY is 49710, so day starts take indexes 0 to 49710 and the closing point takes
// 49711. The extra point lets day + 1 be looked up for the last day too.
static_assert(PROBE_POINTS == size_t(UINT32_MAX / DAY) + 2);
static uint32_t probe_point(size_t index) {
  // The last index can't be multiplied out: 49711 * 86400 is 4295030400, which is past UINT32_MAX
  // and would wrap to a time early in the range.
  return index + 1 < PROBE_POINTS ? uint32_t(index * DAY) : UINT32_MAX;
}

// The clock's answer for a day's start, kept (see RecordTimes).  Under
// the lock.
static uint8_t ask_probe(RecordTimes* times, size_t index) {
  std::atomic<uint8_t>& kept = times->points[index];
  uint8_t point = kept.load(std::memory_order_relaxed);
  // Looked at again under the lock, because another thread may have filled the point between the
  // caller's first look and its getting the lock.
  if (point != 0) return point;
  const uint32_t at = probe_point(index);
  int64_t wall = 0;
  long offset = 0;
  // Stays so if the clock fails or the answer table has no number left. The times of the days
  // touching this point are then converted one by one.
  point = RecordTimes::NO_ANSWER;
  if (record_time_as_instant(at, &wall, &offset)) {
    // The shift is wall time minus record time, so days under the same zone offset give equal
    // answers and can share one entry.
    const RecordTimes::Answer answer{int32_t(wall - int64_t(at)), int32_t(offset)};
    size_t i = 0;
    while (i < times->answer_count &&
           (times->answers[i].shift != answer.shift || times->answers[i].offset != answer.offset))
      i++;
    // A new answer is added only while its number, i + 1, stays below NO_ANSWER, so a kept number
    // can't be mistaken for that mark.
    if (i == times->answer_count && i + 1 < RecordTimes::NO_ANSWER)
      times->answers[times->answer_count++] = answer;
    // Kept as index plus one, because 0 in a point means not asked yet.
    if (i < times->answer_count) point = uint8_t(i + 1);
  }
  // The release makes the entry in answers visible to a thread that reads this point with acquire
  // and then uses the entry without the lock.
  kept.store(point, std::memory_order_release);
  return point;
}

// The answer for a day's start: asked of the clock once, by the first
// thread that needs it.
static uint8_t probe(RecordTimes* times, size_t index) {
  // Once a point is kept, this read is all it costs. The lock is taken only for a point still at
  // 0.
  const uint8_t point = times->points[index].load(std::memory_order_acquire);
  if (point != 0) return point;
  std::lock_guard<std::mutex> lock(times->clock_calls);
  return ask_probe(times, index);
}

// Fills the points that the listed times need while holding the lock once, so that later
// conversions find them kept. Returns true if some point was still unasked at first look and the
// lock was taken.
bool record_times_prepare(RecordTimes* times, const uint32_t* list, size_t count) {
  bool locked = false;
  for (size_t i = 0; i < count; i++) {
    if (list[i] == 0) continue;  // no time
    const size_t day = list[i] / DAY;
    // Both ends of the day are needed, because record_times_convert compares them.
    for (size_t index : {day, day + 1}) {
      if (times->points[index].load(std::memory_order_acquire) != 0) continue;
      if (!locked) times->clock_calls.lock();
      locked = true;
      ask_probe(times, index);
    }
  }
  if (locked) times->clock_calls.unlock();
  return locked;
}

// A time is converted by adding its day's shift, if the start of its day and the start of the next
// have the same answer. Time 8643600 lies in day 100, so points 100 and 101 decide. Returns false
// if the clock gives no answer for the time.
bool record_times_convert(RecordTimes* times, uint32_t time, int64_t* wall, long* offset) {
  const size_t day = time / DAY;
  const uint8_t start = probe(times, day);
  // Equal numbers mean equal shift and offset. NO_ANSWER is excluded because it has no entry in
  // answers, and two failed points would otherwise match.
  if (start != RecordTimes::NO_ANSWER && start == probe(times, day + 1)) {
    const RecordTimes::Answer& answer = times->answers[start - 1];
    *wall = int64_t(time) + answer.shift;
    *offset = answer.offset;
    return true;
  }
  // A day in which the zone changes its offset (or one with a leap
  // second): each time on its own.
  std::lock_guard<std::mutex> lock(times->clock_calls);
  return record_time_as_instant(time, wall, offset);
}

// The wall time's text as the C library's broken-down UTC time and
// strftime give it, with the offset: the rule the day arithmetic below
// follows, and the way where it cannot (a zone with leap seconds, whose
// broken-down UTC time counts them).
static char* write_strftime_time(char* out, int64_t wall, long offset) {
  time_t as_utc = time_t(wall);
  struct tm parts {};
  // A null result means that no text was made, and write_iso_time passes it on to its caller.
  if (gmtime_r(&as_utc, &parts) == nullptr) return nullptr;
  size_t n = strftime(out, ISO_TIME_ROOM, "%Y-%m-%dT%H:%M:%S", &parts);
  if (n == 0) return nullptr;
  if (offset == 0) {
    out[n] = 'Z';
    return out + n + 1;
  }
  // The sign is written separately, so the hours and minutes are taken from the magnitude: -12600
  // seconds is 210 minutes and gives "-03:30". Seconds beyond a whole minute are dropped.
  long minutes = (offset < 0 ? -offset : offset) / 60;
  int more = std::snprintf(out + n, ISO_TIME_ROOM - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                           minutes % 60);
  return out + n + more;
}

// Whether the C library's broken-down UTC time is plain day arithmetic in
// the zone in force (it is not where the zone's file counts leap seconds).
static bool calendar_is_arithmetic() {
  // 78796800 is 912 whole days, midnight on 1972-07-01, just after the first leap second. A zone
  // that counts leap seconds gives a different broken-down time from there on, so the comparison
  // fails.
  for (int64_t t : {int64_t(0), int64_t(78796800), int64_t(1000000000), int64_t(4000000000)}) {
    time_t at = time_t(t);
    struct tm parts {};
    if (gmtime_r(&at, &parts) == nullptr) return false;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(t / DAY, &year, &month, &day);
    const int64_t second = t % DAY;
    // tm_year counts from 1900 and tm_mon from 0, so both are adjusted before they are compared
    // with the civil date.
    if (parts.tm_year + 1900 != year || unsigned(parts.tm_mon + 1) != month ||
        unsigned(parts.tm_mday) != day || parts.tm_hour != second / 3600 ||
        parts.tm_min != second / 60 % 60 || parts.tm_sec != second % 60)
      return false;
  }
  return true;
}

// Writes into the caller's buffer of ISO_TIME_ROOM bytes and returns the end of the text, which
// callers must use since a terminator isn't promised. Returns null for time 0 or when no
// conversion is possible. Without a RecordTimes it asks the clock on each call and takes no lock.
char* write_iso_time(char* out, uint32_t time, RecordTimes* times) {
  if (time == 0) return nullptr;
  int64_t wall = 0;
  long offset = 0;
  if (times == nullptr) {
    if (!record_time_as_instant(time, &wall, &offset)) return nullptr;
    return write_strftime_time(out, wall, offset);
  }
  if (!record_times_convert(times, time, &wall, &offset)) return nullptr;
  uint8_t calendar = times->calendar.load(std::memory_order_relaxed);
  // 0 means not checked yet, 1 plain arithmetic, 2 the strftime way. Two threads may both see 0
  // and run the check one after the other. Relaxed order is enough because the value guards no
  // other data.
  if (calendar == 0) {
    std::lock_guard<std::mutex> lock(times->clock_calls);
    calendar = calendar_is_arithmetic() ? 1 : 2;
    times->calendar.store(calendar, std::memory_order_relaxed);
  }
  if (calendar != 1) {
    std::lock_guard<std::mutex> lock(times->clock_calls);
    return write_strftime_time(out, wall, offset);
  }
  // Rounds down for times before 1970: wall -1 gives day -1, and seconds then comes to 86399, or
  // 23:59:59 of the day before.
  const int64_t days = wall >= 0 ? wall / DAY : -((-wall + DAY - 1) / DAY);
  const unsigned seconds = unsigned(wall - days * DAY);
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, &year, &month, &day);
  // The year is written as two pairs of digits, so it must have exactly four.
  if (year < 1000 || year > 9999) return nullptr;  // beyond what a record time reaches
  out = two_digits(out, unsigned(year / 100));
  out = two_digits(out, unsigned(year % 100));
  *out++ = '-';
  out = two_digits(out, month);
  *out++ = '-';
  out = two_digits(out, day);
  *out++ = 'T';
  out = two_digits(out, seconds / 3600);
  *out++ = ':';
  out = two_digits(out, seconds / 60 % 60);
  *out++ = ':';
  out = two_digits(out, seconds % 60);
  if (offset == 0) {
    *out++ = 'Z';
    return out;
  }
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  *out++ = offset < 0 ? '-' : '+';
  // two_digits can't hold 100 hours or more. The longer number matches what the "%02ld" in
  // write_strftime_time would print.
  if (minutes / 60 >= 100) {
    std::to_chars_result r = std::to_chars(out, out + 8, minutes / 60);
    out = r.ptr;
  } else {
    out = two_digits(out, unsigned(minutes / 60));
  }
  *out++ = ':';
  return two_digits(out, unsigned(minutes % 60));
}

std::string iso_time(uint32_t time) {
  char text[ISO_TIME_ROOM];
  char* end = write_iso_time(text, time, nullptr);
  return end ? std::string(text, end) : std::string();
}

// Works on a copy, so the stored record keeps its bytes. The two repairs run in the same order as
// in record_findings, so what is shown agrees with what is reported.
UserRecord shown_record(const UserRecord& stored) {
  UserRecord record = stored;
  repair_record(&record);
  repair_expire_mode(&record);
  return record;
}

// ------------------------------------------------------------ findings

namespace {
struct TextField {
  const char* name;
  size_t offset;
  size_t size;
};
}  // namespace

// The name, offset and size all come from the one member name, so a finding can't name a different
// field from the one checked.
#define TEXT_FIELD(f) \
  { #f, offsetof(UserRecord, f), sizeof(UserRecord::f) }
static const TextField text_fields[] = {
    TEXT_FIELD(name),      TEXT_FIELD(city),         TEXT_FIELD(password),      TEXT_FIELD(phone),
    TEXT_FIELD(alias),     TEXT_FIELD(section_desc), TEXT_FIELD(address),       TEXT_FIELD(answer),
    TEXT_FIELD(msg_macro), TEXT_FIELD(file_macro),   TEXT_FIELD(default_macro), TEXT_FIELD(comment),
};
#undef TEXT_FIELD

static void add(std::vector<Finding>* out, uint32_t number, const char* kind, const char* field,
                const std::string& detail) {
  out->push_back(Finding{number, kind, field, detail});
}

static std::string number_text(long long value) {
  return std::to_string(value);
}

// Appends to the list without clearing it, so findings of several records can gather there.
// Missing terminators are looked for in the stored bytes, values out of range in the repaired
// copy.
void record_findings(const UserRecord& stored, uint32_t number, std::vector<Finding>* out) {
  // The repairs, found by running them on a copy.
  UserRecord loaded = stored;
  repair_record(&loaded);
  if (loaded.calls != stored.calls)
    add(out, number, "repair", "calls",
        "calls " + number_text(stored.calls) + " becomes " + number_text(loaded.calls));
  if (loaded.menu != stored.menu)
    add(out, number, "repair", "menu",
        "menu " + number_text(stored.menu) + " becomes " + number_text(loaded.menu) +
            " (MAIN): return to last menu is set");
  if (loaded.birth_year != stored.birth_year)
    add(out, number, "repair", "birth_year",
        "birth_year " + number_text(stored.birth_year) + " becomes " + number_text(loaded.birth_year));
  // A further copy keeps this repair out of loaded, which the range checks below still read.
  UserRecord shown = loaded;
  if (repair_expire_mode(&shown))
    add(out, number, "repair", "expire_by_date",
        "expire_date is set without expire_by_date: the bit is set when the record is shown");

  const char* base = reinterpret_cast<const char*>(&stored);
  // A length equal to the field's size means that no terminator was found within it.
  for (const TextField& f : text_fields)
    if (text_field_length(base + f.offset, f.size) == f.size)
      add(out, number, "unterminated", f.name,
          std::string(f.name) + " fills all " + number_text(long(f.size)) + " bytes without a terminator");

  // Checking the repaired values avoids reporting a value twice when the repair has already put it
  // right.
  const UserRecord& r = loaded;
  if (strcmp(privilege_name(r.priv), "Unknown") == 0)
    add(out, number, "out_of_range", "priv", "priv " + number_text(r.priv) + " is no privilege level");
  if (strcmp(help_level_name(r.help_level), "Unknown") == 0)
    add(out, number, "out_of_range", "help_level",
        "help_level " + number_text(r.help_level) + " has no name");
  // Tested by number because the name for an unknown language is padded with spaces, and a
  // comparison with "Unknown" would miss it.
  if (r.language > 9)
    add(out, number, "out_of_range", "language", "language " + number_text(r.language) + " has no name");
  if (strcmp(menu_name(r.menu), "Unknown") == 0)
    add(out, number, "out_of_range", "menu", "menu " + number_text(r.menu) + " has no name");
  if (r.user_status > STATUS_PURGE)
    add(out, number, "out_of_range", "user_status",
        "user_status " + number_text(r.user_status) + " (shown as Normal)");
  if (r.birth_month > 12)
    add(out, number, "out_of_range", "birth_month",
        "birth_month " + number_text(r.birth_month) + " is no month");
  if (r.birth_day > 31)
    add(out, number, "out_of_range", "birth_day", "birth_day " + number_text(r.birth_day) + " is no day");
  // The record holds each size less two: a stored 78 is a width of 80. The limits and the messages
  // use the real size, as the export does.
  unsigned width = r.screen_width + 2u, height = r.screen_height + 2u;
  if (width < SCREEN_WIDTH_LOW || width > SCREEN_WIDTH_HIGH)
    add(out, number, "out_of_range", "screen_width",
        "screen_width " + number_text(width) + " lies outside 40 to 200");
  if (height < SCREEN_HEIGHT_LOW || height > SCREEN_HEIGHT_HIGH)
    add(out, number, "out_of_range", "screen_height",
        "screen_height " + number_text(height) + " lies outside 16 to 100");
  // Read as unsigned, since a plain char may be negative for bytes from 128 up. 0 means no
  // protocol and is no finding; the other bytes refused here are those the export shows as null.
  uint8_t protocol = uint8_t(r.default_protocol);
  if (protocol != 0 && (protocol <= ' ' || protocol >= 128))
    add(out, number, "out_of_range", "default_protocol",
        "default_protocol byte " + number_text(protocol) + " is no letter");
}

// ------------------------------------------------------------ the fields

static const std::vector<const char*> field_names = {
    "record",
    "name",
    "alias",
    "city",
    "address",
    "phone",
    "password",
    "priv",
    "user_status",
    "user_id",
    "calls",
    "help_level",
    "language",
    "menu",
    "video",
    "tabs",
    "nulls",
    "msg_area",
    "file_area",
    "keys",
    "sections",
    "first_call",
    "last_call",
    "time_today",
    "upload_kb",
    "download_kb",
    "download_today_kb",
    "screen_width",
    "screen_height",
    "credit",
    "debit",
    "oec_file",
    "spann_1",
    "spann_2",
    "spann_3",
    "spann_4",
    "spann_5",
    "expire_by_date",
    "expire_by_time",
    "expire_action",
    "expire_date",
    "expire_minutes",
    "expire_used",
    "section_desc",
    "no_ibm_graphics",
    "no_full_screen_editor",
    "more_prompt",
    "answered_questions",
    "clear_screen",
    "remove_graphics",
    "hide_name",
    "hide_city",
    "hide_time",
    "menu_hotkeys",
    "return_to_last_menu",
    "ask_graphics",
    "graphics_menus",
    "show_time_left",
    "block_chat",
    "birth_year",
    "birth_month",
    "birth_day",
    "birthday",
    "msgs_read",
    "msgs_entered",
    "default_protocol",
    "msg_macro",
    "file_macro",
    "default_macro",
    "answer",
    "comment",
    "struct_tag",
};

// The names pair with the values by position, so a field added to or moved in visit_export_fields
// needs the same change in this list. Each of the five spann counters has its own name.
const std::vector<const char*>& export_field_names() {
  return field_names;
}

// The values are written over those of the record before, so that their
// strings keep their room from record to record.
namespace {
struct ValueWriter {
  std::vector<FieldValue>* values;
  size_t next;
  // Hands out the next value, adding one only when the list is used up. The reference holds only
  // until the next take, which may move the list, so each method fills it at once.
  FieldValue& take(ValueKind kind) {
    if (next == values->size()) values->emplace_back();
    FieldValue& value = (*values)[next++];
    value.kind = kind;
    return value;
  }
  void number(long long value) {
    // The longest long long takes 20 characters with its sign. to_chars writes no terminator, so
    // the text is assigned by its end.
    char buffer[24];
    std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    take(VALUE_NUMBER).text.assign(buffer, end.ptr);
  }
  void text(const char* field, size_t size) { take(VALUE_TEXT).text.assign(record_text(field, size)); }
  void name(const char* value) { take(VALUE_TEXT).text.assign(value); }
  void letter(char value) { take(VALUE_TEXT).text.assign(1, value); }
  void flag(bool value) { take(VALUE_BOOL).text.assign(value ? "true" : "false"); }
  void null() { take(VALUE_NULL).text.clear(); }
  void time(uint32_t value) {
    char buffer[ISO_TIME_ROOM];
    char* end = write_iso_time(buffer, value, nullptr);
    // Time 0 and a time that can't be converted both become null, which still takes up a place and
    // keeps later values in step with their names.
    if (end == nullptr)
      null();
    else
      take(VALUE_TEXT).text.assign(buffer, end);
  }
  void money(uint16_t cents) {
    char buffer[16];
    // The cents are padded to two digits, so 5 gives "0.05". The largest value, 65535, gives
    // "655.35".
    int length =
        std::snprintf(buffer, sizeof buffer, "%u.%02u", unsigned(cents / 100), unsigned(cents % 100));
    take(VALUE_NUMBER).text.assign(buffer, size_t(length));
  }
  // The members of a key set as letters and digits ("AD3"), in bit order.
  void keys(uint32_t bits) {
    std::string& out = take(VALUE_TEXT).text;
    // The string may still hold the letters of the record before, and push_back would add to them.
    out.clear();
    for (int bit = 0; bit < 32; bit++)
      if (bits & (uint32_t(1) << bit)) out.push_back(key_set_letter(bit));
  }
  void date(int year, unsigned month, unsigned day) {
    char buffer[24];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year, month, day);
    take(VALUE_TEXT).text.assign(buffer, size_t(length));
  }
};
}  // namespace

void export_values(const UserRecord& r, uint32_t record_number, std::vector<FieldValue>* values) {
  ValueWriter writer{values, 0};
  visit_export_fields(r, record_number, writer);
  // Drops values left over if the list came in longer than one record's fields.
  values->resize(writer.next);
}
