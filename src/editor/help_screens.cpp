// The two help screens: the editor's keys and the utilities menu, drawn as
// shadowed boxes over the record screen, which stays visible around them.
//
// Every turn of the help loop composes the record screen afresh and draws
// the chosen box over it in screen_buffer; the buffer goes to the screen
// only when the shown screen changes.
//
// Divisions:
//   1. the box
//   2. the main help screen
//   3. the utilities help screen
//   4. the help loop
#include "editor/help_screens.h"

#include "console/line_input.h"
#include "console/screen.h"
#include "core/settings.h"
#include "editor/editor_state.h"
#include "editor/record_display.h"
#include "userdb/db_access.h"

// Code page 437 characters of the boxes.  The titles use the double line
// (DOUBLE_LINE) in place of spaces.
#define DOUBLE_LINE "\xCD"
static constexpr uint8_t TOP_LEFT = 0xC9;
static constexpr uint8_t TOP_RIGHT = 0xBB;
static constexpr uint8_t BOTTOM_LEFT = 0xC8;
static constexpr uint8_t BOTTOM_RIGHT = 0xBC;
static constexpr uint8_t HORIZONTAL = 0xCD;
static constexpr uint8_t VERTICAL = 0xBA;
static constexpr uint8_t SINGLE_VERTICAL = 0xB3;
static constexpr uint8_t SHADING = 0xB1;

static constexpr uint8_t BORDER_COLOUR = 0x70;
static constexpr uint8_t INSIDE_COLOUR = 0x1A;
static constexpr uint8_t SHADOW_COLOUR = 0x08;

// Prints into screen_buffer.
#define PUT(column, row, ...) put_text((column), (row), screen_buffer, __VA_ARGS__)

static void paint(int column, int row, uint8_t colour, int count) {
  paint_cells(column, row, colour, count, screen_buffer);
}

static void set_char(int column, int row, uint8_t character) {
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) return;
  screen_buffer[((row - 1) * SCREEN_COLUMNS + (column - 1)) * 2] = character;
}

// ------------------------------------------------------------ 1. the box

void draw_help_box(int section, int left, int top, int right, int bottom, bool shadow) {
  // The section marks of the record screen go dark behind the box; the
  // blinking mark and its solid blocks give way to the plain shading.
  paint(75, 1, SHADOW_COLOUR, 1);
  paint(1, 3, SHADOW_COLOUR, 1);
  paint(1, 12, SHADOW_COLOUR, 1);
  paint(1, 19, SHADOW_COLOUR, 1);
  int mark_row = 0;
  switch (section) {
    case 1:
      mark_row = 3;
      break;
    case 2:
    case 5:
      mark_row = 12;
      break;
    case 3:
      mark_row = 19;
      break;
    default:
      break;  // section 4's mark in column 42 stays as it is
  }
  if (mark_row != 0) {
    for (int row = mark_row - 1; row <= mark_row + 1; row += 2) {
      set_char(1, row, SHADING);
      paint(1, row, 0x03, 1);
    }
  }

  const int width = right - left + 1;
  set_char(left, top, TOP_LEFT);
  for (int column = left + 1; column < right; ++column) set_char(column, top, HORIZONTAL);
  set_char(right, top, TOP_RIGHT);
  paint(left, top, BORDER_COLOUR, width);

  for (int row = top + 1; row < bottom; ++row) {
    set_char(left, row, VERTICAL);
    for (int column = left + 1; column < right; ++column) set_char(column, row, ' ');
    set_char(right, row, VERTICAL);
    paint(left, row, BORDER_COLOUR, 1);
    paint(left + 1, row, INSIDE_COLOUR, width - 2);
    paint(right, row, BORDER_COLOUR, 1);
  }

  set_char(left, bottom, BOTTOM_LEFT);
  for (int column = left + 1; column < right; ++column) set_char(column, bottom, HORIZONTAL);
  set_char(right, bottom, BOTTOM_RIGHT);
  paint(left, bottom, BORDER_COLOUR, width);

  if (shadow) {
    // The characters under the shadow stay; only their colour darkens.
    for (int row = top + 1; row <= bottom; ++row) paint(right + 1, row, SHADOW_COLOUR, 2);
    paint(left + 2, bottom + 1, SHADOW_COLOUR, width);
  }
}

// -------------------------------------------------- 2. the main help screen

static void draw_main_help(int section) {
  draw_help_box(section, 11, 3, 69, 22, true);
  PUT(31, 3, "Main" DOUBLE_LINE "Help" DOUBLE_LINE "Screen");
  PUT(65, 3, "F1");
  for (int row = 4; row <= 21; ++row) {
    set_char(39, row, SINGLE_VERTICAL);
    paint(39, row, 0x1B, 1);
  }
  PUT(20, 4, "^ = CTRL");
  paint(20, 4, 0x1F, 8);
  PUT(14, 5, "Key:  Function:");
  paint(14, 5, 0x1B, 15);
  PUT(42, 5, "Key:  Function:");
  paint(42, 5, 0x1B, 15);
  // The key columns.
  for (int row = 6; row <= 21; ++row) {
    paint(13, row, 0x1E, 5);
    paint(41, row, 0x1E, 5);
  }
  PUT(15, 6, "R    Goto Record #");
  PUT(41, 6, "SPACE  Select ScrnSect");
  PUT(15, 7, "@    Tag/Untag Record");
  PUT(42, 7, "ESC   Quit");
  PUT(15, 8, "*    Utilities");
  PUT(42, 8, "INS   Add New User");
  PUT(14, 9, "+/-   Inc/Dec Record #");
  paint(15, 9, INSIDE_COLOUR, 1);  // the "/" between the two keys
  PUT(42, 9, "DEL   Toggle User Status");
  PUT(14, 10, "F9    DOS Shell");
  PUT(41, 10, "HOME   First Record");
  PUT(14, 11, "^H    Pwd Hide Toggle");
  PUT(42, 11, "END   Last Record");
  PUT(14, 12, "^I    Update Index");
  PUT(42, 12, "<-    Decrement Record #");
  PUT(14, 13, "^N    Next Tagged");
  PUT(42, 13, "->    Increment Record #");
  PUT(14, 14, "^P    Previous Tagged");
  PUT(42, 14, "UP    Up 1 ScrnSect");
  PUT(14, 15, "^->   Next Tagged");
  PUT(41, 15, "DOWN   Down 1 ScrnSect");
  PUT(14, 16, "^<-   Previous Tagged");
  PUT(43, 16, "0    Continue Searching");
  PUT(14, 17, "^R    Re-Load Record");
  PUT(14, 18, "^S    Save Options");
  PUT(14, 19, "^U    UnTag All Records");
  PUT(42, 19, "F1    Main Help");
  PUT(14, 20, "^X    Toggle Graphics");
  PUT(42, 20, "F2    Utilities Help");
  PUT(16, 22,
      "Press" DOUBLE_LINE "ENTER" DOUBLE_LINE "for" DOUBLE_LINE "More," DOUBLE_LINE "Any" DOUBLE_LINE
      "Other" DOUBLE_LINE "Key" DOUBLE_LINE "to" DOUBLE_LINE "Exit" DOUBLE_LINE "Help");
}

// --------------------------------------------- 3. the utilities help screen

static void draw_utilities_help(int section) {
  draw_help_box(section, 12, 5, 68, 20, true);
  PUT(28, 5, "Utilities" DOUBLE_LINE "Help" DOUBLE_LINE "Screen");
  PUT(64, 5, "F2");
  PUT(14, 7, "Adduser      :   Add New User to Database");
  paint(14, 7, 0x1E, 1);
  // The save file's name, or the words Save File when none is configured.
  const char* save_name = options.save_name;
  if (save_name[0] == '\0' || save_name[0] == ' ') save_name = "Save File";
  PUT(14, 8, "rEstore      :   Restore Records from %.*s", static_cast<int>(sizeof options.save_name - 1),
      save_name);
  paint(15, 8, 0x1E, 1);
  PUT(14, 9, "Find         :   Search for Specific User Information");
  paint(14, 9, 0x1E, 1);
  PUT(14, 10, "Global       :   Make Certain Changes to All Records");
  paint(14, 10, 0x1E, 1);
  PUT(14, 11, "sOrt         :   Sort Database");
  paint(15, 11, 0x1E, 1);
  PUT(14, 12, "Report       :   Generate a User Information Report");
  paint(14, 12, 0x1E, 1);
  PUT(14, 13, "User status  :   Change a User's Status");
  paint(14, 13, 0x1E, 1);
  PUT(14, 14, "sWap records :   Swap Two Records with Each Other");
  paint(15, 14, 0x1E, 1);
  PUT(14, 15, "Zap database :   Remove/Purge Unwanted Records");
  paint(14, 15, 0x1E, 1);
  PUT(14, 18, "NOTE:  ScrnSect 5 will be displayed over ScrnSect 2.");
  paint(14, 18, 0x1F, 5);
  PUT(27, 20,
      "Press" DOUBLE_LINE "Any" DOUBLE_LINE "Key" DOUBLE_LINE "to" DOUBLE_LINE "Exit" DOUBLE_LINE "Help");
}

#undef PUT

// ------------------------------------------------------- 4. the help loop

enum HelpScreen { MAIN_HELP, UTILITIES_HELP };

void show_help(Database& db, const EditorSession& session, uint8_t key) {
  HelpScreen showing = key == SCAN_F2 ? UTILITIES_HELP : MAIN_HELP;
  bool send = true;
  for (;;) {
    // The record screen first, exactly as a redraw composes it, so that
    // every mark of the record shows around the box.
    current_time();
    compose_record_screen(db, session);
    if (showing == MAIN_HELP) {
      draw_main_help(session.section);
    } else {
      draw_utilities_help(session.section);
    }
    if (send) {
      show_screen();
      clear_prompt_line();
    }

    const uint8_t pressed = read_key_upper();
    if (pressed != 0) {
      if (pressed == KEY_ENTER && showing == MAIN_HELP) {
        showing = UTILITIES_HELP;
        send = true;
        continue;
      }
      return;
    }
    const uint8_t scan = read_key();
    HelpScreen wanted;
    if (scan == SCAN_F1) {
      wanted = MAIN_HELP;
    } else if (scan == SCAN_F2) {
      wanted = UTILITIES_HELP;
    } else {
      return;
    }
    send = wanted != showing;
    showing = wanted;
  }
}
