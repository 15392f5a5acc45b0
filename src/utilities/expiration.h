#pragma once

#include <cstdint>

#include "core/settings.h"
#include "userdb/db_access.h"

// What the expiration reset renews by: the day count of /E (or of the
// host's parameter file) and the privilege range of /P.
struct ExpirationRule {
  int expire_days;      // below 5: no day count, the reset refuses to run
  uint8_t range_level;  // 0: every privilege
  PrivRangeMode range_mode;
};

// Runs the expiration utility.
void expiration_reset(Database& db, const ExpirationRule& rule);
