// The rollback journal: see journal.h for the rule and the file layout.
//
// Divisions:
//   1. the journal's state and small helpers (name, checksums, entries)
//   2. writing: begin, keep, flush, rename, commit
//   3. reading a journal back: header and entries, damage
//   4. undo (shared by the rollback of a running pass and by recovery)
//   5. recovery at start-up
#include "userdb/journal.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/file_rules.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"

// ------------------------------------------------ 1. state and helpers

static const char JOURNAL_MAGIC[8] = {'B', 'R', 'A', 'K', 'J', 'R', 'N', 0x1A};

namespace {
struct JournalState {
  int handle = -1;  // the journal, or -1 when no pass is journaled
  std::string path;
  JournalHeader header{};
  int files[2] = {-1, -1};  // database, save file
  int log = -1;
  std::vector<uint8_t> kept[2];    // a bit per record number
  std::vector<uint8_t> pending;    // entries not yet written
  std::vector<JournalMove> moves;  // ENTRY_MOVED not yet written
};
}  // namespace

static JournalState journal;
uint32_t phase_records = 8192;
static const char* failed_name;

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
  return failed_name;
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

// Ends the journal's life in this process (the file is the caller's).
static void forget_journal() {
  if (journal.handle >= 0) dos_close(journal.handle);
  journal = JournalState{};
}

void end_failed_pass(const char* file_name, uint32_t number) {
  if (journal_active()) journal_rollback();
  const char* base = file_name != nullptr ? file_name : "";
  for (const char* p = base; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  static std::string name;
  name = base;
  set_failed_write(name.c_str(), number);
  fatal_exit(3);
}

void begin_small_pass(JournalOperation operation, uint32_t a, uint32_t b) {
  if (!journal_begin(operation, database_handle, nullptr, nullptr)) end_failed_pass(journal_failed_name(), 0);
  bool kept = true;
  if (a != 0) kept = journal_keep_records(JOURNAL_DATABASE, a, 1) && kept;
  if (b != 0) kept = journal_keep_records(JOURNAL_DATABASE, b, 1) && kept;
  if (!kept) end_failed_pass(database_file_path(), a);
  if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
}

void finish_pass() {
  if (!journal_commit()) end_failed_pass(database_file_path(), 0);
}

void stage_record(PhaseWrites* phase, uint32_t n, const void* record) {
  std::vector<PhaseRun>& runs = phase->runs;
  if (runs.empty() || runs.back().first + runs.back().count != n)
    runs.push_back(PhaseRun{n, 0, phase->bytes.size()});
  runs.back().count++;
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  phase->bytes.insert(phase->bytes.end(), bytes, bytes + RECORD_SIZE);
}

void write_phase(PhaseWrites* phase, int handle) {
  for (const PhaseRun& run : phase->runs)
    if (!journal_keep_records(JOURNAL_DATABASE, run.first, run.count))
      end_failed_pass(database_file_path(), run.first);
  if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
  for (const PhaseRun& run : phase->runs) {
    long offset = long(run.first - 1) * long(RECORD_SIZE);
    size_t length = size_t(run.count) * RECORD_SIZE;
    if (dos_seek(handle, offset, 0) != offset ||
        dos_write(handle, phase->bytes.data() + run.offset, length) != long(length))
      end_failed_pass(database_file_path(), run.first);
  }
  phase->runs.clear();
  phase->bytes.clear();
}

void read_record_run(int handle, uint32_t first, uint32_t count, std::vector<uint8_t>* bytes) {
  bytes->resize(size_t(count) * RECORD_SIZE);
  long offset = long(first - 1) * long(RECORD_SIZE);
  if (dos_seek(handle, offset, 0) != offset ||
      dos_read(handle, bytes->data(), bytes->size()) != long(bytes->size())) {
    if (journal_active()) journal_rollback();
    current_record = uint16_t(first);
    fatal_exit(2);
  }
}

void journal_forget_committed() {
  if (!journal_active()) return;
  std::string path = journal.path;
  forget_journal();
  dos_unlink(path.c_str());
}

void journal_abandon() {
  forget_journal();
}

// ------------------------------------------------------------ 2. writing

// A path as the next start finds it from any directory: a relative one is
// joined to the current directory.
static void absolute_path(char* field, const char* path) {
  bool absolute = (path[0] != 0 && path[1] == ':') || path[0] == '\\' || path[0] == '/';
  char cwd[DOS_MAX_PATH];
  if (absolute || dos_getcwd(cwd, sizeof cwd) != 0) {
    std::snprintf(field, DOS_MAX_PATH, "%s", path);
    return;
  }
  std::string full = cwd;
  if (full.empty() || full.back() != '\\') full += '\\';
  full += path;
  // A path that does not fit stays as it was given.
  std::snprintf(field, DOS_MAX_PATH, "%s", full.size() < DOS_MAX_PATH ? full.c_str() : path);
}

static void fill_target(char* field, uint32_t* length, const JournalTarget* target, uint16_t flag) {
  if (target == nullptr) return;
  journal.header.flags |= flag;
  absolute_path(field, target->path);
  long bytes = target->created ? -1 : dos_filelength(target->handle);
  *length = bytes < 0 ? JOURNAL_NO_FILE : uint32_t(bytes);
}

bool journal_begin(JournalOperation operation, int database, const JournalTarget* save,
                   const JournalTarget* log) {
  forget_journal();
  failed_name = nullptr;
  journal.path = journal_path_for(database_file_path());
  JournalHeader& h = journal.header;
  std::memcpy(h.magic, JOURNAL_MAGIC, sizeof h.magic);
  h.version = JOURNAL_VERSION;
  h.operation = operation;
  long length = dos_filelength(database);
  h.database_length = length < 0 ? 0 : uint32_t(length);
  h.save_length = JOURNAL_NO_FILE;
  h.log_length = JOURNAL_NO_FILE;
  fill_target(h.save_path, &h.save_length, save, JOURNAL_HAS_SAVE);
  fill_target(h.log_path, &h.log_length, log, JOURNAL_HAS_LOG);
  h.checksum = header_checksum(h);
  journal.files[JOURNAL_DATABASE] = database;
  journal.files[JOURNAL_SAVE_FILE] = save != nullptr ? save->handle : -1;
  journal.log = log != nullptr ? log->handle : -1;

  // A journal left from before would be the record of another pass: the
  // program recovers it at start, so one here is only a leftover of a
  // finished pass whose deletion failed.
  int handle = dos_open(journal.path.c_str(), DOS_RDWR | DOS_CREATE | DOS_TRUNCATE | DOS_PRIVATE, SH_DENYALL);
  if (handle < 0) {
    static std::string name;
    name = journal.path;
    failed_name = name.c_str();
    journal = JournalState{};
    return false;
  }
  journal.handle = handle;
  if (dos_write(handle, &h, sizeof h) != long(sizeof h) || dos_commit(handle) != 0) {
    static std::string name;
    name = journal.path;
    failed_name = name.c_str();
    std::string path = journal.path;
    forget_journal();
    dos_unlink(path.c_str());
    return false;
  }
  return true;
}

void journal_attach(int save, int log) {
  if (save >= 0) journal.files[JOURNAL_SAVE_FILE] = save;
  if (log >= 0) journal.log = log;
}

bool journal_record_kept(JournalFile file, uint32_t n) {
  if (!journal_active()) return true;
  return kept_bit(file, n) || uint64_t(n - 1) * RECORD_SIZE >= original_length(file);
}

void journal_keep_record_bytes(JournalFile file, uint32_t n, const void* original) {
  if (journal_record_kept(file, n)) return;
  uint64_t offset = uint64_t(n - 1) * RECORD_SIZE;
  uint64_t available = original_length(file) - offset;
  uint32_t length = uint32_t(available < RECORD_SIZE ? available : RECORD_SIZE);
  append_entry(journal.pending, ENTRY_RECORD, file, n, original, length);
  set_kept_bit(file, n);
}

void journal_keep_record_change(uint32_t n, const void* original, const void* changed) {
  if (journal_record_kept(JOURNAL_DATABASE, n)) return;
  const uint8_t* a = static_cast<const uint8_t*>(original);
  const uint8_t* b = static_cast<const uint8_t*>(changed);
  // The runs that differ, found eight bytes at a time where nothing differs
  // (RECORD_SIZE is a multiple of eight), then narrowed to the byte.
  static_assert(RECORD_SIZE % 8 == 0);
  auto same_word = [&](size_t at) { return std::memcmp(a + at, b + at, 8) == 0; };
  PatchSpan spans[RECORD_SIZE / (PATCH_GAP + 1) + 1];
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
  if (count == 0) return;
  journal_keep_record_patch(n, spans, count, original, changed);
}

void journal_keep_record_patch(uint32_t n, const PatchSpan* spans, size_t count, const void* original,
                               const void* changed) {
  if (!journal_active() || count == 0) return;
  const uint8_t* a = static_cast<const uint8_t*>(original);
  const uint8_t* b = static_cast<const uint8_t*>(changed);
  std::vector<uint8_t> payload;
  for (size_t i = 0; i < count; i++) {
    const PatchSpan& span = spans[i];
    const uint8_t* head = reinterpret_cast<const uint8_t*>(&span);
    payload.insert(payload.end(), head, head + sizeof span);
    payload.insert(payload.end(), a + span.offset, a + span.offset + span.length);
    payload.insert(payload.end(), b + span.offset, b + span.offset + span.length);
  }
  append_entry(journal.pending, ENTRY_PATCH, JOURNAL_DATABASE, n, payload.data(), uint32_t(payload.size()));
  set_kept_bit(JOURNAL_DATABASE, n);
}

void journal_note_moved(uint32_t original, JournalFile where, uint32_t location, const void* bytes) {
  if (journal_record_kept(JOURNAL_DATABASE, original)) return;
  uint32_t at = where == JOURNAL_SAVE_FILE ? (location | JOURNAL_IN_SAVE_FILE) : location;
  journal.moves.push_back(JournalMove{original, at, checksum_of(bytes, RECORD_SIZE)});
  set_kept_bit(JOURNAL_DATABASE, original);
}

bool journal_keep_records(JournalFile file, uint32_t first, uint32_t count) {
  if (!journal_active() || count == 0) return true;
  // The span that still needs keeping, read with one call.
  uint32_t last = first + count - 1;
  while (first <= last && journal_record_kept(file, first)) first++;
  while (last >= first && journal_record_kept(file, last)) last--;
  if (first > last) return true;
  uint64_t offset = uint64_t(first - 1) * RECORD_SIZE;
  uint64_t end = uint64_t(last) * RECORD_SIZE;
  if (end > original_length(file)) end = original_length(file);
  std::vector<uint8_t> bytes(size_t(end - offset), 0);
  int handle = journal.files[file];
  if (dos_seek(handle, long(offset), 0) != long(offset) ||
      dos_read(handle, bytes.data(), bytes.size()) != long(bytes.size()))
    return false;
  for (uint32_t n = first; n <= last; n++)
    journal_keep_record_bytes(file, n, bytes.data() + size_t(n - first) * RECORD_SIZE);
  return true;
}

// Appends bytes at the journal's end; false (failed_name set) on failure.
static bool write_to_journal(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  if (dos_seek(journal.handle, 0, 2) < 0 ||
      dos_write(journal.handle, bytes.data(), bytes.size()) != long(bytes.size())) {
    static std::string name;
    name = journal.path;
    failed_name = name.c_str();
    return false;
  }
  return true;
}

bool journal_flush() {
  if (!journal_active()) return true;
  if (!journal.moves.empty()) {
    append_entry(journal.pending, ENTRY_MOVED, JOURNAL_DATABASE, uint32_t(journal.moves.size()),
                 journal.moves.data(), uint32_t(journal.moves.size() * sizeof(JournalMove)));
    journal.moves.clear();
  }
  if (journal.pending.empty()) return true;
  if (!write_to_journal(journal.pending)) return false;
  journal.pending.clear();
  if (dos_commit(journal.handle) != 0) {
    static std::string name;
    name = journal.path;
    failed_name = name.c_str();
    return false;
  }
  return true;
}

int journal_rename(const char* from, const char* to) {
  if (!journal_active()) return dos_rename(from, to);
  std::vector<uint8_t> entry;
  std::string names = std::string(from) + '\0' + to + '\0';
  append_entry(entry, ENTRY_RENAME, 0, 0, names.data(), uint32_t(names.size()));
  // A rename that cannot be logged is not made (undo could not take it
  // back), and a journal that takes no more entries ends the pass.
  if (!write_to_journal(entry)) end_failed_pass(journal_failed_name(), 0);
  int result = dos_rename(from, to);
  entry.clear();
  append_entry(entry, ENTRY_RENAME_RESULT, 0, result == 0 ? 1 : 0, nullptr, 0);
  if (!write_to_journal(entry)) end_failed_pass(journal_failed_name(), 0);
  return result;
}

bool journal_commit() {
  if (!journal_active()) return true;
  bool committed = true;
  for (int handle : {journal.files[JOURNAL_DATABASE], journal.files[JOURNAL_SAVE_FILE], journal.log})
    if (handle >= 0 && dos_commit(handle) != 0) committed = false;
  if (!committed) {
    journal_rollback();
    return false;
  }
  std::string path = journal.path;
  forget_journal();
  if (dos_unlink(path.c_str()) == 0) return true;
  // A journal that cannot be deleted must not undo this finished pass at
  // the next start: emptied, it holds nothing to undo.
  int handle = dos_open(path.c_str(), DOS_RDWR, SH_DENYALL);
  bool emptied = handle >= 0 && dos_chsize(handle, 0) == 0 && dos_commit(handle) == 0;
  dos_close(handle);
  return emptied;
}

// ------------------------------------------------ 3. reading a journal

namespace {
struct ParsedEntry {
  JournalEntry entry;
  size_t payload;  // offset of the payload in the journal's bytes
};
enum ParseResult { PARSE_OK, PARSE_EMPTY, PARSE_DAMAGED };
}  // namespace

// Reads a whole journal file through its handle.
static bool read_journal_bytes(int handle, std::vector<uint8_t>* bytes) {
  long length = dos_filelength(handle);
  if (length < 0) return false;
  bytes->assign(size_t(length), 0);
  if (length == 0) return true;
  return dos_seek(handle, 0, 0) == 0 && dos_read(handle, bytes->data(), bytes->size()) == length;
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

// The header and entries of a journal.  A file shorter than the header is
// a journal whose creation was cut short: nothing was touched yet.
static ParseResult parse_journal(const std::vector<uint8_t>& bytes, JournalHeader* header,
                                 std::vector<ParsedEntry>* entries) {
  if (bytes.size() < sizeof(JournalHeader)) return PARSE_EMPTY;
  std::memcpy(header, bytes.data(), sizeof *header);
  if (std::memcmp(header->magic, JOURNAL_MAGIC, sizeof header->magic) != 0 ||
      header->version != JOURNAL_VERSION || header->checksum != header_checksum(*header) ||
      header->operation < JOURNAL_SORT || header->operation > JOURNAL_SWAP)
    return PARSE_DAMAGED;
  header->save_path[DOS_MAX_PATH - 1] = 0;
  header->log_path[DOS_MAX_PATH - 1] = 0;
  size_t at = sizeof(JournalHeader);
  while (at < bytes.size()) {
    if (bytes.size() - at < sizeof(JournalEntry)) break;  // cut short at the end
    ParsedEntry p;
    std::memcpy(&p.entry, bytes.data() + at, sizeof p.entry);
    p.payload = at + sizeof(JournalEntry);
    if (p.entry.length > bytes.size() - p.payload) break;  // cut short at the end
    bool sound = p.entry.checksum == entry_checksum(p.entry, bytes.data() + p.payload);
    size_t next = p.payload + p.entry.length;
    if (!sound) {
      // The last entry may be torn; a bad one with more after it is damage.
      if (next >= bytes.size()) break;
      return PARSE_DAMAGED;
    }
    bool known = (p.entry.kind == ENTRY_RECORD && p.entry.file <= JOURNAL_SAVE_FILE && p.entry.number >= 1 &&
                  p.entry.length <= RECORD_SIZE) ||
                 p.entry.kind == ENTRY_RENAME || p.entry.kind == ENTRY_RENAME_RESULT ||
                 (p.entry.kind == ENTRY_MOVED && p.entry.length == p.entry.number * sizeof(JournalMove)) ||
                 (p.entry.kind == ENTRY_PATCH_V1 && p.entry.number >= 1 && p.entry.length > 2 &&
                  p.entry.length <= 2 + RECORD_SIZE) ||
                 (p.entry.kind == ENTRY_PATCH && p.entry.number >= 1 &&
                  patch_sound(bytes.data() + p.payload, p.entry.length));
    if (!known) return PARSE_DAMAGED;
    if (p.entry.kind == ENTRY_RECORD && p.entry.file == JOURNAL_SAVE_FILE &&
        !(header->flags & JOURNAL_HAS_SAVE))
      return PARSE_DAMAGED;
    entries->push_back(p);
    at = next;
  }
  return PARSE_OK;
}

// ------------------------------------------------------------- 4. undo

namespace {
struct UndoFiles {
  int database;
  int save;  // -1 when the save file is not there
  int log;   // -1 when the purge log is not there
};
}  // namespace

// The renames, last first: a rename that was made goes back.  Without its
// result entry (the run died around it), the names tell: made when the old
// name is gone and the new one is there.
static uint32_t undo_renames(const std::vector<uint8_t>& bytes, const std::vector<ParsedEntry>& entries) {
  uint32_t renamed_back = 0;
  for (size_t i = entries.size(); i-- > 0;) {
    const JournalEntry& e = entries[i].entry;
    if (e.kind != ENTRY_RENAME) continue;
    const char* from = reinterpret_cast<const char*>(bytes.data() + entries[i].payload);
    size_t from_length = strnlen(from, e.length);
    if (from_length + 1 >= e.length) continue;
    const char* to = from + from_length + 1;
    if (strnlen(to, e.length - from_length - 1) == e.length - from_length - 1) continue;
    bool has_result = i + 1 < entries.size() && entries[i + 1].entry.kind == ENTRY_RENAME_RESULT;
    bool made = has_result ? entries[i + 1].entry.number == 1 : (!dos_exists(from) && dos_exists(to));
    if (!made) continue;
    if (dos_rename(to, from) == 0) renamed_back++;
  }
  return renamed_back;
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
  if (e.kind == ENTRY_PATCH_V1) {
    uint16_t within = 0;
    std::memcpy(&within, payload, 2);
    uint32_t length = e.length - 2;
    if (within + length > RECORD_SIZE) return false;
    long offset = record + within;
    if (dos_seek(database, offset, 0) != offset || dos_write(database, payload + 2, length) != long(length))
      return false;
    *restored = true;
    return true;
  }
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
static bool undo_journal(const std::vector<uint8_t>& bytes, const JournalHeader& h,
                         const std::vector<ParsedEntry>& entries, UndoFiles files, RecoveryReport* report) {
  report->files_renamed_back = undo_renames(bytes, entries);
  bool ok = true;
  // The database's originals, from the highest number down: each from its
  // kept bytes or from its copy.
  struct Source {
    uint32_t number;
    const uint8_t* kept;  // the original bytes, or nullptr
    uint32_t kept_length;
    const JournalMove* move;  // or the copy
  };
  std::vector<Source> sources;
  for (const ParsedEntry& p : entries) {
    const JournalEntry& e = p.entry;
    if (e.kind == ENTRY_RECORD && e.file == JOURNAL_DATABASE)
      sources.push_back(Source{e.number, bytes.data() + p.payload, e.length, nullptr});
    if (e.kind == ENTRY_MOVED) {
      const JournalMove* moves = reinterpret_cast<const JournalMove*>(bytes.data() + p.payload);
      for (uint32_t k = 0; k < e.number; k++)
        sources.push_back(Source{moves[k].original, nullptr, 0, &moves[k]});
    }
  }
  std::stable_sort(sources.begin(), sources.end(),
                   [](const Source& a, const Source& b) { return a.number > b.number; });
  uint8_t copy[RECORD_SIZE];
  for (const Source& source : sources) {
    const uint8_t* data = source.kept;
    uint32_t length = source.kept_length;
    if (source.move != nullptr) {
      bool in_save = (source.move->location & JOURNAL_IN_SAVE_FILE) != 0;
      int from = in_save ? files.save : files.database;
      long at = long(uint64_t((source.move->location & ~JOURNAL_IN_SAVE_FILE) - 1) * RECORD_SIZE);
      if (from < 0 || dos_seek(from, at, 0) != at || dos_read(from, copy, RECORD_SIZE) != long(RECORD_SIZE) ||
          checksum_of(copy, RECORD_SIZE) != source.move->checksum)
        continue;  // never copied: the original was never overwritten
      data = copy;
      length = RECORD_SIZE;
    }
    long offset = long(uint64_t(source.number - 1) * RECORD_SIZE);
    if (dos_seek(files.database, offset, 0) != offset ||
        dos_write(files.database, data, length) != long(length)) {
      ok = false;
      continue;
    }
    report->records_restored++;
  }
  // Changes in place, last first.
  for (size_t i = entries.size(); i-- > 0;) {
    const JournalEntry& e = entries[i].entry;
    if (e.kind != ENTRY_PATCH && e.kind != ENTRY_PATCH_V1) continue;
    bool restored = false;
    if (!undo_patch(files.database, e, bytes.data() + entries[i].payload, &restored)) ok = false;
    if (restored) report->records_restored++;
  }
  for (const ParsedEntry& p : entries) {
    const JournalEntry& e = p.entry;
    if (e.kind != ENTRY_RECORD || e.file != JOURNAL_SAVE_FILE) continue;
    long offset = long(uint64_t(e.number - 1) * RECORD_SIZE);
    if (files.save < 0 || dos_seek(files.save, offset, 0) != offset ||
        dos_write(files.save, bytes.data() + p.payload, e.length) != long(e.length))
      ok = false;
  }
  if (!put_back_length(files.database, h.database_length)) ok = false;
  if (h.flags & JOURNAL_HAS_SAVE) {
    if (h.save_length == JOURNAL_NO_FILE) {
      if (dos_exists(h.save_path) && dos_unlink(h.save_path) != 0) ok = false;
    } else if (files.save >= 0 && !put_back_length(files.save, h.save_length)) {
      ok = false;
    }
  }
  if (h.flags & JOURNAL_HAS_LOG) {
    if (h.log_length == JOURNAL_NO_FILE) {
      if (dos_exists(h.log_path) && dos_unlink(h.log_path) != 0) ok = false;
    } else if (files.log >= 0 && !put_back_length(files.log, h.log_length)) {
      ok = false;
    }
  }
  for (int handle : {files.database, files.save, files.log})
    if (handle >= 0 && dos_commit(handle) != 0) ok = false;
  return ok;
}

bool journal_rollback() {
  if (!journal_active()) return true;
  std::vector<uint8_t> bytes;
  JournalHeader h;
  std::vector<ParsedEntry> entries;
  bool ok = read_journal_bytes(journal.handle, &bytes) && parse_journal(bytes, &h, &entries) == PARSE_OK;
  if (ok) {
    // Files the pass created are deleted by name; close nothing of the
    // caller's, a deleted file's handle stays usable until it closes it.
    UndoFiles files{journal.files[JOURNAL_DATABASE], journal.files[JOURNAL_SAVE_FILE], journal.log};
    RecoveryReport report{};
    ok = undo_journal(bytes, h, entries, files, &report);
  }
  std::string path = journal.path;
  forget_journal();
  if (ok) dos_unlink(path.c_str());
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
  std::vector<uint8_t> bytes;
  JournalHeader h{};
  std::vector<ParsedEntry> entries;
  bool read = read_journal_bytes(journal_handle, &bytes);
  dos_close(journal_handle);
  if (!read) {
    report.result = RECOVERY_FAILED;
    return report;
  }
  ParseResult parsed = parse_journal(bytes, &h, &entries);
  if (parsed == PARSE_DAMAGED) {
    report.result = RECOVERY_DAMAGED;
    return report;
  }
  if (parsed == PARSE_EMPTY) {
    // Cut short before its header was whole: the pass changed nothing yet.
    dos_unlink(path.c_str());
    return report;
  }
  report.operation = h.operation;

  // A restore deletes the save file as its very last change: a journal of
  // a restore whose save file is gone belongs to a restore that was done.
  if (h.operation == JOURNAL_RESTORE && (h.flags & JOURNAL_HAS_SAVE) && h.save_length != JOURNAL_NO_FILE &&
      !dos_exists(h.save_path)) {
    report.result = dos_unlink(path.c_str()) == 0 ? RECOVERY_COMPLETED : RECOVERY_FAILED;
    return report;
  }

  UndoFiles files{-1, -1, -1};
  files.database = open_with_retries(database_dos_path, DOS_RDWR, SH_DENYALL, 3);
  bool openable = files.database >= 0;
  if (h.flags & JOURNAL_HAS_SAVE) {
    files.save = open_for_undo(h.save_path);
    // Records of a save file that is gone cannot go back into it.
    bool needed = h.save_length != JOURNAL_NO_FILE && h.save_length > 0;
    if (files.save == -2 || (files.save == -1 && needed)) openable = false;
  }
  if (h.flags & JOURNAL_HAS_LOG) {
    files.log = open_for_undo(h.log_path);
    if (files.log == -2) openable = false;
  }
  if (openable) {
    bool ok = undo_journal(bytes, h, entries, files, &report);
    report.result = ok ? RECOVERY_UNDONE : RECOVERY_FAILED;
  } else {
    report.result = RECOVERY_FAILED;
  }
  for (int handle : {files.database, files.save, files.log})
    if (handle >= 0) dos_close(handle);
  if (report.result == RECOVERY_UNDONE && dos_unlink(path.c_str()) != 0) report.result = RECOVERY_FAILED;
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
  }
  return std::string();
}

void recover_interrupted_pass() {
  std::string path = journal_path_for(database_file_path());
  if (!dos_exists(path.c_str())) return;
  close_database();
  RecoveryReport report = recover_journal(database_file_path());
  std::string line = recovery_line(report);
  bool refused =
      report.result == RECOVERY_DAMAGED || report.result == RECOVERY_FAILED || report.result == RECOVERY_BUSY;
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
  database_handle = open_database_file(SH_DENYNONE);
  if (database_handle < 0) fatal_exit(5);
}
