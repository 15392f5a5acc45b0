// The field editors of the five screen sections.
#pragma once

#include <cstdint>

#include "userdb/user_record.h"

// What a section editor did with a key.
struct SectionEdit {
  bool used = false;     // the key named a field of the section
  bool changed = false;  // a value was stored in the record (even the old one)
  bool renamed = false;  // a name the user index follows was stored
};

// Hands key to the field editor of the section (1 to 5), which asks on the
// prompt line and stores the answer in *record.
SectionEdit edit_section(int section, uint8_t key, UserRecord* record);

// The rules of the entries, for whatever else changes a record the way the
// editor does.
// The screen sizes the entries take (the true size; the record holds it
// minus 2).
constexpr unsigned SCREEN_WIDTH_LOW = 40;
constexpr unsigned SCREEN_WIDTH_HIGH = 200;
constexpr unsigned SCREEN_HEIGHT_LOW = 16;
constexpr unsigned SCREEN_HEIGHT_HIGH = 100;
// A key the default protocol entry takes as a protocol's first letter.
bool protocol_letter_valid(uint8_t letter);
// Returning to the last menu switched on: a menu below MAIN becomes MAIN.
void raise_menu_for_return(UserRecord* record);
