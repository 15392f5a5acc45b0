// paths.cpp: the drive table.
#pragma once

// Reads BRAK_DRIVES, sets up the drive table, the current drive and each
// drive's current directory from the host's current directory.
void paths_init();

// The directory the build names as this program's place of installation
// (the install prefix's bindir, a host path); empty when it names none.
const char* install_bindir();
