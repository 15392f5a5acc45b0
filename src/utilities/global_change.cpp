// STUB: replaced by the global_change utility.
#include "utilities/global_change.h"
void global_change() {}
