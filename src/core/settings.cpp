// The settings and run state: their definitions and defaults.
#include "core/settings.h"

#include "platform/dos.h"

static const IniOptions DEFAULT_OPTIONS = {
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

// Priv level 0 with PRIV_RANGE_NONE makes outside_priv_range return false for every record, so no
// range applies until a level and a mode are both set.
static const BatchOptions DEFAULT_BATCH_OPTIONS = {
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

// A working copy: changes made during the run leave the constant intact for reset_settings.
IniOptions options = DEFAULT_OPTIONS;
BatchOptions batch_options = DEFAULT_BATCH_OPTIONS;

// The run's state before start-up has found anything out.
static const RunState DEFAULT_RUN_STATE = {"", "BRAK17", false, false, false, 0, VIDEO_COLOR_SEGMENT};

RunState run_state = DEFAULT_RUN_STATE;

// This also zeroes clock_now, which stays 0 until current_time is called again.
void reset_settings() {
  options = DEFAULT_OPTIONS;
  batch_options = DEFAULT_BATCH_OPTIONS;
  run_state = DEFAULT_RUN_STATE;
}

int64_t current_time() {
  return run_state.clock_now = dos_time();
}

// The level itself is always inside: with level 5, PRIV_RANGE_ABOVE puts 4 outside and keeps 5 and
// 6, while PRIV_RANGE_BELOW puts 6 outside.
bool outside_priv_range(uint8_t priv, uint8_t level, PrivRangeMode mode) {
  // Tested before the mode, since PRIV_RANGE_ONLY with level 0 would otherwise put every nonzero
  // priv outside.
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
