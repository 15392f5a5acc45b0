// Small text rules every layer shares.
#pragma once

#include <cstddef>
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

// Two file names equal without regard to letter case (a to z, as DOS folds).
inline bool same_file_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = dos_upper(*a);
    if (x != dos_upper(*b)) return false;
    if (x == 0) return true;
  }
}

// Fixed text fields of the host's files: NUL-padded, and a field may lack its
// terminator when its text fills it.

// Length of a fixed text field that may lack its terminator.
size_t text_field_length(const char* field, size_t size);
// Bounded copy into a fixed text field of size bytes: at most size - 1
// characters, and every byte after them zero (the terminator included).
void set_text_field(char* field, size_t size, const char* text);
template <size_t N>
inline void set_text_field(char (&field)[N], const char* text) {
  set_text_field(field, N, text);
}
