// STUB: replaced by the section editors.
#include "editor/section_editors.h"
void edit_section_1(uint8_t) {}
void edit_section_2_5(uint8_t) {}
void edit_section_3(uint8_t) {}
void edit_section_4(uint8_t) {}
