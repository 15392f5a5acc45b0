// Where the option file lies, and whether it may be used there.
#pragma once

#include <string>

// The current directory in DOS form, with its closing backslash; false when
// DOS cannot name it.
bool current_directory(std::string* directory);

// Looks for run_state.program_name + ".INI" in the current directory, then in every
// directory of PATH (DOS's "C:\DOS;D:\BBS" or the host's "/usr/bin:/srv"),
// passing over directories of installed programs; on a find run_state.program_dir
// becomes that directory.  True when found; always false when BRAK17_INI
// names the file.
bool find_option_file_on_path();
// For a first option file when the program's own directory is not
// writable: run_state.program_dir becomes the current directory (the host
// directory), as when a file is found there.  False when BRAK17_INI names
// the file or run_state.program_dir already is the current directory.
bool take_current_directory_for_options();
// An installed copy keeps nothing beside itself: when run_state.program_dir holds
// installed programs (/usr/bin, the build's bindir), it becomes the current
// directory, and a file left there is named as not used.  Start-up calls it
// before the option file is first read.
void keep_options_off_program_directory();
// True when the option file would lie among installed programs (run_state.program_dir,
// or the current directory standing in for it, holds them) and BRAK17_INI
// does not name it: it is then neither read, written nor made.
bool option_file_among_programs();
// The option file is where option_file_path() says, and may be used there.
bool option_file_present();
