// Opening the files shared with the host, and telling two names of one file
// apart from two files.
#pragma once

// Opens a file shared with the host: up to attempts tries, 500 ms after
// each failure (2 for the option and parameter files, 3 for the rest).
// The handle, or -1.
// A file the platform refused (not a regular file, another user's link, an
// unsafe directory under root) is said at once with a 2-second pause and
// not tried again; a requested termination ends the retries.
int open_with_retries(const char* path, int access, int share, int attempts);

// When the platform refused the last open or change of path: says why
// ("%s Is a %s, Not a Data File! ", ...), pauses 2 seconds, true.
bool say_refusal(const char* path);

// The same DOS file under two spellings: equal paths without regard to case,
// or both paths lead to the same host file.  False when either is empty.
bool same_dos_file(const char* a, const char* b);
