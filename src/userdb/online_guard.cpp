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

OnlineCheck user_on_line(uint32_t user_id, UserRecord* scratch, int* task, char* path) {
  int tasks[MAX_TASKS];
  int count = collect_active_tasks(tasks);
  for (int i = 0; i < count; ++i) {
    *task = tasks[i];
    std::snprintf(path, DOS_MAX_PATH + 16, "%sLASTUS%2.2d.DAT", options.status_path, tasks[i]);
    if (!dos_exists(path)) return ONLINE_NO_LASTUS;
    int handle = open_with_retries(path, DOS_READ, SH_DENYNONE, 3);
    if (handle < 0) return ONLINE_UNOPENABLE;
    const bool read = dos_read(handle, scratch, RECORD_SIZE) == long(RECORD_SIZE);
    dos_close(handle);
    if (!read) return ONLINE_UNREADABLE;
    if (scratch->user_id == user_id) return ONLINE_YES;
  }
  return ONLINE_NOT;
}

int online_guard() {
  if (!record_dirty) return 1;
  int task = 0;
  char path[DOS_MAX_PATH + 16];
  switch (user_on_line(record_buffer.user_id, &spare_record_buffer, &task, path)) {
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
  dos_printf("Changes Ignored!  %.36s Online on Task %d.", record_buffer.name, task);
  dos_sleep(2);
  record_dirty = false;
  return 0;
}

bool database_counts_as_live() {
  if (live_database) return true;
  return host_user_file[0] == 0 && options.status_path[0] != 0 && any_task_active();
}

bool any_task_active() {
  char pattern[DOS_MAX_PATH + 16];
  std::snprintf(pattern, sizeof pattern, "%sACTIVE??.DAT", options.status_path);
  DosFind find{};
  if (dos_findfirst(pattern, &find) != 0) return false;
  dos_findclose(&find);
  return true;
}
