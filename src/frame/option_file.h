// The program's option file: IniOptions in memory, the version 2 file with
// its string pool, the version 1 conversion, finding and saving the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/option_save.h"
#include "core/settings.h"
#include "frame/option_place.h"

// Reads the option file; 0, or -1 when missing or not read completely.
int load_options();
// Finds the option file (also along PATH) or has the installation dialog
// create it, loads and normalises the options.  0 or -1.
int ensure_options_file();
// The last step of ensure_options_file: the inactivity limit, the run-time
// switch flags, the display bits, the two bits of the host parameter file
// and the default sort key.
void normalise_options();
// Converts a version 1 file (called by load_options).
void convert_v1_options(const char* path);
// Sets the defaults used when no option file exists.
void set_default_options();
