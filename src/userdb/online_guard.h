// Protection of users who are on line: the host's status directory tells
// which tasks are active and whose record each one holds.
#pragma once

// 1 when record_buffer may be written, 0 when it must not (uses
// spare_record_buffer as scratch).
int online_guard();
// True when any ACTIVE??.DAT exists in status_path.
bool any_task_active();

// Task numbers are two decimal digits: at most this many active tasks.
constexpr int ONLINE_MAX_TASKS = 100;
// Collects the task numbers of the ACTIVEnn.DAT files of status_path, in
// the order found, each once, into tasks (room for ONLINE_MAX_TASKS).
// Returns how many.
int collect_active_tasks(int* tasks);

// Whether the whole-database passes must treat the database as the host's
// live one: live_database, or, when no parameter file told which file the
// host uses (missing or damaged), a known status directory that shows a
// task active.  A missing parameter file never switches the guard off.
bool database_counts_as_live();
