// STUB: replaced by the screen output implementation.
#include "console/screen.h"
uint8_t screen_buffer[SCREEN_BYTES];
uint8_t* video_target;
uint16_t video_segment;
const uint8_t graphics_table[256] = {};
void set_video_segment(uint16_t) {}
void show_screen() {}
int put_text(int, int, uint8_t*, const char*, ...) { return 0; }
void paint_cells(int, int, uint8_t, int, uint8_t*) {}
void move_cursor(int, int) {}
void clear_prompt_line() {}
void clear_to_line_end() {}
void put_input_char(int, int, uint8_t) {}
void set_cursor_shape(int) {}
int screen_columns() { return 80; }
int screen_rows() { return 25; }
int cursor_column() { return 1; }
int cursor_row() { return 25; }
void translate_graphics(char*) {}
