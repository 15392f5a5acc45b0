// Find: search by text, privilege, keys or tag, optionally tagging matches.
#pragma once

#include <cstdint>

#include "userdb/db_access.h"

// What a find looks for; FIND_NONE while no find is active.
enum FindField : uint8_t {
  FIND_NONE = 0,
  FIND_NAME,
  FIND_ALIAS,
  FIND_CITY,
  FIND_ADDRESS,
  FIND_COMMENT,
  FIND_PASSWORD,
  FIND_PHONE,
  FIND_ANSWER,
  FIND_KEYS,
  FIND_PRIVILEGE,
  FIND_TAGGED,
};

// The find state, kept for the whole run in the editor's session.
struct FindState {
  FindField field = FIND_NONE;  // what is searched; FIND_NONE = no find active
  char text[36] = {};           // the search text (Privilege: the level, then 0)
  uint32_t keys = 0;            // the key set searched for by Keys
  bool keys_exact = false;      // Keys matches only an identical set
  bool auto_tag = false;        // matching records get tagged
  bool search_all = false;      // a new find runs through all records
};

// True while a find is active (the "0" key continues it).
bool find_active(const FindState& find);
// The utilities-menu command: sets up the find state and searches from the
// start of the database; db.current_record names the result afterwards.
void find_dialog(Database& db, FindState& find);
// The "0" key: searches on from the record after db.current_record, stopping
// at the next match.
void find_next(Database& db, FindState& find);
// The search proper; true when anything was found.
bool run_search(Database& db, FindState& find, bool stop_at_first);
