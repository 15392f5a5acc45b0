// The expiration reset of the unattended road (/E[days]).
//
// For every user who expires by date, the expiration date is set to
// expire_days after the user's last call, so that a user who keeps calling
// never expires.  A date within an hour of the computed one is left as it is,
// so a run on the next day does not rewrite every record again.  One
// sequential pass over the shared database.
#include "utilities/expiration.h"

#include "frame/startup.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/online_guard.h"
#include "utilities/pass_rules.h"
#include "utilities/pass_status.h"
#include "utilities/sort.h"

void expiration_reset() {
  if (batch_options.expire_days < 5) {
    dos_printf("No Expiration Day Count! ");
    return;
  }
  uint32_t period = uint32_t(batch_options.expire_days) * 86400u;
  unsigned count = record_count;
  ProgressFigure progress;
  progress_start(&progress, record_pass_progress_step(count));
  dos_printf("Checking Expiration Dates... ");
  unsigned updated = 0;
  for (uint32_t r = 1; r <= count; r++) {
    // Every record boundary is a safe place to stop: SIGTERM or SIGHUP ends
    // the pass here, and start-up starts no other.
    if (dos_termination_requested()) break;
    current_record = uint16_t(r);
    progress_show(&progress, int((count - r) * 100 / count));
    read_user_record(database_handle, uint16_t(r));
    // Outside the range nothing is written, not even a repair.
    if (outside_priv_range(record_buffer.priv, batch_options.priv_range_level, batch_options.priv_range_mode))
      continue;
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
      fail_pass(8);
      break;
    }
    write_user_record(database_handle, uint16_t(r));
    if (renew) updated++;
  }
  dos_printf("%u record%s updated. ", updated, updated == 1 ? "" : "s");
}
