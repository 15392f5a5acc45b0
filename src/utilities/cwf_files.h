// The host's per-user files (CWF files), named by record number in the host
// directory ("%s%u.?BS": BBS and GBS), renamed after a sort so that each
// follows its record to the record's new number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utilities/sort_table.h"

// One CWF file of the sorted range.
#pragma pack(push, 1)
struct CwfEntry {
  uint16_t number_in_name;  // 0  the number the file's name had when found
  uint16_t current_number;  // 2  the number its name has now
  char extension[4];        // 4  the three characters after the dot
};
#pragma pack(pop)
static_assert(sizeof(CwfEntry) == 8);
static_assert(offsetof(CwfEntry, number_in_name) == 0);
static_assert(offsetof(CwfEntry, current_number) == 2);
static_assert(offsetof(CwfEntry, extension) == 4);

// The number of a CWF file's name, when the part before the dot is a record
// number written as "%u" writes it, so that the name can be formed again
// ("17.BBS" is record 17's; "017.BBS" and "17.BBSX" are no record's), and
// the extension has three characters.  The sort's renames and the zap go
// by it.
bool cwf_number(const char* name, uint16_t* number);

// Renames the CWF files of records start..end after a sort: table holds the
// sort's end - start + 1 entries (the entry of the record now at position p
// lies at index p - start).  Prints "Updating CWF's... ".  A rename that
// fails prints "Could NOT Rename %s to %s " (on a line of its own when the
// sort runs unattended, else on the prompt line) and ends the program
// through end_failed_pass: the journal puts the sort back, records and names.
void renumber_cwf_files(const SortEntry* table, uint16_t start, uint16_t end, bool unattended);
