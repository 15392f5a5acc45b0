// How the program finds the host: the option file (the one BRAK17_INI names,
// else beside the program), OPUS and the host's parameter file, the option file along PATH,
// TZ.  The interactive part (the installation dialog for a missing file, the
// version 1 conversion) runs only for brak17 itself; the read-only form for
// brakutil writes nothing.
#include "frame/host_settings.h"

#include <cstring>
#include <ctime>
#include <string>

#include "core/file_rules.h"
#include "core/locations.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "frame/option_file.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/prm_file.h"
#include "userdb/user_record.h"

// OPUS names the host's parameter file: its directory becomes opus_path and
// its name prm_name (".PRM" added when the name has no period).
void take_opus_variable() {
  const char* value = dos_getenv("OPUS");
  if (value == nullptr) {
    dos_puts("\nOPUS Environment Variable NOT Set!\n");
    if (options.opus_path[0]) dos_printf("  Using: %s%s\n", options.opus_path, options.prm_name);
    dos_sleep(1);
    return;
  }
  std::string text;
  if (!outside_location(value, &text)) {
    dos_printf("\nOPUS Environment Variable Not on Any Drive! (%s)\n", value);
    if (options.opus_path[0]) dos_printf("  Using: %s%s\n", options.opus_path, options.prm_name);
    dos_sleep(2);
    return;
  }
  dos_upper_case(text);
  size_t slash = text.rfind('\\');
  std::string directory, name;
  bool take_name = slash != std::string::npos;
  if (take_name) {
    directory = text.substr(0, slash + 1);
    name = text.substr(slash + 1);
    if (name.find('.') == std::string::npos) name += ".PRM";
  } else {
    directory = text;
  }
  if (directory.size() >= sizeof options.opus_path || (take_name && name.size() >= sizeof options.prm_name)) {
    // Refused whole: a shortened path would name another file.
    dos_printf("\nOPUS Environment Variable Too Long! (%s)\n", text.c_str());
    if (options.opus_path[0]) dos_printf("  Using: %s%s\n", options.opus_path, options.prm_name);
    dos_sleep(2);
    return;
  }
  set_text_field(options.opus_path, directory.c_str());
  if (take_name) set_text_field(options.prm_name, name.c_str());
}

// The buffer of the TZ assignment made from the option file; it lives for
// the whole run.
static char tz_assignment[3 + sizeof options.time_zone];

void take_tz_variable(bool announce) {
  if (dos_getenv("TZ") == nullptr) {
    char zone[9];
    memcpy(zone, options.time_zone, 8);
    zone[8] = 0;
    memcpy(tz_assignment, "TZ=", 3);
    set_text_field(tz_assignment + 3, sizeof tz_assignment - 3, zone);
    if (announce) dos_printf("TZ Environment Variable NOT Set! (TimeZone)\n  Using: %s\n", options.time_zone);
    dos_putenv(tz_assignment);
    if (announce) dos_sleep(1);
  }
  tzset();
  current_time();
}

// Reads the option file when that changes no file and ends nothing: a
// version 1 file would be converted (deleted and made again by the
// dialog), and a file of another kind or version ends brak17 with its
// message, so either is only named here.
static bool load_options_read_only(bool say) {
  const char* path = option_file_path();
  if (!option_file_present()) return false;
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
  keep_options_off_program_directory();
  if (read_only)
    load_options_read_only(false);
  else
    load_options();
  take_opus_variable();
  read_prm();
  if (read_only) {
    HostSettingsResult result = HOST_SETTINGS_READ;
    bool found = option_file_present() || find_option_file_on_path();
    if (!found) {
      set_default_options();
      result = HOST_SETTINGS_DEFAULTS;
    } else if (!load_options_read_only(true)) {
      result = HOST_SETTINGS_UNREADABLE;
    }
    normalise_options();
    // A companion tool says nothing of the zone it reads the records in.
    take_tz_variable(false);
    return result;
  }
  if (!option_file_among_programs()) save_options(true);
  ensure_options_file();
  take_tz_variable();
  return HOST_SETTINGS_READ;
}
