// The outcome of the last whole-database pass, for the unattended road.
//
// A pass that could not do its work (the database not re-openable, the save
// file or purge log not openable, a sort range it cannot sort, no day count
// for the expiration reset, a user on line) says so with fail_pass next to
// its message; start-up looks at pass_failure after each unattended pass and
// ends the run with that errorlevel instead of going on with the next pass.
#pragma once

// Errorlevel of an unattended pass whose request cannot be done as given, as
// with a bad switch: a sort range error, more records than the sort's table
// holds, an expiration reset without a day count.
constexpr int IMPOSSIBLE_REQUEST_ERRORLEVEL = 1;

// Forgets an earlier failure; start-up calls it before each pass.
void pass_status_reset();
// The pass could not do its work; errorlevel from the exit-code table (5 the
// database not openable, 3 a file not writable, 8 a user on line).  The
// first failure of a pass is kept.
void fail_pass(int errorlevel);
// The errorlevel of the pass's failure, 0 when it did its work.
int pass_failure();
// A save file or purge log that exists but is no regular file (a FIFO, a
// device, a directory) is refused before any open, which could block:
// "%s Is a %s, Not a Data File! ", a 2-second pause, fail_pass(errorlevel), true.
bool refuse_non_data_file(const char* path, int errorlevel);
