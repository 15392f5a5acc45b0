// The expiration reset: date-expiring users get expire_days after their last
// call, a date within an hour is left, time-only users are untouched, the
// privilege range keeps other levels from being changed or written, a second
// run changes nothing, the count line and the progress figure.
#include "utilities/expiration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fixtures/case_names.h"
#include "unit/utility_db.h"
#include "userdb/online_guard.h"

namespace {

constexpr uint32_t DAY = 86400;
constexpr uint32_t LAST_CALL = 1243814400;  // 1 June 2009 00:00 UTC

class Expiration : public UtilityDb {
 protected:
  // Turns on batch_expire and clears the captured output before the reset, so a test that runs it
  // twice checks the messages of the latest run alone. By default no privilege range applies.
  void run(int16_t days, uint8_t level = 0, PrivRangeMode mode = PRIV_RANGE_NONE) {
    batch_options.batch_expire = true;
    printed.clear();
    expiration_reset(database, ExpirationRule{days, level, mode});
  }
};

// A free function, not a fixture member, because the parameter lists below call it while tests are
// being registered, before a fixture exists. The 100 expire minutes give the whole-record
// comparisons a nonzero value to catch if the pass disturbs it.
UserRecord user(const char* name, uint8_t flags, uint32_t expire_date, uint8_t priv = PRIV_NORMAL,
                uint32_t last_call = LAST_CALL) {
  RecordSpec fields;
  fields.name = name;
  fields.priv = priv;
  fields.last_call = last_call;
  fields.expire_flags = flags;
  fields.expire_date = expire_date;
  fields.expire_minutes = 100;
  return make_record(fields);
}

// One record and the date it must hold after a 30-day reset. There is no flag for "changed": the
// test derives it by comparing expected_date with the date already in the record.
struct ExpireCase {
  const char* what;
  UserRecord record;
  uint32_t expected_date;
};

class ExpirationDates : public Expiration, public ::testing::WithParamInterface<ExpireCase> {};

TEST_P(ExpirationDates, SetsTheDateFromTheLastCall) {
  const ExpireCase& c = GetParam();
  // The sysop fills record 1, so the record under test is after[1]. The sysop must not be counted
  // as updated either, or the count checked below would be off by one.
  open_db({make_record("Sys Op", PRIV_SYSOP), c.record});
  UserRecord expected = c.record;
  expected.expire_date = c.expected_date;
  // Decides which count line is expected. A date 3600 seconds off keeps its value, so changes is
  // false and the line must say 0 records.
  bool changes = c.expected_date != c.record.expire_date;

  run(30);

  std::vector<UserRecord> after = db();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].expire_date, c.expected_date) << c.what;
  // The expected copy differs from the input in its date alone, so comparing all RECORD_SIZE bytes
  // catches a stray write to another field.
  EXPECT_EQ(memcmp(&after[1], &expected, RECORD_SIZE), 0) << c.what << ": nothing else changes";
  EXPECT_NE(printed.find(changes ? "1 record updated. " : "0 records updated. "), std::string::npos)
      << c.what << "\n"
      << printed;
}

// The target is 1243814400 + 30 * 86400 = 1246406400, 1 July 2009. The hour's tolerance is
// inclusive on both sides: 3600 seconds off stays, 3601 moves. With a last call of 0 the target is
// 2592000, which is 31 January 1970.
INSTANTIATE_TEST_SUITE_P(
    Dates, ExpirationDates,
    ::testing::Values(
        ExpireCase{"last call 1 June, expiry moves to 1 July",
                   user("June", EXPIRE_BY_DATE, LAST_CALL - 5 * DAY), LAST_CALL + 30 * DAY},
        ExpireCase{"a later date is brought back too", user("Later", EXPIRE_BY_DATE, LAST_CALL + 400 * DAY),
                   LAST_CALL + 30 * DAY},
        ExpireCase{"3600 seconds early is left", user("Close", EXPIRE_BY_DATE, LAST_CALL + 30 * DAY - 3600),
                   LAST_CALL + 30 * DAY - 3600},
        ExpireCase{"3600 seconds late is left", user("Close", EXPIRE_BY_DATE, LAST_CALL + 30 * DAY + 3600),
                   LAST_CALL + 30 * DAY + 3600},
        ExpireCase{"3601 seconds off is changed", user("Off", EXPIRE_BY_DATE, LAST_CALL + 30 * DAY + 3601),
                   LAST_CALL + 30 * DAY},
        ExpireCase{"expiring by time only is untouched", user("Timed", EXPIRE_BY_TIME, 0), 0},
        ExpireCase{"both date and time: the date moves", user("Both", EXPIRE_BY_DATE | EXPIRE_BY_TIME, 5),
                   LAST_CALL + 30 * DAY},
        ExpireCase{"never expiring is untouched", user("Never", 0, 0), 0},
        ExpireCase{"no last call gives a date early in 1970",
                   user("Nocall", EXPIRE_BY_DATE, LAST_CALL, PRIV_NORMAL, 0), 30 * DAY}),
    what_name<ExpireCase>);

// The first run puts A and B exactly on their target, so the second finds a difference of 0 and
// leaves them. C expires by time alone and is in neither count.
TEST_F(Expiration, ASecondRunChangesNothing) {
  open_db({make_record("Sys Op", PRIV_SYSOP), user("A", EXPIRE_BY_DATE, 1), user("B", EXPIRE_BY_DATE, 2),
           user("C", EXPIRE_BY_TIME, 0)});
  run(30);
  EXPECT_NE(printed.find("Checking Expiration Dates... "), std::string::npos);
  EXPECT_NE(printed.find("2 records updated. "), std::string::npos) << printed;
  std::string once = read_file(db_file());
  run(30);
  EXPECT_NE(printed.find("0 records updated. "), std::string::npos) << printed;
  EXPECT_EQ(read_file(db_file()), once);
}

TEST_F(Expiration, TheRangeKeepsOtherLevelsFromBeingChangedOrWritten) {
  UserRecord twit = user("Twit", EXPIRE_BY_DATE, 1, PRIV_TWIT);
  twit.calls = 0;  // a repair on reading, which must not be written back
  UserRecord normal_repair = make_record("Normal Repair", PRIV_NORMAL);
  normal_repair.calls = 0;  // inside the range a repair is written
  open_db({make_record("Sys Op", PRIV_SYSOP), twit, user("Normal", EXPIRE_BY_DATE, 1), normal_repair});
  run(30, PRIV_NORMAL, PRIV_RANGE_ONLY);
  std::vector<UserRecord> after = db();
  // Covers two changes at once: the old date of 1 must survive, and so must the zero call count.
  EXPECT_EQ(memcmp(&after[1], &twit, RECORD_SIZE), 0) << "the Twit record is byte for byte as before";
  EXPECT_EQ(after[2].expire_date, LAST_CALL + 30 * DAY);
  EXPECT_EQ(after[3].calls, 1) << "the repaired record in the range is written";
  // Two records in the file change, but the count is 1: it counts new dates, and a record written
  // for its repair alone does not add to it.
  EXPECT_NE(printed.find("1 record updated. "), std::string::npos);
}

struct RangeCase {
  uint8_t level;
  PrivRangeMode mode;
  // In the order in which the test opens its three records; the index into this vector is the
  // index into the database.
  std::vector<bool> changed;  // for Twit, Normal, Clerk
};

class ExpirationRanges : public Expiration, public ::testing::WithParamInterface<RangeCase> {};

// "NoRange", or the mode and the level: "OnlyNormal", "AboveNormal".
std::string range_name(const ::testing::TestParamInfo<RangeCase>& info) {
  // Indexed by the numeric value of the mode, so the order must match PrivRangeMode, and a new
  // mode needs an entry here.
  static const char* const modes[] = {"NoRange", "Only", "Above", "Below"};
  const RangeCase& c = info.param;
  if (c.mode == PRIV_RANGE_NONE) return modes[0];
  return std::string(modes[c.mode]) + (c.level == PRIV_NORMAL ? "Normal" : std::to_string(c.level));
}

TEST_P(ExpirationRanges, AppliesOnlyInsideTheRange) {
  const RangeCase& c = GetParam();
  open_db({user("Twit", EXPIRE_BY_DATE, 1, PRIV_TWIT), user("Normal", EXPIRE_BY_DATE, 1, PRIV_NORMAL),
           user("Clerk", EXPIRE_BY_DATE, 1, PRIV_CLERK)});
  run(30, c.level, c.mode);
  std::vector<UserRecord> after = db();
  // Each record starts with date 1, decades away from its target, so any other value means the
  // reset reached it.
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(after[i].expire_date != 1, c.changed[i]) << i;
}

// Above and below both include the level itself: Normal changes in each of those cases, and only
// the level on the far side is left out.
INSTANTIATE_TEST_SUITE_P(Ranges, ExpirationRanges,
                         ::testing::Values(RangeCase{0, PRIV_RANGE_NONE, {true, true, true}},
                                           RangeCase{PRIV_NORMAL, PRIV_RANGE_ONLY, {false, true, false}},
                                           RangeCase{PRIV_NORMAL, PRIV_RANGE_ABOVE, {false, true, true}},
                                           RangeCase{PRIV_NORMAL, PRIV_RANGE_BELOW, {true, true, false}}),
                         range_name);

// Beside a host with two tasks up, one of them holding a user: the pass
// lists the status directory once and reads a LASTUS file again only for
// the user whose id it holds, whose record is left to the host.
TEST_F(Expiration, TheStatusDirectoryIsListedOnceAndTheUserOnLineIsLeft) {
  std::vector<UserRecord> users;
  for (int n = 1; n <= 12; n++) {
    std::string name = "User " + std::to_string(n);
    users.push_back(user(name.c_str(), EXPIRE_BY_DATE, 1));
    users.back().user_id = 5000u + uint32_t(n);
  }
  open_db(users);
  ASSERT_TRUE(write_active(host("STATUS"), 1));
  // Id 9999 belongs to nobody in this database, so task 1 being up must not hold back any record.
  ASSERT_TRUE(write_lastus(host("STATUS"), 1, make_record("Somebody Else", PRIV_NORMAL, 9999)));
  ASSERT_TRUE(write_active(host("STATUS"), 2));
  // The record at index 6 is User 7, with id 5007. Its LASTUS file carries the same id, and that
  // is what ties task 2 to the record.
  ASSERT_TRUE(write_lastus(host("STATUS"), 2, users[6]));
  // Looks settle at once; the clock has passed the tick of those writes.
  platform_set_settle_margin_ms(0);
  usleep(30000);
  run(30);
  // Stands before the assertions because a failed ASSERT leaves the test at once and would skip
  // it.
  platform_set_settle_margin_ms(3000);
  std::vector<UserRecord> after = db();
  ASSERT_EQ(after.size(), users.size());
  for (size_t i = 0; i < users.size(); i++)
    EXPECT_EQ(after[i].expire_date, i == 6 ? 1u : LAST_CALL + 30 * DAY) << i;
  EXPECT_NE(printed.find("Changes Ignored!  User 7 Online on Task 2."), std::string::npos) << printed;
  EXPECT_EQ(online_memory_counts().listings, 1u);
  // Both files once, and task 2's again for user 7.
  EXPECT_EQ(online_memory_counts().lastus_reads, 3u);
}

TEST_F(Expiration, ADayCountBelowFiveDoesNothing) {
  open_db({make_record("Sys Op", PRIV_SYSOP), user("A", EXPIRE_BY_DATE, 1)});
  std::string before = read_file(db_file());
  for (int16_t days : {0, 4}) {
    run(days);
    // Compares the whole output, not a part of it, so the usual "Checking Expiration Dates... "
    // must not appear either.
    EXPECT_EQ(printed, "No Expiration Day Count! ") << days;
    EXPECT_EQ(read_file(db_file()), before);
  }
  // Five is the lowest count accepted, which pins the limit between 4 and 5.
  run(5);
  EXPECT_NE(printed.find("1 record updated. "), std::string::npos);
}

TEST_F(Expiration, FiftyRecordsShowTheFigureFiveTimes) {
  std::vector<UserRecord> records;
  for (int i = 0; i < 50; i++) records.push_back(make_record("Some User"));
  open_db(records);
  run(30);
  // A figure is four characters wide, such as "  2%", and four backspaces return the cursor to its
  // start for the next one to overwrite. Counting the percent sign with its backspaces therefore
  // counts the figures.
  EXPECT_EQ(count_of(printed, "%\b\b\b\b"), 5u) << printed;
  // Each of 50 records is worth 2%, so these figures stand for 1, 3, 15, 27 and 39 records.
  // Another step of 12 would be 51, past the end.
  for (const char* figure : {"  2%", "  6%", " 30%", " 54%", " 78%"})
    EXPECT_NE(printed.find(figure), std::string::npos) << figure;
}

}  // namespace
