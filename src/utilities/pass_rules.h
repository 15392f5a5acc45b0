// The judgements of the unattended passes as pure functions of a record:
// what the zap does with a user and whether the expiration reset renews an
// expiry date.  The passes themselves and brakutil's preview both ask these,
// so a preview names exactly what the real run then does.
#pragma once

#include <cstdint>

#include "core/settings.h"
#include "userdb/user_record.h"

// What the zap was asked to look at.
struct ZapCriteria {
  bool check_expiration;  // the Expired test and its Demote and Axe actions
  int inactive_days;      // below 5: inactivity is not checked
  uint8_t range_level;    // 0: no privilege range (nor is a level without a mode)
  PrivRangeMode range_mode;
};

// The zap's judgement of one record.
struct ZapVerdict {
  bool remove;       // the user goes to the save file
  bool demote;       // the user expired and the Demote action is set
  char reasons[48];  // the purge log's tail: " -> " then " Expired", " Inactive", " Purge"
};

// Judges record `number` (from 1) as the zap does at time `now`.  The save
// file's room and the operator's confirmation are the zap's own business.
ZapVerdict judge_zap_record(const UserRecord& record, uint32_t number, int64_t now,
                            const ZapCriteria& criteria);

// The expiration reset: true when the expiry date of a user who expires by
// date moves to last call + period (a date within an hour of it stays);
// *renewed gets the new date.  The privilege range is the caller's.
bool expiry_renewal(const UserRecord& record, uint32_t period, uint32_t* renewed);

// The zap's demotion: the host's demotion level (0 = none), or Twit for a
// user already at that level; Hidden users keep their level.  Returns the
// new level (equal to priv when nothing changes).
uint8_t demoted_privilege(uint8_t priv, uint8_t host_level);

// The privilege range the zap applies: a level without a mode is dropped
// (its header shows "?").
uint8_t zap_range_level(uint8_t level, PrivRangeMode mode);
// The save file takes a removed user while the record number it would be
// written as fits the 16-bit count; a full save file keeps the user.
bool save_file_has_room(uint32_t save_position);
