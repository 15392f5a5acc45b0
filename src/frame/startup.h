// Start-up and the command line: the program's identity, the switch
// parameters of the unattended utilities, the run-time flags and the start-up
// sequence itself.
#pragma once

#include <cstdint>
#include <string>

// The version the banner and the reports name.
constexpr const char* PROGRAM_VERSION = "1.10";

// Sort key codes (bit 15 set = descending).
constexpr uint16_t SORT_PRIVILEGE = 0x0001;
constexpr uint16_t SORT_FIRST_NAME = 0x0002;
constexpr uint16_t SORT_LAST_NAME = 0x0004;
constexpr uint16_t SORT_CITY = 0x0008;
constexpr uint16_t SORT_PHONE = 0x0040;
constexpr uint16_t SORT_ALIAS_FIRST = 0x0080;
constexpr uint16_t SORT_ALIAS_LAST = 0x0100;
constexpr uint16_t SORT_CALLS = 0x0200;
constexpr uint16_t SORT_BIRTHDAY = 0x0800;
constexpr uint16_t SORT_LAST_CALL = 0x1000;
constexpr uint16_t SORT_DESCENDING = 0x8000;

// How zap and the expiration reset apply priv_range_level.
enum PrivRangeMode : uint8_t { PRIV_RANGE_NONE = 0, PRIV_RANGE_ONLY, PRIV_RANGE_ABOVE, PRIV_RANGE_BELOW };

// True when priv lies outside the range of level and mode (level 0: no
// range), as zap and the expiration reset apply it.
bool outside_priv_range(uint8_t priv, uint8_t level, PrivRangeMode mode);

// Parameters of the expiration reset, zap and sort: set by the switches or by
// the utilities' own dialogs.
struct BatchOptions {
  bool batch_expire;
  int16_t expire_days;
  bool batch_zap;
  bool zap_check_expiration;
  int16_t zap_inactive_days;
  uint8_t priv_range_level;
  PrivRangeMode priv_range_mode;
  bool batch_sort;
  uint16_t sort_key_1;
  uint16_t sort_key_2;
  uint16_t sort_start;
  uint16_t sort_end;
};

// The switch parameters, program-wide.
extern BatchOptions batch_options;

// A path taken from outside (OPUS, /U, a path the operator types) in DOS
// form: a host path such as /srv/bbs/user.dat becomes C:\SRV\BBS\USER.DAT.
// A host path ending in "/" names a directory and keeps its closing
// backslash, as D:\BBS\ does (/srv/bbs/ is C:\SRV\BBS\, not the file BBS
// in C:\SRV\); a "/" between the parts of a relative path is DOS's other
// separator and becomes a backslash, so that the name is split off where the
// operator meant it.  False, and *dos untouched, for a host path that no
// drive holds.
bool outside_location(const char* raw, std::string* dos);

// Program identity from argument 0: directory (ending in a backslash, or
// empty) and name (at most 8 characters, "BRAK17" without a backslash).
extern char program_dir[80];
extern char program_name[9];

// Run-time flags (never stored).
extern bool database_from_command_line;  // /U gave the database location
extern bool ansi_detected;               // an ANSI driver answered at start-up
extern bool desqview_present;            // a multitasker wants time slices back
extern bool index_stale;                 // the host's user index needs rebuilding

// The shared clock value: the current time as the record display and the
// utilities see it, taken at start-up and refreshed by current_time().
extern int64_t clock_now;
int64_t current_time();

// Clears the screen and prints the banner.
void show_banner();

// Parses one argument as a switch (upper-casing it in place); returns false
// for an argument that is not a switch (the caller prints the usage text).
bool parse_switch(char* argument);
// Prints the usage text.
void print_usage();
// Derives program_dir and program_name from the program's full path.
void derive_program_identity(const char* program_path);

// Start-up step 5: opus_path and prm_name from the OPUS variable (a value
// that does not fit the fields is refused with a message).
void take_opus_variable();
// Start-up step 9: TZ, or the option file's time zone when it is not set;
// then the shared clock value.
void take_tz_variable();
// Start-up step 11: chooses the video memory; under autodetection a screen
// narrower than 80 columns or lower than 25 rows ends with errorlevel 1.
void choose_video_memory();

// The start-up sequence; never returns.
[[noreturn]] void start_program(int argc, char** argv);
