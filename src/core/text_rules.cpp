// The fixed text fields.
#include "core/text_rules.h"

#include <cstring>

size_t text_field_length(const char* field, size_t size) {
  const void* end = std::memchr(field, 0, size);
  return end ? size_t(static_cast<const char*>(end) - field) : size;
}

// The whole field is cleared behind the new text, so nothing of an older,
// longer value (the tail of an old password) stays in the record.  The text
// may lie inside the field itself: it is moved first, then the rest cleared.
void set_text_field(char* field, size_t size, const char* text) {
  if (size == 0) return;
  size_t length = text ? text_field_length(text, size - 1) : 0;
  if (length) std::memmove(field, text, length);
  std::memset(field + length, 0, size - length);
}
