// STUB: replaced by the help screens.
#include "editor/help_screens.h"
void show_help(uint8_t) {}
void draw_help_box(int, int, int, int, bool) {}
