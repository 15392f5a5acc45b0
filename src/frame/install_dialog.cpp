// STUB: replaced by the installation dialog.
#include "frame/install_dialog.h"
#include "frame/exit_codes.h"
void install_dialog() { report_exit(1); }
