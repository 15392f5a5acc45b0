// The tag set of the database: db.tags, one byte per record, bit 0 of byte
// n - 1 the tag of record n.  Made room for record_count + 2 records when
// the editor starts and grown whenever the count passes it (add, restore, a
// shell), so that every record from 1 to record_count keeps its tag.  Tags
// belong to positions: nothing that moves records moves them.
#include "userdb/tag_set.h"

#include <new>

#include "core/ending.h"

bool reserve_tags(Database& db, size_t count) {
  const size_t wanted = count + 2;
  if (wanted <= db.tags.size()) return true;
  try {
    db.tags.resize(wanted, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool is_tagged(const Database& db, uint16_t record) {
  if (record == 0 || record > db.tags.size()) return false;
  return (db.tags[record - 1] & 1) != 0;
}

void set_tag(Database& db, uint16_t record, bool tagged) {
  if (record == 0) return;
  if (!reserve_tags(db, record > db.record_count ? record : db.record_count)) {
    report_warning(11);
    return;
  }
  if (tagged) {
    db.tags[record - 1] |= 1;
  } else {
    db.tags[record - 1] &= static_cast<uint8_t>(~1u);
  }
}

uint16_t tagged_count(const Database& db) {
  uint16_t count = 0;
  for (uint32_t record = 1; record <= db.record_count; ++record) {
    if (is_tagged(db, static_cast<uint16_t>(record))) ++count;
  }
  return count;
}

void clear_tags(Database& db) {
  std::vector<uint8_t>().swap(db.tags);
}
