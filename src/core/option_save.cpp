// Saving the option file: the version 2 header and its string pool, in
// which a string equal to another, or to the ending of another, is stored
// once (compared without regard to letter case).  The new file is written
// beside the old one, flushed and renamed over it, so that a kill or a full
// disk at any instant leaves the old file or the new one, whole.
#include "core/option_save.h"

#include <cstring>
#include <string>

#include "core/ending.h"
#include "core/file_rules.h"
#include "core/text_rules.h"
#include "platform/dos.h"

OptionFileHeader option_header;

static const char* const SIGNATURE = OPTION_SIGNATURE;
constexpr size_t HEADER_SIZE = OPTION_HEADER_SIZE;
// The pool the writer builds holds at most this many bytes.
constexpr size_t POOL_LIMIT = 2048;

const OptionString option_strings[OPTION_STRING_COUNT] = {
    {options.prm_name, sizeof options.prm_name, 0, "PRM File Name"},
    {options.database_name, sizeof options.database_name, 1, "User Database Name"},
    {options.save_name, sizeof options.save_name, 2, "Save File Name"},
    {options.index_program_name, sizeof options.index_program_name, 4, "Index Program Name"},
    {options.time_zone, sizeof options.time_zone, 5, "Time Zone"},
    {options.opus_path, sizeof options.opus_path, 6, "Opus Path"},
    {options.status_path, sizeof options.status_path, 8, "Status Path"},
    {options.database_path, sizeof options.database_path, 7, "User Database Path"},
    {options.index_program_path, sizeof options.index_program_path, 9, "Index Program Path"},
};

bool option_header_is_v2() {
  return memcmp(option_header.signature, SIGNATURE, 4) == 0 && option_header.version == OPTION_FILE_VERSION;
}

// BRAK17_INI in its DOS form, made absolute against the current directory
// when it was first seen (so that a later change of directory does not move
// the file); empty when the variable is not set.  A host path that no
// drive holds ends the program with errorlevel 1: another file would be
// used in its place.
static const std::string& named_option_file() {
  // Static: BRAK17_INI is taken apart once per value it holds, and the
  // messages print the name after the call.
  static std::string seen_value;
  static std::string named;
  const char* value = dos_getenv("BRAK17_INI");
  if (value == nullptr || value[0] == '\0') {
    seen_value.clear();
    named.clear();
    return named;
  }
  if (seen_value == value && !named.empty()) return named;
  seen_value = value;
  // The directory in DOS form; the file name keeps its letter case, so that
  // a file not there yet is made with the name as the operator wrote it
  // (an existing one is found without regard to case, as every DOS path).
  std::string given = value;
  const size_t split = given.find_last_of("/\\");
  std::string name = split == std::string::npos ? given : given.substr(split + 1);
  std::string text;
  if (split != std::string::npos) {
    std::string directory = given.substr(0, split + 1);
    if (directory[0] == '/') {
      if (directory.size() > 1) directory.pop_back();
      std::string dos;
      if (!host_to_dos_path(directory.c_str(), dos)) {
        dos_printf("\nBRAK17_INI Names a File Outside Every Drive! (%s)\n", value);
        end_at_start(1, true);
      }
      directory = dos;
    }
    for (char& c : directory) {
      c = dos_upper(c);
      if (c == '/') c = '\\';
    }
    if (directory.back() != '\\') directory += '\\';
    text = directory + name;
  } else {
    text = name;
  }
  const bool has_drive = text.size() >= 2 && text[1] == ':';
  const size_t rest = has_drive ? 2 : 0;
  if (text.size() <= rest || text[rest] != '\\') {
    char cwd[DOS_MAX_PATH];
    if (has_drive || dos_getcwd(cwd, sizeof cwd) != 0) {
      // A drive with a relative path is left to DOS, as typed.
    } else {
      std::string directory = cwd;
      if (directory.back() != '\\') directory += '\\';
      text = directory + text;
    }
  } else if (!has_drive) {
    text = std::string(1, char('A' + dos_get_drive() - 1)) + ":" + text;
  }
  named = text;
  return named;
}

bool option_file_named() {
  return !named_option_file().empty();
}

const char* option_file_path() {
  // Static: the messages that name the option file print the pointer after
  // the call.
  static char path[DOS_MAX_PATH];
  const std::string& named = named_option_file();
  std::string text =
      named.empty() ? std::string(run_state.program_dir) + run_state.program_name + ".INI" : named;
  set_text_field(path, text.c_str());
  return path;
}

// Stores text in the pool, sharing an equal string or an equal ending of one
// stored before.  Returns the offset; *saved grows by the bytes not stored.
static uint16_t pool_store(uint8_t* pool, size_t* next_free, const char* text, size_t size, unsigned* saved) {
  size_t length = text_field_length(text, size);
  if (length == 0) return 0;
  size_t used = *next_free < POOL_LIMIT ? *next_free : POOL_LIMIT;
  for (size_t at = 1; at + length < used; at++) {
    if (pool[at] == 0) continue;
    size_t i = 0;
    while (i < length && dos_upper(char(pool[at + i])) == dos_upper(text[i])) i++;
    if (i == length && pool[at + length] == 0) {
      *saved += unsigned(length);
      return uint16_t(at);
    }
  }
  size_t at = *next_free;
  if (at + length + 1 <= POOL_LIMIT) memcpy(pool + at, text, length);  // never past the buffer
  *next_free = at + length + 1;
  return at + length + 1 <= POOL_LIMIT ? uint16_t(at) : 0;
}

// The file a new option file is written to before it replaces path: the
// same name with the last character of its extension a "$" (BRAK17.IN$).
static std::string replacement_name(const char* path) {
  std::string name = path;
  if (!name.empty()) name.back() = '$';
  return name;
}

// Writes the two parts to the replacement file, flushes it and renames it
// over path (its mode kept).  A failure removes the replacement file and
// leaves path as it was: warning code 13 and -1.
int replace_option_file(const char* path, const void* first, size_t first_size, const void* second,
                        size_t second_size) {
  std::string temporary = replacement_name(path);
  // Made anew, never opened where it lies: one left from a killed run goes
  // first (only its name: a link or a second name of another file is never
  // written through), and a file planted after that fails the creation.
  if (dos_exists(temporary.c_str())) dos_unlink(temporary.c_str());
  int handle = open_with_retries(temporary.c_str(), DOS_WRITE | DOS_EXCLUSIVE_CREATE, SH_DENYALL, 2);
  if (handle < 0) {
    dos_printf("Could NOT Open %s", temporary.c_str());
    dos_sleep(2);
    return -1;
  }
  int result = 0;
  if (dos_write(handle, first, first_size) != long(first_size)) {
    report_warning(13);
    result = -1;
  }
  if (second_size > 0 && dos_write(handle, second, second_size) != long(second_size)) {
    report_warning(13);
    result = -1;
  }
  if (result == 0 && dos_commit(handle) != 0) {
    report_warning(13);
    result = -1;
  }
  if (dos_close(handle) != 0 && result == 0) {
    report_warning(13);
    result = -1;
  }
  if (result == 0 && dos_replace_file(temporary.c_str(), path) != 0) {
    report_warning(13);
    result = -1;
  }
  if (result != 0) dos_unlink(temporary.c_str());
  return result;
}

int save_options(bool quiet) {
  if (!quiet) dos_puts("Saving Options... ");
  const char* path = option_file_path();
  if (!dos_exists(path)) return -1;

  // The file in place is held with sharing denied, as before, while its
  // replacement is written: a file in use elsewhere, or one the operator
  // made read-only, is not replaced.  It is never cut or written itself.
  int handle = open_with_retries(path, DOS_WRITE, SH_DENYALL, 2);
  if (handle < 0) {
    dos_printf("Could NOT Open %s", path);
    dos_sleep(2);
    return -1;
  }

  memset(&option_header, 0, sizeof option_header);
  memcpy(option_header.signature, SIGNATURE, 4);
  option_header.version = OPTION_FILE_VERSION;
  option_header.option_flags = options.option_flags;
  option_header.reserved_word = options.reserved_word;
  option_header.last_index_count = options.last_index_count;
  option_header.inactivity_seconds = options.inactivity_seconds;

  uint8_t pool[POOL_LIMIT + 2] = {};
  size_t next_free = 1;  // byte 0 is the empty string
  unsigned saved = 0;
  for (const OptionString& s : option_strings)
    option_header.string_offsets[s.slot] = pool_store(pool, &next_free, s.field, s.size, &saved);

  if (next_free > POOL_LIMIT) {
    dos_printf("INI Buffer Only %d Bytes!  Possible Memory Corruption!\n", int(POOL_LIMIT));
    dos_sleep(2);
    next_free = POOL_LIMIT;
  }

  size_t pool_length = (next_free + 1) & ~size_t(1);  // even, the pad byte is zero
  int result = replace_option_file(path, &option_header, HEADER_SIZE, pool, pool_length);
  dos_close(handle);

  if (!quiet && saved > 0) {
    dos_printf("Optimization Saved %u Bytes. ", saved);
    dos_sleep(1);
  }
  return result;
}
