// Journals planted in the host's directory, end to end with the real brak17:
// a journal that is not the record of this program's own pass is refused
// at start-up with errorlevel 5, nothing is done and the journal stays.
// Each case checks a victim file outside the host (content, mode, owner,
// existence) and the database.
//
//   - forged journals with valid checksums: a save file, a purge log or a
//     rename naming a file outside the pass's own places, and a journal of
//     the old version holding absolute paths;
//   - a journal owned by another user (needs root to make), and one that
//     group members may write;
//   - a 3 GB sparse journal: refused before it is read (the run's peak
//     memory stays small).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/journal.h"

namespace {

uint32_t checksum(const void* data, size_t length, uint32_t seed = 0) {
  return uint32_t(XXH3_64bits_withSeed(data, length, seed));
}

// Journal bytes as the program writes them, checksums and commit markers
// included, so that only the names can make them wrong.
struct Forger {
  std::string bytes;

  void header(uint16_t version, uint16_t operation, uint16_t flags, const std::string& save,
              const std::string& log, uint32_t database_length) {
    JournalHeader h{};
    std::memcpy(h.magic, "BRAKJRN\x1A", 8);
    h.version = version;
    h.operation = operation;
    h.database_length = database_length;
    h.save_length = 0;
    h.log_length = 0;
    h.flags = flags;
    std::snprintf(h.save_name, sizeof h.save_name, "%s", save.c_str());
    std::snprintf(h.log_name, sizeof h.log_name, "%s", log.c_str());
    h.checksum = checksum(&h, offsetof(JournalHeader, checksum));
    bytes.assign(reinterpret_cast<const char*>(&h), sizeof h);
  }
  void entry(uint16_t kind, uint16_t file, uint32_t number, const std::string& payload) {
    JournalEntry e{kind, file, number, uint32_t(payload.size()), 0};
    e.checksum = checksum(payload.data(), payload.size(), checksum(&e, offsetof(JournalEntry, checksum)));
    bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    bytes.append(payload);
  }
  void commit(uint32_t sequence) {
    uint64_t at = bytes.size();
    entry(ENTRY_COMMIT, JOURNAL_COMMIT_TAG, sequence, std::string(reinterpret_cast<const char*>(&at), 8));
  }
  void rename(const std::string& from, const std::string& to) {
    uint64_t identity = 1;
    entry(ENTRY_RENAME, 0, 0,
          std::string(reinterpret_cast<const char*>(&identity), 8) + from + '\0' + to + '\0');
  }
};

struct FileFacts {
  bool exists = false;
  std::string head;  // the first 64 KB (a sparse journal is not read whole)
  off_t size = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  bool operator==(const FileFacts&) const = default;
};

FileFacts facts_of(const std::string& path) {
  FileFacts f;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return f;
  f.exists = true;
  f.size = st.st_size;
  f.mode = st.st_mode;
  f.owner = st.st_uid;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in != nullptr) {
    std::vector<char> buffer(65536);
    f.head.assign(buffer.data(), std::fread(buffer.data(), 1, buffer.size(), in));
    std::fclose(in);
  }
  return f;
}

class JournalAttack : public ::testing::Test {
 public:
  std::string db_file() const { return host_dir + "/USER.DAT"; }
  // A victim as a DOS path from the host's directory and as an absolute one.
  std::string outside(const char* name) const { return "..\\VICTIM\\" + std::string(name); }
  std::string absolute(const char* name) const { return root->dos("VICTIM\\" + std::string(name)); }

 protected:
  void SetUp() override {
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    host_dir = root->host("BBS");
    RunResult made = run_program(MKBBS_BINARY, {host_dir, "--users", "20"});
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    ASSERT_TRUE(make_dirs(root->host("VICTIM")));
    for (const char* name : {"KEYS", "CONF", "SHADOW"}) {
      ASSERT_TRUE(
          write_file(root->host(std::string("VICTIM/") + name), std::string("secret ") + name + "\n"));
      ASSERT_EQ(chmod(root->host(std::string("VICTIM/") + name).c_str(), 0600), 0);
    }
    database = read_file(db_file());
  }

  std::string journal_file() const { return host_dir + "/USER.BRJ"; }

  std::vector<FileFacts> victims() const {
    std::vector<FileFacts> all;
    for (const char* name : {"KEYS", "CONF", "SHADOW"}) all.push_back(facts_of(root->host("VICTIM/") + name));
    return all;
  }

  RunResult brak17() {
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {"OPUS=" + root->dos("BBS\\OPUS.PRM"), "TZ=PST08",
                                    "PATH=" + host_dir + ":" + (path ? path : "/usr/bin:/bin")};
    return run_program(BRAK17_BINARY, {"/E30"}, env, host_dir, "");
  }

  // The run refuses with 5; victims, database and journal as they were.
  void expect_refused(const char* reason) {
    std::vector<FileFacts> before = victims();
    FileFacts journal = facts_of(journal_file());
    RunResult run = brak17();
    EXPECT_EQ(run.exit_code, 5) << run.output;
    EXPECT_NE(run.output.find(std::string("Journal of an Interrupted Pass Refused: ") + reason),
              std::string::npos)
        << run.output;
    EXPECT_EQ(victims(), before);
    EXPECT_EQ(read_file(db_file()), database);
    EXPECT_EQ(facts_of(journal_file()), journal);
  }

  std::unique_ptr<TempDir> root;
  std::string host_dir;
  std::string database;
};

// The forged journals: valid checksums, names outside the pass's places.
struct ForgedCase {
  const char* name;
  uint16_t version;
  const char* reason;
  void (*forge)(Forger*, const JournalAttack*);
};

class ForgedJournal : public JournalAttack, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedJournal, IsRefusedAndNoVictimIsTouched) {
  Forger f;
  GetParam().forge(&f, this);
  ASSERT_TRUE(write_file(journal_file(), f.bytes));
  ASSERT_EQ(chmod(journal_file().c_str(), 0600), 0);
  expect_refused(GetParam().reason);
}

void header_for(Forger* f, uint16_t version, const std::string& save, const std::string& log,
                const JournalAttack* t) {
  f->header(version, JOURNAL_SORT, JOURNAL_HAS_SAVE | JOURNAL_HAS_LOG, save, log,
            uint32_t(read_file(t->db_file()).size()));
  f->commit(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedJournal,
    ::testing::Values(ForgedCase{"SaveFileOutside", 2, "Names a File Not Its Own",
                                 [](Forger* f, const JournalAttack* t) {
                                   header_for(f, 2, t->outside("KEYS"), "USER.DEL", t);
                                   f->entry(ENTRY_RECORD, JOURNAL_SAVE_FILE, 1, "attacker's text\n");
                                   f->commit(1);
                                 }},
                      ForgedCase{"PurgeLogOutside", 2, "Names a File Not Its Own",
                                 [](Forger* f, const JournalAttack* t) {
                                   header_for(f, 2, "USER.SAV", t->outside("CONF"), t);
                                   f->commit(1);
                                 }},
                      ForgedCase{"RenameFromOutside", 2, "Names a File Not Its Own",
                                 [](Forger* f, const JournalAttack* t) {
                                   f->header(2, JOURNAL_SORT, 0, "", "",
                                             uint32_t(read_file(t->db_file()).size()));
                                   f->commit(0);
                                   f->rename(t->outside("SHADOW"), "17.BBS");
                                   f->commit(1);
                                 }},
                      ForgedCase{"OldVersionWithAbsolutePaths", 1, "From an Older Version",
                                 [](Forger* f, const JournalAttack* t) {
                                   header_for(f, 1, t->absolute("KEYS"), t->absolute("CONF"), t);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal of this program's own kind (it would put attacker's bytes into
// record 2 of the database) that someone else could have written.
void forge_own_names(Forger* f, const JournalAttack* t) {
  f->header(2, JOURNAL_SORT, 0, "", "", uint32_t(read_file(t->db_file()).size()));
  f->commit(0);
  f->entry(ENTRY_RECORD, JOURNAL_DATABASE, 2, std::string(1024, 'A'));
  f->commit(1);
}

TEST_F(JournalAttack, AGroupWritableJournalIsRefused) {
  Forger f;
  forge_own_names(&f, this);
  ASSERT_TRUE(write_file(journal_file(), f.bytes));
  ASSERT_EQ(chmod(journal_file().c_str(), 0660), 0);
  expect_refused("Writable by Others");
}

TEST_F(JournalAttack, AJournalOwnedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  Forger f;
  forge_own_names(&f, this);
  ASSERT_TRUE(write_file(journal_file(), f.bytes));
  ASSERT_EQ(chmod(journal_file().c_str(), 0600), 0);
  ASSERT_EQ(chown(journal_file().c_str(), 65534, 65534), 0);
  expect_refused("Not Owned by This User");
}

TEST_F(JournalAttack, AThreeGigabyteSparseJournalIsRefusedUnread) {
  Forger f;
  forge_own_names(&f, this);
  ASSERT_TRUE(write_file(journal_file(), f.bytes));
  ASSERT_EQ(chmod(journal_file().c_str(), 0600), 0);
  ASSERT_EQ(truncate(journal_file().c_str(), 3LL << 30), 0);
  expect_refused("Too Large");
  struct rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident KB of the runs";
}

}  // namespace
