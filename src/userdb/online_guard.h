// Protection of users who are on line: the host's status directory tells
// which tasks are active and whose record each one holds.
#pragma once

#include <cstdint>

struct UserRecord;

// What the host's status files say about one user.
enum OnlineCheck {
  ONLINE_NOT,         // no active task holds the user
  ONLINE_YES,         // task *task holds the user
  ONLINE_NO_LASTUS,   // task *task is active but its LASTUS file is missing
  ONLINE_UNOPENABLE,  // task *task's LASTUS file cannot be opened
  ONLINE_UNREADABLE,  // task *task's LASTUS file cannot be read
};
// The guard's rule for the user with this user_id, printing nothing: every
// active task's LASTUS file is read into *scratch; *task and *path (room
// for DOS_MAX_PATH + 16) name the task that decided.
OnlineCheck user_on_line(uint32_t user_id, UserRecord* scratch, int* task, char* path);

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
