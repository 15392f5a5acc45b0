// STUB: replaced by find.
#include "editor/find.h"
bool find_active() { return false; }
void find_dialog() {}
void find_next() {}
bool run_search(bool) { return false; }
