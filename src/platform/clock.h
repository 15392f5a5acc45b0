// clock.cpp: calendar time, pauses and delays (the monotonic clock is in
// state.h).
#pragma once

// The count of platform_paused_ms starts again and the clock follows TZ as
// it is.
void clock_reset();
// Remembers the zone the process was started with (its TZ, else the
// system's), in which the host's wall clock is kept.
void clock_take_host_zone();
