// The host's parameter file (Opus CBCS v1.7x, structure version 18).
//
// The file is a 796-byte fixed part followed by a heap of NUL-terminated
// strings; string offsets in the fixed part count from the heap's first byte.
// This program reads the two option bits, the expiration day count and three
// heap strings (the user file, the status directory, the index program's
// directory), and keeps the fixed part for the demotion level.  It never
// writes the file.
#include "userdb/prm_file.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/file_rules.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

HostParameters host_prm;

// Offsets are 16-bit: no string the fixed part names starts beyond 65535, so
// no more of a (damaged, oversized) heap than that plus the longest field is
// read.
constexpr size_t HEAP_READ_LIMIT = 65536 + 64;

uint8_t prm_demote_level() {
  return host_prm.fixed_part[PRM_DEMOTE_PRIV_OFFSET];
}

static uint16_t fixed_word(const uint8_t* fixed, unsigned offset) {
  return uint16_t(fixed[offset] | (fixed[offset + 1] << 8));
}

// The heap string at offset, upper-cased, into text.  False (with a message)
// for an offset outside the heap or a string whose terminator is not in the
// file: nothing is read outside the heap.
static bool heap_string(const uint8_t* heap, size_t heap_length, uint16_t offset, const char* what,
                        std::string& text) {
  const void* end = offset < heap_length ? memchr(heap + offset, 0, heap_length - offset) : nullptr;
  if (end == nullptr) {
    dos_printf("\nPRM File: %s Damaged, Not Used!\n", what);
    dos_sleep(1);
    return false;
  }
  text.assign(reinterpret_cast<const char*>(heap + offset),
              static_cast<const uint8_t*>(end) - (heap + offset));
  dos_upper_case(text);
  return true;
}

// A value that does not fit its field is refused: cut short it would name
// another file or directory.
static bool fits(const std::string& text, size_t size, const char* what) {
  if (text.size() < size) return true;
  dos_printf("\nPRM File: %s Too Long, Not Used!\n", what);
  dos_sleep(1);
  return false;
}

static void take_user_file(const uint8_t* fixed, const uint8_t* heap, size_t heap_length) {
  std::string text;
  if (!heap_string(heap, heap_length, fixed_word(fixed, PRM_USER_FILE_OFFSET), "User File", text)) return;
  if (fits(text, sizeof host_prm.user_file, "User File")) set_text_field(host_prm.user_file, text.c_str());
  size_t slash = text.rfind('\\');
  if (slash == std::string::npos) return;  // a bare name: database name and path stay
  std::string path = text.substr(0, slash + 1);
  std::string name = text.substr(slash + 1);
  if (name.empty()) return;  // a directory alone names no database
  if (!fits(path, sizeof options.database_path, "User File Path") ||
      !fits(name, sizeof options.database_name, "User File Name"))
    return;
  set_text_field(options.database_name, name.c_str());
  set_text_field(options.database_path, path.c_str());
}

static void take_path(const uint8_t* fixed, unsigned offset_at, const uint8_t* heap, size_t heap_length,
                      char* field, size_t size, const char* what) {
  std::string text;
  if (!heap_string(heap, heap_length, fixed_word(fixed, offset_at), what, text)) return;
  if (fits(text, size, what)) set_text_field(field, size, text.c_str());
}

void read_prm() {
  std::string path = std::string(options.opus_path) + options.prm_name;
  if (path.empty()) return;

  int handle = open_with_retries(path.c_str(), DOS_READ, SH_DENYNONE, 2);
  if (handle < 0) {
    dos_printf("\nCould NOT Open %s ", path.c_str());
    dos_sleep(1);
    return;
  }

  long length = dos_filelength(handle);
  size_t heap_length = length > long(PRM_FIXED_SIZE) ? size_t(length) - PRM_FIXED_SIZE : 0;
  if (heap_length > HEAP_READ_LIMIT) heap_length = HEAP_READ_LIMIT;
  // Given back on every way out.
  std::unique_ptr<uint8_t[]> heap_memory(new (std::nothrow) uint8_t[heap_length + 1]());
  uint8_t* heap = heap_memory.get();
  if (heap == nullptr) {
    dos_puts("Error: Could not allocate space for PRM file!\n");
    dos_sleep(1);
    dos_close(handle);
    return;
  }

  uint8_t fixed[PRM_FIXED_SIZE];
  if (dos_read(handle, fixed, sizeof fixed) != long(sizeof fixed)) {
    dos_puts("Error Reading PRM file!\n");
    dos_sleep(1);
    dos_close(handle);
    return;
  }
  if (fixed[PRM_VERSION_OFFSET] != PRM_VERSION) {
    dos_printf("\nWrong PRM Version! [v%d] (v18 PRM file required)\n", fixed[PRM_VERSION_OFFSET]);
    dos_close(handle);
    dos_sleep(1);
    return;
  }
  memcpy(host_prm.fixed_part, fixed, sizeof fixed);

  if (heap_length > 0 && dos_read(handle, heap, heap_length) != long(heap_length)) {
    dos_puts("Error Reading PRM file!\n");
    dos_sleep(1);
    dos_close(handle);
    return;
  }

  uint16_t& flags = options.option_flags;
  flags = uint16_t(flags & ~(OPT_ENCRYPTED_PASSWORDS | OPT_ALIAS_MODE));
  if (fixed[PRM_ENCRYPTED_OFFSET] & 0x04) flags |= OPT_ENCRYPTED_PASSWORDS;
  if (fixed[PRM_ALIAS_OFFSET] & 0x04) flags |= OPT_ALIAS_MODE;

  take_user_file(fixed, heap, heap_length);
  take_path(fixed, PRM_STATUS_PATH_OFFSET, heap, heap_length, options.status_path, sizeof options.status_path,
            "Status Path");
  take_path(fixed, PRM_INDEX_PATH_OFFSET, heap, heap_length, options.index_program_path,
            sizeof options.index_program_path, "Index Program Path");

  if (batch_options.expire_days < 5)
    batch_options.expire_days = int16_t(fixed_word(fixed, PRM_EXPIRE_DAYS_OFFSET));

  dos_close(handle);
}
