// The sort's table of record numbers and keys, which the CWF renames after a
// sort follow.
#pragma once

#include <cstddef>
#include <cstdint>

// One record of the sorted range: where it was, where it lies now, and the
// encodings of the two keys (zero-filled to 12 bytes).
#pragma pack(push, 1)
struct SortEntry {
  uint16_t old_number;      // 0  the record's number when it was read
  uint16_t current_number;  // 2  where that record lies now
  uint8_t key_1[12];        // 4
  uint8_t key_2[12];        // 16
};
#pragma pack(pop)
static_assert(sizeof(SortEntry) == 28);
static_assert(offsetof(SortEntry, old_number) == 0);
static_assert(offsetof(SortEntry, current_number) == 2);
static_assert(offsetof(SortEntry, key_1) == 4);
static_assert(offsetof(SortEntry, key_2) == 16);

// The DOS table limit: the sort table (28 bytes an entry) and the CWF table
// (8 bytes an entry) must each stay below this many bytes.
constexpr uint32_t SORT_TABLE_LIMIT = 65500;
