// The program's option file, BRAK17.INI beside the program, or the file
// that BRAK17_INI names.
//
// Version 2 is a 120-byte header followed by a string pool of NUL-terminated
// strings, in which a string equal to another, or to the ending of another,
// is stored once (compared without regard to letter case).  Version 1, a
// fixed 278-byte record, is converted on sight and never written.
//
// Divisions of this file:
//   1. program-wide state and layouts
//   2. helpers: opening with retries, the string table, case folding
//   3. reading (load_options) and the version 1 conversion
//   (writing, save_options, is core/option_save.cpp)
//   5. the defaults and ensure_options_file (where the file lies is
//      frame/option_place)
#include "frame/option_file.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/ending.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "frame/install_dialog.h"
#include "frame/option_place.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/prm_file.h"
#include "userdb/user_record.h"

// ------------------------------------------- 1. state and layouts

static const char* const SIGNATURE = OPTION_SIGNATURE;
constexpr size_t HEADER_SIZE = OPTION_HEADER_SIZE;
// Offsets are 16-bit, so no string the header can name starts beyond 65535;
// the reader reads no more of a (damaged, oversized) pool than that plus the
// longest field.
constexpr size_t POOL_READ_LIMIT = 65536 + 64;

// The version 1 record.
struct __attribute__((packed)) OptionFileV1 {
  char signature[4];
  uint16_t version;
  uint8_t unused_6[2];
  uint16_t option_flags;
  uint16_t reserved_word;
  uint8_t unused_12[2];
  uint16_t last_index_count;
  uint16_t inactivity_seconds;
  uint8_t unused_18[6];
  char database_name[13];
  char save_name[13];
  char index_program_name[13];
  char time_zone[22];
  char prm_name[13];
  char opus_path[60];
  char database_path[60];
  char index_program_path[60];
};
static_assert(sizeof(OptionFileV1) == 278);
static_assert(offsetof(OptionFileV1, option_flags) == 8);
static_assert(offsetof(OptionFileV1, reserved_word) == 10);
static_assert(offsetof(OptionFileV1, last_index_count) == 14);
static_assert(offsetof(OptionFileV1, inactivity_seconds) == 16);
static_assert(offsetof(OptionFileV1, database_name) == 24);
static_assert(offsetof(OptionFileV1, save_name) == 37);
static_assert(offsetof(OptionFileV1, index_program_name) == 50);
static_assert(offsetof(OptionFileV1, time_zone) == 63);
static_assert(offsetof(OptionFileV1, prm_name) == 85);
static_assert(offsetof(OptionFileV1, opus_path) == 98);
static_assert(offsetof(OptionFileV1, database_path) == 158);
static_assert(offsetof(OptionFileV1, index_program_path) == 218);

// ------------------------------------------------------- 2. helpers

// ------------------------------------------------------------ 3. reading

// The signature and version test; a bad file ends the program.  The file is
// left as it is: the ending's automatic save is switched off first, or it
// would overwrite the file it just refused.
static void check_header(const OptionFileHeader& header, const char* path) {
  if (memcmp(header.signature, SIGNATURE, 4) != 0) {
    dos_puts("Invalid INI File!\n");
    dos_sleep(1);
    options.option_flags = uint16_t(options.option_flags & ~OPT_AUTO_SAVE);
    end_program(1);
  }
  if (header.version != OPTION_FILE_VERSION) {
    dos_printf("\n%s needs a v%.2d INI file but found a v%.2d.\n  Please delete %s and start over.\n",
               run_state.program_name, OPTION_FILE_VERSION, header.version, path);
    dos_sleep(1);
    options.option_flags = uint16_t(options.option_flags & ~OPT_AUTO_SAVE);
    end_program(1);
  }
}

// Where a damaged option file is kept: the same name with the extension
// BAD (BRAK17.BAD), so that the operator still has what it held.
static std::string damaged_file_name(const char* path) {
  std::string name = path;
  size_t period = name.rfind('.');
  size_t slash = name.find_last_of("\\:");
  if (period != std::string::npos && (slash == std::string::npos || period > slash)) name.resize(period);
  return name + ".BAD";
}

static void say_kept_as(const char* path, const std::string& kept) {
  dos_printf("\nINI File %s Damaged!  Kept as %s\n", path, kept.c_str());
  dos_sleep(2);
}

// A file too short to hold its header (a write cut short, an empty file):
// nothing in it can be read, so it is moved aside whole and the program
// goes on as without an option file (the installation dialog makes one)
// instead of writing the defaults over it.
static void set_damaged_file_aside(const char* path) {
  std::string kept = damaged_file_name(path);
  dos_unlink(kept.c_str());
  if (dos_rename(path, kept.c_str()) != 0) return;
  say_kept_as(path, kept);
}

// A file whose strings were damaged is read for what it holds and then
// rewritten; a copy of it as it was is kept first.
static void keep_copy_of_damaged_file(const char* path, const OptionFileHeader& header, const uint8_t* pool,
                                      size_t pool_length) {
  std::string kept = damaged_file_name(path);
  if (replace_option_file(kept.c_str(), &header, HEADER_SIZE, pool, pool_length) == 0)
    say_kept_as(path, kept);
}

// Takes the string at offset of the pool into its field.  Offset 0 and an
// empty string leave the field; an offset outside the pool, a string without
// its terminator inside the pool, and a string longer than the field are not
// taken either, and say so (false).
static bool take_pool_string(const uint8_t* pool, size_t pool_length, uint16_t offset,
                             const OptionString& s) {
  if (offset == 0) return true;
  const void* end = offset < pool_length ? memchr(pool + offset, 0, pool_length - offset) : nullptr;
  size_t length = end ? size_t(static_cast<const uint8_t*>(end) - (pool + offset)) : 0;
  if (end == nullptr || length >= s.size) {
    dos_printf("\nINI File: %s Damaged or Too Long, Not Used!\n", s.name);
    dos_sleep(1);
    return false;
  }
  if (length == 0) return true;
  memcpy(s.field, pool + offset, length);
  s.field[length] = 0;
  return true;
}

static void apply_name_default(char* field, size_t size, const char* name) {
  if (static_cast<unsigned char>(field[0]) <= ' ') set_text_field(field, size, name);
}

int load_options() {
  const char* path = option_file_path();
  if (option_file_among_programs() || !dos_exists(path)) return -1;

  bool converted = false;
  for (;;) {
    int handle = open_with_retries(path, DOS_READ, SH_DENYNONE, 2);
    if (handle < 0) {
      dos_printf("Could NOT Open %s", path);
      dos_sleep(2);
      return -1;
    }
    OptionFileHeader header;
    if (dos_read(handle, &header, HEADER_SIZE) != long(HEADER_SIZE)) {
      dos_close(handle);
      report_warning(12);
      set_damaged_file_aside(path);
      return -1;
    }
    option_header = header;

    if (header.version == 1 && !converted) {
      // Converted before the signature is looked at; the installation
      // dialog makes the new file, which is then read from the start.
      dos_close(handle);
      convert_v1_options(path);
      converted = true;
      if (option_header_is_v2() && dos_exists(path)) continue;
      if (!dos_exists(path)) return -1;  // no new file was made: keep what was converted
      check_header(option_header, path);
      return -1;
    }
    check_header(header, path);

    long length = dos_filelength(handle);
    size_t pool_length = length > long(HEADER_SIZE) ? size_t(length) - HEADER_SIZE : 0;
    if (pool_length > POOL_READ_LIMIT) pool_length = POOL_READ_LIMIT;
    bool strings = true;
    std::unique_ptr<uint8_t[]> pool_memory(new (std::nothrow) uint8_t[pool_length + 2]());
    uint8_t* pool = pool_memory.get();
    if (pool == nullptr) {
      report_warning(11);
      strings = false;
    } else if (pool_length > 0 && dos_read(handle, pool, pool_length) != long(pool_length)) {
      report_warning(12);
      strings = false;
    }

    options.option_flags = header.option_flags;
    options.reserved_word = header.reserved_word;
    options.inactivity_seconds = header.inactivity_seconds;
    options.last_index_count = header.last_index_count;

    if (strings) {
      bool whole = true;
      for (const OptionString& s : option_strings)
        whole = take_pool_string(pool, pool_length, header.string_offsets[s.slot], s) && whole;
      if (!whole) keep_copy_of_damaged_file(path, header, pool, pool_length);
    }
    apply_name_default(options.index_program_name, sizeof options.index_program_name, "USERNDX.EXE");
    apply_name_default(options.database_name, sizeof options.database_name, "USER.DAT");
    apply_name_default(options.save_name, sizeof options.save_name, "USER.SAV");

    dos_close(handle);
    return strings ? 0 : -1;
  }
}

// A version 1 text field replaces the current value when its first
// character is above a space and it fits (with its terminator) the field.
static void take_v1_string(char* field, size_t size, const char* text, size_t width) {
  if (static_cast<unsigned char>(text[0]) <= ' ') return;
  size_t length = text_field_length(text, width);
  if (length >= size) return;  // no terminator, or longer than the field
  memcpy(field, text, length);
  field[length] = 0;
}

void convert_v1_options(const char* path) {
  dos_puts("\nConverting v1 INI file... ");
  OptionFileV1 old;
  memset(&old, 0, sizeof old);
  int handle = open_with_retries(path, DOS_READ, SH_DENYNONE, 2);
  if (handle < 0) {
    dos_printf("Could NOT Open %s", path);
    dos_sleep(2);
  } else {
    if (dos_read(handle, &old, sizeof old) != long(sizeof old)) {
      dos_printf("Error Reading %s!\n", path);
      dos_sleep(2);
    }
    dos_close(handle);
  }

  options.option_flags = old.option_flags;
  options.reserved_word = old.reserved_word;
  options.last_index_count = old.last_index_count;
  options.inactivity_seconds = old.inactivity_seconds;
  take_v1_string(options.database_name, sizeof options.database_name, old.database_name,
                 sizeof old.database_name);
  take_v1_string(options.save_name, sizeof options.save_name, old.save_name, sizeof old.save_name);
  take_v1_string(options.index_program_name, sizeof options.index_program_name, old.index_program_name,
                 sizeof old.index_program_name);
  take_v1_string(options.time_zone, sizeof options.time_zone, old.time_zone, sizeof old.time_zone);
  take_v1_string(options.prm_name, sizeof options.prm_name, old.prm_name, sizeof old.prm_name);
  take_v1_string(options.opus_path, sizeof options.opus_path, old.opus_path, sizeof old.opus_path);
  take_v1_string(options.database_path, sizeof options.database_path, old.database_path,
                 sizeof old.database_path);
  take_v1_string(options.index_program_path, sizeof options.index_program_path, old.index_program_path,
                 sizeof old.index_program_path);

  dos_unlink(path);
  read_prm();
  save_options(false);  // the file is gone: only "Saving Options... "
  install_dialog();
}

// ------------------------------------------------ 5. finding the file

void set_default_options() {
  options.option_flags = OPT_AUTO_SAVE;
  options.reserved_word = 0;
  options.last_index_count = 0;
  options.inactivity_seconds = 0;
  set_text_field(options.database_name, "USER.DAT");
  set_text_field(options.save_name, "USER.SAV");
  set_text_field(options.index_program_name, "USERNDX.EXE");
  const char* zone = dos_getenv("TZ");
  set_text_field(options.time_zone, zone ? zone : "PST08");  // cut to 8 characters
}

// Without an operator the installation dialog would read the end of the
// input and leave a default option file behind, which the next start would
// take for the host's.  Nothing is created; the program ends with
// errorlevel 6, the errorlevel of an option file that cannot be made.
static void refuse_dialog_without_operator() {
  std::string command = run_state.program_name;
  for (char& c : command) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (option_file_named()) {
    dos_printf("\nOption File %s NOT Found!\n", option_file_path());
  } else {
    // The places looked in: run_state.program_dir, the current directory when it is
    // another, PATH; a directory of installed programs is none of them.
    std::string places;
    if (!option_file_among_programs())
      places = run_state.program_dir[0] ? run_state.program_dir : "the current directory";
    std::string cwd, dir = run_state.program_dir;
    for (char& c : dir) c = dos_upper(c);
    if (run_state.program_dir[0] && current_directory(&cwd) && cwd != dir &&
        !dos_holds_installed_programs(cwd.c_str()))
      places += places.empty() ? "the current directory" : ", in the current directory";
    if (places.empty())
      dos_printf("\nOption File %s.INI NOT Found!\n  Looked along PATH.\n", run_state.program_name);
    else
      dos_printf("\nOption File %s.INI NOT Found!\n  Looked in %s and along PATH.\n", run_state.program_name,
                 places.c_str());
  }
  dos_printf("  No operator to create it: run \"%s /I\" in a terminal first.\n", command.c_str());
  end_at_start(6, true);
}

void normalise_options() {
  IniOptions& o = options;
  if (o.inactivity_seconds < 30) o.inactivity_seconds = 0;

  BatchOptions& b = batch_options;
  b.batch_expire = false;
  b.batch_zap = false;
  b.zap_check_expiration = false;
  b.batch_sort = false;
  run_state.database_from_command_line = false;

  if (!(o.option_flags & OPT_FORCED_VIDEO)) {
    o.option_flags = uint16_t(o.option_flags & ~OPT_VIDEO_MODES);
  } else if (!(o.option_flags & OPT_VIDEO_MODES)) {
    o.option_flags = uint16_t(o.option_flags & ~OPT_FORCED_VIDEO);
  }

  o.option_flags = uint16_t(o.option_flags & ~(OPT_ENCRYPTED_PASSWORDS | OPT_ALIAS_MODE));
  if (host_prm.fixed_part[PRM_ENCRYPTED_OFFSET] & 0x04) o.option_flags |= OPT_ENCRYPTED_PASSWORDS;
  if (host_prm.fixed_part[PRM_ALIAS_OFFSET] & 0x04) o.option_flags |= OPT_ALIAS_MODE;

  if (b.sort_key_1 == 0) {
    b.sort_key_1 = SORT_PRIVILEGE | SORT_DESCENDING;
    b.sort_key_2 = 0;
  }
}

int ensure_options_file() {
  bool found = option_file_present() || find_option_file_on_path();
  if (!found) {
    if (!dos_input_is_console()) refuse_dialog_without_operator();
    set_default_options();
    install_dialog();
  }
  int result = -1;
  // After the dialog the file is read when its save wrote a version 2 file.
  if (found || (dos_exists(option_file_path()) && option_header_is_v2())) result = load_options();
  normalise_options();
  return result;
}
