// Writing back a record the host may have changed while the editor held it.
//
// The editor keeps the record as it was read beside db.record.  When it
// writes the record back it reads the stored one again first: unchanged, the
// buffer is written as it is; changed by the host, the fields the operator
// (or a repair) changed are laid over the stored record, field by field, and
// that is written; gone (the host packed the database below it), nothing is
// written.
#pragma once

#include <cstdint>

#include "userdb/db_access.h"
#include "userdb/user_record.h"

// Every way the editor (and the orderly ending of code 1) leaves the current
// record: db.record is written back as db.current_record when the online
// guard allows it and it is dirty, merged with what the host wrote meanwhile.
void save_current(Database& db);

// The field-by-field merge.  buffer holds loaded with the operator's
// changes; stored is the record as the host left it.  Afterwards buffer
// holds stored with every field that buffer changed against loaded taken
// whole from buffer (the operator wins where both changed a field), except
// a field that only the repairs changed and the host changed too: the host's
// value stays and the repairs run on the result.  Returns true when the
// result holds anything of the host's changes (stored differed from loaded).
bool merge_records(const UserRecord& loaded, const UserRecord& stored, UserRecord* buffer);

// What write_back_user_record did.
enum WriteBack {
  WRITE_BACK_NONE,      // nothing to write (not modified)
  WRITE_BACK_PLAIN,     // written as it stood: the stored record was as loaded
  WRITE_BACK_MERGED,    // the host had changed it: merged, written, notice shown
  WRITE_BACK_GONE,      // the database no longer reaches it: nothing written
  WRITE_BACK_REPLACED,  // another user (user_id) holds it now: nothing written
};

// The editor's write-back of record n of the database, for every way the
// editor leaves a record (the online guard has been asked already).  A
// record that is gone: "Changes Ignored!  Record %u No Longer in Database."
// with a 2-second pause, the database counted again, db.dirty cleared
// and the last record loaded as db.current_record.  A record whose user_id the
// host changed holds another user: "Changes Ignored!  Record %u Now Holds
// Another User." with a 2-second pause, db.dirty cleared and the record
// loaded as it stands.  A merge: "Record Changed
// by Host Meanwhile: Changes Merged. " with a 1-second pause; db.record
// then holds what was written.
WriteBack write_back_user_record(Database& db, uint16_t n);
