// The settings and run state every layer reads: the options of the option
// file, the switch parameters of the unattended utilities, the program's
// identity, the run-time flags and the shared clock value.  Defined in
// core/settings.cpp; written by start-up and the dialogs that change them.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of option_flags.
constexpr uint16_t OPT_FORCED_VIDEO = 0x0001;
constexpr uint16_t OPT_COLOR = 0x0002;
constexpr uint16_t OPT_MONO = 0x0004;
constexpr uint16_t OPT_BIOS_WRITES = 0x0008;
constexpr uint16_t OPT_DOS_WRITES = 0x0010;
constexpr uint16_t OPT_DOS_STYLE = 0x0020;
constexpr uint16_t OPT_TRANSLATE_GRAPHICS = 0x0040;
constexpr uint16_t OPT_AUTO_SAVE = 0x0100;
constexpr uint16_t OPT_ENCRYPTED_PASSWORDS = 0x0400;
constexpr uint16_t OPT_ALIAS_MODE = 0x0800;
// The five display-mode bits 0x0002 to 0x0020.
constexpr uint16_t OPT_VIDEO_MODES = OPT_COLOR | OPT_MONO | OPT_BIOS_WRITES | OPT_DOS_WRITES | OPT_DOS_STYLE;

struct IniOptions {
  uint16_t option_flags;
  uint16_t reserved_word;
  uint16_t last_index_count;
  uint16_t inactivity_seconds;
  char prm_name[13];
  char database_name[13];
  char save_name[13];
  char index_program_name[13];
  char time_zone[9];
  char opus_path[60];
  char database_path[60];
  char status_path[60];
  char index_program_path[60];
};

// The program's options, program-wide.
extern IniOptions options;

// True in DOS-writes mode (OPT_DOS_WRITES or OPT_DOS_STYLE).
inline bool dos_writes_mode() {
  return (options.option_flags & (OPT_DOS_WRITES | OPT_DOS_STYLE)) != 0;
}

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

// The unattended road (a /E, /Z or /O switch).  Start-up's gate, which runs
// the passes instead of the editor, and every message that goes on a line
// of its own rather than on the prompt line ask this one question: a new
// unattended pass adds its flag here, or its switch is parsed and the pass
// never runs.
inline bool unattended_run(const BatchOptions& b) {
  return b.batch_expire || b.batch_zap || b.batch_sort;
}
// A new field of the switches: give it its default (DEFAULT_BATCH_OPTIONS in
// settings.cpp), its switch (parse_switch), its line of the usage text
// (print_usage) and of the man page (man/brak17.1), then change the size
// here (docs/ARCHITECTURE.md, "Adding an unattended pass").
static_assert(sizeof(BatchOptions) == 20, "a field of the switches was added: see the comment above");

// What the run found out and keeps to its end (never stored).
struct RunState {
  // Program identity from argument 0: directory (ending in a backslash, or
  // empty) and name (at most 8 characters, "BRAK17" without a backslash).
  char program_dir[80];
  char program_name[9];
  bool database_from_command_line;  // /U gave the database location
  bool ansi_detected;               // an ANSI driver answered at start-up
  bool index_stale;                 // the host's user index needs rebuilding
  // The shared clock value: the current time as the record display and the
  // utilities see it, taken at start-up and refreshed by current_time().
  int64_t clock_now;
  // The video memory the switches and the autodetection choose; B800h
  // unless a monochrome adapter or /VM says otherwise.
  uint16_t video_segment;
};
extern RunState run_state;

int64_t current_time();

// True when the database holds records and not as many as the host's user
// index was last built for (options.last_index_count): the index is stale.
inline bool index_count_differs(size_t count) {
  return count > 0 && count != options.last_index_count;
}

// Puts every value above back as the program starts with it (the tests
// call it between cases).
void reset_settings();
