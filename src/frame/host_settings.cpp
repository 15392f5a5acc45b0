// How the program finds the host: BRAK17_INI or the option file beside the
// program, OPUS and the host's parameter file, the option file along PATH,
// TZ.  The interactive part (the installation dialog for a missing file, the
// version 1 conversion) runs only for brak17 itself; the read-only form for
// brakutil writes nothing.
#include "frame/host_settings.h"

#include <cstring>
#include <string>

#include "frame/option_file.h"
#include "frame/prm_file.h"
#include "frame/startup.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/user_record.h"

// BRAK17_INI names the option file (a host or a DOS path).  Its directory
// becomes program_dir and its name without ".INI" program_name, so that
// every later step uses that file.  False when it is not set or cannot be
// used (said on the screen).
static bool take_ini_variable() {
  const char* value = dos_getenv("BRAK17_INI");
  if (value == nullptr || *value == 0) return false;
  std::string text;
  if (!outside_location(value, &text)) {
    dos_printf("\nBRAK17_INI Not on Any Drive! (%s)\n", value);
    dos_sleep(2);
    return false;
  }
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  size_t cut = text.find_last_of("\\:");
  std::string directory = cut == std::string::npos ? "" : text.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
  size_t period = name.rfind('.');
  std::string base = period == std::string::npos ? name : name.substr(0, period);
  bool ini = period != std::string::npos && name.substr(period) == ".INI";
  if (!ini || base.empty() || base.size() >= sizeof program_name || directory.size() >= sizeof program_dir) {
    dos_printf("\nBRAK17_INI Must Name a File NAME.INI! (%s)\n", value);
    dos_sleep(2);
    return false;
  }
  set_text_field(program_dir, directory.c_str());
  set_text_field(program_name, base.c_str());
  return true;
}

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
  bool named = take_ini_variable();
  if (read_only)
    load_options_read_only(false);
  else
    load_options();
  take_opus_variable();
  read_prm();
  if (read_only) {
    HostSettingsResult result = HOST_SETTINGS_READ;
    bool found = dos_exists(option_file_path()) || (!named && find_option_file_on_path());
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
