// The zap's judgement of a record and the expiration reset's renewal rule,
// as tables of records and the verdicts they must get.
#include "utilities/pass_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/fixtures.h"

namespace {

// Handed to judge_zap_record as the current time, so the verdicts do not depend on the day the
// tests run.
constexpr int64_t NOW = 1700000000;  // 14 Nov 2023
constexpr uint32_t DAY = 86400;

// The rows fill this by position, so a reordered member changes what they mean. The first four
// members set up the call, the last three are the verdict expected.
struct ZapCase {
  const char* name;
  RecordSpec fields;
  // Decides some verdicts by itself: an assistant sysop marked Purge is kept as number 1, while a
  // clerk there, or a sysop as number 2, is removed for inactivity.
  uint32_t number;
  // A day limit of 4 counts as no limit: even a last_call of 0 then gives no reason.
  ZapCriteria criteria;
  bool remove;
  // Expected in place of remove when an expired record carries ACTION_DEMOTE without ACTION_AXE.
  bool demote;
  // The exact text, starting " -> " even when nothing applies. Each reason brings its own leading
  // space, hence two after the arrow, in the order Expired, Inactive, Purge. A reason can appear
  // for a record that is kept, as when the privilege range protects it.
  const char* reasons;
};

const ZapCriteria EXPIRE_ONLY{true, 0, 0, PRIV_RANGE_NONE};
// The limit is inclusive: a last call exactly 90 days before NOW is removed, one 89 days before is
// kept.
const ZapCriteria INACTIVE_90{false, 90, 0, PRIV_RANGE_NONE};
const ZapCriteria BOTH_90{true, 90, 0, PRIV_RANGE_NONE};

// Neighbouring rows differ in as little as possible to pin one rule each. Time expiry is also
// inclusive: 60 minutes used of 60 is expired.
const ZapCase zap_cases[] = {
    {"recent_caller_kept", {.last_call = uint32_t(NOW - DAY)}, 5, INACTIVE_90, false, false, " -> "},
    {"inactive_removed",
     {.last_call = uint32_t(NOW - 90 * DAY)},
     5,
     INACTIVE_90,
     true,
     false,
     " ->  Inactive"},
    {"one_day_short_kept", {.last_call = uint32_t(NOW - 89 * DAY)}, 5, INACTIVE_90, false, false, " -> "},
    {"below_five_days_ignored", {.last_call = 0}, 5, {false, 4, 0, PRIV_RANGE_NONE}, false, false, " -> "},
    {"expired_by_date_axe",
     {.expire_flags = EXPIRE_BY_DATE | ACTION_AXE, .expire_date = uint32_t(NOW - 1)},
     5,
     EXPIRE_ONLY,
     true,
     false,
     " ->  Expired"},
    {"expired_by_date_demote_only",
     {.expire_flags = EXPIRE_BY_DATE | ACTION_DEMOTE, .expire_date = uint32_t(NOW - 1)},
     5,
     EXPIRE_ONLY,
     false,
     true,
     " ->  Expired"},
    {"expired_by_time_axe",
     {.expire_flags = EXPIRE_BY_TIME | ACTION_AXE, .expire_minutes = 60, .expire_used = 60},
     5,
     EXPIRE_ONLY,
     true,
     false,
     " ->  Expired"},
    {"expiry_not_checked",
     {.last_call = uint32_t(NOW),
      .expire_flags = EXPIRE_BY_DATE | ACTION_AXE,
      .expire_date = uint32_t(NOW - 1)},
     5,
     INACTIVE_90,
     false,
     false,
     " -> "},
    {"expired_and_inactive",
     {.last_call = 0, .expire_flags = EXPIRE_BY_DATE | ACTION_AXE, .expire_date = uint32_t(NOW - 1)},
     5,
     BOTH_90,
     true,
     false,
     " ->  Expired Inactive"},
    {"purge_status",
     {.status = STATUS_PURGE, .last_call = uint32_t(NOW)},
     5,
     EXPIRE_ONLY,
     true,
     false,
     " ->  Purge"},
    {"range_protects_inactive",
     {.priv = PRIV_SYSOP, .last_call = 0},
     5,
     {false, 90, PRIV_NORMAL, PRIV_RANGE_BELOW},
     false,
     false,
     " ->  Inactive"},
    {"range_does_not_protect_purge",
     {.priv = PRIV_SYSOP, .status = STATUS_PURGE, .last_call = uint32_t(NOW)},
     5,
     {false, 90, PRIV_NORMAL, PRIV_RANGE_BELOW},
     true,
     false,
     " ->  Purge"},
    {"record_one_assistant_sysop_kept",
     {.priv = PRIV_ASST_SYSOP, .status = STATUS_PURGE, .last_call = 0},
     1,
     BOTH_90,
     false,
     false,
     " ->  Inactive Purge"},
    {"record_one_clerk_removed",
     {.priv = PRIV_CLERK, .last_call = 0},
     1,
     INACTIVE_90,
     true,
     false,
     " ->  Inactive"},
    {"record_two_sysop_removed",
     {.priv = PRIV_SYSOP, .last_call = 0},
     2,
     INACTIVE_90,
     true,
     false,
     " ->  Inactive"},
};

class JudgeZapRecord : public testing::TestWithParam<ZapCase> {};

TEST_P(JudgeZapRecord, GivesTheVerdictAndReasons) {
  const ZapCase& c = GetParam();
  UserRecord record = make_record(c.fields);
  ZapVerdict verdict = judge_zap_record(record, c.number, NOW, c.criteria);
  EXPECT_EQ(verdict.remove, c.remove);
  EXPECT_EQ(verdict.demote, c.demote);
  EXPECT_STREQ(verdict.reasons, c.reasons);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JudgeZapRecord, testing::ValuesIn(zap_cases),
                         [](const testing::TestParamInfo<ZapCase>& info) {
                           return std::string(info.param.name);
                         });

// The target is last + period = 1600000000 + 2592000 = 1602592000. A date 3600 seconds off on
// either side stays, 3601 later is moved, and without EXPIRE_BY_DATE even a date of 0 stays.
TEST(ExpiryRenewal, MovesTheDateOnlyWhenMoreThanAnHourOff) {
  const uint32_t period = 30 * DAY;
  const uint32_t last = 1600000000;
  struct {
    uint8_t flags;
    uint32_t old_date;
    bool renewed;
  } cases[] = {
      {EXPIRE_BY_DATE, 0, true},
      {EXPIRE_BY_DATE, last + period + 3600, false},
      {EXPIRE_BY_DATE, last + period - 3600, false},
      {EXPIRE_BY_DATE, last + period + 3601, true},
      {EXPIRE_BY_TIME, 0, false},
      {0, 0, false},
  };
  for (const auto& c : cases) {
    UserRecord record = make_record({.last_call = last, .expire_flags = c.flags, .expire_date = c.old_date});
    // Reset for each row, so a date left by an earlier one cannot satisfy the check below.
    uint32_t renewed = 0;
    EXPECT_EQ(expiry_renewal(record, period, &renewed), c.renewed) << c.old_date;
    // The output is checked only when a renewal is due; its value otherwise is left open.
    if (c.renewed) {
      EXPECT_EQ(renewed, last + period);
    }
  }
}

TEST(DemotedPrivilege, TakesTheHostLevelOrTwitAndSparesHidden) {
  struct {
    uint8_t priv;
    uint8_t host_level;
    uint8_t demoted;
  } cases[] = {
      {PRIV_NORMAL, PRIV_LIMITED, PRIV_LIMITED},  // to the host's level
      {PRIV_LIMITED, PRIV_LIMITED, PRIV_TWIT},    // already there: Twit
      {PRIV_NORMAL, 0, PRIV_TWIT},                // no host level: Twit
      {PRIV_TWIT, 0, PRIV_TWIT},                  // Twit stays Twit
      {PRIV_HIDDEN, PRIV_LIMITED, PRIV_HIDDEN},   // Hidden is never demoted
  };
  // The cast makes a failure print the privilege as a number, since a uint8_t would stream as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(demoted_privilege(c.priv, c.host_level), c.demoted) << int(c.priv);
}

}  // namespace
