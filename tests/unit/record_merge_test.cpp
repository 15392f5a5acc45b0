// The field merge of a record the host changed while the editor held it, as
// a table: what the operator changed, what the host changed, and the record
// that must be written.  Then the editor's write-back on a real file: as
// loaded, changed by the host, cut below the record.
#include "userdb/record_merge.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/user_record.h"

namespace {

using Change = std::function<void(UserRecord&)>;

const Change nothing = [](UserRecord&) {};

struct MergeCase {
  const char* what;
  Change loaded;     // from the base record: what was read
  Change operator_;  // what the operator (or a repair) did to the buffer
  Change host;       // what the host wrote meanwhile
  Change expected;   // from the host's record: what must be written
  bool host_kept;    // merge_records' result
};

// Known values in fields of every kind (text, byte, word, double word,
// counter, birth date, reserved bytes), none of which the repairs change.
UserRecord base_record() {
  UserRecord r = make_record({.name = "Mary Jones",
                              .city = "Leeds, Wy",
                              .calls = 40,
                              .keys = 0x00000003,
                              .last_call = 1700000000,
                              .expire_minutes = 300,
                              .birth_month = 5,
                              .birth_day = 6,
                              .birth_year = 1970});
  r.spann[0] = 3;
  r.spann[1] = 4;
  r.msgs_read = 10;
  r.reserved_396[10] = 0x11;
  set_text_field(r.comment, "Pays by cheque");
  r.reserved_772[251] = 0x5A;
  return r;
}

const MergeCase merge_cases[] = {
    {"the host changed nothing: the operator's record", nothing,
     [](UserRecord& r) { set_text_field(r.name, "Ann Ash"); }, nothing,
     [](UserRecord& r) { set_text_field(r.name, "Ann Ash"); }, false},
    {"different fields: both kept", nothing, [](UserRecord& r) { set_text_field(r.name, "Ann Ash"); },
     [](UserRecord& r) {
       r.calls = 41;
       r.last_call = 1700086400;
     },
     [](UserRecord& r) { set_text_field(r.name, "Ann Ash"); }, true},
    {"the same text field: the operator's, whole", nothing,
     [](UserRecord& r) { set_text_field(r.name, "Bo"); },
     [](UserRecord& r) { set_text_field(r.name, "Christopher Longname"); },
     [](UserRecord& r) { set_text_field(r.name, "Bo"); }, true},
    {"the host shortened a text field the operator left", nothing,
     [](UserRecord& r) { set_text_field(r.city, "York, Ny"); },
     [](UserRecord& r) { set_text_field(r.name, "Mo"); },
     [](UserRecord& r) { set_text_field(r.city, "York, Ny"); }, true},
    {"one flag word: the operator's word whole", nothing,
     [](UserRecord& r) { r.pref_flags ^= PREF_HIDE_NAME; },
     [](UserRecord& r) { r.pref_flags |= PREF_VIDEO_ANSI; },
     [](UserRecord& r) { r.pref_flags = uint16_t((PREF_MORE_PROMPT) ^ PREF_HIDE_NAME); }, true},
    {"two counters: each side's own", nothing, [](UserRecord& r) { r.spann[0] = 9; },
     [](UserRecord& r) { r.spann[1] = 8; }, [](UserRecord& r) { r.spann[0] = 9; }, true},
    {"the birth date is one field", nothing, [](UserRecord& r) { r.birth_day = 7; },
     [](UserRecord& r) { r.birth_year = 1971; },
     [](UserRecord& r) {
       r.birth_day = 7;
       r.birth_year = 1970;
     },
     true},
    {"reserved bytes the host wrote stay", nothing, [](UserRecord& r) { r.priv = PRIV_TWIT; },
     [](UserRecord& r) { r.reserved_396[10] = 0x22; }, [](UserRecord& r) { r.priv = PRIV_TWIT; }, true},
    {"a repair alone gives way to the host's value", [](UserRecord& r) { r.calls = 0; },
     [](UserRecord& r) { r.calls = 1; }, [](UserRecord& r) { r.calls = 7; }, nothing, true},
    {"a repair the host did not touch is written", [](UserRecord& r) { r.calls = 0; },
     [](UserRecord& r) { r.calls = 1; }, [](UserRecord& r) { r.msgs_read = 5; },
     [](UserRecord& r) { r.calls = 1; }, true},
    {"the expiry-date bit the record screen set is written",
     [](UserRecord& r) { r.expire_date = 1800000000; },
     [](UserRecord& r) { r.expire_flags = EXPIRE_BY_DATE; }, [](UserRecord& r) { r.msgs_read = 5; },
     [](UserRecord& r) { r.expire_flags = EXPIRE_BY_DATE; }, true},
    {"the operator's count wins over the host's", nothing, [](UserRecord& r) { r.calls = 100; },
     [](UserRecord& r) { r.calls = 41; }, [](UserRecord& r) { r.calls = 100; }, true},
    {"the host's values are repaired too", nothing, [](UserRecord& r) { r.priv = PRIV_TWIT; },
     [](UserRecord& r) {
       r.calls = 0;
       r.birth_year = 70;
     },
     [](UserRecord& r) {
       r.priv = PRIV_TWIT;
       r.calls = 1;
       r.birth_year = 1970;
     },
     true},
};

TEST(RecordMerge, Table) {
  for (const MergeCase& c : merge_cases) {
    SCOPED_TRACE(c.what);
    UserRecord loaded = base_record();
    c.loaded(loaded);
    UserRecord buffer = loaded;
    repair_record(&buffer);
    c.operator_(buffer);
    UserRecord stored = loaded;
    c.host(stored);
    UserRecord expected = stored;
    c.expected(expected);
    repair_record(&expected);

    EXPECT_EQ(c.host_kept, merge_records(loaded, stored, &buffer));
    for (size_t i = 0; i < sizeof buffer; ++i) {
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(&expected)[i], reinterpret_cast<const uint8_t*>(&buffer)[i])
          << "byte " << i;
    }
  }
}

// The offsets at which two records differ ("" when they are the same).
std::string differing_bytes(const UserRecord& a, const UserRecord& b) {
  std::string offsets;
  for (size_t i = 0; i < sizeof a; ++i)
    if (reinterpret_cast<const uint8_t*>(&a)[i] != reinterpret_cast<const uint8_t*>(&b)[i]) {
      if (!offsets.empty()) offsets += ' ';
      offsets += std::to_string(i);
    }
  return offsets;
}

// What the host writes meanwhile, and what the operator changes: each its
// own fields, spread over the record.
void host_changes(UserRecord& r) {
  set_text_field(r.name, "Mary Smith");
  r.calls = 41;
  r.last_call = 1700086400;
  r.spann[0] = 5;
  r.msgs_read = 12;
  r.reserved_396[10] = 0x22;
  r.reserved_772[251] = 0xA5;
}
void operator_changes(UserRecord& r) {
  set_text_field(r.city, "York, Ny");
  r.priv = PRIV_TWIT;
  r.keys = 0x00000005;
  r.expire_minutes = 600;
  r.spann[1] = 9;
  r.birth_day = 7;
  set_text_field(r.comment, "Owes 3 pounds");
}

// A random record (text without terminators, any value anywhere) that the
// repairs leave as it is: a count of at least 1, no return to the last
// menu, a birth year of more than two digits.
UserRecord settled_random_record(uint32_t seed) {
  UserRecord r = random_record(seed);
  r.calls = uint16_t(r.calls | 1);
  r.pref_flags2 = uint16_t(r.pref_flags2 & ~PREF2_RETURN_TO_LAST_MENU);
  r.birth_year = int16_t(r.birth_year | 0x100);
  return r;
}

// A field only one side changed comes from that side; one neither changed
// stays.  The records that must come back are made here from known values,
// never by the merge or the repairs.
TEST(RecordMerge, UntouchedSidesPassThrough) {
  const struct {
    const char* what;
    bool host;
    bool operator_;
  } sides[] = {
      {"the operator changed nothing: the host's record", true, false},
      {"the host changed nothing: the operator's record", false, true},
      {"each changed its own fields: both", true, true},
  };
  for (const auto& c : sides) {
    SCOPED_TRACE(c.what);
    const UserRecord loaded = base_record();
    UserRecord stored = base_record();
    UserRecord buffer = base_record();
    UserRecord expected = base_record();
    if (c.host) {
      host_changes(stored);
      host_changes(expected);
    }
    if (c.operator_) {
      operator_changes(buffer);
      operator_changes(expected);
    }
    EXPECT_EQ(c.host, merge_records(loaded, stored, &buffer));
    EXPECT_EQ("", differing_bytes(expected, buffer));
  }

  // Every byte: the untouched side's record comes back as it is.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const UserRecord loaded = random_record(seed);
    const UserRecord other = settled_random_record(seed + 100);
    UserRecord buffer = loaded;
    EXPECT_TRUE(merge_records(loaded, other, &buffer));
    EXPECT_EQ("", differing_bytes(other, buffer)) << "the host's record";

    buffer = other;
    EXPECT_FALSE(merge_records(loaded, loaded, &buffer));
    EXPECT_EQ("", differing_bytes(other, buffer)) << "the operator's record";
  }
}

// ------------------------------------------------- the write-back on a file

class WriteBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    setenv("TZ", "UTC0", 1);
    root = std::make_unique<TempDir>();
    ASSERT_TRUE(make_dirs(root->host("DB")));
    options = make_options(root->dos("DB") + "\\", root->dos("DB") + "\\", root->dos("DB") + "\\");
    for (int i = 1; i <= 4; ++i) records.push_back(make_record(("User " + std::to_string(i)).c_str()));
    ASSERT_TRUE(write_database(file(), records));
    database.handle = open_database_file(SH_DENYNONE);
    ASSERT_GE(database.handle, 0);
    count_records_or_end(database);
    database.current_record = 3;
    read_or_end(database, database.handle, 3);
    console_capture(&printed);
  }
  void TearDown() override {
    console_capture(nullptr);
    close_database(database);
  }
  std::string file() const { return root->host("DB/USER.DAT"); }
  // The host writes record n of the file behind the editor's back.
  void host_writes(uint16_t n, const UserRecord& r) {
    std::vector<UserRecord> now = read_database(file());
    now[n - 1] = r;
    ASSERT_TRUE(write_database(file(), now));
  }

  std::unique_ptr<TempDir> root;
  std::vector<UserRecord> records;
  std::string printed;
};

TEST_F(WriteBackTest, AsLoadedMergedAndGone) {
  // Not modified: nothing to do.
  EXPECT_EQ(WRITE_BACK_NONE, write_back_user_record(database, 3));

  set_text_field(database.record.name, "Ann Ash");
  database.dirty = true;
  EXPECT_EQ(WRITE_BACK_PLAIN, write_back_user_record(database, 3));
  EXPECT_FALSE(database.dirty);
  EXPECT_STREQ("Ann Ash", read_database(file())[2].name);
  EXPECT_EQ(std::string::npos, printed.find("Merged"));

  // Changed again after that write; the host counts a call meanwhile.
  UserRecord host = read_database(file())[2];
  host.calls = 77;
  host_writes(3, host);
  database.record.priv = PRIV_TWIT;
  database.dirty = true;
  EXPECT_EQ(WRITE_BACK_MERGED, write_back_user_record(database, 3));
  UserRecord stored = read_database(file())[2];
  EXPECT_EQ(77, stored.calls);
  EXPECT_EQ(PRIV_TWIT, stored.priv);
  EXPECT_STREQ("Ann Ash", stored.name);
  EXPECT_EQ(0, std::memcmp(&stored, &database.record, sizeof stored)) << "the buffer holds what was written";
  EXPECT_NE(std::string::npos, printed.find("Record Changed by Host Meanwhile: Changes Merged. ")) << printed;

  // The host gives the record to a new caller: another user_id.
  host = read_database(file())[2];
  set_text_field(host.name, "New Caller");
  host.user_id = 1766188800;
  host_writes(3, host);
  database.record.priv = PRIV_LIMITED;
  database.dirty = true;
  printed.clear();
  EXPECT_EQ(WRITE_BACK_REPLACED, write_back_user_record(database, 3));
  EXPECT_NE(std::string::npos, printed.find("Changes Ignored!  Record 3 Now Holds Another User.")) << printed;
  EXPECT_EQ(0, std::memcmp(&host, &read_database(file())[2], sizeof host)) << "nothing written";
  EXPECT_STREQ("New Caller", database.record.name);
  EXPECT_FALSE(database.dirty);

  // The host packs the database to two records.
  ASSERT_EQ(0, truncate(file().c_str(), 2 * 1024));
  database.record.priv = PRIV_LIMITED;
  database.dirty = true;
  printed.clear();
  EXPECT_EQ(WRITE_BACK_GONE, write_back_user_record(database, 3));
  EXPECT_NE(std::string::npos, printed.find("Changes Ignored!  Record 3 No Longer in Database.")) << printed;
  EXPECT_EQ(2u * 1024, read_file(file()).size()) << "nothing written";
  EXPECT_EQ(2, database.record_count);
  EXPECT_EQ(2, database.current_record);
  EXPECT_STREQ("User 2", database.record.name);
  EXPECT_FALSE(database.dirty);
}

}  // namespace
