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

// The find state, kept for the whole run.
extern FindField find_field;  // what is searched; FIND_NONE = no find active
extern char find_text[36];    // the search text (Privilege: the level, then 0)
extern uint32_t find_keys;    // the key set searched for by Keys
extern bool keys_exact;       // Keys matches only an identical set
extern bool auto_tag;         // matching records get tagged
extern bool search_all;       // a new find runs through all records

// True while a find is active (the "0" key continues it).
bool find_active();
// The utilities-menu command: sets up the find state and searches from the
// start of the database; db.current_record names the result afterwards.
void find_dialog(Database& db);
// The "0" key: searches on from the record after db.current_record, stopping
// at the next match.
void find_next(Database& db);
// The search proper; true when anything was found.
bool run_search(Database& db, bool stop_at_first);
