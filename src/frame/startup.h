// The start-up sequence (the command line's switches are frame/switches).
#pragma once

#include <cstdint>
#include <string>

#include "core/locations.h"
#include "core/settings.h"

// The start-up sequence; never returns.
[[noreturn]] void start_program(int argc, char** argv);
