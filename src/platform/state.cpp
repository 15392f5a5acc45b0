// The platform's shared run state and the monotonic clock (see state.h).
#include "platform/state.h"

#include <time.h>

#include <csignal>

// The run state: set by machine.cpp, read by every platform file.
static bool test_mode = false;
static bool tool_mode = false;
static ConsoleBackend backend = BACKEND_TESTS;
// Set from the SIGHUP and SIGTERM handlers: the operator is gone.
static volatile sig_atomic_t operator_signal = 0;
// platform_break_handlers sets it; false after each platform_init.
static bool break_handlers_on = false;

bool platform_in_test_mode() {
  return test_mode;
}

bool platform_in_tool_mode() {
  return tool_mode;
}

ConsoleBackend console_backend() {
  return backend;
}

void console_backend_for_tests(ConsoleBackend chosen) {
  backend = chosen;
}

bool platform_break_handlers_are_on() {
  return break_handlers_on;
}

bool platform_operator_signalled() {
  return operator_signal != 0;
}

void platform_set_modes(bool test, bool tool) {
  test_mode = test;
  tool_mode = tool;
}

void platform_set_console_backend(ConsoleBackend chosen) {
  backend = chosen;
}

void platform_set_break_handlers_on(bool on) {
  break_handlers_on = on;
}

void platform_note_operator_signal() {
  operator_signal = 1;
}

void platform_clear_operator_signal() {
  operator_signal = 0;
}

int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
