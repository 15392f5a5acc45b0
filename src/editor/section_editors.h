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
