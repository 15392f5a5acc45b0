// The warnings, the hook of the orderly ending and the break handlers.
#include "core/ending.h"

#include "platform/dos.h"

// True while the break handlers are in place.
static bool break_handlers_installed;

void set_break_handlers(bool on) {
  // The platform remembers DOS's checking state and the two vectors when the
  // handlers go in, and puts them back when they come out.
  if (on && !break_handlers_installed) {
    platform_break_handlers(true);
    break_handlers_installed = true;
  } else if (!on && break_handlers_installed) {
    platform_break_handlers(false);
    break_handlers_installed = false;
  }
}

void report_warning(int16_t code) {
  dos_puts("Error: ");
  switch (code) {
    case 10:
      dos_puts("Printing Report");
      dos_sleep(1);
      break;
    case 11:
      dos_puts("Allocating Memory");
      dos_sleep(1);
      break;
    case 12:
      dos_puts("Positioning File Pointer");
      dos_sleep(1);
      break;
    case 13:
      dos_puts("Writing INI Structure");
      dos_sleep(2);
      break;
    case 14:
      dos_puts("User Currently Online");
      dos_sleep(2);
      break;
  }
}

static EndingHook installed_ending;

void install_ending(EndingHook ending) {
  installed_ending = ending;
}

void end_program(int16_t code) {
  if (installed_ending != nullptr) installed_ending(code);
  set_break_handlers(false);
  if (code > 0) dos_printf("\nErrorlevel: %d\n", code);
  dos_exit(code < 0 ? 255 : code & 0xFF);
}
