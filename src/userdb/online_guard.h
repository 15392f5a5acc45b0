// Protection of users who are on line: the host's status directory tells
// which tasks are active and whose record each one holds.
#pragma once

// 1 when record_buffer may be written, 0 when it must not (uses
// spare_record_buffer as scratch).
int online_guard();
// True when any ACTIVE??.DAT exists in status_path.
bool any_task_active();
