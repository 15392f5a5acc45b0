// STUB: replaced by the zap utility.
#include "utilities/zap.h"
void zap_users() {}
