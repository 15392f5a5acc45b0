// STUB: replaced by the expiration utility.
#include "utilities/expiration.h"
void expiration_reset() {}
