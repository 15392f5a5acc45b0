// The run state the files of the platform layer share, and the monotonic
// clock: a leaf every platform file may call, so that no call between the
// platform's files goes round in a cycle.  machine.cpp sets the state
// (platform_init and its companions, and the SIGHUP and SIGTERM handler the
// operator's flag); the other files read it.  Not for the program: it uses
// dos.h.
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
// True once SIGHUP or SIGTERM came: the operator is gone
// (dos_termination_requested).
bool platform_operator_signalled();

// machine.cpp's: the state as platform_init and its companions leave it.
void platform_set_modes(bool test_mode, bool tool_mode);
void platform_set_console_backend(ConsoleBackend backend);
void platform_set_break_handlers_on(bool on);
// From the signal handler: only a volatile sig_atomic_t is stored.
void platform_note_operator_signal();
void platform_clear_operator_signal();

// Monotonic milliseconds (ESC timing, render throttling).
int64_t monotonic_ms();
