// STUB: replaced by the online-user guard.
#include "userdb/online_guard.h"
int online_guard() { return 1; }
bool any_task_active() { return false; }
