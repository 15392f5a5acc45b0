// STUB: replaced by the restore utility.
#include "utilities/restore.h"
void restore_save_file() {}
