// The sort utility: reorders a range of the user database on disk by one or
// two keys, in place: the range read at once, a small table of record
// numbers and keys sorted, each displaced record written once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "userdb/db_access.h"
#include "userdb/user_record.h"
#include "utilities/sort_table.h"

// Runs the sort utility.
void sort_users(Database& db);

// Shell sort of count entries of width bytes at base, in place (gaps 1, 4,
// 13, 40, ... below count, largest first); equal entries are never exchanged.
void shell_sort(void* base, size_t count, size_t width, int (*compare)(const void*, const void*));
// The sort's compare function over two SortEntry, by the two key words.
int compare_sort_entries(const void* a, const void* b);
// The entry of record r (its number and the encodings of the two keys of
// batch_options).
void build_sort_entry(SortEntry* entry, uint16_t r, const UserRecord* record);
// Whether the sort takes the range start..end: an empty or reversed range
// is a range error, a table of SORT_TABLE_LIMIT bytes or more too many.
enum SortRangeVerdict { SORT_RANGE_OK, SORT_RANGE_ERROR, SORT_RANGE_TOO_MANY };
SortRangeVerdict sort_range_verdict(uint16_t start, uint16_t end);
// The second key the sort takes when none is given: Last Name after
// Privilege, else Privilege, both descending.
uint16_t default_sort_key_2(uint16_t sort_key_1);
// Display name of a key word ("Last Name", ...; "?" for no known code).
const char* sort_key_name(uint16_t code);

// Counters of the last sort_users run, for the benchmark: records read and
// written, positions that needed another record (the least number of reads
// and writes that could reorder the range), the bytes written to the
// database file and the write calls that wrote them.
extern uint32_t sort_records_read;
extern uint32_t sort_records_written;
extern uint32_t sort_positions_displaced;
extern uint64_t sort_bytes_written;
extern uint32_t sort_write_calls;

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
