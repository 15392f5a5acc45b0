// The rollback journal: see journal.h for the rule and the file layout.
//
// Divisions:
//   1. the journal's state and small helpers (name, checksums, entries)
//   2. writing: begin, keep, flush, rename, commit
//   3. reading a journal back: header and entries, damage
//   4. undo (shared by the rollback of a running pass and by recovery)
//   5. recovery at start-up
#include "userdb/journal.h"

// XXH3 compiled here rather than called in the shared library: a zap
// hashes every record it moves, and the inlined code, with the vector
// instructions every x86-64 has, takes about half the time.  The same
// function, so the same checksums (the tests check them with the library).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <vector>

#include "console/screen.h"
#include "core/ending.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/lease.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"

// ------------------------------------------------ 1. state and helpers

// What outlives each pass's journal: the bytes this process wrote to
// journal files (headers and flushes), and the name of the file whose write
// failed in the journal's own work (journal_failed_name hands it out after
// the pass is forgotten, for the message of its ending).
struct JournalProcess {
  uint64_t bytes_written = 0;
  std::string failed_name;
  bool failed = false;
};
static JournalProcess process;

static const char JOURNAL_MAGIC[8] = {'B', 'R', 'A', 'K', 'J', 'R', 'N', 0x1A};

namespace {
struct PlannedRename {
  std::string from, to;
};
struct JournalState {
  int handle = -1;               // the journal, or -1 when no pass is journaled
  std::vector<uint8_t> scratch;  // read_scratch's buffer
  std::string path;
  std::string save_path, log_path;  // DOS paths of the save file and the purge log
  JournalHeader header{};
  int files[2] = {-1, -1};  // database, save file
  int log = -1;
  std::vector<uint8_t> kept[2];    // a bit per record number
  std::vector<uint8_t> pending;    // entries not yet written
  std::vector<JournalMove> moves;  // ENTRY_MOVED not yet written
  uint64_t length = 0;             // bytes in the journal's file
  uint32_t commits = 0;            // sequence of the next commit marker
  // Database records about to be overwritten or cut by this phase (from
  // journal_keep_records), as first and count.
  std::vector<std::pair<uint32_t, uint32_t>> overwritten;
  // A bit per database record noted as moved by an earlier flush while its
  // copy may not be on the disk yet.
  std::vector<uint8_t> unsynced_moves;
  std::vector<PlannedRename> renames;             // made by the next flush
  std::map<std::string, uint64_t> planned_names;  // a name a planned rename fills -> the file
  std::set<std::string> created;                  // DOS paths the pass created (their directories)
  // Database records the pass holds in memory as they were before it
  // (journal_originals_at_hand): kept from there, not read again.
  struct AtHand {
    uint32_t first = 0;
    uint32_t count = 0;
    const uint8_t* bytes = nullptr;
  } at_hand[JOURNAL_AT_HAND_SLOTS];
  DosView* view = nullptr;  // records 1 .. view_count as they were (journal_originals_in_view)
  uint32_t view_count = 0;
};
}  // namespace

static JournalState journal;
uint32_t phase_records = 4096;

// XXH3 (64 bits, the low 32 kept), seeded with what came before it.
static uint32_t checksum_of(const void* data, size_t length, uint32_t seed = 0) {
  return uint32_t(XXH3_64bits_withSeed(data, length, seed));
}

static uint32_t header_checksum(const JournalHeader& h) {
  return checksum_of(&h, offsetof(JournalHeader, checksum));
}

static uint32_t entry_checksum(const JournalEntry& e, const void* payload) {
  uint32_t crc = checksum_of(&e, offsetof(JournalEntry, checksum));
  return checksum_of(payload, e.length, crc);
}

static void append_entry(std::vector<uint8_t>& out, uint16_t kind, uint16_t file, uint32_t number,
                         const void* payload, uint32_t length) {
  JournalEntry e{kind, file, number, length, 0};
  e.checksum = entry_checksum(e, payload);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
  out.insert(out.end(), p, p + sizeof e);
  const uint8_t* q = static_cast<const uint8_t*>(payload);
  if (length > 0) out.insert(out.end(), q, q + length);
}

// The commit marker of a flush: its sequence, and its own offset in the
// journal as its payload.
static void append_commit(std::vector<uint8_t>& out, uint32_t sequence, uint64_t offset) {
  append_entry(out, ENTRY_COMMIT, JOURNAL_COMMIT_TAG, sequence, &offset, sizeof offset);
}

std::string journal_path_for(const char* database_dos_path) {
  std::string path = database_dos_path;
  size_t name = path.find_last_of("\\/:");
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = path.find('.', name);
  if (dot != std::string::npos) path.erase(dot);
  return path + ".BRJ";
}

bool journal_active() {
  return journal.handle >= 0;
}

const char* journal_failed_name() {
  return process.failed ? process.failed_name.c_str() : nullptr;
}

// The length of a file when the pass began; 0 for one it created.
static uint32_t original_length(JournalFile file) {
  uint32_t length = file == JOURNAL_DATABASE ? journal.header.database_length : journal.header.save_length;
  return length == JOURNAL_NO_FILE ? 0 : length;
}

static bool kept_bit(JournalFile file, uint32_t n) {
  const std::vector<uint8_t>& bits = journal.kept[file];
  return n / 8 < bits.size() && ((bits[n / 8] >> (n % 8)) & 1);
}

static void set_kept_bit(JournalFile file, uint32_t n) {
  std::vector<uint8_t>& bits = journal.kept[file];
  if (n / 8 >= bits.size()) bits.resize(n / 8 + 1, 0);
  bits[n / 8] |= uint8_t(1u << (n % 8));
}

static bool retire_journal(const std::string& path);
static void name_failed(const std::string& path);

// The directory part of a DOS path, with its separator ("" for a bare name).
static std::string directory_part(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Ends the journal's life in this process (the file is the caller's).
static void forget_journal() {
  if (journal.handle >= 0) dos_close(journal.handle);
  journal = JournalState{};
}

void end_failed_pass(const char* file_name, uint32_t number) {
  // Copied first: the name may be the journal's own, which the undo may
  // name again.
  const std::string path = file_name != nullptr ? file_name : "";
  if (journal_active()) journal_rollback();
  const size_t cut = path.find_last_of("\\/:");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  end_failed_record(3, RecordFailure{name.c_str(), number});
}

void begin_small_pass(const Database& db, JournalOperation operation, uint32_t a, uint32_t b) {
  if (!journal_begin(operation, db.handle, nullptr, nullptr)) end_failed_pass(journal_failed_name(), 0);
  bool kept = true;
  if (a != 0) kept = journal_keep_records(JOURNAL_DATABASE, a, 1) && kept;
  if (b != 0) kept = journal_keep_records(JOURNAL_DATABASE, b, 1) && kept;
  if (!kept) end_failed_pass(database_file_path(), a);
  if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
}

void finish_pass() {
  if (!journal_commit()) end_failed_pass(database_file_path(), 0);
}

// Record n of the phase, its bytes at from (nullptr: in phase->bytes at
// offset): a run begins where n does not follow the last one, and a piece
// grows while its bytes follow on from where it ended.
static void add_to_phase(PhaseWrites* phase, uint32_t n, const uint8_t* from, size_t offset) {
  std::vector<PhaseRun>& runs = phase->runs;
  bool new_run = runs.empty() || runs.back().first + runs.back().count != n;
  if (new_run) runs.push_back(PhaseRun{n, 0, phase->pieces.size()});
  runs.back().count++;
  PhasePiece* last = new_run || phase->pieces.empty() ? nullptr : &phase->pieces.back();
  if (last != nullptr && (from == nullptr ? last->from == nullptr && last->offset + last->length == offset
                                          : last->from != nullptr && last->from + last->length == from))
    last->length += RECORD_SIZE;
  else
    phase->pieces.push_back(PhasePiece{from, offset, RECORD_SIZE});
}

void stage_record(PhaseWrites* phase, uint32_t n, const void* record) {
  size_t offset = phase->bytes.size();
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  phase->bytes.insert(phase->bytes.end(), bytes, bytes + RECORD_SIZE);
  add_to_phase(phase, n, nullptr, offset);
}

void stage_record_in_place(PhaseWrites* phase, uint32_t n, const void* record) {
  add_to_phase(phase, n, static_cast<const uint8_t*>(record), 0);
}

void write_phase(PhaseWrites* phase, int handle) {
  for (const PhaseRun& run : phase->runs)
    if (!journal_keep_records(JOURNAL_DATABASE, run.first, run.count))
      end_failed_pass(database_file_path(), run.first);
  if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
  // Each run with one write, its pieces gathered.
  std::vector<DosPiece> gathered;
  for (size_t k = 0; k < phase->runs.size(); k++) {
    const PhaseRun& run = phase->runs[k];
    size_t end = k + 1 < phase->runs.size() ? phase->runs[k + 1].piece : phase->pieces.size();
    gathered.clear();
    for (size_t i = run.piece; i < end; i++) {
      const PhasePiece& piece = phase->pieces[i];
      gathered.push_back(
          DosPiece{piece.from != nullptr ? piece.from : phase->bytes.data() + piece.offset, piece.length});
    }
    long offset = long(run.first - 1) * long(RECORD_SIZE);
    size_t length = size_t(run.count) * RECORD_SIZE;
    if (dos_write_pieces(handle, offset, gathered.data(), gathered.size()) != long(length))
      end_failed_pass(database_file_path(), run.first);
  }
  phase->runs.clear();
  phase->pieces.clear();
  phase->bytes.clear();
}

void journal_originals_at_hand(int slot, uint32_t first, uint32_t count, const void* bytes) {
  if (slot < 0 || slot >= JOURNAL_AT_HAND_SLOTS) return;
  journal.at_hand[slot] = JournalState::AtHand{first, count, static_cast<const uint8_t*>(bytes)};
}

void journal_originals_in_view(DosView* view, uint32_t count) {
  journal.view = view;
  journal.view_count = view != nullptr ? count : 0;
}

// The original bytes of database record n where the pass holds them (in
// its memory, or copied into scratch from its view of the file), or
// nullptr.  A whole record only (a partial one at the end is read).
static const uint8_t* original_at_hand(uint32_t n, uint8_t* scratch) {
  if (n == 0 || uint64_t(n) * RECORD_SIZE > original_length(JOURNAL_DATABASE)) return nullptr;
  for (const JournalState::AtHand& held : journal.at_hand)
    if (held.bytes != nullptr && n >= held.first && n - held.first < held.count)
      return held.bytes + size_t(n - held.first) * RECORD_SIZE;
  if (journal.view != nullptr && n <= journal.view_count &&
      dos_view_read(journal.view, long(n - 1) * long(RECORD_SIZE), scratch, RECORD_SIZE))
    return scratch;
  return nullptr;
}

void read_record_run(int handle, uint32_t first, uint32_t count, std::vector<uint8_t>* bytes) {
  bytes->resize(size_t(count) * RECORD_SIZE);
  long offset = long(first - 1) * long(RECORD_SIZE);
  if (dos_seek(handle, offset, 0) != offset ||
      dos_read(handle, bytes->data(), bytes->size()) != long(bytes->size())) {
    if (journal_active()) journal_rollback();
    end_failed_record(2, RecordFailure{options.database_name, first});
  }
}

void journal_forget_committed() {
  if (!journal_active()) return;
  // The save file's deletion reaches the disk before the journal goes: a
  // journal gone with the save file still there would double its users.
  if (journal.header.flags & JOURNAL_HAS_SAVE) dos_commit_directory(journal.save_path.c_str());
  std::string path = journal.path;
  forget_journal();
  retire_journal(path);
}

uint64_t journal_bytes_written() {
  return process.bytes_written;
}

void journal_abandon() {
  forget_journal();
}

// ------------------------------------------------------------ 2. writing

static std::string upper(std::string text) {
  for (char& c : text) c = dos_upper(c);
  return text;
}

// The part of path after place (a directory ending in its separator),
// compared without regard to case; false when path does not lie there.
static bool name_in(const std::string& place, const char* path, std::string* name) {
  size_t n = place.size();
  if (std::strlen(path) <= n) return false;
  for (size_t i = 0; i < n; i++)
    if (dos_upper(place[i]) != dos_upper(path[i])) return false;
  *name = path + n;
  return true;
}

// The save file or the purge log by its name in the database's directory.
static bool fill_target(char* field, uint32_t* length, const JournalTarget* target, uint16_t flag) {
  if (target == nullptr) return true;
  std::string name;
  if (!name_in(directory_part(database_file_path()), target->path, &name) || name.size() >= DOS_MAX_PATH)
    return false;
  journal.header.flags |= flag;
  std::snprintf(field, DOS_MAX_PATH, "%s", name.c_str());
  long bytes = target->created ? -1 : dos_filelength(target->handle);
  *length = bytes < 0 ? JOURNAL_NO_FILE : uint32_t(bytes);
  return true;
}

bool journal_begin(JournalOperation operation, int database, const JournalTarget* save,
                   const JournalTarget* log) {
  forget_journal();
  process.failed = false;
  journal.path = journal_path_for(database_file_path());
  JournalHeader& h = journal.header;
  std::memcpy(h.magic, JOURNAL_MAGIC, sizeof h.magic);
  h.version = JOURNAL_VERSION;
  h.operation = operation;
  long length = dos_filelength(database);
  h.database_length = length < 0 ? 0 : uint32_t(length);
  h.save_length = JOURNAL_NO_FILE;
  h.log_length = JOURNAL_NO_FILE;
  if (!fill_target(h.save_name, &h.save_length, save, JOURNAL_HAS_SAVE) ||
      !fill_target(h.log_name, &h.log_length, log, JOURNAL_HAS_LOG)) {
    name_failed(journal.path);
    journal = JournalState{};
    return false;
  }
  h.checksum = header_checksum(h);
  if (save != nullptr) journal.save_path = save->path;
  if (log != nullptr) journal.log_path = log->path;
  journal.files[JOURNAL_DATABASE] = database;
  journal.files[JOURNAL_SAVE_FILE] = save != nullptr ? save->handle : -1;
  journal.log = log != nullptr ? log->handle : -1;

  // A journal left from before would be the record of another pass: the
  // program recovers it at start, so one here is only a leftover of a
  // finished pass whose deletion failed.
  int handle = dos_open(journal.path.c_str(), DOS_RDWR | DOS_CREATE | DOS_TRUNCATE | DOS_PRIVATE, SH_DENYALL);
  if (handle < 0) {
    name_failed(journal.path);
    journal = JournalState{};
    return false;
  }
  journal.handle = handle;
  // Recovery trusts only a journal no one else could have written.
  dos_make_private(handle);
  if (save != nullptr && save->created) journal.created.insert(journal.save_path);
  if (log != nullptr && log->created) journal.created.insert(journal.log_path);
  // The header and commit marker 0, committed; then the journal's name.
  std::vector<uint8_t> start(reinterpret_cast<const uint8_t*>(&h),
                             reinterpret_cast<const uint8_t*>(&h) + sizeof h);
  append_commit(start, 0, sizeof h);
  if (dos_write(handle, start.data(), start.size()) != long(start.size()) || dos_commit(handle) != 0 ||
      dos_commit_directory(journal.path.c_str()) != 0) {
    name_failed(journal.path);
    std::string path = journal.path;
    forget_journal();
    dos_unlink(path.c_str());
    return false;
  }
  process.bytes_written += start.size();
  journal.length = start.size();
  journal.commits = 1;
  return true;
}

static bool commit_directories(const std::set<std::string>& names);

bool journal_attach(int save, int log) {
  if (save >= 0) journal.files[JOURNAL_SAVE_FILE] = save;
  if (log >= 0) journal.log = log;
  if (journal.created.empty() || commit_directories(journal.created)) return true;
  name_failed(*journal.created.begin());
  return false;
}

bool journal_record_kept(JournalFile file, uint32_t n) {
  if (!journal_active()) return true;
  return kept_bit(file, n) || uint64_t(n - 1) * RECORD_SIZE >= original_length(file);
}

// A buffer for the originals read back from a file, kept from call to call
// of a pass and only ever grown, so that a pass does not allocate, zero and
// free one per phase.
static uint8_t* read_scratch(size_t length) {
  if (journal.scratch.size() < length) journal.scratch.resize(length);
  return journal.scratch.data();
}

// The entries of a phase are collected in journal.pending: room for a whole
// phase of records is set aside at the first one (address space only: the
// pages are touched as the entries come), so that it is not copied into
// ever larger buffers as it grows.
static void reserve_pending() {
  if (journal.pending.capacity() == 0)
    journal.pending.reserve(size_t(phase_records) * (RECORD_SIZE + sizeof(JournalEntry)) + 4096);
}

void journal_keep_record_bytes(JournalFile file, uint32_t n, const void* original) {
  if (journal_record_kept(file, n)) return;
  uint64_t offset = uint64_t(n - 1) * RECORD_SIZE;
  uint64_t available = original_length(file) - offset;
  uint32_t length = uint32_t(available < RECORD_SIZE ? available : RECORD_SIZE);
  reserve_pending();
  append_entry(journal.pending, ENTRY_RECORD, file, n, original, length);
  set_kept_bit(file, n);
}

// The runs of bytes that differ between a and b (both 1024 bytes; runs less
// than PATCH_GAP bytes apart as one), found eight bytes at a time where
// nothing differs (RECORD_SIZE is a multiple of eight), then narrowed to the
// byte.  Returns how many were put in spans.
static size_t differing_spans(const uint8_t* a, const uint8_t* b, PatchSpan* spans) {
  static_assert(RECORD_SIZE % 8 == 0);
  auto same_word = [&](size_t at) {
    uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    return x == y;
  };
  size_t count = 0;
  size_t at = 0;
  while (at < RECORD_SIZE) {
    if (at % 8 == 0 && same_word(at)) {
      at += 8;
      continue;
    }
    if (a[at] == b[at]) {
      at++;
      continue;
    }
    size_t end = at + 1;
    while (end < RECORD_SIZE && a[end] != b[end]) end++;
    if (count > 0 && at - (spans[count - 1].offset + spans[count - 1].length) < PATCH_GAP)
      spans[count - 1].length = uint16_t(end - spans[count - 1].offset);
    else
      spans[count++] = PatchSpan{uint16_t(at), uint16_t(end - at)};
    at = end;
  }
  return count;
}

// The most spans two records can differ in.
constexpr size_t MAX_SPANS = RECORD_SIZE / (PATCH_GAP + 1) + 1;

void journal_keep_record_change(uint32_t n, const void* original, const void* changed) {
  if (journal_record_kept(JOURNAL_DATABASE, n)) return;
  PatchSpan spans[MAX_SPANS];
  const size_t count =
      differing_spans(static_cast<const uint8_t*>(original), static_cast<const uint8_t*>(changed), spans);
  if (count == 0) return;
  journal_keep_record_patch(n, spans, count, original, changed);
}

void journal_keep_record_patch(uint32_t n, const PatchSpan* spans, size_t count, const void* original,
                               const void* changed) {
  if (!journal_active() || count == 0) return;
  const uint8_t* a = static_cast<const uint8_t*>(original);
  const uint8_t* b = static_cast<const uint8_t*>(changed);
  // The entry is made in place at the end of the pending ones: its
  // payload first, then its head with the checksum of that payload.
  uint32_t length = 0;
  for (size_t i = 0; i < count; i++) length += uint32_t(sizeof(PatchSpan) + 2 * size_t(spans[i].length));
  std::vector<uint8_t>& out = journal.pending;
  const size_t at = out.size();
  out.resize(at + sizeof(JournalEntry) + length);
  uint8_t* into = out.data() + at + sizeof(JournalEntry);
  for (size_t i = 0; i < count; i++) {
    const PatchSpan& span = spans[i];
    std::memcpy(into, &span, sizeof span);
    std::memcpy(into + sizeof span, a + span.offset, span.length);
    std::memcpy(into + sizeof span + span.length, b + span.offset, span.length);
    into += sizeof span + 2 * size_t(span.length);
  }
  JournalEntry e{ENTRY_PATCH, JOURNAL_DATABASE, n, length, 0};
  e.checksum = entry_checksum(e, out.data() + at + sizeof e);
  std::memcpy(out.data() + at, &e, sizeof e);
  set_kept_bit(JOURNAL_DATABASE, n);
}

void journal_note_moved(uint32_t original, JournalFile where, uint32_t location, const void* bytes) {
  if (!journal_active() || journal_record_kept(JOURNAL_DATABASE, original)) return;
  uint32_t at = where == JOURNAL_SAVE_FILE ? (location | JOURNAL_IN_SAVE_FILE) : location;
  journal.moves.push_back(JournalMove{original, at, checksum_of(bytes, RECORD_SIZE)});
  set_kept_bit(JOURNAL_DATABASE, original);
}

void journal_note_moved_changed(uint32_t original, JournalFile where, uint32_t location, const void* bytes,
                                const void* written) {
  if (!journal_active() || journal_record_kept(JOURNAL_DATABASE, original)) return;
  PatchSpan spans[MAX_SPANS];
  const size_t count =
      differing_spans(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(written), spans);
  journal_note_moved(original, where, location, written);
  if (count > 0) journal_keep_record_patch(original, spans, count, bytes, written);
}

bool journal_keep_records(JournalFile file, uint32_t first, uint32_t count) {
  if (!journal_active() || count == 0) return true;
  if (file == JOURNAL_DATABASE) journal.overwritten.push_back({first, count});
  uint32_t last = first + count - 1;
  uint8_t scratch[RECORD_SIZE];
  if (file == JOURNAL_DATABASE)
    for (uint32_t n = first; n <= last; n++)
      if (!journal_record_kept(file, n))
        if (const uint8_t* held = original_at_hand(n, scratch)) journal_keep_record_bytes(file, n, held);
  // The span that still needs keeping, read with one call.
  while (first <= last && journal_record_kept(file, first)) first++;
  while (last >= first && journal_record_kept(file, last)) last--;
  if (first > last) return true;
  uint64_t offset = uint64_t(first - 1) * RECORD_SIZE;
  uint64_t end = uint64_t(last) * RECORD_SIZE;
  if (end > original_length(file)) end = original_length(file);
  size_t length = size_t(end - offset);
  uint8_t* bytes = read_scratch(length);
  int handle = journal.files[file];
  if (dos_seek(handle, long(offset), 0) != long(offset) || dos_read(handle, bytes, length) != long(length))
    return false;
  for (uint32_t n = first; n <= last; n++)
    journal_keep_record_bytes(file, n, bytes + size_t(n - first) * RECORD_SIZE);
  return true;
}

static void name_failed(const std::string& path) {
  process.failed_name = path;
  process.failed = true;
}

// Appends bytes at the journal's end; false (the failed name set) on failure.
static bool write_to_journal(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  if (dos_seek(journal.handle, long(journal.length), 0) != long(journal.length) ||
      dos_write(journal.handle, bytes.data(), bytes.size()) != long(bytes.size())) {
    name_failed(journal.path);
    return false;
  }
  journal.length += bytes.size();
  process.bytes_written += bytes.size();
  return true;
}

static bool overwritten_now(uint32_t n) {
  for (const auto& [first, count] : journal.overwritten)
    if (n >= first && n - first < count) return true;
  return false;
}

// A record noted as moved in this phase whose own place this phase also
// overwrites: its copy is written by the same phase and may not reach the
// disk before the overwrite does, so its bytes are kept instead.  They are
// still in the database (the phase has not written yet).
static bool keep_moved_in_place() {
  std::vector<uint32_t> numbers;
  std::vector<JournalMove> still;
  for (const JournalMove& m : journal.moves)
    (overwritten_now(m.original) ? numbers.push_back(m.original) : still.push_back(m));
  if (numbers.empty()) return true;
  journal.moves.swap(still);
  std::sort(numbers.begin(), numbers.end());
  reserve_pending();
  // Those the pass holds in memory are kept from there.
  size_t unheld = 0;
  uint8_t scratch[RECORD_SIZE];
  for (uint32_t n : numbers) {
    if (const uint8_t* held = original_at_hand(n, scratch))
      append_entry(journal.pending, ENTRY_RECORD, JOURNAL_DATABASE, n, held, RECORD_SIZE);
    else
      numbers[unheld++] = n;
  }
  numbers.resize(unheld);
  uint32_t limit = original_length(JOURNAL_DATABASE);
  // Read in spans that take in the short gaps between the numbers (the
  // records kept otherwise, or removed, among them): one call for a phase's
  // worth rather than one per run of consecutive numbers.
  constexpr uint32_t LONGEST_GAP = 64;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i + 1;
    while (j < numbers.size() && numbers[j] - numbers[j - 1] <= LONGEST_GAP) j++;
    uint64_t offset = uint64_t(numbers[i] - 1) * RECORD_SIZE;
    uint64_t end = std::min<uint64_t>(uint64_t(numbers[j - 1]) * RECORD_SIZE, limit);
    size_t length = size_t(end - offset);
    uint8_t* bytes = read_scratch(length);
    int handle = journal.files[JOURNAL_DATABASE];
    if (dos_seek(handle, long(offset), 0) != long(offset) ||
        dos_read(handle, bytes, length) != long(length)) {
      name_failed(database_file_path());
      return false;
    }
    for (size_t k = i; k < j; k++) {
      size_t at = size_t(numbers[k] - numbers[i]) * RECORD_SIZE;
      uint32_t record_length = uint32_t(std::min<size_t>(RECORD_SIZE, length - at));
      append_entry(journal.pending, ENTRY_RECORD, JOURNAL_DATABASE, numbers[k], bytes + at, record_length);
    }
    i = j;
  }
  return true;
}

// Before a phase overwrites a record noted as moved by an earlier flush,
// the copy reaches the disk: the database and the save file are committed.
static bool commit_copies() {
  bool needed = false;
  const std::vector<uint8_t>& bits = journal.unsynced_moves;
  for (const auto& [first, count] : journal.overwritten) {
    for (uint32_t n = first; n - first < count && !needed; n++)
      needed = n / 8 < bits.size() && ((bits[n / 8] >> (n % 8)) & 1);
    if (needed) break;
  }
  if (!needed) return true;
  if (dos_commit(journal.files[JOURNAL_DATABASE]) != 0) {
    name_failed(database_file_path());
    return false;
  }
  if (journal.files[JOURNAL_SAVE_FILE] >= 0 && dos_commit(journal.files[JOURNAL_SAVE_FILE]) != 0) {
    name_failed(journal.save_path);
    return false;
  }
  journal.unsynced_moves.clear();
  return true;
}

// Makes the planned renames, in order, then commits their directories.  A
// rename that fails ends the pass: everything goes back.
static void make_planned_renames() {
  if (journal.renames.empty()) return;
  std::vector<PlannedRename> renames;
  renames.swap(journal.renames);
  journal.planned_names.clear();
  std::set<std::string> directories;
  for (const PlannedRename& r : renames) {
    if (dos_rename(r.from.c_str(), r.to.c_str()) != 0) end_failed_pass(r.from.c_str(), 0);
    directories.insert(r.to);
  }
  std::set<std::string> done;
  for (const std::string& name : directories) {
    std::string host;
    if (!dos_to_host_path(name.c_str(), host)) continue;
    std::string directory = host.substr(0, host.rfind('/') + 1);
    if (!done.insert(directory).second) continue;
    if (dos_commit_directory(name.c_str()) != 0) end_failed_pass(name.c_str(), 0);
  }
}

bool journal_flush() {
  if (!journal_active()) return true;
  if (!commit_copies() || !keep_moved_in_place()) return false;
  journal.overwritten.clear();
  if (!journal.moves.empty()) {
    append_entry(journal.pending, ENTRY_MOVED, JOURNAL_DATABASE, uint32_t(journal.moves.size()),
                 journal.moves.data(), uint32_t(journal.moves.size() * sizeof(JournalMove)));
    for (const JournalMove& m : journal.moves) {
      std::vector<uint8_t>& bits = journal.unsynced_moves;
      if (m.original / 8 >= bits.size()) bits.resize(m.original / 8 + 1, 0);
      bits[m.original / 8] |= uint8_t(1u << (m.original % 8));
    }
    journal.moves.clear();
  }
  if (journal.pending.empty()) return true;
  // The commit marker ends what this flush writes.
  append_commit(journal.pending, journal.commits, journal.length + journal.pending.size());
  if (!write_to_journal(journal.pending)) return false;
  journal.pending.clear();
  journal.commits++;
  if (dos_commit(journal.handle) != 0) {
    name_failed(journal.path);
    return false;
  }
  make_planned_renames();
  return true;
}

bool journal_name_allowed(const char* name) {
  if (std::strcmp(name, "BRAK$TMP.CWF") == 0 || std::strcmp(name, "BRAK$UND.CWF") == 0) return true;
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr || dot == name || dot - name > 5 || std::strlen(dot + 1) != 3) return false;
  if (name[0] == '0' && dot - name > 1) return false;
  unsigned long number = 0;
  for (const char* p = name; p < dot; p++) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + unsigned(*p - '0');
  }
  if (number > 65535) return false;
  for (const char* p = dot + 1; *p; p++)
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '$')) return false;
  return true;
}

int journal_rename(const char* from, const char* to) {
  if (!journal_active()) return dos_rename(from, to);
  // Only the host's per-user files, by their names in its directory.
  std::string from_name, to_name;
  if (!name_in(options.opus_path, from, &from_name) || !name_in(options.opus_path, to, &to_name) ||
      !journal_name_allowed(upper(from_name).c_str()) || !journal_name_allowed(upper(to_name).c_str())) {
    errno = EACCES;  // not made: undo could not take it back
    return -1;
  }
  uint64_t identity = 0;
  auto planned = journal.planned_names.find(from);
  if (planned != journal.planned_names.end()) {
    identity = planned->second;
    journal.planned_names.erase(planned);
  } else if (!dos_file_identity(from, &identity)) {
    return -1;  // nothing there to rename
  }
  journal.planned_names[to] = identity;
  std::vector<uint8_t> payload(sizeof identity);
  std::memcpy(payload.data(), &identity, sizeof identity);
  payload.insert(payload.end(), from_name.c_str(), from_name.c_str() + from_name.size() + 1);
  payload.insert(payload.end(), to_name.c_str(), to_name.c_str() + to_name.size() + 1);
  append_entry(journal.pending, ENTRY_RENAME, 0, 0, payload.data(), uint32_t(payload.size()));
  journal.renames.push_back(PlannedRename{from, to});
  return 0;
}

// Commits the directories that hold the named files, each once.
static bool commit_directories(const std::set<std::string>& names) {
  std::set<std::string> done;
  for (const std::string& name : names) {
    std::string host;
    if (!dos_to_host_path(name.c_str(), host)) continue;
    if (!done.insert(host.substr(0, host.rfind('/') + 1)).second) continue;
    if (dos_commit_directory(name.c_str()) != 0) return false;
  }
  return true;
}

// Deletes the journal of a finished (or undone) pass, its directory
// committed after.  A journal that cannot be deleted must not undo the pass
// at the next start: emptied, it holds nothing to undo.
static bool retire_journal(const std::string& path) {
  if (dos_unlink(path.c_str()) == 0) {
    dos_commit_directory(path.c_str());
    return true;
  }
  int handle = dos_open(path.c_str(), DOS_RDWR, SH_DENYALL);
  bool emptied = handle >= 0 && dos_chsize(handle, 0) == 0 && dos_commit(handle) == 0;
  dos_close(handle);
  return emptied;
}

bool journal_commit() {
  if (!journal_active()) return true;
  if (!journal.renames.empty() && !journal_flush()) {
    journal_rollback();
    return false;
  }
  bool committed = true;
  for (int handle : {journal.files[JOURNAL_DATABASE], journal.files[JOURNAL_SAVE_FILE], journal.log})
    if (handle >= 0 && dos_commit(handle) != 0) committed = false;
  // The names of the files the pass created (and a partial record set
  // aside beside the database) reach the disk before the journal goes.
  std::set<std::string> directories = journal.created;
  if (!directories.empty()) directories.insert(database_file_path());
  if (committed && !commit_directories(directories)) committed = false;
  if (!committed) {
    journal_rollback();
    return false;
  }
  std::string path = journal.path;
  forget_journal();
  return retire_journal(path);
}

// ------------------------------------------------ 3. reading a journal

namespace {
struct ParsedEntry {
  JournalEntry entry;
  uint64_t payload;  // offset of the payload in the journal
};
enum ParseResult { PARSE_OK, PARSE_EMPTY, PARSE_DAMAGED, PARSE_OLD_VERSION, PARSE_UNREADABLE };

// The journal's file, read piece by piece: nothing of it is ever held whole.
struct JournalSource {
  int handle;
  uint64_t length;
  bool read(uint64_t at, void* out, size_t n) const {
    if (at > length || n > length - at) return false;
    return n == 0 || (dos_seek(handle, long(at), 0) == long(at) && dos_read(handle, out, n) == long(n));
  }
};
}  // namespace

// The longest payload an entry can have: the moves of a whole database.
constexpr uint32_t MAX_PAYLOAD = MAX_RECORDS * sizeof(JournalMove);
// The longest patch: a span for every byte of the record at worst, each
// with its offset and length, its original and its written byte.
constexpr uint32_t MAX_PATCH_PAYLOAD = RECORD_SIZE * (sizeof(PatchSpan) + 2);

uint64_t journal_size_limit() {
  // Every record of the database and of the save file kept once (bytes, a
  // patch or a move, each with its own commit marker at worst), and eight
  // renames per record number (a sort parks, moves and unparks the BBS and
  // GBS files) with names of at most 12 characters.
  uint64_t per_record = sizeof(JournalEntry) + 2 + RECORD_SIZE + sizeof(JournalMove) + 24;
  uint64_t per_rename = sizeof(JournalEntry) + sizeof(uint64_t) + 2 * 13 + 24;
  return sizeof(JournalHeader) + 24 + (2 * uint64_t(MAX_RECORDS) + 2) * per_record +
         8 * uint64_t(MAX_RECORDS + 1) * per_rename;
}

// The spans of an ENTRY_PATCH payload, one after the other: each inside
// the record, at least one byte long, the last ending with the payload.
static bool patch_sound(const uint8_t* payload, uint32_t length) {
  if (length == 0) return false;
  size_t at = 0;
  while (at < length) {
    PatchSpan span;
    if (length - at < sizeof span) return false;
    std::memcpy(&span, payload + at, sizeof span);
    at += sizeof span;
    if (span.length == 0 || span.offset + span.length > RECORD_SIZE || length - at < 2u * span.length)
      return false;
    at += 2u * span.length;
  }
  return true;
}

// A sound commit marker at offset at.
static bool commit_marker_at(const JournalSource& in, uint64_t at, uint32_t* sequence) {
  uint8_t bytes[sizeof(JournalEntry) + sizeof(uint64_t)];
  if (!in.read(at, bytes, sizeof bytes)) return false;
  JournalEntry e;
  std::memcpy(&e, bytes, sizeof e);
  uint64_t offset = 0;
  std::memcpy(&offset, bytes + sizeof e, sizeof offset);
  if (e.kind != ENTRY_COMMIT || e.file != JOURNAL_COMMIT_TAG || e.length != sizeof offset || offset != at ||
      e.checksum != entry_checksum(e, bytes + sizeof e))
    return false;
  *sequence = e.number;
  return true;
}

// True when a sound commit marker lies anywhere from offset from on: the
// bytes before it were committed.  Read a megabyte at a time.
static bool commit_marker_after(const JournalSource& in, uint64_t from) {
  const uint8_t tag[4] = {uint8_t(ENTRY_COMMIT), 0, uint8_t(JOURNAL_COMMIT_TAG & 0xFF),
                          uint8_t(JOURNAL_COMMIT_TAG >> 8)};
  std::vector<uint8_t> chunk;
  for (uint64_t at = from; at + sizeof(JournalEntry) <= in.length;) {
    size_t n = size_t(std::min<uint64_t>(1 << 20, in.length - at));
    chunk.resize(n);
    if (!in.read(at, chunk.data(), n)) return false;
    for (size_t k = 0; k + sizeof tag <= n;) {
      const uint8_t* hit = static_cast<const uint8_t*>(memmem(chunk.data() + k, n - k, tag, sizeof tag));
      if (hit == nullptr) break;
      k = size_t(hit - chunk.data());
      uint32_t sequence;
      if (commit_marker_at(in, at + k, &sequence)) return true;
      k++;
    }
    if (at + n >= in.length) break;
    at += n - (sizeof tag - 1);  // a tag across the pieces' border
  }
  return false;
}

static bool entry_known(const JournalEntry& e, const JournalHeader& h) {
  switch (e.kind) {
    case ENTRY_RECORD:
      return e.file <= JOURNAL_SAVE_FILE && e.number >= 1 && e.length <= RECORD_SIZE &&
             (e.file == JOURNAL_DATABASE || (h.flags & JOURNAL_HAS_SAVE));
    case ENTRY_RENAME:
      return e.length > sizeof(uint64_t) + 3 && e.length <= sizeof(uint64_t) + 2 * DOS_MAX_PATH;
    case ENTRY_MOVED:
      return uint64_t(e.length) == uint64_t(e.number) * sizeof(JournalMove);
    case ENTRY_PATCH:
      return e.number >= 1 && e.length >= sizeof(PatchSpan) + 2 && e.length <= MAX_PATCH_PAYLOAD;
    case ENTRY_COMMIT:
      return e.file == JOURNAL_COMMIT_TAG && e.length == sizeof(uint64_t);
  }
  return false;
}

static bool all_zeros(const uint8_t* bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// The header and the committed entries of a journal (the commit markers
// left out).  A journal whose header never reached the disk whole (no sound
// commit marker after it) is one whose creation was cut short: nothing was
// touched yet.  Entries after the last sound commit marker are a torn tail
// and left out; see journal.h for what counts as damage.
static ParseResult parse_journal(const JournalSource& in, JournalHeader* header,
                                 std::vector<ParsedEntry>* entries) {
  if (in.length < sizeof(JournalHeader)) {
    // The header's write was cut short: the magic so far, or nothing.
    uint8_t bytes[sizeof(JournalHeader)];
    if (!in.read(0, bytes, size_t(in.length))) return PARSE_UNREADABLE;
    size_t n = std::min<size_t>(size_t(in.length), sizeof JOURNAL_MAGIC);
    return all_zeros(bytes, size_t(in.length)) || std::memcmp(bytes, JOURNAL_MAGIC, n) == 0 ? PARSE_EMPTY
                                                                                            : PARSE_DAMAGED;
  }
  if (!in.read(0, header, sizeof *header)) return PARSE_UNREADABLE;
  bool magic = std::memcmp(header->magic, JOURNAL_MAGIC, sizeof header->magic) == 0;
  if (!magic || header->checksum != header_checksum(*header)) {
    bool zeros = all_zeros(reinterpret_cast<const uint8_t*>(header), sizeof *header);
    if ((magic || zeros) && !commit_marker_after(in, sizeof(JournalHeader))) return PARSE_EMPTY;
    return PARSE_DAMAGED;
  }
  if (header->version == 1) return PARSE_OLD_VERSION;
  if (header->version != JOURNAL_VERSION || header->operation < JOURNAL_SORT ||
      header->operation > JOURNAL_IMPORT)
    return PARSE_DAMAGED;
  header->save_name[DOS_MAX_PATH - 1] = 0;
  header->log_name[DOS_MAX_PATH - 1] = 0;
  uint64_t at = sizeof(JournalHeader);
  size_t committed = 0;  // entries before the last sound marker
  uint32_t next_sequence = 0;
  std::vector<ParsedEntry> read;
  std::vector<uint8_t> payload;
  while (at < in.length) {
    ParsedEntry p;
    bool sound = in.read(at, &p.entry, sizeof p.entry) && p.entry.length <= MAX_PAYLOAD;
    if (sound) {
      p.payload = at + sizeof(JournalEntry);
      payload.resize(p.entry.length);
      sound = in.read(p.payload, payload.data(), payload.size()) &&
              p.entry.checksum == entry_checksum(p.entry, payload.data()) && entry_known(p.entry, *header) &&
              (p.entry.kind != ENTRY_PATCH || patch_sound(payload.data(), p.entry.length));
    }
    if (!sound) {
      // The torn tail of a flush that never finished, unless something was
      // committed after it.
      if (commit_marker_after(in, at + 1)) return PARSE_DAMAGED;
      break;
    }
    if (p.entry.kind == ENTRY_COMMIT) {
      uint32_t sequence = 0;
      if (!commit_marker_at(in, at, &sequence) || sequence != next_sequence) return PARSE_DAMAGED;
      next_sequence++;
      committed = read.size();
    } else {
      read.push_back(p);
    }
    at = p.payload + p.entry.length;
  }
  // Without marker 0 the header itself was never committed.
  if (next_sequence == 0) return PARSE_EMPTY;
  read.resize(committed);
  *entries = std::move(read);
  return PARSE_OK;
}

// The two names of a rename entry (in the host's directory) and the file's
// identity; false when the payload does not hold them.
static bool rename_of(const JournalSource& in, const ParsedEntry& p, uint64_t* identity, std::string* from,
                      std::string* to) {
  std::vector<char> bytes(p.entry.length);
  if (!in.read(p.payload, bytes.data(), bytes.size())) return false;
  std::memcpy(identity, bytes.data(), sizeof *identity);
  const char* text = bytes.data() + sizeof *identity;
  size_t room = bytes.size() - sizeof *identity;
  size_t from_length = strnlen(text, room);
  if (from_length == 0 || from_length + 1 >= room) return false;
  const char* second = text + from_length + 1;
  size_t to_length = strnlen(second, room - from_length - 1);
  if (to_length == 0 || to_length == room - from_length - 1) return false;
  from->assign(text, from_length);
  to->assign(second, to_length);
  return true;
}

// ------------------------------------------------------------- 4. undo

namespace {
struct UndoFiles {
  int database;
  int save;                         // -1 when the save file is not there
  int log;                          // -1 when the purge log is not there
  std::string save_path, log_path;  // DOS paths
};
}  // namespace

// The name in the host's directory under which undo sets a file aside to
// break a cycle of renames.
static const char UNDO_PARK_NAME[] = "BRAK$UND.CWF";

// The renamed files go back under their first names.  Each is found by its
// identity under any name the journal mentions (a rename planned but not
// made leaves it where it was; an undo killed half-way leaves some back
// already), so the result does not depend on how far the pass or an earlier
// undo got.  Files are moved onto free names first; a cycle is broken by
// setting one file aside.  False when a file cannot be put back (its name
// taken by another file, or a rename failing).
static bool undo_renames(const JournalSource& in, const std::vector<ParsedEntry>& entries,
                         uint32_t* renamed_back) {
  struct Renamed {
    std::string first, now;
  };
  std::map<uint64_t, Renamed> files;
  std::set<std::string> names;
  const std::string place = options.opus_path;
  for (const ParsedEntry& p : entries) {
    if (p.entry.kind != ENTRY_RENAME) continue;
    uint64_t identity = 0;
    std::string from, to;
    if (!rename_of(in, p, &identity, &from, &to)) return false;
    if (files.find(identity) == files.end()) files[identity].first = place + from;
    names.insert(place + from);
    names.insert(place + to);
  }
  if (files.empty()) return true;
  const std::string park = place + UNDO_PARK_NAME;
  names.insert(park);
  for (const std::string& name : names) {
    uint64_t identity = 0;
    if (!dos_file_identity(name.c_str(), &identity)) continue;
    auto found = files.find(identity);
    if (found != files.end() && found->second.now.empty()) found->second.now = name;
  }
  auto taken = [](const std::string& name) {
    uint64_t identity;
    return dos_file_identity(name.c_str(), &identity);
  };
  for (;;) {
    bool moved = true;
    while (moved) {
      moved = false;
      for (auto& [identity, file] : files) {
        if (file.now.empty() || file.now == file.first || taken(file.first)) continue;
        if (dos_rename(file.now.c_str(), file.first.c_str()) != 0) return false;
        file.now = file.first;
        (*renamed_back)++;
        moved = true;
      }
    }
    Renamed* aside = nullptr;
    bool waiting = false;
    for (auto& [identity, file] : files) {
      if (file.now.empty() || file.now == file.first) continue;
      waiting = true;
      if (file.now != park && !taken(park)) {
        aside = &file;
        break;
      }
    }
    if (!waiting) break;
    if (aside == nullptr) return false;
    if (dos_rename(aside->now.c_str(), park.c_str()) != 0) return false;
    aside->now = park;
  }
  // The names back on the disk before the journal can go.
  return dos_commit_directory(park.c_str()) == 0;
}

static bool put_back_length(int handle, uint32_t length) {
  return dos_chsize(handle, long(length)) == 0;
}

// Undoes one change in place of a database record.  An ENTRY_PATCH span
// goes back only where the record holds the bytes the pass wrote over the
// whole span, so a span never written, or written by the host since, is
// left alone.  restored: something was put back.  False on a failed
// read or write.
static bool undo_patch(int database, const JournalEntry& e, const uint8_t* payload, bool* restored) {
  long record = long(uint64_t(e.number - 1) * RECORD_SIZE);
  // The record as it is now; bytes past the end of the file hold nothing
  // the pass wrote.
  uint8_t now[RECORD_SIZE];
  if (dos_seek(database, record, 0) != record) return false;
  long have = dos_read(database, now, RECORD_SIZE);
  if (have < 0) return false;
  bool ok = true;
  for (size_t at = 0; at < e.length;) {
    PatchSpan span;
    std::memcpy(&span, payload + at, sizeof span);
    const uint8_t* original = payload + at + sizeof span;
    const uint8_t* written = original + span.length;
    at += sizeof span + 2u * span.length;
    if (span.offset + span.length > have || std::memcmp(now + span.offset, written, span.length) != 0)
      continue;
    long offset = record + span.offset;
    if (dos_seek(database, offset, 0) != offset ||
        dos_write(database, original, span.length) != long(span.length)) {
      ok = false;
      continue;
    }
    std::memcpy(now + span.offset, original, span.length);
    *restored = true;
  }
  return ok;
}

// Puts the files back from a parsed journal.  The save file and the purge
// log are given open when they are there; those the pass created are
// deleted by path.  False on any failed write.
static bool undo_journal(const JournalSource& in, const JournalHeader& h,
                         const std::vector<ParsedEntry>& entries, const UndoFiles& files,
                         RecoveryReport* report) {
  bool ok = undo_renames(in, entries, &report->files_renamed_back);
  // The database's originals, from the highest number down: each from its
  // kept bytes (read from the journal when it is written back) or from its
  // copy.
  struct Source {
    uint32_t number;
    uint64_t kept;  // offset of the original bytes in the journal, or 0
    uint32_t kept_length;
    JournalMove move;  // else the copy
  };
  std::vector<Source> sources;
  std::vector<JournalMove> moves;
  for (const ParsedEntry& p : entries) {
    const JournalEntry& e = p.entry;
    if (e.kind == ENTRY_RECORD && e.file == JOURNAL_DATABASE)
      sources.push_back(Source{e.number, p.payload, e.length, JournalMove{}});
    if (e.kind == ENTRY_MOVED) {
      moves.resize(e.number);
      if (!in.read(p.payload, moves.data(), e.length)) return false;
      for (const JournalMove& m : moves) sources.push_back(Source{m.original, 0, 0, m});
    }
  }
  std::stable_sort(sources.begin(), sources.end(),
                   [](const Source& a, const Source& b) { return a.number > b.number; });
  // The records counted in the recovery line, each once (a number no
  // database holds counts each time).
  std::vector<bool> counted(size_t(MAX_RECORDS) + 1, false);
  auto count_once = [&](uint32_t n) {
    if (n < counted.size() && counted[n]) return;
    if (n < counted.size()) counted[n] = true;
    report->records_restored++;
  };
  uint8_t data[MAX_PATCH_PAYLOAD];
  for (const Source& source : sources) {
    uint32_t length = source.kept_length;
    if (source.kept != 0) {
      if (!in.read(source.kept, data, length)) return false;
    } else {
      bool in_save = (source.move.location & JOURNAL_IN_SAVE_FILE) != 0;
      int from = in_save ? files.save : files.database;
      long at = long(uint64_t((source.move.location & ~JOURNAL_IN_SAVE_FILE) - 1) * RECORD_SIZE);
      if (from < 0 || dos_seek(from, at, 0) != at || dos_read(from, data, RECORD_SIZE) != long(RECORD_SIZE) ||
          checksum_of(data, RECORD_SIZE) != source.move.checksum)
        continue;  // never copied: the original was never overwritten
      length = RECORD_SIZE;
    }
    long offset = long(uint64_t(source.number - 1) * RECORD_SIZE);
    if (dos_seek(files.database, offset, 0) != offset ||
        dos_write(files.database, data, length) != long(length)) {
      ok = false;
      continue;
    }
    count_once(source.number);
  }
  // Changes in place, last first: the original bytes back where the record
  // still holds what the pass wrote.
  for (size_t i = entries.size(); i-- > 0;) {
    const JournalEntry& e = entries[i].entry;
    if (e.kind != ENTRY_PATCH) continue;
    if (!in.read(entries[i].payload, data, e.length)) return false;
    bool restored = false;
    if (!undo_patch(files.database, e, data, &restored)) ok = false;
    // A record put back from its copy and then patched is one record.
    if (restored) count_once(e.number);
  }
  for (const ParsedEntry& p : entries) {
    const JournalEntry& e = p.entry;
    if (e.kind != ENTRY_RECORD || e.file != JOURNAL_SAVE_FILE) continue;
    long offset = long(uint64_t(e.number - 1) * RECORD_SIZE);
    if (files.save < 0 || !in.read(p.payload, data, e.length) || dos_seek(files.save, offset, 0) != offset ||
        dos_write(files.save, data, e.length) != long(e.length))
      ok = false;
  }
  // Passes that change records in place (with the database shared, most of
  // them) leave its length alone: a user the host appended meanwhile stays.
  bool in_place = h.operation == JOURNAL_EXPIRATION || h.operation == JOURNAL_IMPORT ||
                  h.operation == JOURNAL_GLOBAL_CHANGE || h.operation == JOURNAL_SWAP;
  if (!in_place && !put_back_length(files.database, h.database_length)) ok = false;
  std::set<std::string> deleted;
  if (h.flags & JOURNAL_HAS_SAVE) {
    if (h.save_length == JOURNAL_NO_FILE) {
      if (dos_exists(files.save_path.c_str()) && dos_unlink(files.save_path.c_str()) != 0) ok = false;
      deleted.insert(files.save_path);
    } else if (files.save >= 0 && !put_back_length(files.save, h.save_length)) {
      ok = false;
    }
  }
  if (h.flags & JOURNAL_HAS_LOG) {
    if (h.log_length == JOURNAL_NO_FILE) {
      if (dos_exists(files.log_path.c_str()) && dos_unlink(files.log_path.c_str()) != 0) ok = false;
      deleted.insert(files.log_path);
    } else if (files.log >= 0 && !put_back_length(files.log, h.log_length)) {
      ok = false;
    }
  }
  for (int handle : {files.database, files.save, files.log})
    if (handle >= 0 && dos_commit(handle) != 0) ok = false;
  // A deleted file must not come back after the journal has gone.
  if (!commit_directories(deleted)) ok = false;
  return ok;
}

bool journal_rollback() {
  if (!journal_active()) return true;
  bool ok = false;
  try {
    JournalSource in{journal.handle, journal.length};
    JournalHeader h;
    std::vector<ParsedEntry> entries;
    if (parse_journal(in, &h, &entries) == PARSE_OK) {
      // Files the pass created are deleted by name; close nothing of the
      // caller's, a deleted file's handle stays usable until it closes it.
      UndoFiles files{journal.files[JOURNAL_DATABASE], journal.files[JOURNAL_SAVE_FILE], journal.log,
                      journal.save_path, journal.log_path};
      RecoveryReport report{};
      ok = undo_journal(in, h, entries, files, &report);
    }
  } catch (const std::bad_alloc&) {
    ok = false;  // the journal stays for the next start
  }
  std::string path = journal.path;
  forget_journal();
  if (ok) retire_journal(path);
  return ok;
}

// ------------------------------------------------------------ 5. recovery

static const char* operation_name(uint16_t operation) {
  switch (operation) {
    case JOURNAL_SORT:
      return "Sort";
    case JOURNAL_ZAP:
      return "Zap";
    case JOURNAL_RESTORE:
      return "Restore";
    case JOURNAL_GLOBAL_CHANGE:
      return "Global Change";
    case JOURNAL_EXPIRATION:
      return "Expiration Reset";
    case JOURNAL_ADD_USER:
      return "Add User";
    case JOURNAL_SWAP:
      return "Swap";
    case JOURNAL_IMPORT:
      return "Import";
  }
  return "Pass";
}

// Opens a file of the journal for undo when it is there: the handle, -1 when
// it is missing, -2 when it is there but cannot be opened.
static int open_for_undo(const char* path) {
  if (!dos_exists(path)) return -1;
  int handle = open_with_retries(path, DOS_RDWR, SH_DENYALL, 3);
  return handle >= 0 ? handle : -2;
}

// The purge log's name for a save file's: the extension of its file name
// replaced by DEL (or DEL added), as the zap names it.
static std::string purge_log_for(const std::string& save_name) {
  std::string name = save_name;
  size_t cut = name.find_last_of("\\/:");
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && (cut == std::string::npos || dot > cut)) name.erase(dot);
  return name + ".DEL";
}

static bool same_name(const std::string& a, const std::string& b) {
  return upper(a) == upper(b);
}

// Why a journal names a file the pass could not have touched, or nullptr:
// the save file and the purge log must be this configuration's, the renames
// per-user files in the host's directory.
static const char* foreign_file(const JournalSource& in, const JournalHeader& h,
                                const std::vector<ParsedEntry>& entries) {
  const char* why = "Names a File Not Its Own";
  if ((h.flags & JOURNAL_HAS_SAVE) && !same_name(h.save_name, options.save_name)) return why;
  if ((h.flags & JOURNAL_HAS_LOG) && !same_name(h.log_name, purge_log_for(options.save_name))) return why;
  for (const ParsedEntry& p : entries) {
    if (p.entry.kind != ENTRY_RENAME) continue;
    uint64_t identity;
    std::string from, to;
    if (!rename_of(in, p, &identity, &from, &to) || !journal_name_allowed(upper(from).c_str()) ||
        !journal_name_allowed(upper(to).c_str()))
      return why;
  }
  return nullptr;
}

static RecoveryReport refused(const char* why) {
  RecoveryReport report{};
  report.result = RECOVERY_REFUSED;
  report.reason = why;
  return report;
}

// Recovery with the journal open (journal_handle) and found trustworthy.
static RecoveryReport recover_open_journal(const char* database_dos_path, const std::string& path,
                                           int* journal) {
  int journal_handle = *journal;
  auto close_journal = [&]() {
    dos_close(journal_handle);
    *journal = -1;
  };
  RecoveryReport report{};
  report.result = RECOVERY_NONE;
  long length = dos_filelength(journal_handle);
  if (length < 0) {
    report.result = RECOVERY_FAILED;
    return report;
  }
  if (uint64_t(length) > journal_size_limit()) return refused("Too Large");
  JournalSource in{journal_handle, uint64_t(length)};
  JournalHeader h{};
  std::vector<ParsedEntry> entries;
  ParseResult parsed = parse_journal(in, &h, &entries);
  if (parsed == PARSE_OLD_VERSION) return refused("From an Older Version");
  if (parsed == PARSE_UNREADABLE) {
    report.result = RECOVERY_FAILED;
    return report;
  }
  if (parsed == PARSE_DAMAGED) {
    report.result = RECOVERY_DAMAGED;
    return report;
  }
  if (parsed == PARSE_EMPTY) {
    // Cut short before its header was committed: the pass changed nothing.
    close_journal();
    retire_journal(path);
    return report;
  }
  report.operation = h.operation;
  if (const char* why = foreign_file(in, h, entries)) {
    RecoveryReport foreign = refused(why);
    foreign.operation = h.operation;
    return foreign;
  }
  std::string place = directory_part(database_dos_path);
  UndoFiles files{-1, -1, -1, place + h.save_name, place + h.log_name};

  // A restore deletes the save file as its very last change: a journal of
  // a restore whose save file is gone belongs to a restore that was done.
  if (h.operation == JOURNAL_RESTORE && (h.flags & JOURNAL_HAS_SAVE) && h.save_length != JOURNAL_NO_FILE &&
      !dos_exists(files.save_path.c_str())) {
    close_journal();
    report.result = retire_journal(path) ? RECOVERY_COMPLETED : RECOVERY_FAILED;
    return report;
  }

  files.database = open_with_retries(database_dos_path, DOS_RDWR, SH_DENYALL, 3);
  bool openable = files.database >= 0;
  if (h.flags & JOURNAL_HAS_SAVE) {
    files.save = open_for_undo(files.save_path.c_str());
    // Records of a save file that is gone cannot go back into it.
    bool needed = h.save_length != JOURNAL_NO_FILE && h.save_length > 0;
    if (files.save == -2 || (files.save == -1 && needed)) openable = false;
  }
  if (h.flags & JOURNAL_HAS_LOG) {
    files.log = open_for_undo(files.log_path.c_str());
    if (files.log == -2) openable = false;
  }
  if (openable) {
    bool ok = undo_journal(in, h, entries, files, &report);
    report.result = ok ? RECOVERY_UNDONE : RECOVERY_FAILED;
  } else {
    report.result = RECOVERY_FAILED;
  }
  for (int handle : {files.database, files.save, files.log})
    if (handle >= 0) dos_close(handle);
  close_journal();
  if (report.result == RECOVERY_UNDONE && !retire_journal(path)) report.result = RECOVERY_FAILED;
  return report;
}

RecoveryReport recover_journal(const char* database_dos_path) {
  RecoveryReport report{};
  report.result = RECOVERY_NONE;
  std::string path = journal_path_for(database_dos_path);
  if (!dos_exists(path.c_str())) return report;
  int journal_handle = open_with_retries(path.c_str(), DOS_READ, SH_DENYALL, 3);
  if (journal_handle < 0) {
    // Held by the pass of another task (another copy of this program on the
    // same database): it is not interrupted, and nothing is touched.
    report.result = dos_exists(path.c_str()) ? RECOVERY_BUSY : RECOVERY_NONE;
    return report;
  }
  // A journal someone else could have written is no record of this
  // program's pass.
  switch (dos_handle_trust(journal_handle)) {
    case DOS_TRUST_OTHER_OWNER:
      report = refused("Not Owned by This User");
      break;
    case DOS_TRUST_SHARED_WRITE:
      report = refused("Writable by Others");
      break;
    case DOS_TRUST_UNKNOWN:
      report.result = RECOVERY_FAILED;
      break;
    case DOS_TRUST_OK:
      try {
        report = recover_open_journal(database_dos_path, path, &journal_handle);
      } catch (const std::bad_alloc&) {
        report.result = RECOVERY_FAILED;
      }
      break;
  }
  if (journal_handle >= 0) dos_close(journal_handle);
  return report;
}

std::string recovery_line(const RecoveryReport& report) {
  char line[160];
  const char* name = operation_name(report.operation);
  switch (report.result) {
    case RECOVERY_NONE:
      return std::string();
    case RECOVERY_UNDONE:
      if (report.files_renamed_back > 0)
        std::snprintf(line, sizeof line,
                      "Interrupted %s Undone: %u Record%s Restored, %u File%s Renamed Back.", name,
                      unsigned(report.records_restored), report.records_restored == 1 ? "" : "s",
                      unsigned(report.files_renamed_back), report.files_renamed_back == 1 ? "" : "s");
      else
        std::snprintf(line, sizeof line, "Interrupted %s Undone: %u Record%s Restored.", name,
                      unsigned(report.records_restored), report.records_restored == 1 ? "" : "s");
      return line;
    case RECOVERY_COMPLETED:
      std::snprintf(line, sizeof line, "Interrupted %s Completed.", name);
      return line;
    case RECOVERY_DAMAGED:
      return "Journal of an Interrupted Pass is Damaged!  Nothing Restored.";
    case RECOVERY_FAILED:
      std::snprintf(line, sizeof line, "Could NOT Undo Interrupted %s!  Journal Kept.", name);
      return line;
    case RECOVERY_BUSY:
      return "Another Task is Running a Pass on the Database!  Nothing Restored.";
    case RECOVERY_REFUSED:
      std::snprintf(line, sizeof line, "Journal of an Interrupted Pass Refused: %s!  Nothing Restored.",
                    report.reason != nullptr ? report.reason : "Not Ours");
      return line;
  }
  return std::string();
}

void recover_interrupted_pass(Database& db) {
  std::string path = journal_path_for(database_file_path());
  if (!dos_exists(path.c_str())) return;
  close_database(db);
  RecoveryReport report = recover_journal(database_file_path());
  std::string line = recovery_line(report);
  bool refused = report.result == RECOVERY_DAMAGED || report.result == RECOVERY_FAILED ||
                 report.result == RECOVERY_BUSY || report.result == RECOVERY_REFUSED;
  if (refused) {
    // The journal's name goes with the refusal, so the operator can find it.
    dos_printf("%s  [%s]\n", line.c_str(), path.c_str());
    dos_sleep(2);
    fatal_exit(5);
  }
  if (!line.empty()) {
    dos_printf("%s\n", line.c_str());
    dos_sleep(2);  // before the editor's screen covers it
  }
  db.handle = open_database_file(SH_DENYNONE);
  if (db.handle < 0) fatal_exit(5);
}

// ------------------------------------------- answers to record operations

bool settle_record_move(Database& db, int handle, RecordMove result, bool writing) {
  switch (result) {
    case RecordMove::moved:
      return true;
    case RecordMove::not_positioned:
      report_warning(12);
      return false;
    case RecordMove::failed:
      break;
  }
  // Put back while every file is still open; the database's own handle is
  // then marked closed.
  if (journal_active()) journal_rollback();
  dos_close(handle);
  if (handle == db.handle) db.handle = -1;
  end_failed_record(writing ? 3 : 2, failed_record(db));
}

bool read_or_end(Database& db, int handle, uint16_t n) {
  return settle_record_move(db, handle, read_user_record(db, handle, n), false);
}

bool write_or_end(Database& db, int handle, uint16_t n) {
  return settle_record_move(db, handle, write_user_record(db, handle, n), true);
}

bool read_spare_or_end(Database& db, int handle, uint16_t n) {
  return settle_record_move(db, handle, read_spare_record(db, handle, n), false);
}

bool write_spare_or_end(Database& db, int handle, uint16_t n) {
  return settle_record_move(db, handle, write_spare_record(db, handle, n), true);
}

bool read_ahead_or_end(Database& db, uint16_t n) {
  return settle_record_move(db, db.handle, read_user_record_ahead(db, n), false);
}

// ------------------------------------------------ an exclusive pass's end

void yield_exclusive_pass(Database& db, const char* pass_name) {
  // Everything the pass wrote goes back while the file is still ours.
  if (journal_active() && !journal_rollback()) end_failed_pass(database_file_path(), 0);
  // Closing the handle gives the lease up: the waiting open goes on.
  if (db.handle == lease_handle()) close_database(db);
  if (unattended_run(batch_options)) {
    dos_printf("\n%s Wanted by Another Program: %s Undone.\n", options.database_name, pass_name);
  } else {
    clear_prompt_line();
    dos_printf("%s Wanted by Another Program: %s Undone. ", options.database_name, pass_name);
    dos_sleep(2);
  }
}

void reopen_shared_at_first_record(Database& db) {
  reopen_shared_or_end(db);
  check_index_count(db);
  db.current_record = 1;
  if (db.record_count >= 1) read_or_end(db, db.handle, 1);
}
