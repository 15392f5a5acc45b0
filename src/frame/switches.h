// The command line: the program's identity, the switches (the parameters of
// the unattended utilities among them), the usage text and the video choice.
// brakutil reads the same switches through parse_switch.
#pragma once

#include <cstdint>

#include "core/settings.h"
#include "utilities/expiration.h"
#include "utilities/pass_rules.h"
#include "utilities/sort.h"

// The switches' parameters as the passes take them: the unattended road
// and brakutil's preview build the expiration reset's rule, the zap's
// criteria and the sort's keys from them alike.
ExpirationRule expiration_rule_of(const BatchOptions& switches);
ZapCriteria zap_criteria_of(const BatchOptions& switches);
SortKeys sort_keys_of(const BatchOptions& switches);

// Parses one argument as a switch (upper-casing it in place); returns false
// for an argument that is not a switch (the caller prints the usage text).
bool parse_switch(char* argument);
// Prints the usage text.
void print_usage();
// True when an argument that is no switch comes before any /I: the run then
// only prints the usage text (errorlevel 1), before the option file.
bool usage_comes_first(int argc, char** argv);
// --help or --version among the arguments: prints the answer on standard
// output, sets *status (0, or 1 when it could not be written) and returns
// true.  Called before the machine starts: it takes no terminal and looks
// at no file.
bool answer_information_option(int argc, char** argv, int* status);
// Derives run_state.program_dir and run_state.program_name from the program's full path.
void derive_program_identity(const char* program_path);

// Start-up step 11: chooses the video memory; under autodetection a screen
// narrower than 80 columns or lower than 24 rows ends with errorlevel 1.
void choose_video_memory();
