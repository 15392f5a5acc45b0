// The expiration reset of the unattended road (/E[days]).
//
// For every user who expires by date, the expiration date is set to
// expire_days after the user's last call, so that a user who keeps calling
// never expires.  A date within an hour of the computed one is left as it is,
// so a run on the next day does not rewrite every record again.  One
// sequential pass over the shared database.
//
// The host keeps writing the database while the reset runs (it holds it
// shared), so no record is written from an old copy.  Each phase of records
// is read with one call and planned: the changes are journaled and the
// journal flushed once.  Then each planned record is read again right
// before its write and decided again on the fresh bytes, and only the
// fields the reset changes are written, nothing else of the record.  The
// journaled change is written when it still applies: the bytes it
// overwrites are the ones the journal keeps, and the record it makes is one
// the reset would leave alone.  Otherwise (the host wrote one of those
// fields, or a last call more than an hour later) the change decided on
// the fresh bytes is journaled and flushed before it is written; after a
// few such rounds a record that keeps changing under the pass is left to
// the host.
#include "utilities/expiration.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"
#include "userdb/online_guard.h"
#include "utilities/pass_rules.h"
#include "utilities/pass_status.h"
#include "utilities/sort.h"

namespace {

// The fields the reset changes: the renewed date and the repairs.  Each is
// journaled, compared and written whole, never a part of one.
constexpr PatchSpan RESET_FIELDS[] = {
    {offsetof(UserRecord, calls), sizeof(UserRecord::calls)},
    {offsetof(UserRecord, expire_date), sizeof(UserRecord::expire_date)},
    {offsetof(UserRecord, menu), sizeof(UserRecord::menu)},
    {offsetof(UserRecord, birth_year), sizeof(UserRecord::birth_year)},
};
// Spans of one change: the fields above and room for more; past that the
// last span grows to take in the next.
constexpr size_t MAX_SPANS = 16;

// Attempts at a record whose fresh bytes keep calling for another change.
constexpr int RESET_ATTEMPTS = 3;

// A decided change of one record: the record as read, as it is to be, and
// the spans that differ.
struct Change {
  UserRecord original;
  UserRecord changed;
  bool renewed = false;
  PatchSpan spans[MAX_SPANS];
  size_t count = 0;
};

// The span a differing byte belongs to: its field when the reset changes
// that field, else the byte alone (a repair that is not listed above).
PatchSpan unit_of(size_t at) {
  for (const PatchSpan& field : RESET_FIELDS)
    if (at >= field.offset && at < size_t(field.offset) + field.length) return field;
  return PatchSpan{uint16_t(at), 1};
}

// Decides on one record's bytes: the repairs, the privilege range and the
// renewal.  False when nothing is to be written.
bool decide(const void* bytes, uint32_t period, Change* change) {
  std::memcpy(&change->original, bytes, RECORD_SIZE);
  change->changed = change->original;
  change->count = 0;
  change->renewed = false;
  bool dirty = repair_record(&change->changed);
  // Outside the range nothing is written, not even a repair.
  if (outside_priv_range(change->changed.priv, batch_options.priv_range_level, batch_options.priv_range_mode))
    return false;
  uint32_t renewed;
  if (expiry_renewal(change->changed, period, &renewed)) {
    change->changed.expire_date = renewed;
    change->renewed = true;
    dirty = true;
  }
  if (!dirty) return false;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&change->original);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&change->changed);
  for (size_t at = 0; at < RECORD_SIZE; at++) {
    if (a[at] == b[at]) continue;
    PatchSpan unit = unit_of(at);
    PatchSpan* last = change->count > 0 ? &change->spans[change->count - 1] : nullptr;
    if (last != nullptr && (unit.offset <= last->offset + last->length || change->count == MAX_SPANS)) {
      uint16_t end = uint16_t(unit.offset + unit.length);
      if (end > last->offset + last->length) last->length = uint16_t(end - last->offset);
    } else {
      change->spans[change->count++] = unit;
    }
    at = size_t(unit.offset) + unit.length - 1;
  }
  return change->count > 0;
}

// Whether the journaled change still applies to the record as it is now:
// the bytes it overwrites are the ones it keeps, and the record it makes
// is one the reset would leave as it is (the date within the hour of the
// last call the host has now written).
bool still_applies(const Change& journaled, const uint8_t* now, uint32_t period) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(&journaled.original);
  const uint8_t* to = reinterpret_cast<const uint8_t*>(&journaled.changed);
  UserRecord made;
  std::memcpy(&made, now, RECORD_SIZE);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&made);
  for (size_t i = 0; i < journaled.count; i++) {
    const PatchSpan& s = journaled.spans[i];
    if (std::memcmp(now + s.offset, from + s.offset, s.length) != 0) return false;
    std::memcpy(bytes + s.offset, to + s.offset, s.length);
  }
  Change again;
  return !decide(&made, period, &again);
}

void journal_change(uint32_t r, const Change& change) {
  journal_keep_record_patch(r, change.spans, change.count, &change.original, &change.changed);
}

// Writes the spans of a change into record r, nothing else of it.
void write_change(uint32_t r, const Change& change) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&change.changed);
  for (size_t i = 0; i < change.count; i++) {
    const PatchSpan& s = change.spans[i];
    long offset = long(r - 1) * long(RECORD_SIZE) + s.offset;
    if (dos_seek(database_handle, offset, 0) != offset ||
        dos_write(database_handle, bytes + s.offset, s.length) != long(s.length))
      end_failed_pass(database_file_path(), r);
  }
}

enum Outcome { WRITTEN, LEFT, STOP };

// Record r, planned as journaled (its journal entry on disk): read again,
// decided again on the fresh bytes, guarded, and the journaled change
// written when it still applies.  renewed: the write renewed the date.
Outcome reset_record(uint32_t r, uint32_t period, Change* journaled, std::vector<uint8_t>* fresh,
                     bool* renewed) {
  Change now;
  for (int attempt = 0; attempt < RESET_ATTEMPTS; attempt++) {
    read_record_run(database_handle, r, 1, fresh);
    if (!decide(fresh->data(), period, &now)) return LEFT;
    std::memcpy(&record_buffer, &now.changed, RECORD_SIZE);
    record_dirty = true;
    if (!online_guard()) {
      // The record of a user on line is the host's to write, as in the
      // editor.  Status files that cannot be read leave the change pending:
      // the pass stops there rather than pause over every later record.
      if (!record_dirty) return LEFT;
      record_dirty = false;
      fail_pass(8);
      return STOP;
    }
    record_dirty = false;
    if (still_applies(*journaled, fresh->data(), period)) {
      write_change(r, *journaled);
      *renewed = journaled->renewed;
      return WRITTEN;
    }
    // The host wrote a field the change overwrites, or a last call that
    // calls for another date: the change decided on the fresh bytes goes
    // to the journal, and to the disk, before it is written.
    journal_change(r, now);
    if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
    *journaled = now;
  }
  return LEFT;
}

}  // namespace

void expiration_reset() {
  if (batch_options.expire_days < 5) {
    fail_pass(IMPOSSIBLE_REQUEST_ERRORLEVEL);
    dos_printf("No Expiration Day Count! ");
    return;
  }
  uint32_t period = uint32_t(batch_options.expire_days) * 86400u;
  unsigned count = record_count;
  ProgressFigure progress;
  progress_start(&progress, record_pass_progress_step(count));
  dos_printf("Checking Expiration Dates... ");
  unsigned updated = 0;
  if (count > 0 && !journal_begin(JOURNAL_EXPIRATION, database_handle, nullptr, nullptr))
    end_failed_pass(journal_failed_name(), 0);
  std::vector<uint8_t> phase, fresh;
  // The plan of a phase: a change per record, or none.
  std::vector<Change> plan;
  std::vector<uint8_t> planned;
  bool stop = false;
  for (uint32_t first = 1; first <= count && !stop; first += phase_records) {
    uint32_t in_phase = count - first + 1 < phase_records ? count - first + 1 : phase_records;
    read_record_run(database_handle, first, in_phase, &phase);
    plan.resize(in_phase);
    planned.assign(in_phase, 0);
    bool any = false;
    for (uint32_t k = 0; k < in_phase; k++) {
      if (!decide(phase.data() + size_t(k) * RECORD_SIZE, period, &plan[k])) continue;
      journal_change(first + k, plan[k]);
      planned[k] = 1;
      any = true;
    }
    if (any && !journal_flush()) end_failed_pass(journal_failed_name(), 0);
    for (uint32_t k = 0; k < in_phase; k++) {
      uint32_t r = first + k;
      // Every record boundary is a safe place to stop: SIGTERM or SIGHUP
      // ends the pass here, and start-up starts no other.
      if (dos_termination_requested()) {
        stop = true;
        break;
      }
      current_record = uint16_t(r);
      progress_show(&progress, int((count - r) * 100 / count));
      if (!planned[k]) continue;
      bool renewed = false;
      Outcome outcome = reset_record(r, period, &plan[k], &fresh, &renewed);
      if (outcome == STOP) {
        stop = true;
        break;
      }
      if (outcome == WRITTEN && renewed) updated++;
    }
  }
  if (count > 0) finish_pass();
  dos_printf("%u record%s updated. ", updated, updated == 1 ? "" : "s");
}
