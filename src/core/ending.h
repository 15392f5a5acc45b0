// How the program ends, as far as the lowest layers need it.
//
// Three kinds of ending, each with its own routine:
//   - codes 10 to 14 are warnings: report_warning prints and pauses, and the
//     caller carries on;
//   - codes 0 and 1 are the orderly ending (the loaded record written back,
//     the index program, the option file saved, the done line).  That work
//     belongs to the frame, so the layers below reach it through
//     end_program, which calls the ending start-up installed;
//   - codes 2 to 8 are fatal: fatal_exit in userdb/ending.h.
#pragma once

#include <cstdint>

// Codes 10 to 14: "Error: ", the warning, a pause; returns.
void report_warning(int16_t code);
// The same with the reason another program gave after the warning: the
// printing warning (code 10) shows a print spooler's first error line, cut
// to the rest of the line, and pauses two seconds more to let it be read.
// An empty reason is the plain warning.
void report_warning(int16_t code, const char* reason);

// The orderly ending start-up installs, with what it ends (context, the
// frame's database); it never returns.
using EndingHook = void (*)(void* context, int16_t code);
void install_ending(EndingHook hook, void* context);
// Codes 0 and 1 from below the frame: the installed ending.  Without one
// (a test of a lower layer that installed none) the program ends with the
// errorlevel and nothing else.
[[noreturn]] void end_program(int16_t code);

// A refusal at start-up, before the database is opened (a bad argument, a
// location on no drive, a screen too small, an option file nobody can
// make): the program has said why; the errorlevel line when asked for,
// then the errorlevel.
[[noreturn]] void end_at_start(int16_t code, bool errorlevel_line = false);

// Installs (true) or removes (false) the Ctrl-C and Ctrl-Break handlers.
void set_break_handlers(bool on);
