// The tag set of the editor and the utilities that act on tagged records.
#include "userdb/tag_set.h"

#include <cstdlib>
#include <cstring>

#include "core/ending.h"
#include "userdb/db_access.h"

// One byte per record, bit 0 of byte n - 1 the tag of record n.  Allocated
// for db.record_count + 2 records when the editor starts and grown whenever the
// count passes it (add, restore, a shell), so that every record from 1 to
// db.record_count keeps its tag.  Tags belong to positions: nothing that moves
// records moves them.
static uint8_t* tag_set;
static size_t tag_set_size;

// Makes room for the tags of records 1 to count + 2; false when the memory
// cannot be had (the old set is then kept).
bool reserve_tags(size_t count) {
  size_t wanted = count + 2;
  if (tag_set != nullptr && wanted <= tag_set_size) return true;
  uint8_t* grown = static_cast<uint8_t*>(std::realloc(tag_set, wanted));
  if (grown == nullptr) return false;
  std::memset(grown + tag_set_size, 0, wanted - tag_set_size);
  tag_set = grown;
  tag_set_size = wanted;
  return true;
}

bool is_tagged(uint16_t record) {
  if (record == 0 || tag_set == nullptr || record > tag_set_size) return false;
  return (tag_set[record - 1] & 1) != 0;
}

void set_tag(Database& db, uint16_t record, bool tagged) {
  if (record == 0) return;
  if (!reserve_tags(record > db.record_count ? record : db.record_count)) {
    report_warning(11);
    return;
  }
  if (tagged) {
    tag_set[record - 1] |= 1;
  } else {
    tag_set[record - 1] &= static_cast<uint8_t>(~1u);
  }
}

uint16_t tagged_count(Database& db) {
  uint16_t count = 0;
  for (uint32_t record = 1; record <= db.record_count; ++record) {
    if (is_tagged(static_cast<uint16_t>(record))) ++count;
  }
  return count;
}

void clear_tags() {
  std::free(tag_set);
  tag_set = nullptr;
  tag_set_size = 0;
}
