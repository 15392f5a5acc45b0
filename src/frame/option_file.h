// The program's option file: IniOptions in memory, the version 2 file with
// its string pool, the version 1 conversion, finding and saving the file.
#pragma once

#include <cstdint>
#include <cstddef>

#include "core/settings.h"

// Reads the option file; 0, or -1 when missing or not read completely.
int load_options();
// Writes the options if the file exists; quiet = no messages.  0 or -1.
int save_options(bool quiet);
// Finds the option file (also along PATH) or has the installation dialog
// create it, loads and normalises the options.  0 or -1.
int ensure_options_file();
// The last step of ensure_options_file: the inactivity limit, the run-time
// switch flags, the display bits, the two bits of the host parameter file
// and the default sort key.
void normalise_options();
// Converts a version 1 file (called by load_options).
void convert_v1_options(const char* path);
// Looks for program_name + ".INI" in the current directory, then in every
// directory of PATH (DOS's "C:\DOS;D:\BBS" or the host's "/usr/bin:/srv");
// on a find program_dir becomes that directory.  True when found; always
// false when BRAK17_INI names the file.
bool find_option_file_on_path();
// The option file: the one BRAK17_INI names (a host or DOS path), else
// program_dir + program_name + ".INI".
const char* option_file_path();
// True when BRAK17_INI names the option file.
bool option_file_named();
// For a first option file when the program's own directory is not
// writable: program_dir becomes the current directory (the host
// directory), as when a file is found there.  False when BRAK17_INI names
// the file or program_dir already is the current directory.
bool take_current_directory_for_options();
// Sets the defaults used when no option file exists.
void set_default_options();

// The 120-byte header of the version 2 option file, little-endian.
struct __attribute__((packed)) OptionFileHeader {
  char signature[4];  // "BRAK"
  uint16_t version;   // 2 (1 for the old layout, converted on sight)
  uint16_t option_flags;
  uint16_t reserved_word;
  uint8_t zero_10[6];
  uint16_t last_index_count;
  uint16_t inactivity_seconds;
  uint8_t zero_20[60];
  // Pool offsets: prm_name, database_name, save_name, (none), index program
  // name, time_zone, opus_path, database_path, status_path, index program path.
  uint16_t string_offsets[10];
  uint8_t zero_100[20];
};
static_assert(sizeof(OptionFileHeader) == 120);
static_assert(offsetof(OptionFileHeader, version) == 4);
static_assert(offsetof(OptionFileHeader, option_flags) == 6);
static_assert(offsetof(OptionFileHeader, reserved_word) == 8);
static_assert(offsetof(OptionFileHeader, last_index_count) == 16);
static_assert(offsetof(OptionFileHeader, inactivity_seconds) == 18);
static_assert(offsetof(OptionFileHeader, string_offsets) == 80);
static_assert(offsetof(OptionFileHeader, zero_100) == 100);

// The option-file header held in memory: the one last read by load_options
// or built by save_options (all zero before either).  The installation
// dialog writes it into a file it creates and tests it for version 2.
extern OptionFileHeader option_header;
// True when option_header is a version 2 header ("BRAK", 2).
bool option_header_is_v2();
