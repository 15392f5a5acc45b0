// The outcome of the last whole-database pass (see pass_status.h).
#include "utilities/pass_status.h"

#include "platform/dos.h"
#include "userdb/db_access.h"

// Holds one errorlevel for the whole process, 0 meaning no failure. It needs a reset before each
// pass, because the first nonzero value sticks and later failures leave it unchanged.
static int failure_errorlevel;

void pass_status_reset() {
  failure_errorlevel = 0;
}

void fail_pass(int errorlevel) {
  if (failure_errorlevel == 0) failure_errorlevel = errorlevel;
}

int pass_failure() {
  return failure_errorlevel;
}

bool refuse_non_data_file(const char* path, int errorlevel) {
  const char* kind = non_file_kind(path);
  if (kind == nullptr) return false;
  fail_pass(errorlevel);
  dos_printf("%s Is a %s, Not a Data File! ", path, kind);
  dos_sleep(2);
  return true;
}
