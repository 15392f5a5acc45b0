// Small text rules every layer shares.
#pragma once

#include <string>

// DOS upper case: only a to z change.
inline char dos_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
inline void dos_upper_case(char* text) {
  for (; *text; ++text) *text = dos_upper(*text);
}
inline void dos_upper_case(std::string& text) {
  for (char& c : text) c = dos_upper(c);
}
