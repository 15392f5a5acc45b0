// STUB: replaced by the status routine.
#include "frame/exit_codes.h"
#include "platform/dos.h"
void report_exit(int16_t code) { if (code < 10) dos_exit(code); }
void set_break_handlers(bool) {}
