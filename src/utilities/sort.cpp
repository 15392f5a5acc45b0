// STUB: replaced by the sort utility.
#include "utilities/sort.h"
void sort_users() {}
