// The settings and run state: their definitions and defaults.
#include "core/settings.h"

#include "platform/dos.h"

IniOptions options = {
    .option_flags = OPT_AUTO_SAVE,
    .reserved_word = 0,
    .last_index_count = 0,
    .inactivity_seconds = 0,
    .prm_name = "",
    .database_name = "USER.DAT",
    .save_name = "USER.SAV",
    .index_program_name = "USERNDX.EXE",
    .time_zone = "PST08",
    .opus_path = "",
    .database_path = "",
    .status_path = "",
    .index_program_path = "",
};

BatchOptions batch_options = {
    .batch_expire = false,
    .expire_days = 0,
    .batch_zap = false,
    .zap_check_expiration = false,
    .zap_inactive_days = 0,
    .priv_range_level = 0,
    .priv_range_mode = PRIV_RANGE_NONE,
    .batch_sort = false,
    .sort_key_1 = SORT_PRIVILEGE | SORT_DESCENDING,
    .sort_key_2 = 0,
    .sort_start = 2,
    .sort_end = 0,
};

char program_dir[80];
char program_name[9] = "BRAK17";

bool database_from_command_line;
bool ansi_detected;
bool index_stale;

int64_t clock_now;

int64_t current_time() {
  return clock_now = dos_time();
}

bool outside_priv_range(uint8_t priv, uint8_t level, PrivRangeMode mode) {
  if (level == 0) return false;
  switch (mode) {
    case PRIV_RANGE_ONLY:
      return priv != level;
    case PRIV_RANGE_ABOVE:
      return priv < level;
    case PRIV_RANGE_BELOW:
      return priv > level;
    default:
      return false;
  }
}
