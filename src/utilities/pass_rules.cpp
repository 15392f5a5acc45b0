// The zap's judgement of a record and the expiration reset's renewal rule.
#include "utilities/pass_rules.h"

#include <cstring>

#include "userdb/db_access.h"

// Works from the record and the arguments alone, touching no file or shared state. In the zap's
// judgement the order of the tests decides: expiry and inactivity propose removal, the privilege
// range withdraws it, a purge mark restores it, and last of all record 1 is spared if it holds
// assistant sysop privilege or higher.
ZapVerdict judge_zap_record(const UserRecord& record, uint32_t number, int64_t now,
                            const ZapCriteria& criteria) {
  ZapVerdict verdict{};
  // The longest tail, with both Expired tests, Inactive and Purge, takes 35 characters and a
  // terminator, so it fits the 48 bytes.
  std::strcpy(verdict.reasons, " -> ");
  bool check_inactivity = criteria.inactive_days >= 5;
  // Stays 0 when the last call lies after now; a negative difference would turn into a huge
  // unsigned day count.
  uint32_t days = 0;
  if (check_inactivity && now > int64_t(record.last_call))
    days = uint32_t((now - int64_t(record.last_call)) / 86400);

  if (criteria.check_expiration) {
    uint8_t flags = record.expire_flags;
    bool expired = false;
    if ((flags & EXPIRE_BY_DATE) && now > int64_t(record.expire_date)) {
      expired = true;
      std::strcat(verdict.reasons, " Expired");
    }
    if ((flags & EXPIRE_BY_TIME) && record.expire_used >= record.expire_minutes) {
      expired = true;
      std::strcat(verdict.reasons, " Expired");
    }
    if (expired) {
      verdict.demote = (flags & ACTION_DEMOTE) != 0;
      verdict.remove = (flags & ACTION_AXE) != 0;
    }
  }
  if (check_inactivity && days >= uint32_t(criteria.inactive_days)) {
    verdict.remove = true;
    std::strcat(verdict.reasons, " Inactive");
  }
  if (outside_priv_range(record.priv, criteria.range_level, criteria.range_mode)) verdict.remove = false;
  if (record.user_status & STATUS_PURGE) {
    // The privilege range does not protect users marked for purging.
    verdict.remove = true;
    std::strcat(verdict.reasons, " Purge");
  }
  if (number == 1 && record.priv >= PRIV_ASST_SYSOP) verdict.remove = false;
  return verdict;
}

bool expiry_renewal(const UserRecord& record, uint32_t period, uint32_t* renewed) {
  if (!(record.expire_flags & EXPIRE_BY_DATE)) return false;
  uint32_t date = record.last_call + period;
  uint32_t old = record.expire_date;
  // Taking the smaller from the larger keeps the unsigned difference from wrapping; dates exactly
  // 3600 seconds apart still count as unchanged.
  uint32_t difference = date > old ? date - old : old - date;
  if (difference <= 3600) return false;
  *renewed = date;
  return true;
}

uint8_t demoted_privilege(uint8_t priv, uint8_t host_level) {
  if (priv == PRIV_HIDDEN) return priv;
  if (host_level != 0 && host_level != priv) return host_level;
  return PRIV_TWIT;
}

uint8_t zap_range_level(uint8_t level, PrivRangeMode mode) {
  return mode == PRIV_RANGE_NONE ? 0 : level;
}

// The bound is inclusive: position MAX_RECORDS itself is still accepted.
bool save_file_has_room(uint32_t save_position) {
  return save_position <= MAX_RECORDS;
}
