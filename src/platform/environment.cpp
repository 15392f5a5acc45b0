// The program's environment (the DOS environment block) is the process's
// own, so every child program inherits what the program sets here.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"

const char* dos_getenv(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  return std::getenv(name);
}

// "NAME=value" sets, "NAME=" removes (as DOS's SET does); setenv copies both
// parts, so the caller's text may change or go away afterwards.
int dos_putenv(const char* assignment) {
  if (assignment == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const char* equals = std::strchr(assignment, '=');
  if (equals == nullptr || equals == assignment) {
    errno = EINVAL;
    return -1;
  }
  std::string name(assignment, static_cast<size_t>(equals - assignment));
  const char* value = equals + 1;
  int r = value[0] == '\0' ? unsetenv(name.c_str()) : setenv(name.c_str(), value, 1);
  return r == 0 ? 0 : -1;
}
