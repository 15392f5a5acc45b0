// The synthetic database of the in-process benchmarks: user n is "User n",
// a plain new caller with the program's defaults, and each benchmark adjusts
// the fields its pass looks at.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "userdb/user_record.h"

inline UserRecord synthetic_user(uint32_t n) {
  UserRecord r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.name, sizeof r.name, "User %u", unsigned(n));
  r.calls = 1;
  r.priv = PRIV_NORMAL;
  r.help_level = 6;
  r.language = 1;
  r.menu = MENU_MAIN;
  r.screen_width = 78;
  r.screen_height = 22;
  r.struct_tag = STRUCT_TAG;
  r.user_id = 946684800 + n;
  return r;
}

// Users 1..count written to path, each as synthetic_user makes it and then
// adjust(record, n) changes it; false when the file cannot be written.
template <typename Adjust>
bool write_synthetic_users(const std::string& path, uint32_t count, Adjust adjust) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint32_t n = 1; n <= count; n++) {
    UserRecord r = synthetic_user(n);
    adjust(r, n);
    out.write(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return bool(out.flush());
}
