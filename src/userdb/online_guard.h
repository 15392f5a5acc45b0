// Protection of users who are on line: the host's status directory tells
// which tasks are active and whose record each one holds.
#pragma once

// 1 when record_buffer may be written, 0 when it must not (uses
// spare_record_buffer as scratch).
int online_guard();
// True when any ACTIVE??.DAT exists in status_path.
bool any_task_active();
// Whether the whole-database passes must treat the database as the host's
// live one: live_database, or, when no parameter file told which file the
// host uses (missing or damaged), a known status directory that shows a
// task active.  A missing parameter file never switches the guard off.
bool database_counts_as_live();
