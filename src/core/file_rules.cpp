// Opening shared files, and one file under two names.
#include "core/file_rules.h"

#include <string>

#include "core/text_rules.h"
#include "platform/dos.h"

bool say_refusal(const char* path) {
  const DosRefusal& refusal = dos_last_refusal();
  switch (refusal.reason) {
    case DOS_REFUSED_NOTHING:
      return false;
    case DOS_REFUSED_KIND:
      dos_printf("%s Is a %s, Not a Data File! ", path, refusal.kind);
      break;
    case DOS_REFUSED_LINK:
      dos_printf("%s Is a Link Owned by Another User, Not Followed! ", path);
      break;
    case DOS_REFUSED_PLACE:
      dos_printf("%s Refused: %s Is %s (Running as Root)! ", path, refusal.place.c_str(),
                 refusal.why.c_str());
      break;
  }
  dos_sleep(2);
  return true;
}

int open_with_retries(const char* path, int access, int share, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int handle = dos_open(path, access, share);
    if (handle >= 0) return handle;
    // A planted file stays what it is: no retry makes it a file.
    if (say_refusal(path)) return -1;
    // A run asked to stop (SIGTERM, SIGHUP) waits no more.
    if (dos_termination_requested()) return -1;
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
