// Start-up and the command line: the program's identity, the switch
// parameters of the unattended utilities, the run-time flags and the start-up
// sequence itself.
#pragma once

#include <cstdint>
#include <string>

#include "core/locations.h"
#include "core/settings.h"

// Parses one argument as a switch (upper-casing it in place); returns false
// for an argument that is not a switch (the caller prints the usage text).
bool parse_switch(char* argument);
// Prints the usage text.
void print_usage();
// Derives program_dir and program_name from the program's full path.
void derive_program_identity(const char* program_path);

// Start-up step 11: chooses the video memory; under autodetection a screen
// narrower than 80 columns or lower than 25 rows ends with errorlevel 1.
void choose_video_memory();

// The start-up sequence; never returns.
[[noreturn]] void start_program(int argc, char** argv);
