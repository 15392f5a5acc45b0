// STUB: replaced by the installation dialog.  Until then a missing option
// file leaves the defaults in force.
#include "frame/install_dialog.h"
void install_dialog() {}
