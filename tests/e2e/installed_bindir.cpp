// brak17_installed: brak17 built as if installed into the directory that
// BRAK_TEST_BINDIR names, so that a test can put the copy there.
#include <cstdlib>

#include "platform/paths.h"

const char* install_bindir() {
  const char* directory = std::getenv("BRAK_TEST_BINDIR");
  return directory != nullptr ? directory : "";
}
