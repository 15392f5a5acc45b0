// The platform's shared run state and the monotonic clock (see state.h).
#include "platform/state.h"

#include <time.h>

bool platform_test_mode = false;
bool platform_tool_mode = false;
ConsoleBackend console_backend = BACKEND_TESTS;
volatile sig_atomic_t operator_signal = 0;
bool platform_break_handlers_on = false;

int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
