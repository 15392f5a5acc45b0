// Screen output: the off-screen image, its three writing modes (direct video
// memory, BIOS, DOS console output), the prompt line, the cursor and the
// graphics translation.
#pragma once

#include <cstdint>

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_BYTES = SCREEN_COLUMNS * SCREEN_ROWS * 2;
constexpr int PROMPT_ROW = 25;

// The one working screen image: 25 rows of 80 (character, colour) cells.
extern uint8_t screen_buffer[SCREEN_BYTES];
// The video memory the program writes to (B800h or B000h) and its segment,
// as start-up's set_video_segment chose them; null and 0 before that.
uint8_t* video_target();
uint16_t video_segment();
// Tests: the memory show_screen and paint_cells take as video memory, until
// the next set_video_segment (null: none chosen).
void video_target_for_tests(uint8_t* target);
// 256 entries: IBM graphics to ASCII look-alikes.
extern const uint8_t graphics_table[256];

// Chooses the video memory (start-up's video choice) and what the terminal
// shows: that memory in direct mode, the adapter's own with BIOS or DOS writes.
void set_video_segment(uint16_t segment);

void show_screen();
// printf-style into the character bytes of a target image from (column, row);
// returns the number of characters; a null target writes nothing.
int put_text(int column, int row, uint8_t* target, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void paint_cells(int column, int row, uint8_t colour, int count, uint8_t* target);
void move_cursor(int column, int row);
void clear_prompt_line();
void clear_to_line_end();
void put_input_char(int column, int row, uint8_t character);
void set_cursor_shape(int block);
int screen_columns();
int screen_rows();
int cursor_column();
int cursor_row();
// In place, when OPT_TRANSLATE_GRAPHICS is set.
void translate_graphics(char* text);
