// The warnings, the hook of the orderly ending and the break handlers.
#include "core/ending.h"

#include "platform/dos.h"

// The ending's state: whether the break handlers are in place, and the
// orderly ending start-up installed with what it ends (the database whose
// record it writes back).
struct EndingState {
  bool break_handlers_installed = false;
  EndingHook hook = nullptr;
  void* context = nullptr;
};
static EndingState ending;

void set_break_handlers(bool on) {
  // The platform remembers DOS's checking state and the two vectors when the
  // handlers go in, and puts them back when they come out.
  if (on && !ending.break_handlers_installed) {
    platform_break_handlers(true);
    ending.break_handlers_installed = true;
  } else if (!on && ending.break_handlers_installed) {
    platform_break_handlers(false);
    ending.break_handlers_installed = false;
  }
}

void report_warning(int16_t code) {
  report_warning(code, nullptr);
}

// ": " and the reason, as much of it as the line holds after the cursor
// (the last column stays free, so the screen never scrolls).
static void print_reason(const char* reason) {
  int row = 0, column = 0;
  bios_get_cursor(0, &row, &column);
  int room = bios_columns() - 1 - column - 2;
  if (room <= 0) return;
  dos_printf(": %.*s", room, reason);
}

void report_warning(int16_t code, const char* reason) {
  const bool has_reason = reason != nullptr && reason[0] != '\0';
  dos_puts("Error: ");
  switch (code) {
    case 10:
      dos_puts("Printing Report");
      if (has_reason) print_reason(reason);
      dos_sleep(has_reason ? 3 : 1);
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

void install_ending(EndingHook hook, void* context) {
  ending.hook = hook;
  ending.context = context;
}

void end_program(int16_t code) {
  if (ending.hook != nullptr) ending.hook(ending.context, code);
  set_break_handlers(false);
  if (code > 0) dos_printf("\nErrorlevel: %d\n", code);
  dos_exit(code < 0 ? 255 : code & 0xFF);
}

void end_at_start(int16_t code, bool errorlevel_line) {
  set_break_handlers(false);
  if (errorlevel_line) dos_printf("\nErrorlevel: %d\n", code);
  dos_exit(code);
}
