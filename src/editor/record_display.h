// The record screen.
#pragma once

void draw_record_screen();
