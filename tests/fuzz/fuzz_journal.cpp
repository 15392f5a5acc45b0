// Fuzz target: recovery of a journal found beside the database.  The input
// is mostly a recipe for a journal with valid checksums (so that the
// entries, commit markers and undo are reached, not only the first
// checksum): a header from its first bytes, then entries of every kind with
// payloads and names taken from it, commit markers between them (now and
// then out of sequence), the end cut or a byte changed.  An input whose
// first byte is odd is the journal's raw bytes instead.  The host (a small
// database, save file, purge log and per-user files) is put back before
// each input.
#include <stdlib.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"

namespace {

// The host lies in memory (/dev/shm) where there is one: recovery commits
// every file and directory it touches, and on a disk that would be most of
// the run.
struct Setup {
  std::string root;
  std::string database, save, log, journal;
  std::string records;
  Setup() {
    platform_init_for_tests();
    char pattern[] = "/dev/shm/brak17-fuzz-XXXXXX";
    char fallback[] = "/tmp/brak17-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    root = made != nullptr ? made : mkdtemp(fallback);
    make_dirs(root + "/DB");
    make_dirs(root + "/OPUS");
    std::string dos_root;
    host_to_dos_path(root.c_str(), dos_root);
    options = make_options(dos_root + "\\OPUS\\", dos_root + "\\DB\\", dos_root + "\\OPUS\\");
    database = root + "/DB/USER.DAT";
    save = root + "/DB/USER.SAV";
    log = root + "/DB/USER.DEL";
    journal = root + "/DB/USER.BRJ";
    for (const char* name : {"ONE", "TWO", "THREE", "FOUR"}) {
      UserRecord r = make_record(name);
      records.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
  }
  ~Setup() {
    std::error_code ignored;
    if (root.find("/brak17-fuzz-") != std::string::npos) std::filesystem::remove_all(root, ignored);
  }
  void put_back() const {
    write_file(database, records);
    write_file(save, records.substr(0, 2048));
    write_file(log, "log line\r\n");
    for (const char* name : {"1.BBS", "2.BBS", "3.GBS", "4.BBS"}) write_file(root + "/OPUS/" + name, name);
  }
};

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t word() { return uint32_t(byte()) | uint32_t(byte()) << 8; }
  bool empty() const { return at >= size; }
};

uint32_t checksum(const void* data, size_t length, uint32_t seed = 0) {
  return uint32_t(XXH3_64bits_withSeed(data, length, seed));
}

void append_entry(std::string* out, uint16_t kind, uint16_t file, uint32_t number,
                  const std::string& payload) {
  JournalEntry e{kind, file, number, uint32_t(payload.size()), 0};
  e.checksum = checksum(payload.data(), payload.size(), checksum(&e, offsetof(JournalEntry, checksum)));
  out->append(reinterpret_cast<const char*>(&e), sizeof e);
  out->append(payload);
}

void append_commit(std::string* out, uint32_t sequence) {
  uint64_t at = out->size();
  append_entry(out, ENTRY_COMMIT, JOURNAL_COMMIT_TAG, sequence,
               std::string(reinterpret_cast<const char*>(&at), 8));
}

const char* const NAMES[] = {"1.BBS",        "2.BBS",        "3.GBS", "4.BBS",
                             "BRAK$TMP.CWF", "BRAK$UND.CWF", "5.OLD", "..\\X"};

std::string journal_from(Input* in) {
  JournalHeader h{};
  std::memcpy(h.magic, "BRAKJRN\x1A", 8);
  h.version = JOURNAL_VERSION;
  h.operation = uint16_t(1 + in->byte() % 7);
  uint8_t choices = in->byte();
  h.flags = choices & 3;
  h.database_length = in->word() % 6 * 1024 + (choices & 4 ? 300 : 0);
  h.save_length = choices & 8 ? JOURNAL_NO_FILE : in->word() % 4 * 1024;
  h.log_length = choices & 16 ? JOURNAL_NO_FILE : in->byte() % 16;
  std::snprintf(h.save_name, sizeof h.save_name, "%s", choices & 32 ? "OTHER.SAV" : "USER.SAV");
  std::snprintf(h.log_name, sizeof h.log_name, "%s", "USER.DEL");
  h.checksum = checksum(&h, offsetof(JournalHeader, checksum));
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  uint32_t sequence = 0;
  append_commit(&out, sequence++);
  while (!in->empty()) {
    uint8_t what = in->byte();
    uint32_t number = 1 + in->byte() % 8;
    std::string payload;
    switch (what % 7) {
      case 0:
        append_commit(&out, what & 0x80 ? sequence + 1 : sequence);
        sequence++;
        continue;
      case 1:  // record bytes
        payload.assign(size_t(in->word() % 1025), char(in->byte()));
        append_entry(&out, ENTRY_RECORD, uint16_t(what >> 7), number, payload);
        break;
      case 2: {  // a rename between two names
        uint64_t identity = in->byte() % 6;
        payload.assign(reinterpret_cast<const char*>(&identity), 8);
        payload += std::string(NAMES[in->byte() % 8]) + '\0' + NAMES[in->byte() % 8] + '\0';
        append_entry(&out, ENTRY_RENAME, 0, 0, payload);
        break;
      }
      case 3: {  // moves to copies in the database or the save file
        uint32_t count = 1 + in->byte() % 4;
        for (uint32_t k = 0; k < count; k++) {
          JournalMove m{1 + in->byte() % 8u,
                        (1 + in->byte() % 6u) | (in->byte() & 1 ? JOURNAL_IN_SAVE_FILE : 0),
                        in->byte() & 1 ? 0 : checksum(&k, sizeof k)};
          payload.append(reinterpret_cast<const char*>(&m), sizeof m);
        }
        append_entry(&out, ENTRY_MOVED, 0, count, payload);
        break;
      }
      case 4: {  // a change in place
        uint16_t within = uint16_t(in->word() % 1100);
        payload.assign(reinterpret_cast<const char*>(&within), 2);
        payload.append(size_t(1 + in->byte() % 64), char(in->byte()));
        append_entry(&out, ENTRY_PATCH, 0, number, payload);
        break;
      }
      case 5:  // the end cut short
        out.resize(out.size() - std::min<size_t>(out.size(), in->byte()));
        break;
      case 6:  // a byte changed
        if (!out.empty()) out[size_t(in->word()) % out.size()] ^= char(1 + in->byte() % 255);
        break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  Input in{data + 1, size - 1};
  std::string bytes =
      data[0] & 1 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1) : journal_from(&in);
  setup.put_back();
  write_file(setup.journal, bytes);
  chmod(setup.journal.c_str(), 0600);
  std::string path = std::string(options.database_path) + options.database_name;
  RecoveryReport report = recover_journal(path.c_str());
  recovery_line(report);
  return 0;
}
