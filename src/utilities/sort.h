// The sort utility: reorders a range of the user database on disk by one or
// two keys, in place: the range read at once, a small table of record
// numbers and keys sorted, each displaced record written once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "userdb/db_access.h"
#include "userdb/user_record.h"
#include "utilities/sort_table.h"

// What the sort orders by and which records: two key words (a SORT_* code,
// SORT_DESCENDING added for a descending order) and the range.
struct SortKeys {
  uint16_t key_1;
  uint16_t key_2;  // 0: none given (the sort takes default_sort_key_2)
  uint16_t start;  // 0: record 2
  uint16_t end;    // 0: the last record
};

// What a sort did: the keys and range it ran with, and for the benchmark
// the records read and written, the positions that needed another record
// (the least number of reads and writes that could reorder the range), the
// bytes written to the database file and the write calls that wrote them.
struct SortFigures {
  // The dialog's answers or the switches' keys, with the range taken; the
  // default second key once Reading has begun.
  SortKeys keys;
  uint32_t records_read;
  uint32_t records_written;
  uint32_t positions_displaced;
  uint64_t bytes_written;
  uint32_t write_calls;
};

// Runs the sort utility.  unattended: the keys and range of the switches
// (the /O run: no dialog, its messages on lines of their own); null for the
// operator's sort from the utilities menu, whose dialog asks them.  figures
// (when not null) gets what the sort did.
void sort_users(Database& db, const SortKeys* unattended, SortFigures* figures = nullptr);

// Shell sort of count entries of width bytes at base, in place (gaps 1, 4,
// 13, 40, ... below count, largest first); equal entries are never
// exchanged.  compare gets context as its third argument.
void shell_sort(void* base, size_t count, size_t width, int (*compare)(const void*, const void*, const void*),
                const void* context);
// The sort's compare function over two SortEntry, by the two key words of
// keys (a SortKeys).
int compare_sort_entries(const void* a, const void* b, const void* keys);
// The entry of record r (its number and the encodings of the two keys).
void build_sort_entry(SortEntry* entry, uint16_t r, const UserRecord* record, const SortKeys& keys);
// Whether the sort takes the range start..end: an empty or reversed range
// is a range error, a table of SORT_TABLE_LIMIT bytes or more too many.
enum SortRangeVerdict { SORT_RANGE_OK, SORT_RANGE_ERROR, SORT_RANGE_TOO_MANY };
SortRangeVerdict sort_range_verdict(uint16_t start, uint16_t end);
// The second key the sort takes when none is given: Last Name after
// Privilege, else Privilege, both descending.
uint16_t default_sort_key_2(uint16_t sort_key_1);
// Display name of a key word ("Last Name", ...; "?" for no known code).
const char* sort_key_name(uint16_t code);

// The progress figure of the whole-database passes: "%3i%%\b\b\b\b" printed
// whenever the remaining percentage crosses a step (and always first).
struct ProgressFigure {
  int step;
  int last;  // rest / step of the last figure, -1 before the first
};
void progress_start(ProgressFigure* progress, int step);
// rest: the percentage still to do (0 to 100).
void progress_show(ProgressFigure* progress, int rest);
// The step of the passes over every record (zap, the expiration reset) for
// a database of count records: coarser for small databases, every percent
// from 600 records on.
int record_pass_progress_step(unsigned count);
