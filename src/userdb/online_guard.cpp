// Protection of users who are on line.
//
// The host writes ACTIVEnn.DAT into its status directory for every active
// task nn and LASTUSnn.DAT holding the record of the user on that task.  It
// keeps that user's record in memory and writes it back when the caller
// leaves, so a change made here to the same record would be lost or would
// overwrite the host's.  online_guard refuses such a write; any_task_active
// keeps the whole-database utilities off the live database while the host
// has any task up.
#include "userdb/online_guard.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/screen.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/prm_file.h"

// Task numbers are two decimal digits, so there are at most 100 tasks; every
// ACTIVE file is checked, so no user on line is missed however many tasks
// the host runs.
constexpr int MAX_TASKS = ONLINE_MAX_TASKS;

// Reads the task number from an ACTIVEnn.DAT name: the two characters before
// the period.  -1 for a name the host does not write (not two digits).
static int task_number(const char* name) {
  const char* dot = nullptr;
  for (const char* p = name; *p; ++p)
    if (*p == '.') dot = p;
  if (!dot || dot - name < 2) return -1;
  char tens = dot[-2], units = dot[-1];
  if (tens < '0' || tens > '9' || units < '0' || units > '9') return -1;
  return (tens - '0') * 10 + (units - '0');
}

int collect_active_tasks(int* tasks) {
  char pattern[DOS_MAX_PATH + 16];
  std::snprintf(pattern, sizeof pattern, "%sACTIVE??.DAT", options.status_path);
  int count = 0;
  DosFind find{};
  for (int more = dos_findfirst(pattern, &find); more == 0; more = dos_findnext(&find)) {
    int task = task_number(find.name);
    if (task < 0) continue;
    bool known = false;
    for (int i = 0; i < count; ++i) known = known || tasks[i] == task;
    if (!known && count < MAX_TASKS) tasks[count++] = task;
  }
  dos_findclose(&find);
  return count;
}

namespace {
// What a pass remembers of one active task: its LASTUS file's host name as
// the listing found it and, once read, the record it held with the look
// taken right before the read.
struct TaskMemory {
  int task;
  std::string lastus_host;
  bool known;
  // The file was looked at or read since the watch was last rearmed.
  bool vouched;
  DosStamp look;
  UserRecord record;
};
// What a pass remembers of the status directory: the look taken right
// before the listing and the tasks the listing found.  The directory is
// looked at through a descriptor of its own, and every PATH_LOOKS looks
// by its path as well, so that a directory put in its place from above is
// seen too.
constexpr unsigned PATH_LOOKS = 256;
struct GuardMemory {
  bool on = false;
  bool listed = false;
  std::string status_path;
  std::string host;
  DosWatch watch{};
  DosStamp look{};
  unsigned looks = 0;
  // This question found the watch quiet: nothing in the directory changed
  // since the last question that looked, so no look is taken (the
  // directory's by its path aside).
  bool quiet = false;
  std::vector<TaskMemory> tasks;
  OnlineMemoryCounts counts{};
};
// The guard's memory while it is on, and the counts of the last memory
// kept after it is ended (online_memory_counts, for the tests and benches).
struct Guard {
  GuardMemory memory;
  OnlineMemoryCounts last_counts{};
};
Guard guard;
}  // namespace

void online_memory_begin() {
  online_memory_end();
  guard.memory.on = true;
}

void online_memory_end() {
  if (guard.memory.on) guard.last_counts = guard.memory.counts;
  dos_watch_close(&guard.memory.watch);
  guard.memory = GuardMemory{};
}

OnlineMemoryCounts online_memory_counts() {
  return guard.memory.on ? guard.memory.counts : guard.last_counts;
}

// Whether the status directory looks as it did before the listing.  An
// event ends the quiet: the events so far are forgotten and everything is
// looked at again, the files included.
static bool directory_unchanged() {
  DosStamp now;
  guard.memory.quiet = dos_watch_quiet(guard.memory.watch);
  if (!guard.memory.quiet) {
    dos_watch_rearm(&guard.memory.watch);
    for (TaskMemory& task : guard.memory.tasks) task.vouched = false;
    if (!dos_watch_look(guard.memory.watch, &now) || !dos_same_stamp(now, guard.memory.look)) return false;
  }
  if (++guard.memory.looks % PATH_LOOKS != 0) return true;
  return dos_stamp(guard.memory.host, &now) && dos_same_stamp(now, guard.memory.look);
}

static void lastus_path(int task, char* path) {
  std::snprintf(path, DOS_MAX_PATH + 16, "%sLASTUS%2.2d.DAT", options.status_path, task);
}

// The active tasks, from the memory while the directory looks as it did at
// the listing, else from a new listing (kept when the pass has the memory).
static int active_tasks(int* tasks) {
  if (guard.memory.on && guard.memory.listed && guard.memory.status_path == options.status_path &&
      directory_unchanged()) {
    for (size_t i = 0; i < guard.memory.tasks.size(); ++i) tasks[i] = guard.memory.tasks[i].task;
    return int(guard.memory.tasks.size());
  }
  guard.memory.listed = false;
  guard.memory.quiet = false;
  guard.memory.tasks.clear();
  // The look comes before the listing: a change after the look, listed or
  // not, makes the next look differ.
  bool looked = false;
  if (guard.memory.on) {
    guard.memory.status_path = options.status_path;
    dos_watch_close(&guard.memory.watch);
    DosStamp by_path;
    looked = dos_to_host_path(options.status_path, guard.memory.host) &&
             dos_watch_open(guard.memory.host, &guard.memory.watch) &&
             dos_watch_look(guard.memory.watch, &guard.memory.look) &&
             dos_stamp(guard.memory.host, &by_path) && dos_same_stamp(by_path, guard.memory.look) &&
             guard.memory.look.directory && guard.memory.look.settled;
  }
  int count = collect_active_tasks(tasks);
  if (!guard.memory.on) return count;
  guard.memory.counts.listings++;
  guard.memory.listed = looked;
  char path[DOS_MAX_PATH + 16];
  for (int i = 0; i < count && looked; ++i) {
    TaskMemory task{};
    task.task = tasks[i];
    lastus_path(tasks[i], path);
    guard.memory.listed = guard.memory.listed && dos_to_host_path(path, task.lastus_host);
    guard.memory.tasks.push_back(task);
  }
  if (!guard.memory.listed) guard.memory.tasks.clear();
  return count;
}

// The guard's steps for one task, reading its LASTUS file: ONLINE_NOT when
// the file was read and holds another user.
static OnlineCheck read_lastus(uint32_t user_id, UserRecord* scratch, const char* path) {
  if (!dos_exists(path)) return ONLINE_NO_LASTUS;
  int handle = open_with_retries(path, DOS_READ, SH_DENYNONE, 3);
  if (handle < 0) return ONLINE_UNOPENABLE;
  const bool read = dos_read(handle, scratch, RECORD_SIZE) == long(RECORD_SIZE);
  dos_close(handle);
  if (!read) return ONLINE_UNREADABLE;
  return scratch->user_id == user_id ? ONLINE_YES : ONLINE_NOT;
}

OnlineCheck user_on_line(uint32_t user_id, UserRecord* scratch, int* task, char* path) {
  int tasks[MAX_TASKS];
  int count = active_tasks(tasks);
  TaskMemory* remembered = guard.memory.listed ? guard.memory.tasks.data() : nullptr;
  for (int i = 0; i < count; ++i) {
    *task = tasks[i];
    lastus_path(tasks[i], path);
    TaskMemory* known = remembered != nullptr ? &remembered[i] : nullptr;
    if (known != nullptr && known->known) {
      // A file rewritten in place leaves the directory's look as it was;
      // its own look tells.
      // A file of one name is written only through the directory, so a
      // quiet watch vouches for it.
      DosStamp now;
      if ((guard.memory.quiet && known->vouched && known->look.links == 1) ||
          (dos_stamp(known->lastus_host, &now) && dos_same_stamp(now, known->look))) {
        known->vouched = true;
        std::memcpy(scratch, &known->record, RECORD_SIZE);
        if (scratch->user_id != user_id) continue;
        // The user asked about: read again before the answer.
      }
      known->known = false;
    }
    DosStamp look;
    const bool looked =
        known != nullptr && dos_stamp(known->lastus_host, &look) && !look.directory && look.settled;
    OnlineCheck found = read_lastus(user_id, scratch, path);
    if (guard.memory.on) guard.memory.counts.lastus_reads++;
    if (looked && (found == ONLINE_NOT || found == ONLINE_YES)) {
      known->known = true;
      known->vouched = true;
      known->look = look;
      std::memcpy(&known->record, scratch, RECORD_SIZE);
    }
    if (found != ONLINE_NOT) return found;
  }
  return ONLINE_NOT;
}

int online_guard(Database& db) {
  if (!db.dirty) return 1;
  int task = 0;
  char path[DOS_MAX_PATH + 16];
  switch (user_on_line(db.record.user_id, &db.spare, &task, path)) {
    case ONLINE_NOT:
      return 1;
    case ONLINE_NO_LASTUS:
      dos_printf("%s Doesn't Exist", path);
      dos_sleep(2);
      return 0;
    case ONLINE_UNOPENABLE:
      dos_printf("Error: Opening %s", path);
      dos_sleep(1);
      return 0;
    case ONLINE_UNREADABLE:
      dos_printf("Error: Reading %s", path);
      dos_sleep(1);
      return 0;
    case ONLINE_YES:
      break;
  }
  clear_prompt_line();
  // The name field may fill all 36 bytes without a terminator.
  dos_printf("Changes Ignored!  %.36s Online on Task %d.", db.record.name, task);
  dos_sleep(2);
  db.dirty = false;
  return 0;
}

bool database_counts_as_live(Database& db) {
  if (db.live) return true;
  return host_prm.user_file[0] == 0 && options.status_path[0] != 0 && any_task_active();
}

bool any_task_active() {
  char pattern[DOS_MAX_PATH + 16];
  std::snprintf(pattern, sizeof pattern, "%sACTIVE??.DAT", options.status_path);
  DosFind find{};
  if (dos_findfirst(pattern, &find) != 0) return false;
  dos_findclose(&find);
  return true;
}
