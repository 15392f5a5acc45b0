// The banner.
#include "frame/banner.h"

#include "console/screen.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

static const char* const NOTICE_LINE = "(C) Brackenfel Software -- Freeware";

// Clears the screen as the C library's clrscr does (spaces in light grey on
// black through the BIOS, cursor home) and prints the banner.
void show_banner() {
  bios_set_cursor(0, 0, 0);
  bios_write_char_attr(0, ' ', 0x07, bios_columns() * SCREEN_ROWS);
  bios_set_cursor(0, 0, 0);
  dos_printf("Brackenfel User Editor v%s -- %s\n         For use with the Opus CBCS v1.7x User Database\n",
             PROGRAM_VERSION, NOTICE_LINE);
}
