// The run state the files of the platform layer share, read through the
// functions below, and the monotonic clock.  machine.cpp keeps the state:
// platform_init and its companions set it, and the SIGHUP and SIGTERM
// handler raises the operator's flag there (the other files ask
// dos_termination_requested).  Not for the program: it uses dos.h.
#pragma once

#include <cstdint>

// True after platform_init_for_tests().
bool platform_in_test_mode();
// True after platform_init_tool() (a companion tool: pauses return at once,
// no keys come).
bool platform_in_tool_mode();

// Where the console goes.  Tests: nowhere but video memory and the capture
// sink.  Terminal: stdout is a terminal, the screen is mirrored onto it.
// Stream: stdout is a file or pipe, printed text goes there as UTF-8.
enum ConsoleBackend { BACKEND_TESTS, BACKEND_TERMINAL, BACKEND_STREAM };
// Chosen by platform_init (BACKEND_TESTS after platform_init_for_tests).
ConsoleBackend console_backend();
// Tests: the back-end from here on, until the next platform_init_for_tests.
void console_backend_for_tests(ConsoleBackend backend);

// True while the break handlers are in place (platform_break_handlers;
// false after each platform_init).
bool platform_break_handlers_are_on();

// Monotonic milliseconds (ESC timing, render throttling).
int64_t monotonic_ms();
