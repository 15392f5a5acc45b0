// STUB: machine, clock, console, keyboard and video, until the real platform files replace it.  Delete this
// file when they land.
#include "platform/dos.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
// Covers the console half of the machine: output functions pass text to stdout, keyboard functions
// take input and keep none, and video functions describe a fixed 80 x 25 screen. Callers can write
// cells through video_memory, but console_render sends nothing, so only printed text becomes
// visible. The clock is real, yet sleeps and delays return at once.
static uint8_t vm[2][25 * 160 * 2];
void platform_init(int, char**) {}

void dos_set_alloc_strategy(int) {}
// Runs the atexit handlers and flushes stdout, so text still buffered by the print functions is
// not lost.
void dos_exit(int e) { std::exit(e); }
int64_t dos_time() { return std::time(nullptr); }
void dos_sleep(unsigned) {}
void dos_delay(unsigned) {}
int dos_direct_input() { return -1; }
bool dos_key_waiting() { return false; }
bool console_operator_gone() { return true; }
bool multitasker_present() { return true; }
void release_time_slice() {}
void dos_putch(int c) { std::fputc(c, stdout); }
// Adds no line feed, as fputs does not; the caller supplies its own.
void dos_puts(const char* t) { std::fputs(t, stdout); }
int dos_printf(const char* f, ...) { va_list a; va_start(a, f); int r = std::vprintf(f, a); va_end(a); return r; }
void platform_break_handlers(bool) {}
void console_render() {}
uint8_t* video_memory(uint16_t s) { return s == VIDEO_COLOR_SEGMENT ? vm[0] : s == VIDEO_MONO_SEGMENT ? vm[1] : nullptr; }
void video_select_segment(uint16_t) {}
void text_mode_info(TextInfo* i) { i->mode = 3; i->columns = 80; i->rows = 25; }
int bios_video_mode() { return 3; }
int bios_active_page() { return 0; }
int bios_columns() { return 80; }
void bios_set_cursor(int, int, int) {}
// Counts from zero: row 24 is the last of 25. Both pointers are written unchecked.
void bios_get_cursor(int, int* r, int* c) { *r = 24; *c = 0; }
void bios_set_cursor_shape(int, int) {}
void bios_get_cursor_shape(int* s, int* e) { *s = 6; *e = 7; }
void bios_write_char_attr(int, uint8_t, uint8_t, int) {}
void bios_read_char_attr(int, uint8_t* c, uint8_t* a) { *c = ' '; *a = 7; }
void bios_set_blink(bool) {}
uint16_t bios_data_word(unsigned) { return 80; }
uint8_t bios_data_byte(unsigned) { return 24; }
void platform_init_for_tests() {}
void kbd_push(uint8_t) {}
void kbd_push_scan(uint8_t) {}
void kbd_push_text(const char*) {}
void kbd_clear() {}
void console_capture(std::string*) {}
void video_set_geometry(int, int) {}
void bios_set_data_byte(unsigned, uint8_t) {}
uint64_t platform_paused_ms() { return 0; }

