// CWF file renumbering after a sort.
//
// The host keeps per-user files in its own directory named by the user's
// record number ("17.BBS", "17.GBS").  After the sort has moved records,
// each such file of the sorted range is renamed to the number its record has
// now.  A file that stands in the way is parked under "BRAK$TMP.CWF" and
// takes the name the moving file leaves, so two files can swap numbers;
// a parked file that cannot go back is kept as "<number>.BAK".
//
// The listing is read once; the table then tracks each file's current name,
// so the result does not depend on the order of the listing.  Every rename
// goes through the sort's journal, so an interrupted sort takes the names
// back with the records.
#include "utilities/cwf_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/screen.h"
#include "core/ending.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/journal.h"

// A new line in batch use, a cleared prompt line in interactive use.
static void message_line() {
  if (batch_options.batch_sort)
    dos_printf("\n");
  else
    clear_prompt_line();
}

static void rename_failed(const char* from, const char* to) {
  message_line();
  dos_printf("Could NOT Rename %s to %s ", from, to);
  dos_sleep(2);
}

// The number of a CWF file's name, when the part before the dot is a record
// number written as "%u" writes it (so that the name can be formed again).
static bool cwf_number(const char* name, uint16_t* number) {
  const char* dot = strchr(name, '.');
  if (dot == nullptr || dot == name || strlen(dot) != 4) return false;
  unsigned long value = 0;
  for (const char* p = name; p < dot; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + unsigned(*p - '0');
    if (value > 65535) return false;
  }
  if (name[0] == '0' && dot - name > 1) return false;  // "017.BBS" is not record 17's name
  *number = uint16_t(value);
  return true;
}

static void cwf_name(char* out, size_t size, uint16_t number, const char* extension) {
  std::snprintf(out, size, "%s%u.%s", options.opus_path, unsigned(number), extension);
}

void renumber_cwf_files(const SortEntry* table, uint16_t start, uint16_t end) {
  dos_printf("Updating CWF's... ");

  char pattern[DOS_MAX_PATH];
  std::snprintf(pattern, sizeof pattern, "%s*.?BS", options.opus_path);

  // 1. Count the files whose name begins with a digit.
  DosFind find;
  uint32_t counted = 0;
  if (dos_findfirst(pattern, &find) == 0) {
    do {
      if (find.name[0] >= '0' && find.name[0] <= '9') counted++;
    } while (dos_findnext(&find) == 0);
  }
  if (counted == 0 || counted * sizeof(CwfEntry) >= SORT_TABLE_LIMIT) return;
  CwfEntry* files = static_cast<CwfEntry*>(std::calloc(counted, sizeof(CwfEntry)));
  if (files == nullptr) {
    report_warning(11);
    return;
  }

  // 2. Collect the files of the sorted range.
  uint32_t collected = 0;
  if (dos_findfirst(pattern, &find) == 0) {
    do {
      uint16_t number;
      if (collected < counted && cwf_number(find.name, &number) && number >= start && number <= end) {
        CwfEntry* e = &files[collected++];
        e->number_in_name = number;
        e->current_number = number;
        memcpy(e->extension, strchr(find.name, '.') + 1, 3);
        e->extension[3] = 0;
      }
    } while (dos_findnext(&find) == 0);
  }

  char temporary[DOS_MAX_PATH];
  std::snprintf(temporary, sizeof temporary, "%sBRAK$TMP.CWF", options.opus_path);
  // Set when a parked file could go neither back nor to its .BAK name: it
  // still lies under the temporary name and must not be deleted by the next
  // parking, so nothing more is parked.
  bool temporary_held = false;

  uint32_t count = uint32_t(end) - start + 1;
  for (uint32_t i = collected; i-- > 0;) {
    CwfEntry* e = &files[i];
    if (e->current_number == 0) continue;  // kept under a .BAK name
    // The position that now holds the record this file belongs to.
    uint32_t target = 0;
    for (uint32_t k = 0; k < count; k++) {
      if (table[k].old_number == e->number_in_name) {
        target = start + k;
        break;
      }
    }
    if (target == 0 || e->current_number == target) continue;

    char source_name[DOS_MAX_PATH];
    char target_name[DOS_MAX_PATH];
    cwf_name(source_name, sizeof source_name, e->current_number, e->extension);
    cwf_name(target_name, sizeof target_name, uint16_t(target), e->extension);

    CwfEntry* parked = nullptr;
    bool parked_file = false;
    if (dos_exists(target_name)) {
      if (temporary_held) {
        rename_failed(target_name, temporary);
      } else {
        if (dos_exists(temporary)) dos_unlink(temporary);
        if (journal_rename(target_name, temporary) != 0) {
          rename_failed(target_name, temporary);
        } else {
          parked_file = true;
          // The parked file will take the name this file leaves.
          for (uint32_t k = 0; k < collected; k++) {
            if (&files[k] != e && files[k].current_number == target &&
                strcmp(files[k].extension, e->extension) == 0) {
              parked = &files[k];
              parked->current_number = e->current_number;
              break;
            }
          }
        }
      }
    }

    uint16_t left_number = e->current_number;
    if (journal_rename(source_name, target_name) != 0)
      rename_failed(source_name, target_name);
    else
      e->current_number = uint16_t(target);

    if (parked_file && journal_rename(temporary, source_name) != 0) {
      rename_failed(temporary, source_name);
      char keep_name[DOS_MAX_PATH];
      std::snprintf(keep_name, sizeof keep_name, "%s%u.BAK", options.opus_path, unsigned(left_number));
      if (journal_rename(temporary, keep_name) != 0) {
        message_line();
        dos_printf("Huh? ");
        dos_printf("Could NOT Rename %s to %s ", temporary, keep_name);
        dos_sleep(2);
        temporary_held = true;
      }
      if (parked != nullptr) parked->current_number = 0;
    }
  }
  std::free(files);
}
