// The clock: calendar time, pauses in whole seconds and delays in
// milliseconds.  A pause is a wait, so the screen is rendered first and the
// operator sees the message it is for.  In the tests a pause returns at
// once and only adds to platform_paused_ms.
#include <time.h>

#include <cerrno>

#include "platform/adapter.h"
#include "platform/dos.h"
#include "platform/internal.h"

static uint64_t paused_ms = 0;

// Zeroes the pause count (platform_init_for_tests).
void clock_reset() {
  paused_ms = 0;
}

int64_t dos_time() {
  return int64_t(time(nullptr));
}

int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static void pause_ms(uint64_t milliseconds) {
  paused_ms += milliseconds;
  console_render();
  if (platform_test_mode) return;
  timespec left = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

void dos_sleep(unsigned seconds) {
  if (platform_tool_mode) return;  // no one reads a pause on standard error
  pause_ms(uint64_t(seconds) * 1000);
}

void dos_delay(unsigned milliseconds) {
  pause_ms(milliseconds);
}

uint64_t platform_paused_ms() {
  return paused_ms;
}
