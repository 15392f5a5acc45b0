// The tag set (db.tags): one bit per record, 1 to record_count (grows with
// the count).
// The editor tags and steps through tagged records; add user, global change
// and the report act on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "userdb/db_access.h"

bool is_tagged(const Database& db, uint16_t record);
// Tags or untags a record; growing the set when the memory cannot be had
// warns with code 11 and leaves the set as it was.
void set_tag(Database& db, uint16_t record, bool tagged);
uint16_t tagged_count(const Database& db);
// Makes room for the tags of records 1 to count + 2; false when the memory
// cannot be had (the old set is then kept).
bool reserve_tags(Database& db, size_t count);
// Empties the set and gives its memory back.
void clear_tags(Database& db);
