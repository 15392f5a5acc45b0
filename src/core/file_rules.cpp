// Opening shared files, and one file under two names.
#include "core/file_rules.h"

#include <string>

#include "core/text_rules.h"
#include "platform/dos.h"

int open_with_retries(const char* path, int access, int share, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int handle = dos_open(path, access, share);
    if (handle >= 0) return handle;
    dos_delay(500);
  }
  return -1;
}

bool same_dos_file(const char* a, const char* b) {
  if (a[0] == 0 || b[0] == 0) return false;
  if (same_file_name(a, b)) return true;
  std::string host_a, host_b;
  return dos_to_host_path(a, host_a) && dos_to_host_path(b, host_b) && host_a == host_b;
}
