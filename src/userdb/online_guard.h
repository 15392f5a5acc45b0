// Protection of users who are on line: the host's status directory tells
// which tasks are active and whose record each one holds.
#pragma once

#include <cstdint>

#include "userdb/db_access.h"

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

// A pass that asks the guard about many records keeps what the status
// directory showed between online_memory_begin and online_memory_end:
// the listing of the ACTIVE files is used again while one look at the
// directory (dos_stamp) finds it as it was, and so is a LASTUS file's
// record while a look at that file finds it as it was; a look taken too
// close to a change (not settled) is never used again.  A LASTUS file
// whose record names the user asked about is read again before the answer.
// The answers are the ones the guard gives without the memory.  Outside
// those calls every question reads the directory and the files afresh.
void online_memory_begin();
void online_memory_end();
// The listings made and LASTUS files read since online_memory_begin, or
// by the last pass that had the memory (for the tests and the benchmark).
struct OnlineMemoryCounts {
  unsigned long listings;
  unsigned long lastus_reads;
};
OnlineMemoryCounts online_memory_counts();

// 1 when db.record may be written, 0 when it must not (uses
// db.spare as scratch).
int online_guard(Database& db);
// True when any ACTIVE??.DAT exists in status_path.
bool any_task_active();

// Task numbers are two decimal digits: at most this many active tasks.
constexpr int ONLINE_MAX_TASKS = 100;
// Collects the task numbers of the ACTIVEnn.DAT files of status_path, in
// the order found, each once, into tasks (room for ONLINE_MAX_TASKS).
// Returns how many.
int collect_active_tasks(int* tasks);

// Whether the whole-database passes must treat the database as the host's
// live one: db.live, or, when no parameter file told which file the
// host uses (missing or damaged), a known status directory that shows a
// task active.  A missing parameter file never switches the guard off.
bool database_counts_as_live(Database& db);
