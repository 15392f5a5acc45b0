// The command line: the program's identity, the usage text, the switches
// and the video choice they and the autodetection make.
//
// Divisions of this file:
//   2. small text helpers
//   3. banner, identity, usage text
//   4. the switches
//   5. the video choice
#include "frame/switches.h"

#include <cstring>
#include <string>

#include "console/screen.h"
#include "core/ending.h"
#include "core/locations.h"
#include "core/text_rules.h"
#include "frame/banner.h"
#include "frame/host_settings.h"
#include "frame/install_dialog.h"
#include "frame/option_file.h"
#include "platform/dos.h"
#include "userdb/prm_file.h"
#include "userdb/user_record.h"
#include "utilities/sort.h"

// ------------------------------------------------------ 2. small helpers

static bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A run of decimal digits at *p, advancing past it.  A run larger than limit
// is taken as limit (a 16-bit field never wraps round into a small or
// negative number).
static long read_digit_run(const char*& p, long limit) {
  long value = 0;
  while (is_digit(*p)) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
    p++;
  }
  return value;
}

// --------------------------------------------- 3. banner, identity, usage

void derive_program_identity(const char* program_path) {
  std::string path = program_path ? program_path : "";
  dos_upper_case(path);
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) {
    run_state.program_dir[0] = 0;
    set_text_field(run_state.program_name, "BRAK17");
    return;
  }
  std::string directory = path.substr(0, slash + 1);
  if (directory.size() < sizeof run_state.program_dir) {
    set_text_field(run_state.program_dir, directory.c_str());
  } else {
    // Cutting the directory would name another one: use the current
    // directory instead and say so.
    run_state.program_dir[0] = 0;
    dos_printf("\nProgram Directory Too Long! (%s)\n  Using the Current Directory.\n", directory.c_str());
    dos_sleep(2);
  }
  std::string name = path.substr(slash + 1);
  size_t period = name.find('.');
  if (period != std::string::npos) name.resize(period);
  if (name.size() > 8) name.resize(8);
  set_text_field(run_state.program_name, name.c_str());
}

void print_usage() {
  dos_printf(
      "\nUse as:\n  %s <opt> <opt> ...\n\nWhere <opt> is one of the following:\n"
      " /VM force Mono mode       /VC force Color mode  /VA AutoDetect Video\n"
      " /VD force DOS Writes      /VB force BIOS Writes /VX Translate IBM Graphics\n"
      " /Z[E][days] Zap database  /P{priv}[+/-]         /Ud:\\path\\[filename]\n"
      " /O{1st}{order},{2nd}{order}[,start,end] Sort    /E[days] Expiration Reset\n"
      " /I  Install/Reconfigure\n\n",
      run_state.program_name);
  dos_puts(
      "-> Values in []'s are optional.\n   Values in {}'s are the first letter of a selected field.\n\n");
  dos_puts("See documentation for more details.\n");
}

// The answers to --help and --version, in the form of every GNU program:
// on standard output, exit status 0.  They come before the machine is
// started, so no terminal is taken and no file is looked at.
static const char* const HELP_TEXT =
    "Usage: brak17 [SWITCH]...\n"
    "  or:  brak17 --help | --version\n"
    "Edit the user database (USER.DAT) of an Opus CBCS v1.7x host in a terminal of\n"
    "at least 80 x 24, or run the expiration reset, zap and sort unattended (/E,\n"
    "/Z, /O) and end with an errorlevel.  A switch may start with / or -, and\n"
    "letter case does not matter.\n"
    "\n"
    "  /VC /VM /VA       force Color mode, force Mono mode, AutoDetect Video\n"
    "  /VD /VB           force DOS Writes, force BIOS Writes\n"
    "  /VX               Translate IBM Graphics\n"
    "  /Z[E][days]       Zap database\n"
    "  /E[days]          Expiration Reset\n"
    "  /P{priv}[+/-]     the privilege level the zap and the reset work on\n"
    "  /O{1st}{order},{2nd}{order}[,start,end]\n"
    "                    Sort\n"
    "  /Ud:\\path\\[filename]\n"
    "                    the user database\n"
    "  /I                Install/Reconfigure (the option file, BRAK17.INI)\n"
    "  --help            display this help and exit\n"
    "  --version         output version information and exit\n"
    "\n"
    "Values in []'s are optional; values in {}'s are the first letter of a\n"
    "selected field.  Environment: OPUS (the host's parameter file), TZ,\n"
    "BRAK17_INI (the option file), BRAK_DRIVES (the drive letters).\n"
    "Any other argument prints the list of switches and ends with errorlevel 1.\n"
    "See brak17(1) for the details.\n";

bool answer_information_option(int argc, char** argv, int* status) {
  for (int i = 1; i < argc; i++) {
    const std::string argument = argv[i];
    std::string text;
    if (argument == "--help") {
      text = HELP_TEXT;
    } else if (argument == "--version") {
      text = std::string("brak17 ") + PROGRAM_VERSION + "\nBrackenfel User Editor v" + PROGRAM_VERSION +
             ", for the Opus CBCS v1.7x user database.\n"
             "Free software under the MIT license: you may change and pass it on.\n"
             "There is NO WARRANTY, to the extent permitted by law.\n";
    } else {
      continue;
    }
    *status = plain_standard_output(text.c_str()) ? 0 : 1;
    return true;
  }
  return false;
}

// ------------------------------------------------------------ 4. switches

// The text of an argument after its "/" or "-", upper case: true when
// parse_switch takes it (the first character, or for V the first two).
static bool names_a_switch(const char* s) {
  const char first = s[0];
  if (first == 0) return false;
  if (first == 'V') {
    const char second = s[1];
    return second != 0 && strchr("CMDBAX", second) != nullptr;
  }
  return strchr("CMDBAXIZEPOU", first) != nullptr;
}

bool usage_comes_first(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string text = argv[i];
    dos_upper_case(text);
    const char* s = text.c_str();
    if (*s == '-' || *s == '/') s++;
    if (!names_a_switch(s)) return true;
    if (s[0] == 'I') return false;  // the dialog runs before the usage text
  }
  return false;
}

constexpr uint16_t VIDEO_BITS = OPT_FORCED_VIDEO | OPT_VIDEO_MODES;

// A forced display mode: the given bit on, the other mode bits off.
static void force_video_mode(uint16_t mode_bit) {
  options.option_flags = uint16_t((options.option_flags & ~VIDEO_BITS) | OPT_FORCED_VIDEO | mode_bit);
}

static uint8_t privilege_letter_level(char letter) {
  switch (letter) {
    case 'T':
      return 16;
    case 'D':
      return 48;
    case 'L':
      return 64;
    case 'N':
      return 80;
    case 'W':
      return 96;
    case 'P':
      return 112;
    case 'F':
      return 128;
    case 'E':
      return 144;
    case 'C':
      return 160;
    case 'A':
      return 176;
    case 'S':
      return 208;
    case 'H':
      return 224;
    default:
      return 0;
  }
}

// One sort key at *p: the key letter (and for N and A an F or L after it).
// Returns the key code, 0 for a character that names no key.
static uint16_t read_sort_key(const char*& p) {
  char c = *p++;
  switch (c) {
    case 'P':
      return SORT_PRIVILEGE;
    case 'N':
      if (*p == 'F') {
        p++;
        return SORT_FIRST_NAME;
      }
      if (*p == 'L') p++;
      return SORT_LAST_NAME;
    case 'C':
      return SORT_CITY;
    case 'H':
      return SORT_PHONE;
    case 'A':
      if (*p == 'F') {
        p++;
        return SORT_ALIAS_FIRST;
      }
      if (*p == 'L') p++;
      return SORT_ALIAS_LAST;
    case '#':
      return SORT_CALLS;
    case 'B':
      return SORT_BIRTHDAY;
    case 'T':
      return SORT_LAST_CALL;
    default:
      return 0;
  }
}

// The order character after a key: "+" or "A" ascending, anything else
// descending.  A "," (and the end) is left for the caller.
static bool read_sort_descending(const char*& p) {
  char c = *p;
  if (c == 0 || c == ',') return true;
  p++;
  return !(c == '+' || c == 'A');
}

static void parse_sort_switch(const char* p) {
  BatchOptions& b = batch_options;
  b.sort_start = 2;
  b.sort_end = 0;
  b.sort_key_1 = 0;
  b.sort_key_2 = 0;
  b.batch_sort = true;

  // Primary key; nothing or a "," means privilege, descending.
  if (*p == ',' || *p == 0) {
    b.sort_key_1 = SORT_PRIVILEGE | SORT_DESCENDING;
  } else {
    uint16_t key = read_sort_key(p);
    bool descending = read_sort_descending(p);  // read even after no key
    if (key != 0) b.sort_key_1 = uint16_t(key | (descending ? SORT_DESCENDING : 0));
  }
  if (*p == ',') p++;

  // Secondary key; a "," here means none.
  if (*p != 0 && *p != ',') {
    uint16_t key = read_sort_key(p);
    if (key != 0) {
      bool descending = read_sort_descending(p);
      b.sort_key_2 = uint16_t(key | (descending ? SORT_DESCENDING : 0));
    } else if (*p != 0) {
      p++;  // a character that names no key goes together with the next one
    }
  }
  if (*p == ',') p++;

  // Range.
  if (is_digit(*p)) {
    b.sort_start = uint16_t(read_digit_run(p, 65535));
    if (*p != 0) {
      p++;
      if (is_digit(*p)) b.sort_end = uint16_t(read_digit_run(p, 65535));
    }
  }

  if ((b.sort_key_1 & ~SORT_DESCENDING) == (b.sort_key_2 & ~SORT_DESCENDING)) {
    dos_puts("\n");
    dos_puts("Primary and Secondary Sort Keys CANNOT Match! ");
    b.batch_sort = false;
  }
  if (b.sort_start == 0 || b.sort_key_1 == 0) b.batch_sort = false;
}

// /U: the database's directory, name or both.  raw_location is the text as
// typed (a host path keeps its letter case until it is in DOS form).
static bool parse_location_switch(const char* raw_location) {
  std::string location;
  if (!outside_location(raw_location, &location)) {
    dos_printf("\nDatabase Location Not on Any Drive! (%s)\n", raw_location);
    end_at_start(1);
  }
  dos_upper_case(location);
  if (location.empty()) return false;  // /U with nothing after it

  size_t separator = location.rfind('\\');
  if (separator == std::string::npos) separator = location.rfind(':');

  std::string path, name;
  bool take_path = false, take_name = false;
  if (separator != std::string::npos) {
    path = location.substr(0, separator + 1);
    take_path = true;
    char after = separator + 1 < location.size() ? location[separator + 1] : 0;
    if (after >= 'A' && after <= 'Z') {
      name = location.substr(separator + 1);
      take_name = true;
    }
  } else {
    name = location;
    take_name = true;
  }

  // A part that does not fit its field is refused whole: a shortened path or
  // name would be another file.
  if ((take_path && path.size() >= sizeof options.database_path) ||
      (take_name && name.size() >= sizeof options.database_name)) {
    dos_printf("\nDatabase Location Too Long! (%s)\n  Directory: 59 characters at most, File Name: 12.\n",
               location.c_str());
    end_at_start(1);
  }

  if (take_name) set_text_field(options.database_name, name.c_str());
  if (take_path) {
    set_text_field(options.database_path, path.c_str());
  } else if (dos_exists(name.c_str())) {
    options.database_path[0] = 0;  // the current directory
  }
  run_state.database_from_command_line = true;
  return true;
}

bool parse_switch(char* argument) {
  std::string original = argument;  // letter case of a host path in /U
  dos_upper_case(argument);
  const char* s = argument;
  size_t skipped = 0;
  if (*s == '-' || *s == '/') {
    s++;
    skipped = 1;
  }
  if (!names_a_switch(s)) return false;
  char first = s[0];
  char second = s[1];
  BatchOptions& b = batch_options;

  if ((first == 'V' && second == 'C') || first == 'C') {
    force_video_mode(OPT_COLOR);
    run_state.video_segment = VIDEO_COLOR_SEGMENT;
  } else if ((first == 'V' && second == 'M') || first == 'M') {
    force_video_mode(OPT_MONO);
    run_state.video_segment = VIDEO_MONO_SEGMENT;
  } else if ((first == 'V' && second == 'D') || first == 'D') {
    force_video_mode(OPT_DOS_WRITES);
  } else if ((first == 'V' && second == 'B') || first == 'B') {
    force_video_mode(OPT_BIOS_WRITES);
  } else if ((first == 'V' && second == 'A') || first == 'A') {
    options.option_flags = uint16_t(options.option_flags & ~VIDEO_BITS);
  } else if ((first == 'V' && second == 'X') || first == 'X') {
    options.option_flags |= OPT_TRANSLATE_GRAPHICS;
  } else if (first == 'I') {
    install_dialog();
  } else if (first == 'Z') {
    const char* p = s + 1;
    b.batch_zap = true;
    if (*p == 'E') {
      b.zap_check_expiration = true;
      p++;
    }
    if (is_digit(*p)) b.zap_inactive_days = int16_t(read_digit_run(p, 32767));
    if (b.zap_inactive_days < 5) b.zap_inactive_days = 0;
  } else if (first == 'E') {
    const char* p = s + 1;
    b.batch_expire = true;
    b.expire_days = 0;
    if (is_digit(*p)) b.expire_days = int16_t(read_digit_run(p, 32767));
    if (b.expire_days < 5) b.expire_days = 0;
  } else if (first == 'P') {
    b.priv_range_level = privilege_letter_level(second);
    char mode = second ? s[2] : 0;
    b.priv_range_mode = mode == '+' ? PRIV_RANGE_ABOVE : mode == '-' ? PRIV_RANGE_BELOW : PRIV_RANGE_ONLY;
  } else if (first == 'O') {
    parse_sort_switch(s + 1);
  } else if (first == 'U') {
    return parse_location_switch(original.c_str() + skipped + 1);
  } else {
    return false;
  }
  return true;
}

ExpirationRule expiration_rule_of(const BatchOptions& switches) {
  return ExpirationRule{switches.expire_days, switches.priv_range_level, switches.priv_range_mode};
}

ZapCriteria zap_criteria_of(const BatchOptions& switches) {
  return ZapCriteria{switches.zap_check_expiration, switches.zap_inactive_days, switches.priv_range_level,
                     switches.priv_range_mode};
}

SortKeys sort_keys_of(const BatchOptions& switches) {
  return SortKeys{switches.sort_key_1, switches.sort_key_2, switches.sort_start, switches.sort_end};
}

// ------------------------------------------------------- 5. the video choice

// Chooses the video memory; under autodetection the terminal must hold the
// 80 x 25 screen, or 80 x 24 (its last row then shows the prompt line, or
// row 24 while the prompt line is empty).
void choose_video_memory() {
  uint16_t flags = options.option_flags;
  if (!(flags & OPT_FORCED_VIDEO)) {
    TextInfo info;
    text_mode_info(&info);
    run_state.video_segment = info.mode == 7 ? VIDEO_MONO_SEGMENT : VIDEO_COLOR_SEGMENT;
    if (info.columns < 80) {
      dos_puts("\nScreen width must be at least\n80 characters wide!\n");
      end_at_start(1);
    }
    if (info.rows < 24) {
      dos_puts("\nScreen height must be at least\n24 lines!\n");
      end_at_start(1);
    }
  } else if (flags & OPT_MONO) {
    run_state.video_segment = VIDEO_MONO_SEGMENT;
  } else if (flags & OPT_COLOR) {
    run_state.video_segment = VIDEO_COLOR_SEGMENT;
  }
  set_video_segment(run_state.video_segment);
}
