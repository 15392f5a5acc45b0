// Paths the operator or the host gives, taken into the program's DOS form.
#pragma once

#include <string>

// A path taken from outside (OPUS, /U, a path the operator types) in DOS
// form: a host path such as /srv/bbs/user.dat becomes C:\SRV\BBS\USER.DAT.
// A host path ending in "/" names a directory and keeps its closing
// backslash, as D:\BBS\ does (/srv/bbs/ is C:\SRV\BBS\, not the file BBS
// in C:\SRV\); a "/" between the parts of a relative path is DOS's other
// separator and becomes a backslash, so that the name is split off where the
// operator meant it.  False, and *dos untouched, for a host path that no
// drive holds.
bool outside_location(const char* raw, std::string* dos);
