// The run state the files of the platform layer share, and the monotonic
// clock.  A leaf: it calls nothing else of the platform, so every file may
// read it without depending on the file that sets it.  Not for the program:
// it uses dos.h.
#pragma once

#include <csignal>
#include <cstdint>

// True after platform_init_for_tests() (machine.cpp sets it).
extern bool platform_test_mode;
// True after platform_init_tool() (a companion tool: pauses return at once,
// no keys come).
extern bool platform_tool_mode;

// Where the console goes.  Tests: nowhere but video memory and the capture
// sink.  Terminal: stdout is a terminal, the screen is mirrored onto it.
// Stream: stdout is a file or pipe, printed text goes there as UTF-8.
enum ConsoleBackend { BACKEND_TESTS, BACKEND_TERMINAL, BACKEND_STREAM };
extern ConsoleBackend console_backend;  // chosen by platform_init

// Set from the SIGHUP and SIGTERM handlers: the operator is gone.
extern volatile sig_atomic_t operator_signal;

// True while the break handlers are in place (platform_break_handlers in
// machine.cpp sets it; false after each platform_init).
extern bool platform_break_handlers_on;

// Monotonic milliseconds (ESC timing, render throttling).
int64_t monotonic_ms();
