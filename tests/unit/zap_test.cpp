// Zap: the decision rules as a table over small databases (expiration with
// Demote and Axe, inactivity, the privilege range, Purge status, record 1),
// the header and count lines, the save file (create, overwrite, append), the
// purge log (its name, line format and the blank line between runs), the BBS
// and GBS files of moved and removed users, the confirmation, the guards and
// the failed exclusive reopen.  After every zap the database and the records
// added to the save file together hold exactly the records from before.
#include "utilities/zap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>

#include "console/line_input.h"
#include "fixtures/case_names.h"
#include "platform/dos.h"
#include "unit/utility_db.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"

namespace {

// Signed, so a case can write -DAY for an expiry that passed one day ago.
constexpr int64_t DAY = 86400;

// A user of a case; times relative to the moment the case is built.
struct ZapUser {
  // Borrowed, not copied: the text must stay alive until make_user has built the record from it.
  const char* name;
  uint8_t priv = PRIV_NORMAL;
  // The default of one day lies well under the 30 and 90 day limits of the table, so a user
  // without an explicit value never counts as inactive.
  int64_t idle = DAY;  // seconds since the last call
  // The rows are positional, so a user with expiry fields must give a value here too; those rows
  // pass a plain 0.
  uint16_t status = STATUS_NORMAL;
  // Combines the EXPIRE_BY_ bits, which say when a user expires, with the ACTION_ bits, which say
  // what then happens. A user with only the first kind expires without being demoted or removed.
  uint8_t expire_flags = 0;
  int64_t expires_in = 0;  // expire_date - now, when expire_flags has the date bit
  // Minutes allowed, compared with expire_used when the time bit is set: 60 used of 60 counts as
  // expired, 59 of 60 does not.
  uint32_t expire_minutes = 0;
  uint32_t expire_used = 0;
};

// The caller passes the clock in, so that the users of one case share a single moment. The sums
// are made in 64 bits and then narrowed to the record's 32-bit time: an idle of 100 * DAY gives a
// last call 8,640,000 seconds before now.
UserRecord make_user(const ZapUser& u, int64_t now) {
  RecordSpec fields;
  fields.name = u.name;
  fields.priv = u.priv;
  fields.status = u.status;
  fields.last_call = uint32_t(now - u.idle);
  fields.expire_flags = u.expire_flags;
  // Without the date bit expires_in is ignored and the date keeps the default of RecordSpec.
  if (u.expire_flags & EXPIRE_BY_DATE) fields.expire_date = uint32_t(now + u.expires_in);
  fields.expire_minutes = u.expire_minutes;
  fields.expire_used = u.expire_used;
  return make_record(fields);
}

// The length comes from text_field_length, given the size of the field, rather than from reading
// the field as a C string.
std::string name_of(const UserRecord& r) {
  return std::string(r.name, text_field_length(r.name, sizeof r.name));
}

std::vector<std::string> names_of(const std::vector<UserRecord>& records) {
  std::vector<std::string> out;
  for (const UserRecord& r : records) out.push_back(name_of(r));
  return out;
}

// The records with their privilege set aside (for runs that demote).
std::vector<UserRecord> without_priv(std::vector<UserRecord> records) {
  // Changes the by-value copy, so the caller's records keep their privilege.
  for (UserRecord& r : records) r.priv = 0;
  return records;
}

// The lines of the purge log, each without its CR LF ("" for a blank line).
std::vector<std::string> log_lines(const std::string& text) {
  // Text that ends in CR LF gives no extra empty entry, because the loop stops once it has used up
  // the text. "a\r\n\r\nb" gives "a", "" and "b<no CR LF>".
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      // The mark makes an unfinished last line differ from every expected text instead of passing
      // as a whole line.
      out.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// A test builds its users with open_users, calls batch() for an unattended run or queues keys for
// the dialog, and then runs zap() or zap_keeping_records(). What happened is read back from the
// files, the captured output and the global program state.
class Zap : public UtilityDb {
 protected:
  void SetUp() override {
    UtilityDb::SetUp();
    // Read once per test, so users made later in the same test, for a second run, are measured
    // from the same moment as the first ones.
    now = dos_time();
  }

  void open_users(const std::vector<ZapUser>& users) {
    std::vector<UserRecord> records;
    for (const ZapUser& u : users) records.push_back(make_user(u, now));
    open_db(records);
  }

  // Only stores the settings; the zap() calls that follow use them, including a second one in the
  // same test. With no arguments for the range, each privilege level is open to the inactivity
  // test.
  void batch(bool check_expiration, int16_t days, uint8_t level = 0, PrivRangeMode mode = PRIV_RANGE_NONE) {
    batch_options.batch_zap = true;
    unattended = ZapCriteria{check_expiration, days, level, mode};
  }

  // Runs the zap: unattended with the criteria batch() set, else the
  // operator's with its dialog.
  void zap() { zap_users(database, nullptr, unattended ? &*unattended : nullptr); }

  // Empty until batch() is called, which makes zap() pass a null pointer and so ask the operator.
  std::optional<ZapCriteria> unattended;

  // Runs the zap and checks that nothing was lost: the records before are
  // the database's plus those the run added to the save file.
  void zap_keeping_records(bool demotes = false) {
    std::vector<UserRecord> before = db();
    // Taken before the run, so that records already in the save file are not counted as removed by
    // it.
    size_t saved_before = read_database(save_file()).size();
    zap();
    std::vector<UserRecord> after = db();
    std::vector<UserRecord> saved = read_database(save_file());
    std::vector<UserRecord> together = after;
    // Skips the old records, which is right for a run that appends or starts without a save file.
    // A run that overwrites would have its new records skipped as well, so such tests call zap()
    // directly. The min keeps the iterator inside the vector if the file has become shorter.
    together.insert(together.end(), saved.begin() + long(std::min(saved_before, saved.size())), saved.end());
    std::string why;
    // A demotion changes the privilege on purpose, so that one field is left out on both sides.
    // The caller then has to check the privileges itself, as ZapRules does with kept_privs and
    // saved_privs. The joined list has the kept users first and the removed ones after, so the
    // order is for the caller to check too.
    if (demotes)
      EXPECT_TRUE(same_records(without_priv(before), without_priv(together), &why)) << why;
    else
      EXPECT_TRUE(same_records(before, together, &why)) << why;
    // Both files must end on a record boundary; a cut in the wrong place or a half-written record
    // leaves a remainder here.
    EXPECT_EQ(read_file(db_file()).size() % RECORD_SIZE, 0u);
    EXPECT_EQ(read_file(save_file()).size() % RECORD_SIZE, 0u);
  }

  // The name is relative to OPUS, as in "3.BBS" for the file of record 3. A failed ASSERT leaves
  // only this helper: the test goes on, already marked as failed.
  void put(const std::string& name, const std::string& content) {
    ASSERT_TRUE(write_file(host("OPUS/" + name), content));
  }

  int64_t now = 0;
};

// ------------------------------------------------------ the decision table

struct ZapCase {
  // Labels the failure messages, and is what tells one row from another when a check in the shared
  // test body fails.
  const char* what;
  bool check_expiration;
  // Days without a call from which a user goes. Not every value switches the test on: with 0, and
  // also with 4, a user idle for 1000 days or more is kept.
  int16_t days;
  // Limits the inactivity test but not the Purge status: with Normal only, an idle Twit stays
  // while a Twit marked Purge goes.
  uint8_t level;
  // With PRIV_RANGE_NONE a level given beside it is still shown in the header, with a question
  // mark, but limits nothing.
  PrivRangeMode mode;
  // Goes into the host's parameter block, not into the criteria. With Limited here an expired
  // Normal user drops to Limited, and one already at Limited drops to Twit. With 0 a Clerk drops
  // straight to Twit. A Hidden user keeps the level in either file.
  uint8_t demote_level;
  std::vector<ZapUser> users;
  // The first user of a row sits in record 1, which has a rule of its own: a SysOp there survives
  // even the Purge status, while a Clerk there is removed like anyone else.
  std::vector<const char*> kept;     // the database afterwards, in order
  std::vector<const char*> removed;  // the save file afterwards, in order
  // The text right after the name, with its leading space and the two spaces behind the arrow.
  // Several reasons stand side by side, expiry before inactivity, and a user expired by date and
  // by time gets "Expired" twice. Entry i belongs to removed[i].
  std::vector<const char*> reasons;  // the log's reasons, one per removed user
  std::vector<uint8_t> kept_privs;   // empty: unchanged
  // Demotion comes before the save, so a Worthy user with both Demote and Axe is stored in the
  // save file at the host's Limited level.
  std::vector<uint8_t> saved_privs;  // empty: unchanged
  // Must run to the end of the header line, trailing space included, because the test looks for it
  // followed directly by the next line. A leading line feed also pins the start.
  const char* header;
  const char* count_line;
};

class ZapRules : public Zap, public ::testing::WithParamInterface<ZapCase> {};

// Each row runs unattended on a fresh directory. The files are compared first, then the log line
// by line, then the output and the program state, so one row covers a rule from its decision to
// its traces.
TEST_P(ZapRules, KeepsRemovesAndDemotesByTheRules) {
  const ZapCase& c = GetParam();
  // SetUp has zeroed the whole block, so this byte is the only host setting a row brings in.
  host_prm.fixed_part[PRM_DEMOTE_PRIV_OFFSET] = c.demote_level;
  open_users(c.users);
  // Needed for the rows without expected privileges, where each kept user is compared with what it
  // was.
  std::vector<UserRecord> before = db();
  batch(c.check_expiration, c.days, c.level, c.mode);

  // A list of expected privileges marks the row as one that demotes; all the other rows have the
  // privilege compared with the rest of the record.
  zap_keeping_records(!c.kept_privs.empty() || !c.saved_privs.empty());

  std::vector<UserRecord> kept = db();
  std::vector<UserRecord> saved = read_database(save_file());
  EXPECT_EQ(names_of(kept), std::vector<std::string>(c.kept.begin(), c.kept.end())) << c.what;
  EXPECT_EQ(names_of(saved), std::vector<std::string>(c.removed.begin(), c.removed.end())) << c.what;
  if (!c.kept_privs.empty()) {
    // Stops the test when the sizes differ, as the loop below uses one index for both lists.
    ASSERT_EQ(kept.size(), c.kept_privs.size());
    for (size_t i = 0; i < kept.size(); i++)
      EXPECT_EQ(kept[i].priv, c.kept_privs[i]) << c.what << " kept " << i;
  } else {
    // Paired by name, since a removal shifts the positions of the users behind it. This relies on
    // names being unique within a row.
    for (const UserRecord& k : kept)
      for (const UserRecord& b : before)
        if (name_of(k) == name_of(b)) {
          EXPECT_EQ(k.priv, b.priv) << c.what;
        }
  }
  if (!c.saved_privs.empty()) {
    ASSERT_EQ(saved.size(), c.saved_privs.size());
    for (size_t i = 0; i < saved.size(); i++)
      EXPECT_EQ(saved[i].priv, c.saved_privs[i]) << c.what << " saved " << i;
  }

  // One log line per removed user; no log and no save file when none was.
  if (c.removed.empty()) {
    // Neither file may be left behind empty by a run that had nothing to put in it.
    EXPECT_FALSE(file_exists(save_file())) << c.what;
    EXPECT_FALSE(file_exists(log_file())) << c.what;
  } else {
    std::vector<std::string> lines = log_lines(read_file(log_file()));
    // The log is new in each row, so it holds no blank separator line and its line count equals
    // the number of removed users.
    ASSERT_EQ(lines.size(), c.removed.size()) << c.what;
    for (size_t i = 0; i < lines.size(); i++) {
      // Checks the shape of the date and time but not their values, which depend on the clock. The
      // group takes everything after "Removed: ", that is, the name and the reasons.
      std::regex line(
          "\\+ [0-3][0-9] (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
          "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] "
          "BRAK Removed: (.*)");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
      // For Ann Ash with the Purge status the captured text is "Ann Ash ->  Purge".
      EXPECT_EQ(m[1].str(), std::string(c.removed[i]) + c.reasons[i]) << c.what;
    }
  }
  // Joined with the line that follows it, so that a header with an extra, unexpected criterion
  // does not match.
  EXPECT_NE(printed.find(std::string(c.header) + "\n Checking Records... "), std::string::npos)
      << c.what << "\n"
      << printed;
  EXPECT_NE(printed.find(c.count_line), std::string::npos) << c.what << "\n" << printed;
  // The count in memory has to follow the shortened file, and the current record returns to 1
  // because the old position may no longer exist.
  EXPECT_EQ(database.record_count, c.kept.size());
  EXPECT_EQ(database.current_record, 1);
  // Only a removal makes the index stale, since it changes record numbers; a run that merely
  // demotes leaves the flag off.
  EXPECT_EQ(run_state.index_stale, !c.removed.empty());
}

// Beyond both limits used with it, 30 and 90 days.
const int64_t IDLE_100 = 100 * DAY;
// These three go with an expires_in: -DAY makes the action due, while a positive value leaves the
// user as is.
const uint8_t DATE_DEMOTE = EXPIRE_BY_DATE | ACTION_DEMOTE;
const uint8_t DATE_AXE = EXPIRE_BY_DATE | ACTION_AXE;
const uint8_t DATE_BOTH = EXPIRE_BY_DATE | ACTION_DEMOTE | ACTION_AXE;

// Rows are positional, in the order of the fields of ZapCase. Times at a limit have some slack,
// because the zap may look at the clock a little later than the fixture did. Ninety is idle for 90
// * 86400 + 60 = 7,776,060 seconds and goes; Eighty Nine, at 89 * 86400 + 3600 = 7,693,200, would
// need another 82,800 seconds to reach the limit and stays.
INSTANTIATE_TEST_SUITE_P(
    Rules, ZapRules,
    ::testing::Values(
        ZapCase{"nothing selected",
                false,
                0,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP}, {"Ann Ash"}, {"Bob Birch", PRIV_NORMAL, 5000 * DAY}},
                {"Sys Op", "Ann Ash", "Bob Birch"},
                {},
                {},
                {},
                {},
                "\nZap: Purge ",
                " 0 Records Removed. "},
        ZapCase{"one removal says Record",
                false,
                0,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP}, {"Ann Ash", PRIV_NORMAL, DAY, STATUS_PURGE}, {"Bob Birch"}},
                {"Sys Op", "Bob Birch"},
                {"Ann Ash"},
                {" ->  Purge"},
                {},
                {},
                "Zap: Purge ",
                " 1 Record Removed. "},
        ZapCase{
            "record 1 SysOp with Purge stays, record 2 with the same values goes",
            false,
            0,
            0,
            PRIV_RANGE_NONE,
            0,
            {{"First Sysop", PRIV_SYSOP, DAY, STATUS_PURGE}, {"Second Sysop", PRIV_SYSOP, DAY, STATUS_PURGE}},
            {"First Sysop"},
            {"Second Sysop"},
            {" ->  Purge"},
            {},
            {},
            "Zap: Purge ",
            " 1 Record Removed. "},
        ZapCase{"record 1 below AsstSysOp is not protected",
                false,
                0,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Clerk One", PRIV_CLERK, DAY, STATUS_PURGE},
                 {"Ann Ash"},
                 {"Bob Birch", PRIV_NORMAL, DAY, STATUS_PURGE}},
                {"Ann Ash"},
                {"Clerk One", "Bob Birch"},
                {" ->  Purge", " ->  Purge"},
                {},
                {},
                "Zap: Purge ",
                " 2 Records Removed. "},
        ZapCase{"Purge outside the range goes, an inactive user outside it stays",
                false,
                90,
                PRIV_NORMAL,
                PRIV_RANGE_ONLY,
                0,
                {{"Sys Op", PRIV_SYSOP, IDLE_100},
                 {"Twit Purged", PRIV_TWIT, DAY, STATUS_PURGE},
                 {"Twit Idle", PRIV_TWIT, IDLE_100},
                 {"Normal Idle", PRIV_NORMAL, IDLE_100},
                 {"Normal Recent"}},
                {"Sys Op", "Twit Idle", "Normal Recent"},
                {"Twit Purged", "Normal Idle"},
                {" ->  Purge", " ->  Inactive"},
                {},
                {},
                "Zap: Purge, 90 days or more, Normal Priv only ",
                " 2 Records Removed. "},
        ZapCase{"a range of Worthy and above",
                false,
                30,
                PRIV_WORTHY,
                PRIV_RANGE_ABOVE,
                0,
                {{"Sys Op", PRIV_SYSOP},
                 {"Normal Idle", PRIV_NORMAL, IDLE_100},
                 {"Worthy Idle", PRIV_WORTHY, IDLE_100},
                 {"Clerk Idle", PRIV_CLERK, IDLE_100}},
                {"Sys Op", "Normal Idle"},
                {"Worthy Idle", "Clerk Idle"},
                {" ->  Inactive", " ->  Inactive"},
                {},
                {},
                "Zap: Purge, 30 days or more, Worthy Priv & above ",
                " 2 Records Removed. "},
        ZapCase{"a range of Worthy and below",
                false,
                30,
                PRIV_WORTHY,
                PRIV_RANGE_BELOW,
                0,
                {{"Sys Op", PRIV_SYSOP},
                 {"Normal Idle", PRIV_NORMAL, IDLE_100},
                 {"Worthy Idle", PRIV_WORTHY, IDLE_100},
                 {"Clerk Idle", PRIV_CLERK, IDLE_100}},
                {"Sys Op", "Clerk Idle"},
                {"Normal Idle", "Worthy Idle"},
                {" ->  Inactive", " ->  Inactive"},
                {},
                {},
                "Zap: Purge, 30 days or more, Worthy Priv & below ",
                " 2 Records Removed. "},
        ZapCase{"a range level without a mode is shown as ? and dropped",
                false,
                30,
                PRIV_WORTHY,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP}, {"Normal Idle", PRIV_NORMAL, IDLE_100}},
                {"Sys Op"},
                {"Normal Idle"},
                {" ->  Inactive"},
                {},
                {},
                "Zap: Purge, 30 days or more, Worthy Priv? ",
                " 1 Record Removed. "},
        ZapCase{"limit 4 means no inactivity test",
                false,
                4,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP}, {"Long Gone", PRIV_NORMAL, 1000 * DAY}},
                {"Sys Op", "Long Gone"},
                {},
                {},
                {},
                {},
                "\nZap: Purge ",
                " 0 Records Removed. "},
        ZapCase{"90 days goes, 89 stays",
                false,
                90,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP},
                 {"Ninety", PRIV_NORMAL, 90 * DAY + 60},
                 {"Eighty Nine", PRIV_NORMAL, 89 * DAY + 3600}},
                {"Sys Op", "Eighty Nine"},
                {"Ninety"},
                {" ->  Inactive"},
                {},
                {},
                "Zap: Purge, 90 days or more ",
                " 1 Record Removed. "},
        ZapCase{"Demote only keeps and demotes, to Twit when already at the host's level",
                true,
                0,
                0,
                PRIV_RANGE_NONE,
                PRIV_LIMITED,
                {{"Sys Op", PRIV_SYSOP},
                 {"Normal Expired", PRIV_NORMAL, DAY, 0, DATE_DEMOTE, -DAY},
                 {"Limited Expired", PRIV_LIMITED, DAY, 0, DATE_DEMOTE, -DAY},
                 {"Normal Current", PRIV_NORMAL, DAY, 0, DATE_DEMOTE, 10 * DAY}},
                {"Sys Op", "Normal Expired", "Limited Expired", "Normal Current"},
                {},
                {},
                {PRIV_SYSOP, PRIV_LIMITED, PRIV_TWIT, PRIV_NORMAL},
                {},
                "Zap: Purge, Expire check ",
                " 0 Records Removed. "},
        ZapCase{"without a host demotion level Demote drops to Twit",
                true,
                0,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP},
                 {"Clerk Expired", PRIV_CLERK, DAY, 0, DATE_DEMOTE, -DAY},
                 {"Twit Expired", PRIV_TWIT, DAY, 0, DATE_DEMOTE, -DAY}},
                {"Sys Op", "Clerk Expired", "Twit Expired"},
                {},
                {},
                {PRIV_SYSOP, PRIV_TWIT, PRIV_TWIT},
                {},
                "Zap: Purge, Expire check ",
                " 0 Records Removed. "},
        ZapCase{"Demote and Axe saves the demoted copy",
                true,
                0,
                0,
                PRIV_RANGE_NONE,
                PRIV_LIMITED,
                {{"Sys Op", PRIV_SYSOP}, {"Worthy Axed", PRIV_WORTHY, DAY, 0, DATE_BOTH, -DAY}, {"Ann Ash"}},
                {"Sys Op", "Ann Ash"},
                {"Worthy Axed"},
                {" ->  Expired"},
                {PRIV_SYSOP, PRIV_NORMAL},
                {PRIV_LIMITED},
                "Zap: Purge, Expire check ",
                " 1 Record Removed. "},
        ZapCase{"Hidden is never demoted",
                true,
                0,
                0,
                PRIV_RANGE_NONE,
                PRIV_LIMITED,
                {{"Sys Op", PRIV_SYSOP},
                 {"Hidden Kept", PRIV_HIDDEN, DAY, 0, DATE_DEMOTE, -DAY},
                 {"Hidden Axed", PRIV_HIDDEN, DAY, 0, DATE_BOTH, -DAY}},
                {"Sys Op", "Hidden Kept"},
                {"Hidden Axed"},
                {" ->  Expired"},
                {PRIV_SYSOP, PRIV_HIDDEN},
                {PRIV_HIDDEN},
                "Zap: Purge, Expire check ",
                " 1 Record Removed. "},
        ZapCase{"expired by time: used minutes reaching the limit",
                true,
                0,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP},
                 {"At Limit", PRIV_NORMAL, DAY, 0, EXPIRE_BY_TIME | ACTION_AXE, 0, 60, 60},
                 {"Below Limit", PRIV_NORMAL, DAY, 0, EXPIRE_BY_TIME | ACTION_AXE, 0, 60, 59}},
                {"Sys Op", "Below Limit"},
                {"At Limit"},
                {" ->  Expired"},
                {},
                {},
                "Zap: Purge, Expire check ",
                " 1 Record Removed. "},
        ZapCase{"expired without an action, or not yet expired, stays",
                true,
                0,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP},
                 {"No Action", PRIV_NORMAL, DAY, 0, EXPIRE_BY_DATE, -DAY},
                 {"Not Yet", PRIV_NORMAL, DAY, 0, DATE_AXE, DAY}},
                {"Sys Op", "No Action", "Not Yet"},
                {},
                {},
                {},
                {},
                "Zap: Purge, Expire check ",
                " 0 Records Removed. "},
        ZapCase{"expired and inactive give both reasons; both expiries give two",
                true,
                90,
                0,
                PRIV_RANGE_NONE,
                0,
                {{"Sys Op", PRIV_SYSOP},
                 {"Gone Twice", PRIV_NORMAL, IDLE_100, 0, DATE_AXE, -DAY},
                 {"Both Ways", PRIV_NORMAL, DAY, 0, DATE_AXE | EXPIRE_BY_TIME, -DAY, 10, 20}},
                {"Sys Op"},
                {"Gone Twice", "Both Ways"},
                {" ->  Expired Inactive", " ->  Expired Expired"},
                {},
                {},
                "Zap: Purge, Expire check, 90 days or more ",
                " 2 Records Removed. "},
        ZapCase{"without the expiration check the flags do nothing",
                false,
                0,
                0,
                PRIV_RANGE_NONE,
                PRIV_LIMITED,
                {{"Sys Op", PRIV_SYSOP}, {"Axe Me", PRIV_NORMAL, DAY, 0, DATE_BOTH, -DAY}},
                {"Sys Op", "Axe Me"},
                {},
                {},
                {},
                {},
                "\nZap: Purge ",
                " 0 Records Removed. "}),
    what_name<ZapCase>);

// ----------------------------------------------- moving and the CWF files

TEST_F(Zap, RemovingThreeAndFiveOfSixMovesFourAndSixDownWithTheirFiles) {
  // Only a zap of the live database renames the users' files. STATUS is empty here, so the check
  // for an active task does not get in the way.
  database.live = true;
  open_users({{"One", PRIV_SYSOP},
              {"Two"},
              {"Three", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Four"},
              {"Five", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Six"}});
  // A file belongs to a record number, not to a name, so it has to follow its user. The contents
  // name the original owner, which shows afterwards whose file ended up where.
  put("3.BBS", "three bbs");
  put("3.GBS", "three gbs");
  // The removed user's file takes this name, so the run must replace what is already there; the
  // same goes for 5.OLD.
  put("3.OLG", "an older removal's gbs");
  put("4.BBS", "four bbs");
  put("4.GBS", "four gbs");
  put("5.BBS", "five bbs");
  put("5.GBS", "five gbs");
  put("5.OLD", "an older removal's bbs");
  put("6.BBS", "six bbs");
  put("6.GBS", "six gbs");
  // Two neither goes nor moves, so this file must keep both its name and its content.
  put("2.BBS", "two bbs");
  batch(false, 0);

  zap_keeping_records();

  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Two", "Four", "Six"}));
  EXPECT_EQ(names_of(read_database(save_file())), (std::vector<std::string>{"Three", "Five"}));
  EXPECT_EQ(read_file(db_file()).size(), 4 * RECORD_SIZE);
  EXPECT_EQ(read_file(host("OPUS/2.BBS")), "two bbs");
  // Four, now record 3, has brought its files along. That is possible only after Three's own file
  // has been renamed to 3.OLD, or one of the two would be lost.
  EXPECT_EQ(read_file(host("OPUS/3.BBS")), "four bbs");
  EXPECT_EQ(read_file(host("OPUS/3.GBS")), "four gbs");
  // Six has become record 4. Its file may take this name only after Four's has moved on to 3, so
  // the renames have to run from low numbers to high.
  EXPECT_EQ(read_file(host("OPUS/4.BBS")), "six bbs");
  EXPECT_EQ(read_file(host("OPUS/4.GBS")), "six gbs");
  // Removed users' files are kept under their old number: BBS becomes OLD and GBS becomes OLG,
  // with the older leftovers replaced.
  EXPECT_EQ(read_file(host("OPUS/3.OLD")), "three bbs");
  EXPECT_EQ(read_file(host("OPUS/3.OLG")), "three gbs");
  EXPECT_EQ(read_file(host("OPUS/5.OLD")), "five bbs");
  EXPECT_EQ(read_file(host("OPUS/5.OLG")), "five gbs");
  // Five's files were renamed and Six's moved down, and no user takes numbers 5 and 6 in the
  // shorter database. A file left here would fall to whoever gets that number next.
  for (const char* gone : {"5.BBS", "5.GBS", "6.BBS", "6.GBS"})
    EXPECT_FALSE(file_exists(host("OPUS/") + gone)) << gone;
  EXPECT_NE(printed.find(" 2 Records Removed. "), std::string::npos);
}

// Many short phases, the records read through a view of the file or (where
// it cannot be mapped) in runs into two buffers taken in turn: every kept
// user comes through whole and in order, every removed one reaches the save
// file, and phases that run on across the end of a read write the records
// of both runs.
class ZapPhases : public Zap, public ::testing::WithParamInterface<bool> {};

// The parameter chooses how the records are read: true for the view, false for the runs. The
// expected result is the same for both.
TEST_P(ZapPhases, KeepEveryUserWholeAndInOrder) {
  // phase_records is global, so the old value is put back at the end. The checks in this body are
  // EXPECTs, which do not return early, so a failed one does not skip that step.
  const uint32_t saved_phase = phase_records;
  // Far fewer than the 200 users, so one pass has to go through many phases.
  phase_records = 16;
  platform_map_views_for_tests(GetParam());
  std::vector<ZapUser> users;
  std::vector<std::string> names_kept, names_removed;
  // ZapUser keeps only pointers, so the names need storage that does not move while the vectors
  // grow. "User 200" with its terminator takes 9 of the 16 bytes.
  static char user_names[200][16];
  for (int i = 0; i < 200; i++) {
    std::snprintf(user_names[i], sizeof user_names[i], "User %d", i + 1);
    // Marks every seventh user (User 4, 11, 18 and so on) and, from User 153 on, every second one
    // as well. That gives long stretches of kept users first and a dense mix at the end: 50 users
    // go and 150 stay.
    bool purge = i > 0 && (i % 7 == 3 || (i > 150 && i % 2 == 0));
    users.push_back(
        {user_names[i], i == 0 ? PRIV_SYSOP : PRIV_NORMAL, DAY, purge ? STATUS_PURGE : STATUS_NORMAL});
    (purge ? names_removed : names_kept).push_back(user_names[i]);
  }
  open_users(users);
  batch(false, 0);
  zap_keeping_records();
  EXPECT_EQ(names(), names_kept);
  EXPECT_EQ(names_of(read_database(save_file())), names_removed);
  // Views are switched back on whatever the parameter was, so the Runs variant does not affect the
  // tests after it.
  platform_map_views_for_tests(true);
  phase_records = saved_phase;
}

INSTANTIATE_TEST_SUITE_P(ReadThroughAViewOrInRuns, ZapPhases, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "View" : "Runs"); });

TEST_F(Zap, AZapOfACopyLeavesTheHostsFilesAlone) {
  // The only difference that matters from the test above: the same kind of removal, but on a
  // database that is not the live one.
  database.live = false;
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}, {"Three"}});
  put("2.BBS", "two");
  put("3.BBS", "three");
  batch(false, 0);
  zap_keeping_records();
  // Three is now record 2 in the copy, yet 2.BBS and 3.BBS keep their names, because the host's
  // own database still uses the old numbers.
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Three"}));
  EXPECT_EQ(read_file(host("OPUS/2.BBS")), "two");
  EXPECT_EQ(read_file(host("OPUS/3.BBS")), "three");
  EXPECT_FALSE(file_exists(host("OPUS/2.OLD")));
}

TEST_F(Zap, ThePartRecordAtTheEndGoesWithTheCut) {
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}, {"Three"}});
  // Closed first, because the file is rewritten behind the program's back; it is then opened and
  // counted again, as open_db would do.
  close_database(database);
  // Three whole records plus 100 bytes, less than a record.
  std::string bytes = read_file(db_file()) + std::string(100, 'x');
  ASSERT_TRUE(write_file(db_file(), bytes));
  database.handle = open_database_file(SH_DENYNONE);
  count_records_or_end(database);
  batch(false, 0);
  zap_keeping_records();
  // One record removed and the tail cut off leaves exactly two records.
  EXPECT_EQ(read_file(db_file()).size(), 2 * RECORD_SIZE);
  // The bytes are not lost: they are set aside beside the database.
  EXPECT_EQ(read_file(host("DB/USER.BRP")), std::string(100, 'x'));
  EXPECT_NE(printed.find("Partial Record at End of USER.DAT Set Aside in "), std::string::npos) << printed;
}

// ------------------------------------------------- save file and the log

// A save file that already holds 65,533 records takes one more (record
// 65,534, the last number a record can have); the users after it stay in
// the database rather than go to a record number that does not exist.
TEST_F(Zap, AFullSaveFileKeepsTheUsersItCannotTake) {
  open_users({{"One", PRIV_SYSOP},
              {"Two", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Three", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Four", PRIV_NORMAL, DAY, STATUS_PURGE}});
  std::vector<UserRecord> before = db();
  // One below the highest record number, 65,533, so the save file has room for a single user.
  const long held = long(MAX_RECORDS) - 1;
  std::string save = std::string(options.database_path) + options.save_name;
  int h = dos_open(save.c_str(), DOS_RDWR | DOS_CREATE, SH_DENYNONE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(dos_chsize(h, held * long(RECORD_SIZE)), 0);  // sparse: no 64 MB written
  dos_close(h);
  batch(false, 0);

  // Not zap_keeping_records, which would read the whole huge save file into memory before and
  // after the run.
  zap();

  // Two takes the last free place. Three and Four are marked Purge as well but stay, moved down by
  // one.
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Three", "Four"}));
  EXPECT_EQ(read_file(db_file()).size(), 3 * RECORD_SIZE);
  h = dos_open(save.c_str(), DOS_READ, SH_DENYNONE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_filelength(h), long(MAX_RECORDS) * long(RECORD_SIZE));
  UserRecord last{};
  // Records count from 0 in the file, so the offset of the last one is the number of records
  // before it.
  ASSERT_EQ(dos_seek(h, held * long(RECORD_SIZE), 0), held * long(RECORD_SIZE));
  ASSERT_EQ(dos_read(h, &last, RECORD_SIZE), long(RECORD_SIZE));
  dos_close(h);
  std::vector<UserRecord> together = db();
  together.push_back(last);
  std::string why;
  // Does by hand what zap_keeping_records does elsewhere: three users in the database plus the one
  // read from the save file make up the original four.
  EXPECT_TRUE(same_records(before, together, &why)) << why;
  // Users who were turned away must not appear in the log as removed.
  EXPECT_EQ(log_lines(read_file(log_file())).size(), 1u);
  EXPECT_NE(printed.find(" 1 Record Removed. "), std::string::npos);
}

TEST_F(Zap, BatchAppendsToTheSaveFileAndSeparatesRunsInTheLog) {
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}, {"Three"}});
  batch(false, 0);
  zap_keeping_records();
  std::string first_log = read_file(log_file());
  // The blank line separates two runs, so the first one has nothing to put it in front of.
  EXPECT_EQ(first_log.substr(0, 2) == "\r\n", false) << "a new log starts without a blank line";
  ASSERT_EQ(log_lines(first_log).size(), 1u);

  // A second run, on a database that has gained a user to purge.
  close_database(database);
  std::vector<UserRecord> records = db();
  records.push_back(make_user({"Four", PRIV_NORMAL, DAY, STATUS_PURGE}, now));
  records.push_back(make_user({"Five", PRIV_NORMAL, DAY, STATUS_PURGE}, now));
  open_db(records);
  // Leaves only the second run's output in the capture.
  printed.clear();
  zap_keeping_records();

  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Three"}));
  // An unattended run appends without asking; the order shows that Two, from the first run, was
  // not overwritten.
  EXPECT_EQ(names_of(read_database(save_file())), (std::vector<std::string>{"Two", "Four", "Five"}));
  std::vector<std::string> lines = log_lines(read_file(log_file()));
  // One line from the first run, the blank one and two from the second.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("Removed: Two -> "), std::string::npos);
  EXPECT_EQ(lines[1], "");
  EXPECT_NE(lines[2].find("Removed: Four -> "), std::string::npos);
  EXPECT_NE(lines[3].find("Removed: Five -> "), std::string::npos);
}

TEST_F(Zap, ARunThatRemovesNothingLeavesAnExistingLogAndSaveFileAsTheyWere) {
  open_users({{"One", PRIV_SYSOP}, {"Two"}});
  // Both files have content here, which is what separates this test from the next one, where empty
  // files are deleted.
  ASSERT_TRUE(write_database(save_file(), {make_record("Saved Before")}));
  ASSERT_TRUE(write_file(log_file(), "+ old line\r\n"));
  batch(false, 0);
  zap_keeping_records();
  // Not even the blank line that separates runs may be added when no user follows it.
  EXPECT_EQ(read_file(log_file()), "+ old line\r\n");
  EXPECT_EQ(names_of(read_database(save_file())), (std::vector<std::string>{"Saved Before"}));
}

TEST_F(Zap, AnEmptySaveFileAndLogFromBeforeAreDeleted) {
  open_users({{"One", PRIV_SYSOP}, {"Two"}});
  // Files of length zero hold nothing worth keeping, so a run without removals clears them away
  // even though it did not create them.
  ASSERT_TRUE(write_file(save_file(), ""));
  ASSERT_TRUE(write_file(log_file(), ""));
  batch(false, 0);
  zap();
  EXPECT_FALSE(file_exists(save_file()));
  EXPECT_FALSE(file_exists(log_file()));
}

TEST_F(Zap, TheLogIsNamedFromTheSaveFile) {
  // A name without an extension: the log adds .DEL to it, where USER.SAV has its extension
  // replaced to give USER.DEL.
  set_text_field(options.save_name, "PURGED");
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}});
  batch(false, 0);
  // Plain zap(), since zap_keeping_records looks at USER.SAV and would miss the users saved under
  // this name.
  zap();
  EXPECT_EQ(names_of(read_database(host("DB/PURGED"))), (std::vector<std::string>{"Two"}));
  EXPECT_EQ(log_lines(read_file(host("DB/PURGED.DEL"))).size(), 1u);
}

// Interactive runs: the dialog's answers, then the save file question.
struct SaveCase {
  const char* what;
  // Queued behind the dialog's own answers, so these keys reach only the save file question.
  const char* keys;
  std::vector<const char*> saved;
};

class ZapSaveFile : public Zap, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(ZapSaveFile, OverwriteOrAppend) {
  const SaveCase& c = GetParam();
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}, {"Three"}});
  // Two old records and one new one let the result tell overwriting (one record) from appending
  // (three, the old ones first).
  ASSERT_TRUE(write_database(save_file(), {make_record("Old A"), make_record("Old B")}));
  // Enter (no inactivity), N (no expiration check), N (no range), N (no
  // confirmation), then the answer to the save file question.
  kbd_push_text("\rNNN");
  kbd_push_text(c.keys);
  zap();
  EXPECT_NE(printed.find(" Save File Already Exists!  Overwrite or Append? [O/A] [A] "), std::string::npos);
  EXPECT_EQ(names_of(read_database(save_file())), std::vector<std::string>(c.saved.begin(), c.saved.end()))
      << c.what;
  // The answer decides only about the save file; the database loses Two in each case.
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Three"}));
}

// In the last row X is not an answer, so the question goes on waiting and takes the O after it.
INSTANTIATE_TEST_SUITE_P(SaveFile, ZapSaveFile,
                         ::testing::Values(SaveCase{"O overwrites", "O", {"Two"}},
                                           SaveCase{"A appends", "A", {"Old A", "Old B", "Two"}},
                                           SaveCase{"Enter appends", "\r", {"Old A", "Old B", "Two"}},
                                           SaveCase{"other keys are ignored", "XO", {"Two"}}),
                         what_name<SaveCase>);

TEST_F(Zap, EscAtTheSaveFileQuestionChangesNothing) {
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}});
  std::string before = read_file(db_file());
  ASSERT_TRUE(write_database(save_file(), {make_record("Old A")}));
  // The same four dialog answers as above, then Esc in place of O or A.
  kbd_push_text("\rNNN\x1b");
  zap();
  // The question comes before the pass, so Esc can still leave the database and the old save file
  // as they were, with no log started.
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_EQ(names_of(read_database(save_file())), (std::vector<std::string>{"Old A"}));
  EXPECT_FALSE(file_exists(log_file()));
}

// ------------------------------------------------------------ the dialog

struct DialogCase {
  const char* what;
  const char* keys;
  // False for the rows where Esc cancels. Their expected criteria are then not looked at.
  bool runs;
  int16_t days;
  bool check_expiration;
  uint8_t level;
  PrivRangeMode mode;
  // Null in the cancelled rows, so it may be used only where runs is true.
  const char* header;
};

class ZapDialog : public Zap, public ::testing::WithParamInterface<DialogCase> {};

// No user here is inactive, expired or marked Purge, so even the runs that go through remove
// nobody. That leaves the answers and the header as the only things under test.
TEST_P(ZapDialog, SetsTheOptionsFromTheAnswers) {
  const DialogCase& c = GetParam();
  open_users({{"One", PRIV_SYSOP}, {"Two"}});
  std::string before = read_file(db_file());
  kbd_push_text(c.keys);
  zap();
  if (c.runs) {
    EXPECT_EQ(zap_dialog_criteria().inactive_days, c.days) << c.what;
    EXPECT_EQ(zap_dialog_criteria().check_expiration, c.check_expiration) << c.what;
    EXPECT_EQ(zap_dialog_criteria().range_level, c.level) << c.what;
    EXPECT_EQ(zap_dialog_criteria().range_mode, c.mode) << c.what;
    EXPECT_NE(printed.find(c.header), std::string::npos) << c.what << "\n" << printed;
    EXPECT_NE(printed.find(" 0 Records Removed. "), std::string::npos);
  } else {
    // A cancelled dialog must return before the header is printed, whichever question the Esc came
    // at.
    EXPECT_EQ(printed.find("Zap: Purge"), std::string::npos) << c.what;
  }
  EXPECT_EQ(read_file(db_file()), before);
}

// One key answers each question in turn: days (ended by Enter), expiration check, range,
// confirmation; Y at the range adds the level and the mode. "90\\rNYNAN" thus reads as 90 days, no
// expiration check, a range, Normal, Above, no confirmation. Enter alone means no inactivity test,
// yes to the expiration check, no range, level Normal and mode Below.
INSTANTIATE_TEST_SUITE_P(
    Answers, ZapDialog,
    ::testing::Values(
        DialogCase{"Enter to everything", "\r\r\r\r", true, 0, true, 0, PRIV_RANGE_NONE,
                   "Zap: Purge, Expire check "},
        DialogCase{"days, no expiration check, Normal and above, no confirmation", "90\rNYNAN", true, 90,
                   false, PRIV_NORMAL, PRIV_RANGE_ABOVE, "Zap: Purge, 90 days or more, Normal Priv & above "},
        DialogCase{"a range of Clerk only", "\rNYCON", true, 0, false, PRIV_CLERK, PRIV_RANGE_ONLY,
                   "Zap: Purge, Clerk Priv only "},
        DialogCase{"Enter at the mode question gives Below", "\rNY\r\rN", true, 0, false, PRIV_NORMAL,
                   PRIV_RANGE_BELOW, "Zap: Purge, Normal Priv & below "},
        DialogCase{"Esc at the days question", "\x1b", false, 0, false, 0, PRIV_RANGE_NONE, nullptr},
        DialogCase{"Esc at the privilege choice", "\rNY\x1b", false, 0, false, 0, PRIV_RANGE_NONE, nullptr},
        DialogCase{"Esc at the confirmation question", "\rNN\x1b", false, 0, false, 0, PRIV_RANGE_NONE,
                   nullptr}),
    what_name<DialogCase>);

// The range the dialog starts from (the /P switch's, then the last one
// given) stays when the operator answers No to the range question, and a
// new one replaces it.
TEST_F(Zap, TheDialogKeepsTheRangeItIsNotToldToChange) {
  open_users({{"One", PRIV_SYSOP}, {"Two"}});
  set_zap_dialog_criteria(ZapCriteria{false, 0, PRIV_CLERK, PRIV_RANGE_ABOVE});
  // The second N answers the range question, so the Clerk and above set beforehand has to survive
  // it.
  kbd_push_text("\rNNN");
  zap();
  EXPECT_NE(printed.find("Zap: Purge, Clerk Priv & above "), std::string::npos) << printed;
  printed.clear();
  // Y opens the range question this time; C and O then give Clerk only.
  kbd_push_text("\rNYCON");
  zap();
  EXPECT_NE(printed.find("Zap: Purge, Clerk Priv only "), std::string::npos) << printed;
  EXPECT_EQ(zap_dialog_criteria().range_mode, PRIV_RANGE_ONLY);
}

TEST_F(Zap, TheConfirmationShowsEachUserAndTakesYNOrEsc) {
  open_users({{"One", PRIV_SYSOP},
              {"Two", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Three", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Four", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Five", PRIV_NORMAL, DAY, STATUS_PURGE}});
  // Dialog: no inactivity, no expiration, no range, confirmation on; then
  // Y for Two, N for Three, Esc for Four (Five is then not asked about).
  // While users are being selected the pause check reads one waiting key
  // after each record: the X keys are those.
  kbd_push_text("\rNNY");
  // In order: X after One, Y for Two, X after Two, N for Three, X after Three, Esc for Four.
  // Leaving out an X would let the pause check swallow the next answer.
  kbd_push_text("XYXNX\x1b");
  zap_keeping_records();
  // Two, Three and Four are asked about. One is not selected, and Five comes after the Esc.
  EXPECT_EQ(count_of(printed, "Remove User From Database? [y,N] "), 3u);
  EXPECT_NE(printed.find(" Scanning... "), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Three", "Four", "Five"}));
  EXPECT_EQ(names_of(read_database(save_file())), (std::vector<std::string>{"Two"}));
  EXPECT_NE(printed.find(" 1 Record Removed. "), std::string::npos);
}

// An operator who is gone at the confirmation (here: no key left, as after
// a lost terminal; the inactivity timeout takes the same way) must not end
// the program in the middle of the pass, where the records not yet moved
// down would stay twice in the file: the selection ends, the rest is kept,
// and the zap finishes with the database whole and shared again.
TEST_F(Zap, AnOperatorGoneAtTheConfirmationEndsTheSelectionNotThePass) {
  open_users({{"One", PRIV_SYSOP},
              {"Two", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Three", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Four"},
              {"Five", PRIV_NORMAL, DAY, STATUS_PURGE}});
  // Dialog with confirmation on; the key the pause check reads after One, Y
  // for Two and the key read after it; then nothing more.
  kbd_push_text("\rNNYXYX");
  zap_keeping_records();
  // The second question is Three's, which finds no key; the selection ends there and Five is not
  // asked about.
  EXPECT_EQ(count_of(printed, "Remove User From Database? [y,N] "), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Three", "Four", "Five"}));
  EXPECT_EQ(names_of(read_database(save_file())), (std::vector<std::string>{"Two"}));
  // A pass broken off halfway would leave the old length, with moved records still standing in
  // their former places too.
  EXPECT_EQ(read_file(db_file()).size(), 4 * RECORD_SIZE);
  EXPECT_NE(printed.find(" 1 Record Removed. "), std::string::npos);
  // The zap holds the database exclusively during the pass, so this open succeeds only if it has
  // gone back to shared use.
  EXPECT_TRUE(shared_open_possible());
  EXPECT_EQ(database.current_record, 1);
}

TEST_F(Zap, AnAbortFromThePauseCheckKeepsTheRest) {
  open_users({{"One", PRIV_SYSOP},
              {"Two", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Three", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Four", PRIV_NORMAL, DAY, STATUS_PURGE}});
  // An unattended run still looks at the keyboard between records, so it can be aborted as well.
  batch(false, 0);
  // One key is read after record 1 and 2 each; Esc and Y after record 3.
  kbd_push_text("XX\x1bY");
  zap_keeping_records();
  EXPECT_NE(printed.find("--> Abort? [y,N] "), std::string::npos);
  // Three was already selected when the Esc was read after it, so it goes; the abort protects only
  // the users not yet reached.
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Four"}));
  EXPECT_EQ(names_of(read_database(save_file())), (std::vector<std::string>{"Two", "Three"}));
}

// Paused with P and then gone (no key left, as after a lost terminal or the
// inactivity deadline): the pause's key reads as Esc, which aborts the
// selection; the pass finishes and nothing is left twice in the files.
TEST_F(Zap, AnOperatorGoneAtThePauseAbortsTheSelectionNotThePass) {
  open_users({{"One", PRIV_SYSOP},
              {"Two", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Three", PRIV_NORMAL, DAY, STATUS_PURGE},
              {"Four", PRIV_NORMAL, DAY, STATUS_PURGE}});
  batch(false, 0);
  // One key is read after record 1; P after record 2, then nothing.
  kbd_push_text("XP");
  zap_keeping_records();
  EXPECT_NE(printed.find("--> Paused. Press Any Key... "), std::string::npos);
  // Two was taken before the pause and stays removed; Three and Four, although marked Purge, are
  // kept and move down.
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Three", "Four"}));
  EXPECT_EQ(names_of(read_database(save_file())), (std::vector<std::string>{"Two"}));
  EXPECT_EQ(read_file(db_file()).size(), 3 * RECORD_SIZE);
  EXPECT_TRUE(shared_open_possible());
}

// ----------------------------------------------------------- the guards

std::string death_text;
// An exit handler takes no arguments, so the text has to be at namespace scope. The string is
// constructed before the handler is registered, so it is still alive when the handler runs.
void print_death_text() {
  std::fwrite(death_text.data(), 1, death_text.size(), stderr);
}

TEST_F(Zap, InteractiveUseOnTheLiveDatabaseWithATaskActiveWarnsAndReturns) {
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}});
  std::string before = read_file(db_file());
  // The guard needs both: the live database and a task marked active in STATUS. Without batch()
  // the operator's form of the zap runs, which returns to its caller instead of ending the
  // program.
  database.live = true;
  ASSERT_TRUE(write_active(host("STATUS"), 1));
  zap();
  EXPECT_NE(printed.find("User Currently Online"), std::string::npos);
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_FALSE(file_exists(save_file()));
}

TEST_F(Zap, BatchUseOnTheLiveDatabaseWithATaskActiveEndsWithErrorlevel8) {
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}});
  database.live = true;
  ASSERT_TRUE(write_active(host("STATUS"), 1));
  batch(false, 0);
  // The statement runs in a child process, because the zap ends the program here; the code after
  // it would otherwise not be reached.
  EXPECT_EXIT(
      {
        // What the program prints reaches the matcher through standard
        // error when the process ends.
        console_capture(&death_text);
        std::atexit(print_death_text);
        zap();
      },
      ::testing::ExitedWithCode(8), "User Currently Online");
  // The child worked on the same file on disk, so reading it here shows that the exit came before
  // any removal.
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Two"}));
}

TEST_F(Zap, ASaveFileNamedLikeTheDatabaseIsRefused) {
  // Lower case on purpose: the names must be compared without regard to case, or the removed users
  // would be written into the very database being shortened.
  set_text_field(options.save_name, "user.dat");
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}});
  std::string before = read_file(db_file());
  batch(false, 0);
  zap();
  EXPECT_NE(printed.find("Save File and Database Names Match!  Aborting Purge. "), std::string::npos);
  EXPECT_EQ(read_file(db_file()), before);
}

TEST_F(Zap, AFailedExclusiveReopenRemovesNothing) {
  open_users({{"One", PRIV_SYSOP}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}});
  std::string before = read_file(db_file());
  std::string path = std::string(options.database_path) + options.database_name;
  // A second handle on the database, opened shared, is enough to make the zap's exclusive open
  // fail.
  int other = dos_open(path.c_str(), DOS_READ, SH_DENYNONE);
  ASSERT_GE(other, 0);
  batch(false, 0);
  zap();
  // Released only after the zap has returned, so that the conflict lasts for the whole run.
  dos_close(other);
  EXPECT_NE(printed.find("Could NOT Re-Open "), std::string::npos);
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_FALSE(file_exists(save_file()));
  EXPECT_FALSE(file_exists(log_file()));
  // After the refusal the database must be open again, since the program goes on using this
  // handle.
  EXPECT_GE(database.handle, 0);
  EXPECT_EQ(database.current_record, 1);
}

TEST_F(Zap, RemovingEveryUserLeavesAnEmptyDatabaseOpen) {
  // One is only a Normal user, so being record 1 does not protect it and the database can become
  // empty.
  open_users({{"One", PRIV_NORMAL, DAY, STATUS_PURGE}, {"Two", PRIV_NORMAL, DAY, STATUS_PURGE}});
  batch(false, 0);
  zap_keeping_records();
  EXPECT_EQ(read_file(db_file()).size(), 0u);
  EXPECT_EQ(database.record_count, 0);
  // A length of zero is a valid result: the file stays open, with a count of 0, instead of being
  // treated as an error.
  EXPECT_GE(database.handle, 0);
}

}  // namespace
