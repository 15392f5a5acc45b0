// STUB: replaced by the prompt routines.
#include "console/prompts.h"
// Answers every prompt at once without reading a key or printing, and the key-returning ones give
// 0x1B, the ESC code.
uint8_t ask_yes_no() { return 0x1B; }
uint8_t ask_first_or_last() { return 0x1B; }
int check_abort_pause() { return 0; }
uint16_t read_number() { return NUMBER_ESC; }
int32_t read_long_number() { return LONG_NUMBER_ESC; }
int64_t enter_date() { return -1; }
// Leaves all three outputs unwritten, so a caller must test for -1 before using them.
int enter_birth_date(uint8_t*, uint8_t*, int16_t*) { return -1; }
int64_t enter_time(int64_t) { return -1; }
int64_t enter_date_time() { return -1; }
int choose_privilege(uint8_t*) { return -1; }
void choose_public_list() {}
void choose_expire_by() {}
uint8_t choose_expire_action() { return 0x1B; }
// Writes through escaped unconditionally, so it must not be null; set comes back unchanged.
uint32_t toggle_key_set(uint32_t set, bool* escaped) { *escaped = true; return set; }
