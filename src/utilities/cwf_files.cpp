// CWF file renumbering after a sort.
//
// The host keeps per-user files in its own directory named by the user's
// record number ("17.BBS", "17.GBS").  After the sort has moved records,
// each such file of the sorted range is renamed to the number its record has
// now.  A file that stands in the way is parked under "BRAK$TMP.CWF" and
// takes the name the moving file leaves, so two files can swap numbers.
//
// The directory is listed twice, to count the files and to collect them,
// before anything is renamed; the table then tracks each file's current
// name, so the result does not depend on the order of the listing.  The
// renames are planned from the table alone and go through the sort's
// journal as one batch (made once the journal holds them all), so an
// interrupted sort takes the names back with the records.  A rename that
// fails ends the sort the same way: a file left under a number that now
// holds another record would be that user's, so the whole sort (records and
// names) is put back and the run ends with errorlevel 3, naming the file.
#include "utilities/cwf_files.h"

#include <cstdio>
#include <cstring>

#include "console/screen.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/journal.h"

// A new line in unattended use, a cleared prompt line in interactive use.
static void message_line(bool unattended) {
  if (unattended)
    dos_printf("\n");
  else
    clear_prompt_line();
}

// The message, then the sort is put back and the program ends.
[[noreturn]] static void rename_failed(bool unattended, const char* from, const char* to) {
  message_line(unattended);
  dos_printf("Could NOT Rename %s to %s ", from, to);
  dos_sleep(2);
  dos_printf("\n");
  end_failed_pass(from, 0);
}

bool cwf_number(const char* name, uint16_t* number) {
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

// The files of the sorted range, as the listing found them.  The table's
// size is the sort's limit, which the count is checked against first.
static CwfEntry range_files[SORT_TABLE_LIMIT / sizeof(CwfEntry)];

// How many files of the listing (pattern) have a name that begins with a
// digit.
static uint32_t count_numbered_files(const char* pattern) {
  DosFind find;
  uint32_t counted = 0;
  if (dos_findfirst(pattern, &find) == 0) {
    do {
      if (find.name[0] >= '0' && find.name[0] <= '9') counted++;
    } while (dos_findnext(&find) == 0);
  }
  return counted;
}

// Puts the CWF files of records start..end into range_files, at most limit
// of them; returns how many.
static uint32_t collect_range_files(const char* pattern, uint16_t start, uint16_t end, uint32_t limit) {
  DosFind find;
  uint32_t collected = 0;
  if (dos_findfirst(pattern, &find) == 0) {
    do {
      uint16_t number;
      if (collected < limit && cwf_number(find.name, &number) && number >= start && number <= end) {
        CwfEntry* e = &range_files[collected++];
        e->number_in_name = number;
        e->current_number = number;
        memcpy(e->extension, strchr(find.name, '.') + 1, 3);
        e->extension[3] = 0;
      }
    } while (dos_findnext(&find) == 0);
  }
  return collected;
}

// The position that now holds the record whose number was old_number; 0
// when it is not in the table.
static uint32_t new_position(const SortEntry* table, uint16_t start, uint16_t end, uint16_t old_number) {
  uint32_t count = uint32_t(end) - start + 1;
  for (uint32_t k = 0; k < count; k++)
    if (table[k].old_number == old_number) return start + k;
  return 0;
}

// The renames of one run: whether the sort runs unattended, the files
// found, and the temporary name.
struct CwfRenames {
  bool unattended;
  uint32_t collected;
  char temporary[DOS_MAX_PATH];
};

// Parks the file that stands at target_name (the number target) under the
// temporary name, for e to take its place; its entry, when the table has
// it, will take the number e leaves.
static void park_file(CwfRenames* run, const CwfEntry* e, uint32_t target, const char* target_name) {
  if (journal_rename(target_name, run->temporary) != 0)
    rename_failed(run->unattended, target_name, run->temporary);
  for (uint32_t k = 0; k < run->collected; k++) {
    CwfEntry* other = &range_files[k];
    if (other != e && other->current_number == target && strcmp(other->extension, e->extension) == 0) {
      other->current_number = e->current_number;
      break;
    }
  }
}

// Whether a file of the table stands at number target with e's extension
// (as the planned renames leave the names).
static bool occupied(const CwfRenames* run, const CwfEntry* e, uint32_t target) {
  for (uint32_t k = 0; k < run->collected; k++) {
    const CwfEntry* other = &range_files[k];
    if (other != e && other->current_number == target && strcmp(other->extension, e->extension) == 0)
      return true;
  }
  return false;
}

// Renames file e to the number target, parking a file that stands there;
// the parked file takes the name e left.
static void move_file(CwfRenames* run, CwfEntry* e, uint32_t target) {
  char source_name[DOS_MAX_PATH];
  char target_name[DOS_MAX_PATH];
  cwf_name(source_name, sizeof source_name, e->current_number, e->extension);
  cwf_name(target_name, sizeof target_name, uint16_t(target), e->extension);

  bool parked = occupied(run, e, target);
  if (parked) park_file(run, e, target, target_name);
  if (journal_rename(source_name, target_name) != 0) rename_failed(run->unattended, source_name, target_name);
  e->current_number = uint16_t(target);
  if (parked && journal_rename(run->temporary, source_name) != 0)
    rename_failed(run->unattended, run->temporary, source_name);
}

void renumber_cwf_files(const SortEntry* table, uint16_t start, uint16_t end, bool unattended) {
  dos_printf("Updating CWF's... ");

  char pattern[DOS_MAX_PATH];
  std::snprintf(pattern, sizeof pattern, "%s*.?BS", options.opus_path);
  uint32_t counted = count_numbered_files(pattern);
  if (counted == 0 || counted * sizeof(CwfEntry) >= SORT_TABLE_LIMIT) return;

  CwfRenames run{};
  run.unattended = unattended;
  run.collected = collect_range_files(pattern, start, end, counted);
  std::snprintf(run.temporary, sizeof run.temporary, "%sBRAK$TMP.CWF", options.opus_path);
  if (dos_exists(run.temporary)) dos_unlink(run.temporary);
  for (uint32_t i = run.collected; i-- > 0;) {
    CwfEntry* e = &range_files[i];
    uint32_t target = new_position(table, start, end, e->number_in_name);
    if (target == 0 || e->current_number == target) continue;
    move_file(&run, e, target);
  }
  // The batch: committed in the journal, then made.
  if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
}
