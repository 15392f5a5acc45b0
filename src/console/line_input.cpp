// STUB: replaced by key reading and the line editors.
#include "console/line_input.h"
#include "platform/dos.h"
uint8_t read_key() { int k; while ((k = dos_direct_input()) < 0) release_time_slice(); return uint8_t(k); }
uint8_t read_key_upper() { uint8_t k = read_key(); return (k >= 'a' && k <= 'z') ? uint8_t(k - 32) : k; }
int edit_field(int, int, char*, int, int) { return -1; }
int edit_field_screen(int, int, char*, int, int) { return -1; }
int edit_field_plain(char*, int, int) { return -1; }
void ignore_break() {}
