// Paths taken from outside into the DOS form.
#include "core/locations.h"

#include <cstring>

#include "platform/dos.h"

bool outside_location(const char* raw, std::string* dos) {
  std::string text = outside_path_to_dos(raw);
  // A host path comes back as it was only when no drive holds it.  It names
  // no DOS file then, and read as a DOS path it would name another file on
  // the current drive.
  if (!text.empty() && text[0] == '/') return false;
  const size_t length = strlen(raw);
  const bool directory = length > 0 && raw[length - 1] == '/';
  for (char& c : text)
    if (c == '/') c = '\\';
  if (directory && (text.empty() || text.back() != '\\')) text += '\\';
  *dos = text;
  return true;
}
