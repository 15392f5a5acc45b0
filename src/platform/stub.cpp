// STUB: the whole machine, until the platform files replace it.  Delete this
// file when the real implementation lands.
#include "platform/dos.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
// Answers the machine calls mostly with fixed results, so callers can run with no DOS behind them.
// Opening a file gives -1, so no handle comes from here, and reads, writes and seeks fail as well.
// Printed text goes straight to stdout, while screen memory is plain storage that nothing here
// draws. The two screen buffers, zeroed at start, are the only state: cursor, mode and keyboard
// setters drop their arguments, and the getters keep their constants.
static uint8_t vm[2][25 * 160 * 2];
void platform_init(int, char**) {}
const char* dos_program_path() { return "C:\\BRAK17"; }
void dos_set_alloc_strategy(int) {}
void dos_exit(int e) { std::exit(e); }
bool dos_to_host_path(const char* d, std::string& h) { h = d; return true; }
bool host_to_dos_path(const char* h, std::string& d) { d = h; return true; }
std::string outside_path_to_dos(const char* t) { return t; }
int dos_get_drive() { return 3; }
int dos_set_drive(int) { return 0; }
// The path needs four bytes with its terminator. snprintf stays within n, so n = 3 leaves "C:" and
// the result is still 0.
int dos_getcwd(char* b, size_t n) { std::snprintf(b, n, "C:\\"); return 0; }
int dos_chdir(const char*) { return -1; }
int dos_open(const char*, int, int) { return -1; }
long dos_read(int, void*, size_t) { return -1; }
long dos_write(int, const void*, size_t) { return -1; }
long dos_seek(int, long, int) { return -1; }
long dos_filelength(int) { return -1; }
int dos_chsize(int, long) { return -1; }
int dos_close(int) { return 0; }
bool dos_exists(const char*) { return false; }
int dos_unlink(const char*) { return -1; }
int dos_rename(const char*, const char*) { return -1; }
// Fails without touching the DosFind, so a caller must test the result before reading any field.
int dos_findfirst(const char*, DosFind*) { return -1; }
int dos_findnext(DosFind*) { return -1; }
void dos_findclose(DosFind*) {}
const char* dos_getenv(const char* n) { return std::getenv(n); }
int dos_putenv(const char*) { return 0; }
int64_t dos_time() { return std::time(nullptr); }
void dos_sleep(unsigned) {}
void dos_delay(unsigned) {}
int dos_direct_input() { return -1; }
bool dos_key_waiting() { return false; }
bool console_operator_gone() { return true; }
bool multitasker_present() { return true; }
void release_time_slice() {}
void dos_putch(int c) { std::fputc(c, stdout); }
void dos_write_console(const char* t, size_t n) { std::fwrite(t, 1, n, stdout); }
void dos_puts(const char* t) { std::fputs(t, stdout); }
int dos_printf(const char* f, ...) { va_list a; va_start(a, f); int r = std::vprintf(f, a); va_end(a); return r; }
void platform_break_handlers(bool) {}
void console_render() {}
// Each buffer holds 25 rows of 160 two-byte cells, 8000 bytes; other segments give null. At 80
// columns the last cell starts at (24 * 80 + 79) * 2 = 3998.
uint8_t* video_memory(uint16_t s) { return s == VIDEO_COLOR_SEGMENT ? vm[0] : s == VIDEO_MONO_SEGMENT ? vm[1] : nullptr; }
void video_select_segment(uint16_t) {}
void text_mode_info(TextInfo* i) { i->mode = 3; i->columns = 80; i->rows = 25; }
int bios_video_mode() { return 3; }
int bios_active_page() { return 0; }
int bios_columns() { return 80; }
void bios_set_cursor(int, int, int) {}
void bios_get_cursor(int, int* r, int* c) { *r = 24; *c = 0; }
void bios_set_cursor_shape(int, int) {}
// By the arithmetic in render_screen, 7 - 6 = 1 is below 3, so this is no block cursor, and the
// clear 0x20 bit leaves it visible.
void bios_get_cursor_shape(int* s, int* e) { *s = 6; *e = 7; }
void bios_write_char_attr(int, uint8_t, uint8_t, int) {}
void bios_read_char_attr(int, uint8_t* c, uint8_t* a) { *c = ' '; *a = 7; }
void bios_set_blink(bool) {}
uint16_t bios_data_word(unsigned) { return 80; }
uint8_t bios_data_byte(unsigned) { return 24; }
int dos_spawn(const char*, const char* const[]) { return -1; }
std::string dos_command_interpreter(const char*) { return "/bin/sh"; }
int dos_stdout_to_nul() { return -1; }
void dos_stdout_restore(int) {}
void platform_init_for_tests() {}
void kbd_push(uint8_t) {}
void kbd_push_scan(uint8_t) {}
void kbd_push_text(const char*) {}
void kbd_clear() {}
void console_capture(std::string*) {}
void video_set_geometry(int, int) {}
void bios_set_data_byte(unsigned, uint8_t) {}
uint64_t platform_paused_ms() { return 0; }
