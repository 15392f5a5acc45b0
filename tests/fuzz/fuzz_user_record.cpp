// Fuzz target: any 1024 bytes as a user record.  Every value name, the key
// sets, the dates, the expiration text and its repair, the repairs, and
// every text field printed with a bound -- nothing may read past a field.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/text_rules.h"
#include "userdb/user_record.h"

static volatile size_t fuzz_sink;

// Prints a fixed text field the way the screens do: bounded by its size.
static size_t format_field(char* out, size_t size, const char* field, size_t field_size) {
  int length = snprintf(out, size, "[%.*s]", int(text_field_length(field, field_size)), field);
  return length > 0 ? size_t(length) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The record lives in its own allocation so that a read past its end is
  // caught by the address sanitizer.
  auto* record = new UserRecord;
  memset(record, 0, sizeof *record);
  if (size) memcpy(record, data, size < sizeof *record ? size : sizeof *record);

  size_t sink = 0;
  sink += strlen(privilege_name(record->priv));
  sink += strlen(help_level_name(record->help_level));
  sink += strlen(language_name(record->language));
  sink += strlen(menu_name(record->menu));
  sink += strlen(status_name(record->user_status));
  sink += strlen(video_name(record->pref_flags));
  sink += strlen(expire_action_name(record->expire_flags));
  sink += strlen(public_list_text(record->pref_flags));
  sink += strlen(yes_no(record->pref_flags2 & 0x0001));
  if (strlen(key_set_text(record->keys)) != 32 || strlen(key_set_text(record->sections)) != 32)
    __builtin_trap();
  const char* dates[] = {date_text(record->last_call), date_text(record->first_call),
                         date_text(record->expire_date), date_time_text(record->last_call),
                         date_time_text(record->user_id)};
  for (const char* date : dates) sink += strlen(date);
  if (strlen(date_text(record->last_call)) > 11 || strlen(date_time_text(record->last_call)) > 21)
    __builtin_trap();
  sink += strlen(expire_by_text(record));
  sink += record_expired(record, 1700000000) ? 1 : 0;
  sink += has_birthday(record) ? 1 : 0;

  UserRecord before = *record;
  bool changed = repair_record(record);
  if (changed != (memcmp(&before, record, sizeof before) != 0)) __builtin_trap();
  if (repair_record(record)) __builtin_trap();  // the repairs settle at once

  char out[256];
  sink += format_field(out, sizeof out, record->name, sizeof record->name);
  sink += format_field(out, sizeof out, record->city, sizeof record->city);
  sink += format_field(out, sizeof out, record->password, sizeof record->password);
  sink += format_field(out, sizeof out, record->phone, sizeof record->phone);
  sink += format_field(out, sizeof out, record->alias, sizeof record->alias);
  sink += format_field(out, sizeof out, record->oec_file, sizeof record->oec_file);
  sink += format_field(out, sizeof out, record->section_desc, sizeof record->section_desc);
  sink += format_field(out, sizeof out, record->address, sizeof record->address);
  sink += format_field(out, sizeof out, record->answer, sizeof record->answer);
  sink += format_field(out, sizeof out, record->msg_macro, sizeof record->msg_macro);
  sink += format_field(out, sizeof out, record->file_macro, sizeof record->file_macro);
  sink += format_field(out, sizeof out, record->default_macro, sizeof record->default_macro);
  sink += format_field(out, sizeof out, record->comment, sizeof record->comment);

  // The setters on unterminated input: the source is the next field over.
  set_text_field(record->name, record->city);
  set_text_field(record->comment, reinterpret_cast<const char*>(record->reserved_772));
  set_oec_name(record, record->section_desc);
  if (text_field_length(record->name, sizeof record->name) > 35) __builtin_trap();
  if (text_field_length(record->comment, sizeof record->comment) > 79) __builtin_trap();
  fuzz_sink = sink;  // keeps the calls from being optimised away
  delete record;
  return 0;
}
