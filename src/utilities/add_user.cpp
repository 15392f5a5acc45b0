// STUB: replaced by the add_user utility.
#include "utilities/add_user.h"
void add_user() {}
