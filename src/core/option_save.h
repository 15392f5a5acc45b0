// Saving the program's option file, and the file's place: the writing half
// of the option file (reading, the version 1 conversion and finding the
// file are the frame's, in frame/option_file).  The editor saves the options
// on ^S and every ending saves them when OPT_AUTO_SAVE is set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/settings.h"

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

constexpr char OPTION_SIGNATURE[4] = {'B', 'R', 'A', 'K'};
constexpr uint16_t OPTION_FILE_VERSION = 2;
constexpr size_t OPTION_HEADER_SIZE = sizeof(OptionFileHeader);

// The nine strings in the order they are stored in the pool, with their
// header slots.
struct OptionString {
  char* field;
  size_t size;
  int slot;
  const char* name;  // for messages
};

constexpr size_t OPTION_STRING_COUNT = 9;
extern const OptionString option_strings[OPTION_STRING_COUNT];

// Writes the options if the file exists; quiet = no messages.  0 or -1.
int save_options(bool quiet);
// The option file: the one BRAK17_INI names (a host or DOS path), else
// run_state.program_dir + run_state.program_name + ".INI".
const char* option_file_path();
// True when BRAK17_INI names the option file.
bool option_file_named();
// Writes the two parts to the replacement file (the name with the last
// character of its extension a "$"), flushes it and renames it over path
// (its mode kept).  A failure removes the replacement file and leaves path
// as it was: warning code 13 and -1.
int replace_option_file(const char* path, const void* first, size_t first_size, const void* second,
                        size_t second_size);
