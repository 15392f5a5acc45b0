// The export's fields of one record, in the order of export_field_names,
// handed one at a time to a writer: export writes them straight into its
// output, export_values keeps them as FieldValues for import and set.  The
// one list of what each field shows, so that the two cannot differ.
//
// A writer W has
//   number(long long)                 a whole number
//   text(const char* field, size_t)   record text (code page 437, up to its terminator)
//   name(const char*)                 a value's name (ASCII)
//   letter(char)                      one byte as it is (the default protocol)
//   flag(bool)                        true or false
//   time(uint32_t)                    a record time (0: none)
//   money(uint16_t)                   cents as "12.34"
//   keys(uint32_t)                    a key set as its letters, in bit order
//   date(int, unsigned, unsigned)     a birth date as "1965-03-07"
//   null()                            no value
#pragma once

#include <cstdint>

#include "userdb/user_record.h"

template <class W>
void visit_export_fields(const UserRecord& r, uint32_t record_number, W& w) {
  w.number(record_number);
  w.text(r.name, sizeof r.name);
  w.text(r.alias, sizeof r.alias);
  w.text(r.city, sizeof r.city);
  w.text(r.address, sizeof r.address);
  w.text(r.phone, sizeof r.phone);
  w.text(r.password, sizeof r.password);
  w.name(privilege_name(r.priv));
  w.name(status_name(r.user_status));
  w.number(r.user_id);
  w.number(r.calls);
  w.name(help_level_name(r.help_level));
  const char* language = language_name(r.language);
  while (*language == ' ') language++;  // without the padding of "  Unknown"
  w.name(language);
  w.name(menu_name(r.menu));
  w.name(video_name(r.pref_flags));
  w.flag(r.tabs != 0);
  w.number(r.nulls);
  w.number(r.msg_area);
  w.number(r.file_area);
  w.keys(r.keys);
  w.keys(r.sections);
  w.time(r.first_call);
  w.time(r.last_call);
  w.number(r.time_today);
  w.number(r.upload_kb);
  w.number(r.download_kb);
  w.number(r.download_today_kb);
  w.number(r.screen_width + 2);
  w.number(r.screen_height + 2);
  w.money(r.credit_cents);
  w.money(r.debit_cents);
  w.text(r.oec_file, sizeof r.oec_file);
  for (uint8_t counter : r.spann) w.number(counter);
  w.flag(r.expire_flags & EXPIRE_BY_DATE);
  w.flag(r.expire_flags & EXPIRE_BY_TIME);
  w.name(expire_action_name(r.expire_flags));
  w.time(r.expire_date);
  w.number(r.expire_minutes);
  w.number(r.expire_used);
  w.text(r.section_desc, sizeof r.section_desc);
  w.flag(r.pref_flags & PREF_NO_IBM_GRAPHICS);
  w.flag(r.pref_flags & PREF_NO_FULL_SCREEN_EDITOR);
  w.flag(r.pref_flags & PREF_MORE_PROMPT);
  w.flag(r.pref_flags & PREF_ANSWERED_QUESTIONS);
  w.flag(r.pref_flags & PREF_CLEAR_SCREEN);
  w.flag(r.pref_flags & PREF_REMOVE_GRAPHICS);
  w.flag(r.pref_flags & PREF_HIDE_NAME);
  w.flag(r.pref_flags & PREF_HIDE_CITY);
  w.flag(r.pref_flags & PREF_HIDE_TIME);
  w.flag(r.pref_flags2 & PREF2_MENU_HOTKEYS);
  w.flag(r.pref_flags2 & PREF2_RETURN_TO_LAST_MENU);
  w.flag(r.pref_flags2 & PREF2_ASK_GRAPHICS);
  w.flag(r.pref_flags2 & PREF2_GRAPHICS_MENUS);
  w.flag(r.pref_flags2 & PREF2_SHOW_TIME_LEFT);
  w.flag(r.pref_flags2 & PREF2_BLOCK_CHAT);
  w.number(r.birth_year);
  w.number(r.birth_month);
  w.number(r.birth_day);
  if (has_birthday(&r) && r.birth_day >= 1 && r.birth_day <= 31)
    w.date(r.birth_year, r.birth_month, r.birth_day);
  else
    w.null();
  w.number(r.msgs_read);
  w.number(r.msgs_entered);
  const uint8_t protocol = uint8_t(r.default_protocol);
  if (protocol > ' ' && protocol < 128)
    w.letter(char(protocol));
  else
    w.null();
  w.text(r.msg_macro, sizeof r.msg_macro);
  w.text(r.file_macro, sizeof r.file_macro);
  w.text(r.default_macro, sizeof r.default_macro);
  w.text(r.answer, sizeof r.answer);
  w.text(r.comment, sizeof r.comment);
  w.number(r.struct_tag);
}
