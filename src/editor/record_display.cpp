// STUB: replaced by the record screen.
#include "editor/record_display.h"
void draw_record_screen() {}
