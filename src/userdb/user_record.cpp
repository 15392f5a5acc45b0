// STUB: replaced by the user record implementation.
#include "userdb/user_record.h"
#include <cstring>
const char* privilege_name(uint8_t) { return "Unknown"; }
const char* help_level_name(uint8_t) { return "Unknown"; }
const char* language_name(uint8_t) { return "  Unknown"; }
const char* menu_name(uint16_t) { return "Unknown"; }
const char* status_name(uint16_t) { return "Normal"; }
const char* video_name(uint16_t) { return "TTY"; }
const char* expire_action_name(uint8_t) { return "None"; }
const char* yes_no(uint32_t bits) { return bits ? "Yes" : "No"; }
const char* key_set_text(uint32_t) { return "................................"; }
const char* date_text(uint32_t) { return "None"; }
const char* date_time_text(uint32_t) { return "None"; }
const char* public_list_text(uint16_t) { return "Not Listed"; }
const char* expire_by_text(UserRecord*) { return "None"; }
bool record_expired(const UserRecord*, int64_t) { return false; }
char key_set_letter(int bit) { return bit < 26 ? char('A' + bit) : char('0' + bit - 26); }
void init_new_record() {}
bool repair_record(UserRecord*) { return false; }
void set_text_field(char* field, size_t size, const char* text) { if (size) { strncpy(field, text, size - 1); field[size - 1] = 0; } }
void set_oec_name(UserRecord* r, const char* text) { strncpy(r->oec_file, text, 8); }
size_t text_field_length(const char* field, size_t size) { return strnlen(field, size); }
