// The field editors of the five screen sections.
#pragma once

#include <cstdint>

void edit_section_1(uint8_t key);
void edit_section_2_5(uint8_t key);
void edit_section_3(uint8_t key);
void edit_section_4(uint8_t key);
