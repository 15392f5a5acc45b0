// The expiration reset of the unattended road (/E[days]).
//
// For every user who expires by date, the expiration date is set to
// expire_days after the user's last call, so that a user who keeps calling
// never expires.  A date within an hour of the computed one is left as it is,
// so a run on the next day does not rewrite every record again.  One
// sequential pass over the shared database.
//
// The host keeps writing the database while the reset runs (it holds it
// shared), so no record is written from an old copy.  The records are read
// and written through a view of the file (its pages mapped), so reading a
// record again and writing a field of it cost no system call.  All records
// are planned first: the changes are journaled and the journal flushed
// once.  Then each planned record is read again right before its write and
// decided again on the fresh bytes, and only the fields the reset changes
// are written, nothing else of the record.  The journaled change is
// written when it still applies: the bytes it overwrites are the ones the
// journal keeps, and the record it makes is one the reset would leave
// alone.  Otherwise (the host wrote one of those fields, or a last call
// more than an hour later) the change decided on the fresh bytes is
// journaled and flushed before it is written; after a few such rounds a
// record that keeps changing under the pass is left to the host.
//
// The online guard keeps what the status directory showed for the length
// of the pass (online_memory_begin): while the directory's watch is quiet
// a changed record costs the guard no system call; after an event, one
// look, and a listing only when the look differs.
#include "utilities/expiration.h"

#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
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

// A journaled change as the plan keeps it: the spans, and their bytes as
// journaled (the original ones, then the written ones, span after span) in
// the plan's store of bytes.
struct Planned {
  uint32_t record;
  bool renewed;
  uint8_t count;
  PatchSpan spans[MAX_SPANS];
  size_t bytes;  // offset in the store
};

// The span a differing byte belongs to: its field when the reset changes
// that field, else the byte alone (a repair that is not listed above).
PatchSpan unit_of(size_t at) {
  for (const PatchSpan& field : RESET_FIELDS)
    if (at >= field.offset && at < size_t(field.offset) + field.length) return field;
  return PatchSpan{uint16_t(at), 1};
}

// Adds the span of the differing byte at to the change's spans.  Returns
// the offset after the span.
size_t add_unit(Change* change, size_t at) {
  PatchSpan unit = unit_of(at);
  PatchSpan* last = change->count > 0 ? &change->spans[change->count - 1] : nullptr;
  if (last != nullptr && (unit.offset <= last->offset + last->length || change->count == MAX_SPANS)) {
    uint16_t end = uint16_t(unit.offset + unit.length);
    if (end > last->offset + last->length) last->length = uint16_t(end - last->offset);
  } else {
    change->spans[change->count++] = unit;
  }
  return size_t(unit.offset) + unit.length;
}

// The first byte at or after from where the records a and b differ, or
// RECORD_SIZE.  Compared sixteen bytes at a time (SSE2, which every x86-64
// has), elsewhere eight.
size_t first_difference(const uint8_t* a, const uint8_t* b, size_t from) {
#if defined(__SSE2__)
  constexpr size_t STEP = 16;
#else
  constexpr size_t STEP = 8;
#endif
  static_assert(RECORD_SIZE % STEP == 0, "records are whole steps");
  size_t at = from;
  for (; at % STEP != 0 && at < RECORD_SIZE; at++)
    if (a[at] != b[at]) return at;
  for (; at < RECORD_SIZE; at += STEP) {
#if defined(__SSE2__)
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    // Bit i of the mask: byte i is the same in both.
    unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
    if (differ != 0) return at + size_t(__builtin_ctz(differ));
#else
    uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x != y) {
      while (a[at] == b[at]) at++;
      return at;
    }
#endif
  }
  return RECORD_SIZE;
}

// The reset's rule as the records are decided by: the renewal period in
// seconds and the privilege range.
struct ResetRule {
  uint32_t period;
  uint8_t range_level;
  PrivRangeMode range_mode;
};

// Decides on the record in change->original: the repairs, the privilege
// range and the renewal.  False when nothing is to be written.
bool decide(const ResetRule& rule, Change* change) {
  change->changed = change->original;
  change->count = 0;
  change->renewed = false;
  bool dirty = repair_record(&change->changed);
  // Outside the range nothing is written, not even a repair.
  if (outside_priv_range(change->changed.priv, rule.range_level, rule.range_mode)) return false;
  uint32_t renewed;
  if (expiry_renewal(change->changed, rule.period, &renewed)) {
    change->changed.expire_date = renewed;
    change->renewed = true;
    dirty = true;
  }
  if (!dirty) return false;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&change->original);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&change->changed);
  for (size_t at = first_difference(a, b, 0); at < RECORD_SIZE; at = first_difference(a, b, at))
    at = add_unit(change, at);
  return change->count > 0;
}

// Keeps a decided change in the plan: the record, the spans and
// their bytes.
void plan_change(uint32_t r, const Change& change, std::vector<Planned>* plan, std::vector<uint8_t>* store) {
  Planned p{};
  p.record = r;
  p.renewed = change.renewed;
  p.count = uint8_t(change.count);
  p.bytes = store->size();
  const uint8_t* from = reinterpret_cast<const uint8_t*>(&change.original);
  const uint8_t* to = reinterpret_cast<const uint8_t*>(&change.changed);
  size_t length = 0;
  for (size_t i = 0; i < change.count; i++) length += 2 * size_t(change.spans[i].length);
  store->resize(p.bytes + length);
  uint8_t* into = store->data() + p.bytes;
  for (size_t i = 0; i < change.count; i++) {
    const PatchSpan& s = change.spans[i];
    p.spans[i] = s;
    std::memcpy(into, from + s.offset, s.length);
    std::memcpy(into + s.length, to + s.offset, s.length);
    into += 2 * size_t(s.length);
  }
  plan->push_back(p);
}

// Whether the journaled change still applies to the record as it is now:
// the bytes it overwrites are the ones it keeps, and the record it makes
// is one the reset would leave as it is (the date within the hour of the
// last call the host has now written).
bool still_applies(const Planned& journaled, const uint8_t* bytes, const UserRecord& now,
                   const ResetRule& rule) {
  Change made;
  made.original = now;
  uint8_t* into = reinterpret_cast<uint8_t*>(&made.original);
  const uint8_t* from = reinterpret_cast<const uint8_t*>(&now);
  for (size_t i = 0; i < journaled.count; i++) {
    const PatchSpan& s = journaled.spans[i];
    if (std::memcmp(from + s.offset, bytes, s.length) != 0) return false;
    std::memcpy(into + s.offset, bytes + s.length, s.length);
    bytes += 2 * size_t(s.length);
  }
  return !decide(rule, &made);
}

// Whether the change decided on the fresh bytes is the journaled one: the
// same spans, the same bytes before and after.  The record it makes is
// then one the reset leaves alone, as it makes no other.
bool same_as_journaled(const Planned& journaled, const uint8_t* bytes, const Change& now) {
  if (now.count != journaled.count) return false;
  const uint8_t* from = reinterpret_cast<const uint8_t*>(&now.original);
  const uint8_t* to = reinterpret_cast<const uint8_t*>(&now.changed);
  for (size_t i = 0; i < journaled.count; i++) {
    const PatchSpan& s = journaled.spans[i];
    if (now.spans[i].offset != s.offset || now.spans[i].length != s.length ||
        std::memcmp(from + s.offset, bytes, s.length) != 0 ||
        std::memcmp(to + s.offset, bytes + s.length, s.length) != 0)
      return false;
    bytes += 2 * size_t(s.length);
  }
  return true;
}

void journal_change(uint32_t r, const Change& change) {
  journal_keep_record_patch(r, change.spans, change.count, &change.original, &change.changed);
}

long record_offset(uint32_t r) {
  return long(r - 1) * long(RECORD_SIZE);
}

// Reads record r through the view; a failed read puts the pass back and
// ends the program, as a short read of the database does.
void read_through(Database& db, DosView* view, uint32_t r, UserRecord* record) {
  if (dos_view_read(view, record_offset(r), record, RECORD_SIZE)) return;
  if (journal_active()) journal_rollback();
  db.current_record = uint16_t(r);
  end_failed_record(2, failed_record(db));
}

// Writes the spans of a planned change into record r, nothing else of it.
void write_planned(DosView* view, const Planned& change, const uint8_t* bytes) {
  for (size_t i = 0; i < change.count; i++) {
    const PatchSpan& s = change.spans[i];
    if (!dos_view_write(view, record_offset(change.record) + s.offset, bytes + s.length, s.length))
      end_failed_pass(database_file_path(), change.record);
    bytes += 2 * size_t(s.length);
  }
}

enum Outcome { WRITTEN, LEFT, STOP };

// A planned record (its journal entry on disk): read again, decided again
// on the fresh bytes, guarded, and the journaled change written when it
// still applies.  renewed: the write renewed the date.
Outcome reset_record(Database& db, DosView* view, const ResetRule& rule, Planned* journaled,
                     std::vector<uint8_t>* store, bool* renewed) {
  const uint32_t r = journaled->record;
  Change now;
  for (int attempt = 0; attempt < RESET_ATTEMPTS; attempt++) {
    read_through(db, view, r, &now.original);
    if (!decide(rule, &now)) return LEFT;
    std::memcpy(&db.record, &now.changed, RECORD_SIZE);
    db.dirty = true;
    if (!online_guard(db)) {
      // The record of a user on line is the host's to write, as in the
      // editor.  Status files that cannot be read leave the change pending:
      // the pass stops there rather than pause over every later record.
      if (!db.dirty) return LEFT;
      db.dirty = false;
      fail_pass(8);
      return STOP;
    }
    db.dirty = false;
    const uint8_t* bytes = store->data() + journaled->bytes;
    if (same_as_journaled(*journaled, bytes, now) || still_applies(*journaled, bytes, now.original, rule)) {
      write_planned(view, *journaled, bytes);
      *renewed = journaled->renewed;
      return WRITTEN;
    }
    // The host wrote a field the change overwrites, or a last call that
    // calls for another date: the change decided on the fresh bytes goes
    // to the journal, and to the disk, before it is written.
    journal_change(r, now);
    if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
    std::vector<Planned> again;
    plan_change(r, now, &again, store);
    *journaled = again[0];
  }
  return LEFT;
}

// The records of the plan whose pages are made ready to be written in one
// go, before the first of them is written (a window of the file: the pages
// a few records share are taken once, and far fewer calls are made than
// there are records).
constexpr uint32_t PREPARE_RECORDS = 256;
constexpr long PAGE_BYTES = 4096;  // for grouping only: the platform rounds

// Makes the pages of the planned records from plan[from] on, in a window of
// PREPARE_RECORDS records, ready to be written: one call for each run of
// neighbouring pages.  Returns the index of the first planned record past
// the window.
size_t prepare_window(DosView* view, const std::vector<Planned>& plan, size_t from) {
  const uint32_t window_end = plan[from].record + PREPARE_RECORDS;
  size_t i = from;
  while (i < plan.size() && plan[i].record < window_end) {
    size_t j = i;
    while (j + 1 < plan.size() && plan[j + 1].record < window_end &&
           record_offset(plan[j + 1].record) / PAGE_BYTES <= record_offset(plan[j].record) / PAGE_BYTES + 1)
      j++;
    long first = record_offset(plan[i].record);
    dos_view_prepare(view, first, size_t(record_offset(plan[j].record) - first) + RECORD_SIZE);
    i = j + 1;
  }
  return i;
}

// The guard's memory of the status directory, for the length of the pass.
struct GuardMemoryScope {
  GuardMemoryScope() { online_memory_begin(); }
  ~GuardMemoryScope() { online_memory_end(); }
};

// The view of the records the pass covers, closed with the pass.
struct RecordView {
  DosView view{};
  ~RecordView() { dos_view_close(&view); }
};

}  // namespace

void expiration_reset(Database& db, const ExpirationRule& asked) {
  if (asked.expire_days < 5) {
    fail_pass(IMPOSSIBLE_REQUEST_ERRORLEVEL);
    dos_printf("No Expiration Day Count! ");
    return;
  }
  const ResetRule rule{uint32_t(asked.expire_days) * 86400u, asked.range_level, asked.range_mode};
  unsigned count = db.record_count;
  ProgressFigure progress;
  progress_start(&progress, record_pass_progress_step(count));
  dos_printf("Checking Expiration Dates... ");
  unsigned updated = 0;
  if (count > 0 && !journal_begin(JOURNAL_EXPIRATION, db.handle, nullptr, nullptr))
    end_failed_pass(journal_failed_name(), 0);
  GuardMemoryScope guard_memory;
  RecordView records;
  if (count > 0 && !dos_view_open(db.handle, record_offset(count + 1), &records.view)) {
    if (journal_active()) journal_rollback();
    db.current_record = 1;
    end_failed_record(2, failed_record(db));
  }
  // The plan: every change journaled, in record order, with one flush.
  std::vector<Planned> plan;
  std::vector<uint8_t> store;
  // Room for every record due (the renewed date and the count of calls,
  // both ways), so the plan is not copied as it grows.
  plan.reserve(count);
  store.reserve(size_t(count) * 12);
  Change scratch;
  for (uint32_t r = 1; r <= count; r++) {
    read_through(db, &records.view, r, &scratch.original);
    if (!decide(rule, &scratch)) continue;
    journal_change(r, scratch);
    plan_change(r, scratch, &plan, &store);
  }
  if (!plan.empty() && !journal_flush()) end_failed_pass(journal_failed_name(), 0);
  size_t next = 0;
  size_t prepared = 0;  // the planned records before this one have their pages ready
  for (uint32_t r = 1; r <= count; r++) {
    // Every record boundary is a safe place to stop: SIGTERM or SIGHUP
    // ends the pass here, and start-up starts no other.
    if (dos_termination_requested()) break;
    db.current_record = uint16_t(r);
    progress_show(&progress, int((count - r) * 100 / count));
    if (next == plan.size() || plan[next].record != r) continue;
    if (next >= prepared) prepared = prepare_window(&records.view, plan, next);
    bool renewed = false;
    Outcome outcome = reset_record(db, &records.view, rule, &plan[next++], &store, &renewed);
    if (outcome == STOP) break;
    if (outcome == WRITTEN && renewed) updated++;
  }
  dos_view_close(&records.view);
  if (count > 0) finish_pass();
  dos_printf("%u record%s updated. ", updated, updated == 1 ? "" : "s");
}
