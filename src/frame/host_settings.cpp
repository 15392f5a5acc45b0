// How the program finds the host: the option file (the one BRAK17_INI names,
// else beside the program), OPUS and the host's parameter file, the option file along PATH,
// TZ.  The interactive part (the installation dialog for a missing file, the
// version 1 conversion) runs only for brak17 itself; the read-only form for
// brakutil writes nothing.
#include "frame/host_settings.h"

#include <cstring>
#include <string>

#include "core/file_rules.h"
#include "frame/option_file.h"
#include "frame/startup.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/prm_file.h"
#include "userdb/user_record.h"

// Reads the option file when that changes no file and ends nothing: a
// version 1 file would be converted (deleted and made again by the
// dialog), and a file of another kind or version ends brak17 with its
// message, so either is only named here.
static bool load_options_read_only(bool say) {
  const char* path = option_file_path();
  if (!dos_exists(path)) return false;
  OptionFileHeader header;
  int handle = open_with_retries(path, DOS_READ, SH_DENYNONE, 2);
  long got = handle < 0 ? -1 : dos_read(handle, &header, sizeof header);
  if (handle >= 0) dos_close(handle);
  if (got != long(sizeof header)) {
    if (say) dos_printf("\nCould NOT Read %s\n", path);
    return false;
  }
  if (header.version == 1) {
    if (say) dos_printf("\n%s Is a v01 INI File: Not Read (brak17 converts it).\n", path);
    return false;
  }
  if (memcmp(header.signature, "BRAK", 4) != 0 || header.version != 2) {
    if (say) dos_printf("\n%s Is Not a v02 INI File: Not Read.\n", path);
    return false;
  }
  return load_options() == 0;
}

HostSettingsResult take_host_settings(bool read_only) {
  if (read_only)
    load_options_read_only(false);
  else
    load_options();
  take_opus_variable();
  read_prm();
  if (read_only) {
    HostSettingsResult result = HOST_SETTINGS_READ;
    bool found = dos_exists(option_file_path()) || find_option_file_on_path();
    if (!found) {
      set_default_options();
      result = HOST_SETTINGS_DEFAULTS;
    } else if (!load_options_read_only(true)) {
      result = HOST_SETTINGS_UNREADABLE;
    }
    normalise_options();
    take_tz_variable();
    return result;
  }
  save_options(true);
  ensure_options_file();
  take_tz_variable();
  return HOST_SETTINGS_READ;
}
