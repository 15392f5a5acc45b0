// Where the build installs this program: the install prefix's bindir,
// given by the build as BRAK_INSTALL_BINDIR.  Its own file, so that the one
// definition is all the build has to compile with it.
#include "platform/paths.h"

#ifndef BRAK_INSTALL_BINDIR
#define BRAK_INSTALL_BINDIR ""
#endif

const char* install_bindir() {
  return BRAK_INSTALL_BINDIR;
}
