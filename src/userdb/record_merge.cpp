// Writing back a record the host may have changed while the editor held it:
// the loaded copy, the field merge and the editor's write-back.
//
// The merge goes by the record's fields, never by single bytes: a text field
// or a number is taken whole from one side, so a name or a count is never
// spliced from two values.  Reserved ranges, which the program never
// changes, count as one field each and so always keep the host's bytes.
#include "userdb/record_merge.h"

#include <cstddef>
#include <cstring>

#include "console/screen.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/online_guard.h"

// ------------------------------------------------------ the field layout

struct FieldSpan {
  uint16_t offset;
  uint16_t size;
};

#define FIELD(name) \
  { offsetof(UserRecord, name), sizeof(UserRecord::name) }
#define SPANN(i) \
  { offsetof(UserRecord, spann) + (i), 1 }

// Every field in record order.  The five announcement counters are five
// fields; the birth date (month, day, year) is one, as it is entered.
static constexpr FieldSpan record_fields[] = {
    FIELD(name),
    FIELD(city),
    FIELD(password),
    FIELD(phone),
    FIELD(alias),
    FIELD(calls),
    FIELD(priv),
    FIELD(help_level),
    FIELD(tabs),
    FIELD(language),
    FIELD(nulls),
    FIELD(msg_area),
    FIELD(pref_flags),
    FIELD(keys),
    FIELD(last_call),
    FIELD(time_today),
    FIELD(user_status),
    FIELD(upload_kb),
    FIELD(download_kb),
    FIELD(download_today_kb),
    FIELD(file_area),
    FIELD(screen_width),
    FIELD(screen_height),
    FIELD(credit_cents),
    FIELD(debit_cents),
    FIELD(oec_file),
    SPANN(0),
    SPANN(1),
    SPANN(2),
    SPANN(3),
    SPANN(4),
    FIELD(expire_flags),
    FIELD(expire_date),
    FIELD(expire_minutes),
    FIELD(expire_used),
    FIELD(section_desc),
    FIELD(reserved_220),
    FIELD(first_call),
    FIELD(user_id),
    FIELD(sections),
    FIELD(menu),
    FIELD(pref_flags2),
    FIELD(reserved_252),
    FIELD(address),
    FIELD(answer),
    FIELD(reserved_352),
    {offsetof(UserRecord, birth_month), 4},  // birth_month, birth_day, birth_year
    FIELD(msgs_read),
    FIELD(msgs_entered),
    FIELD(reserved_396),
    FIELD(default_protocol),
    FIELD(msg_macro),
    FIELD(file_macro),
    FIELD(default_macro),
    FIELD(comment),
    FIELD(struct_tag),
    FIELD(reserved_772),
};

#undef FIELD
#undef SPANN

// The fields cover the record exactly, each starting where the last ended.
static constexpr bool fields_tile_the_record() {
  size_t next = 0;
  for (const FieldSpan& f : record_fields) {
    if (f.offset != next || f.size == 0) return false;
    next += f.size;
  }
  return next == sizeof(UserRecord);
}
static_assert(fields_tile_the_record());
static_assert(offsetof(UserRecord, birth_year) + sizeof(UserRecord::birth_year) ==
              offsetof(UserRecord, birth_month) + 4);

// ------------------------------------------------------------ the merge

// What showing the loaded record changes without the operator: the record
// repairs, and the expiry-date bit the record screen sets for a record that
// has a date but lacks the bit.
static UserRecord repaired_copy(const UserRecord& loaded) {
  UserRecord copy = loaded;
  repair_record(&copy);
  if (int32_t(copy.expire_date) > 0 && !(copy.expire_flags & EXPIRE_BY_DATE))
    copy.expire_flags |= EXPIRE_BY_DATE;
  return copy;
}

bool merge_records(const UserRecord& loaded, const UserRecord& stored, UserRecord* buffer) {
  const UserRecord repaired = repaired_copy(loaded);
  UserRecord merged = stored;
  const auto* b = reinterpret_cast<const uint8_t*>(buffer);
  const auto* l = reinterpret_cast<const uint8_t*>(&loaded);
  const auto* s = reinterpret_cast<const uint8_t*>(&stored);
  const auto* r = reinterpret_cast<const uint8_t*>(&repaired);
  auto* m = reinterpret_cast<uint8_t*>(&merged);
  for (const FieldSpan& f : record_fields) {
    const size_t at = f.offset;
    if (std::memcmp(b + at, l + at, f.size) == 0) continue;  // the host's value stands
    const bool host_changed = std::memcmp(s + at, l + at, f.size) != 0;
    const bool only_repaired = std::memcmp(b + at, r + at, f.size) == 0;
    // A repair is no decision of the operator's: a value the host wrote since
    // is newer, and the repairs below still apply to it.
    if (host_changed && only_repaired) continue;
    std::memcpy(m + at, b + at, f.size);
  }
  repair_record(&merged);
  *buffer = merged;
  return std::memcmp(&stored, &loaded, sizeof loaded) != 0;
}

// ------------------------------------------------------- the write-back

// Reads the stored record n into *stored, past the buffers.  False when the
// file ends before it (cut since it was measured).
static bool read_stored_record(Database& db, uint16_t n, UserRecord* stored) {
  const uint32_t offset = uint32_t(n - 1) * uint32_t(RECORD_SIZE);
  if (dos_seek(db.handle, long(offset), 0) != long(offset)) return false;
  return dos_read(db.handle, stored, RECORD_SIZE) == long(RECORD_SIZE);
}

// The host packed the database below the record: nothing is written, the
// operator is told, and the last record becomes current.
static WriteBack record_gone(Database& db, uint16_t n) {
  clear_prompt_line();
  dos_printf("Changes Ignored!  Record %u No Longer in Database.", unsigned(n));
  dos_sleep(2);
  clear_prompt_line();
  db.dirty = false;
  db.as_read_number = 0;
  count_records_or_end(db);
  if (db.record_count >= 1) {
    db.current_record = db.record_count;
    read_or_end(db, db.handle, db.current_record);
  }
  return WRITE_BACK_GONE;
}

// Another user holds the record now (the host gave a freed record to a new
// caller, or moved its records): the operator's changes belong to the user
// who left, so nothing is written and the record is shown as it stands.
static WriteBack record_replaced(Database& db, uint16_t n) {
  clear_prompt_line();
  dos_printf("Changes Ignored!  Record %u Now Holds Another User.", unsigned(n));
  dos_sleep(2);
  clear_prompt_line();
  db.dirty = false;
  read_or_end(db, db.handle, n);
  return WRITE_BACK_REPLACED;
}

WriteBack write_back_user_record(Database& db, uint16_t n) {
  if (repair_record(&db.record)) db.dirty = true;
  if (!db.dirty) return WRITE_BACK_NONE;
  // A buffer that was not read as this record (a new user, a utility's
  // scan) has nothing to compare with: written as it stands.
  if (n == 0 || n != db.as_read_number || db.handle < 0) {
    write_or_end(db, db.handle, n);
    return WRITE_BACK_PLAIN;
  }
  const long length = dos_filelength(db.handle);
  UserRecord stored;
  if ((length >= 0 && uint64_t(length) < uint64_t(n) * RECORD_SIZE) || !read_stored_record(db, n, &stored))
    return record_gone(db, n);

  if (stored.user_id != db.as_read.user_id) return record_replaced(db, n);

  const bool merged =
      std::memcmp(&stored, &db.as_read, sizeof stored) != 0 && merge_records(db.as_read, stored, &db.record);
  write_or_end(db, db.handle, n);
  // The file now holds the buffer: a later write-back compares with it.
  if (!db.dirty) db.as_read = db.record;
  if (!merged) return WRITE_BACK_PLAIN;
  clear_prompt_line();
  dos_printf("Record Changed by Host Meanwhile: Changes Merged. ");
  dos_sleep(1);
  clear_prompt_line();
  return WRITE_BACK_MERGED;
}

void save_current(Database& db) {
  if (online_guard(db)) write_back_user_record(db, db.current_record);
}
