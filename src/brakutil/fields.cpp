// A record as brakutil exports and checks it: its findings (the editor's
// repairs, text without terminators, values without a name), and its
// fields named as the program names them with their values decoded as the
// record screen shows them.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

std::string record_text(const char* field, size_t size) {
  return cp437_to_utf8(field, text_field_length(field, size));
}

std::string iso_time(uint32_t time) {
  if (time == 0) return "";
  int64_t wall = 0;
  long offset = 0;
  if (!record_time_as_instant(time, &wall, &offset)) return "";
  time_t as_utc = time_t(wall);
  struct tm parts {};
  if (gmtime_r(&as_utc, &parts) == nullptr) return "";
  char text[48];
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  if (n == 0) return "";
  if (offset == 0) return std::string(text, n) + "Z";
  long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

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
  UserRecord shown = loaded;
  if (repair_expire_mode(&shown))
    add(out, number, "repair", "expire_by_date",
        "expire_date is set without expire_by_date: the bit is set when the record is shown");

  const char* base = reinterpret_cast<const char*>(&stored);
  for (const TextField& f : text_fields)
    if (text_field_length(base + f.offset, f.size) == f.size)
      add(out, number, "unterminated", f.name,
          std::string(f.name) + " fills all " + number_text(long(f.size)) + " bytes without a terminator");

  const UserRecord& r = loaded;
  if (strcmp(privilege_name(r.priv), "Unknown") == 0)
    add(out, number, "out_of_range", "priv", "priv " + number_text(r.priv) + " is no privilege level");
  if (strcmp(help_level_name(r.help_level), "Unknown") == 0)
    add(out, number, "out_of_range", "help_level",
        "help_level " + number_text(r.help_level) + " has no name");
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
  unsigned width = r.screen_width + 2u, height = r.screen_height + 2u;
  if (width < SCREEN_WIDTH_LOW || width > SCREEN_WIDTH_HIGH)
    add(out, number, "out_of_range", "screen_width",
        "screen_width " + number_text(width) + " lies outside 40 to 200");
  if (height < SCREEN_HEIGHT_LOW || height > SCREEN_HEIGHT_HIGH)
    add(out, number, "out_of_range", "screen_height",
        "screen_height " + number_text(height) + " lies outside 16 to 100");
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

const std::vector<const char*>& export_field_names() {
  return field_names;
}

// The values are written over those of the record before, so that their
// strings keep their room from record to record.
namespace {
struct ValueCursor {
  std::vector<FieldValue>* values;
  size_t next;
  FieldValue& take(ValueKind kind) {
    if (next == values->size()) values->emplace_back();
    FieldValue& value = (*values)[next++];
    value.kind = kind;
    return value;
  }
};
}  // namespace

static void text(ValueCursor* v, const std::string& value) {
  v->take(VALUE_TEXT).text.assign(value);
}
static void text(ValueCursor* v, const char* value) {
  v->take(VALUE_TEXT).text.assign(value);
}
static void null_value(ValueCursor* v) {
  v->take(VALUE_NULL).text.clear();
}
static void number(ValueCursor* v, long long value) {
  char buffer[24];
  std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  v->take(VALUE_NUMBER).text.assign(buffer, end.ptr);
}
static void flag(ValueCursor* v, bool value) {
  v->take(VALUE_BOOL).text.assign(value ? "true" : "false");
}
static void time_value(ValueCursor* v, uint32_t value) {
  std::string iso = iso_time(value);
  if (iso.empty())
    null_value(v);
  else
    text(v, iso);
}
static void money(ValueCursor* v, uint16_t cents) {
  char buffer[16];
  int length = std::snprintf(buffer, sizeof buffer, "%u.%02u", unsigned(cents / 100), unsigned(cents % 100));
  v->take(VALUE_NUMBER).text.assign(buffer, size_t(length));
}

// The members of a key set as letters and digits ("AD3"), in bit order.
static std::string key_letters(uint32_t bits) {
  std::string out;
  for (int bit = 0; bit < 32; bit++)
    if (bits & (uint32_t(1) << bit)) out.push_back(key_set_letter(bit));
  return out;
}

// A value name without the padding some names carry ("  Unknown").
static std::string name_text(const char* name) {
  while (*name == ' ') name++;
  return name;
}

void export_values(const UserRecord& r, uint32_t record_number, std::vector<FieldValue>* values) {
  ValueCursor cursor{values, 0};
  ValueCursor* v = &cursor;
  number(v, record_number);
  text(v, record_text(r.name, sizeof r.name));
  text(v, record_text(r.alias, sizeof r.alias));
  text(v, record_text(r.city, sizeof r.city));
  text(v, record_text(r.address, sizeof r.address));
  text(v, record_text(r.phone, sizeof r.phone));
  text(v, record_text(r.password, sizeof r.password));
  text(v, privilege_name(r.priv));
  text(v, status_name(r.user_status));
  number(v, r.user_id);
  number(v, r.calls);
  text(v, help_level_name(r.help_level));
  text(v, name_text(language_name(r.language)));
  text(v, menu_name(r.menu));
  text(v, video_name(r.pref_flags));
  flag(v, r.tabs != 0);
  number(v, r.nulls);
  number(v, r.msg_area);
  number(v, r.file_area);
  text(v, key_letters(r.keys));
  text(v, key_letters(r.sections));
  time_value(v, r.first_call);
  time_value(v, r.last_call);
  number(v, r.time_today);
  number(v, r.upload_kb);
  number(v, r.download_kb);
  number(v, r.download_today_kb);
  number(v, r.screen_width + 2);
  number(v, r.screen_height + 2);
  money(v, r.credit_cents);
  money(v, r.debit_cents);
  text(v, record_text(r.oec_file, sizeof r.oec_file));
  for (uint8_t counter : r.spann) number(v, counter);
  flag(v, r.expire_flags & EXPIRE_BY_DATE);
  flag(v, r.expire_flags & EXPIRE_BY_TIME);
  text(v, expire_action_name(r.expire_flags));
  time_value(v, r.expire_date);
  number(v, r.expire_minutes);
  number(v, r.expire_used);
  text(v, record_text(r.section_desc, sizeof r.section_desc));
  flag(v, r.pref_flags & PREF_NO_IBM_GRAPHICS);
  flag(v, r.pref_flags & PREF_NO_FULL_SCREEN_EDITOR);
  flag(v, r.pref_flags & PREF_MORE_PROMPT);
  flag(v, r.pref_flags & PREF_ANSWERED_QUESTIONS);
  flag(v, r.pref_flags & PREF_CLEAR_SCREEN);
  flag(v, r.pref_flags & PREF_REMOVE_GRAPHICS);
  flag(v, r.pref_flags & PREF_HIDE_NAME);
  flag(v, r.pref_flags & PREF_HIDE_CITY);
  flag(v, r.pref_flags & PREF_HIDE_TIME);
  flag(v, r.pref_flags2 & PREF2_MENU_HOTKEYS);
  flag(v, r.pref_flags2 & PREF2_RETURN_TO_LAST_MENU);
  flag(v, r.pref_flags2 & PREF2_ASK_GRAPHICS);
  flag(v, r.pref_flags2 & PREF2_GRAPHICS_MENUS);
  flag(v, r.pref_flags2 & PREF2_SHOW_TIME_LEFT);
  flag(v, r.pref_flags2 & PREF2_BLOCK_CHAT);
  number(v, r.birth_year);
  number(v, r.birth_month);
  number(v, r.birth_day);
  if (has_birthday(&r) && r.birth_day >= 1 && r.birth_day <= 31) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", int(r.birth_year), unsigned(r.birth_month),
                  unsigned(r.birth_day));
    text(v, date);
  } else {
    null_value(v);
  }
  number(v, r.msgs_read);
  number(v, r.msgs_entered);
  uint8_t protocol = uint8_t(r.default_protocol);
  if (protocol > ' ' && protocol < 128)
    text(v, std::string(1, char(protocol)));
  else
    null_value(v);
  text(v, record_text(r.msg_macro, sizeof r.msg_macro));
  text(v, record_text(r.file_macro, sizeof r.file_macro));
  text(v, record_text(r.default_macro, sizeof r.default_macro));
  text(v, record_text(r.answer, sizeof r.answer));
  text(v, record_text(r.comment, sizeof r.comment));
  number(v, r.struct_tag);
  values->resize(cursor.next);
}
