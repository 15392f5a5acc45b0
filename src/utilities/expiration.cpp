// The expiration reset of the unattended road (/E[days]).
//
// For every user who expires by date, the expiration date is set to
// expire_days after the user's last call, so that a user who keeps calling
// never expires.  A date within an hour of the computed one is left as it is,
// so a run on the next day does not rewrite every record again.  One
// sequential pass over the shared database.
#include "utilities/expiration.h"

#include <cstring>
#include <vector>

#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"
#include "userdb/online_guard.h"
#include "utilities/pass_rules.h"
#include "utilities/pass_status.h"
#include "utilities/sort.h"

void expiration_reset() {
  if (batch_options.expire_days < 5) {
    fail_pass(IMPOSSIBLE_REQUEST_ERRORLEVEL);
    dos_printf("No Expiration Day Count! ");
    return;
  }
  uint32_t period = uint32_t(batch_options.expire_days) * 86400u;
  unsigned count = record_count;
  ProgressFigure progress;
  progress_start(&progress, record_pass_progress_step(count));
  dos_printf("Checking Expiration Dates... ");
  unsigned updated = 0;
  // Phases of records read with one call; the changed ones go to the
  // journal, then back to the file, one write per run.
  if (count > 0 && !journal_begin(JOURNAL_EXPIRATION, database_handle, nullptr, nullptr))
    end_failed_pass(journal_failed_name(), 0);
  std::vector<uint8_t> phase;
  PhaseWrites writes;
  for (uint32_t r = 1; r <= count; r++) {
    // Every record boundary is a safe place to stop: SIGTERM or SIGHUP ends
    // the pass here, and start-up starts no other.
    if (dos_termination_requested()) break;
    uint32_t in_phase = (r - 1) % phase_records;
    if (in_phase == 0) {
      if (r > 1) write_phase(&writes, database_handle);
      read_record_run(database_handle, r, count - r + 1 < phase_records ? count - r + 1 : phase_records,
                      &phase);
    }
    current_record = uint16_t(r);
    progress_show(&progress, int((count - r) * 100 / count));
    std::memcpy(&record_buffer, phase.data() + size_t(in_phase) * RECORD_SIZE, RECORD_SIZE);
    record_dirty = repair_record(&record_buffer);
    // Outside the range nothing is written, not even a repair.
    if (outside_priv_range(record_buffer.priv, batch_options.priv_range_level,
                           batch_options.priv_range_mode)) {
      record_dirty = false;
      continue;
    }
    uint32_t renewed;
    bool renew = expiry_renewal(record_buffer, period, &renewed);
    if (renew) {
      record_buffer.expire_date = renewed;
      record_dirty = true;
    }
    if (!record_dirty) continue;
    if (!online_guard()) {
      // The record of a user on line is the host's to write, as in the
      // editor.  Status files that cannot be read leave the change pending:
      // the pass stops there rather than pause over every later record.
      if (!record_dirty) continue;
      record_dirty = false;
      fail_pass(8);
      break;
    }
    journal_keep_record_change(r, phase.data() + size_t(in_phase) * RECORD_SIZE, &record_buffer);
    stage_record(&writes, r, &record_buffer);
    record_dirty = false;
    if (renew) updated++;
  }
  if (count > 0) {
    write_phase(&writes, database_handle);
    finish_pass();
  }
  dos_printf("%u record%s updated. ", updated, updated == 1 ? "" : "s");
}
