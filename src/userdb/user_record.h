// The host's 1024-byte user record: layout, value names, new-user defaults
// and the repairs applied to every record moved.
//
// The user database, the save file and the host's LASTUS files are flat
// sequences of these records.  Reserved bytes and unlisted bits are never
// touched, so they survive every read, edit and write.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct UserRecord {
  char name[36];               // 0   log-in name (the alias in alias mode)
  char city[36];               // 36
  char password[16];           // 72
  char phone[16];              // 88
  char alias[32];              // 104  (the real name in alias mode)
  uint16_t calls;              // 136
  uint8_t priv;                // 138
  uint8_t help_level;          // 139
  uint8_t tabs;                // 140
  uint8_t language;            // 141
  uint16_t nulls;              // 142
  uint16_t msg_area;           // 144
  uint16_t pref_flags;         // 146
  uint32_t keys;               // 148
  uint32_t last_call;          // 152
  uint16_t time_today;         // 156
  uint16_t user_status;        // 158
  uint32_t upload_kb;          // 160
  uint32_t download_kb;        // 164
  uint16_t download_today_kb;  // 168
  uint16_t file_area;          // 170
  uint8_t screen_width;        // 172  columns - 2
  uint8_t screen_height;       // 173  lines - 2
  uint16_t credit_cents;       // 174
  uint16_t debit_cents;        // 176
  char oec_file[8];            // 178  NUL-padded, no terminator when full
  uint8_t spann[5];            // 186
  uint8_t expire_flags;        // 191
  uint32_t expire_date;        // 192
  uint32_t expire_minutes;     // 196
  uint32_t expire_used;        // 200
  char section_desc[16];       // 204
  uint8_t reserved_220[16];    // 220
  uint32_t first_call;         // 236
  uint32_t user_id;            // 240
  uint32_t sections;           // 244
  uint16_t menu;               // 248
  uint16_t pref_flags2;        // 250
  uint8_t reserved_252[4];     // 252
  char address[32];            // 256
  char answer[64];             // 288
  uint8_t reserved_352[32];    // 352
  uint8_t birth_month;         // 384
  uint8_t birth_day;           // 385
  int16_t birth_year;          // 386
  uint32_t msgs_read;          // 388
  int32_t msgs_entered;        // 392
  uint8_t reserved_396[243];   // 396
  char default_protocol;       // 639
  char msg_macro[16];          // 640
  char file_macro[16];         // 656
  char default_macro[16];      // 672
  char comment[80];            // 688
  uint32_t struct_tag;         // 768
  uint8_t reserved_772[252];   // 772
};
#pragma pack(pop)

static_assert(sizeof(UserRecord) == 1024);
static_assert(offsetof(UserRecord, name) == 0);
static_assert(offsetof(UserRecord, city) == 36);
static_assert(offsetof(UserRecord, password) == 72);
static_assert(offsetof(UserRecord, phone) == 88);
static_assert(offsetof(UserRecord, alias) == 104);
static_assert(offsetof(UserRecord, calls) == 136);
static_assert(offsetof(UserRecord, priv) == 138);
static_assert(offsetof(UserRecord, help_level) == 139);
static_assert(offsetof(UserRecord, tabs) == 140);
static_assert(offsetof(UserRecord, language) == 141);
static_assert(offsetof(UserRecord, nulls) == 142);
static_assert(offsetof(UserRecord, msg_area) == 144);
static_assert(offsetof(UserRecord, pref_flags) == 146);
static_assert(offsetof(UserRecord, keys) == 148);
static_assert(offsetof(UserRecord, last_call) == 152);
static_assert(offsetof(UserRecord, time_today) == 156);
static_assert(offsetof(UserRecord, user_status) == 158);
static_assert(offsetof(UserRecord, upload_kb) == 160);
static_assert(offsetof(UserRecord, download_kb) == 164);
static_assert(offsetof(UserRecord, download_today_kb) == 168);
static_assert(offsetof(UserRecord, file_area) == 170);
static_assert(offsetof(UserRecord, screen_width) == 172);
static_assert(offsetof(UserRecord, screen_height) == 173);
static_assert(offsetof(UserRecord, credit_cents) == 174);
static_assert(offsetof(UserRecord, debit_cents) == 176);
static_assert(offsetof(UserRecord, oec_file) == 178);
static_assert(offsetof(UserRecord, spann) == 186);
static_assert(offsetof(UserRecord, expire_flags) == 191);
static_assert(offsetof(UserRecord, expire_date) == 192);
static_assert(offsetof(UserRecord, expire_minutes) == 196);
static_assert(offsetof(UserRecord, expire_used) == 200);
static_assert(offsetof(UserRecord, section_desc) == 204);
static_assert(offsetof(UserRecord, reserved_220) == 220);
static_assert(offsetof(UserRecord, first_call) == 236);
static_assert(offsetof(UserRecord, user_id) == 240);
static_assert(offsetof(UserRecord, sections) == 244);
static_assert(offsetof(UserRecord, menu) == 248);
static_assert(offsetof(UserRecord, pref_flags2) == 250);
static_assert(offsetof(UserRecord, reserved_252) == 252);
static_assert(offsetof(UserRecord, address) == 256);
static_assert(offsetof(UserRecord, answer) == 288);
static_assert(offsetof(UserRecord, reserved_352) == 352);
static_assert(offsetof(UserRecord, birth_month) == 384);
static_assert(offsetof(UserRecord, birth_day) == 385);
static_assert(offsetof(UserRecord, birth_year) == 386);
static_assert(offsetof(UserRecord, msgs_read) == 388);
static_assert(offsetof(UserRecord, msgs_entered) == 392);
static_assert(offsetof(UserRecord, reserved_396) == 396);
static_assert(offsetof(UserRecord, default_protocol) == 639);
static_assert(offsetof(UserRecord, msg_macro) == 640);
static_assert(offsetof(UserRecord, file_macro) == 656);
static_assert(offsetof(UserRecord, default_macro) == 672);
static_assert(offsetof(UserRecord, comment) == 688);
static_assert(offsetof(UserRecord, struct_tag) == 768);
static_assert(offsetof(UserRecord, reserved_772) == 772);

constexpr size_t RECORD_SIZE = sizeof(UserRecord);
constexpr uint32_t STRUCT_TAG = 0x4F505553;  // bytes 53 55 50 4F

// Privilege levels (priv).
constexpr uint8_t PRIV_TWIT = 16;
constexpr uint8_t PRIV_DISGRACE = 48;
constexpr uint8_t PRIV_LIMITED = 64;
constexpr uint8_t PRIV_NORMAL = 80;
constexpr uint8_t PRIV_WORTHY = 96;
constexpr uint8_t PRIV_PRIVILEGED = 112;
constexpr uint8_t PRIV_FAVORED = 128;
constexpr uint8_t PRIV_EXTRA = 144;
constexpr uint8_t PRIV_CLERK = 160;
constexpr uint8_t PRIV_ASST_SYSOP = 176;
constexpr uint8_t PRIV_SYSOP = 208;
constexpr uint8_t PRIV_HIDDEN = 224;

// User status (user_status).
constexpr uint16_t STATUS_NORMAL = 0;
constexpr uint16_t STATUS_REUSE = 1;
constexpr uint16_t STATUS_PURGE = 2;

// Menus (menu).
constexpr uint16_t MENU_NONE = 0;
constexpr uint16_t MENU_MAIN = 4337;

// Preference bits, first word (pref_flags).
constexpr uint16_t PREF_NO_IBM_GRAPHICS = 0x0004;
constexpr uint16_t PREF_NO_FULL_SCREEN_EDITOR = 0x0008;
constexpr uint16_t PREF_MORE_PROMPT = 0x0010;
constexpr uint16_t PREF_VIDEO_ANSI = 0x0020;
constexpr uint16_t PREF_ANSWERED_QUESTIONS = 0x0040;
constexpr uint16_t PREF_CLEAR_SCREEN = 0x0080;
constexpr uint16_t PREF_VIDEO_AVATAR = 0x0100;
constexpr uint16_t PREF_REMOVE_GRAPHICS = 0x0200;
constexpr uint16_t PREF_HIDE_NAME = 0x1000;
constexpr uint16_t PREF_HIDE_TIME = 0x2000;
constexpr uint16_t PREF_HIDE_CITY = 0x4000;

// Preference bits, second word (pref_flags2).
constexpr uint16_t PREF2_MENU_HOTKEYS = 0x0001;
constexpr uint16_t PREF2_RETURN_TO_LAST_MENU = 0x0002;
constexpr uint16_t PREF2_ASK_GRAPHICS = 0x0004;
constexpr uint16_t PREF2_GRAPHICS_MENUS = 0x0008;
constexpr uint16_t PREF2_SHOW_TIME_LEFT = 0x0010;
constexpr uint16_t PREF2_BLOCK_CHAT = 0x4000;

// Expiration bits (expire_flags).
constexpr uint8_t EXPIRE_BY_DATE = 0x01;
constexpr uint8_t EXPIRE_BY_TIME = 0x02;
constexpr uint8_t ACTION_DEMOTE = 0x10;
constexpr uint8_t ACTION_AXE = 0x20;

// Value names (the texts every screen, prompt and report shows).
const char* privilege_name(uint8_t level);
// The level a letter of the privilege prompts names (S Sysop, A AsstOp, C
// Clerk, E Extra, F Favored, P Privileged, W Worthy, N Normal, L Limited,
// D Disgrace, T Twit, H Hidden); 0 for any other key.
uint8_t privilege_of_letter(uint8_t letter);
const char* help_level_name(uint8_t code);
const char* language_name(uint8_t code);
const char* menu_name(uint16_t code);
const char* status_name(uint16_t code);
const char* video_name(uint16_t pref_flags);
const char* expire_action_name(uint8_t expire_flags);
const char* yes_no(uint32_t bits);
// 32 characters: the letter or digit of each set bit, "." for each clear one.
// Returns a static buffer (33 bytes).
const char* key_set_text(uint32_t bits);
// "None" for 0, else "%d %b %Y" in local time; static buffer.
const char* date_text(uint32_t time);
// "None" for 0, else "%d %b %Y  %H:%M:%S" in local time; static buffer.
const char* date_time_text(uint32_t time);
// "Name City Time" with the hidden ones left out, or "Not Listed".
const char* public_list_text(uint16_t pref_flags);
// "None", "Time", the date, or the date with "/T".  A record with a date but
// without the by-date bit reads as repair_expire_mode would leave it.
const char* expire_by_text(const UserRecord* record);
// expire_by_text's repair alone: an expiration date (above 0, signed)
// without the by-date bit gets the bit.  True when it changed the record.
bool repair_expire_mode(UserRecord* record);

// True when the record is expired at time now.
bool record_expired(const UserRecord* record, int64_t now);

// True when the record shows a birthday: birth_year > 0, birth_month 1 to 12.
bool has_birthday(const UserRecord* record);

// key_set_text, date_text and date_time_text each cycle through four static
// buffers, so up to four results of one of them may be used together.

// Letter of a key-set member: "A" + i for bits 0 to 25, "0" + j for 26 + j.
char key_set_letter(int bit);

// Fills a record for a new user who first called at now.
void init_new_record(UserRecord* record, uint32_t now);
// The three repairs.  Returns true when anything changed (the caller decides
// what the change marks: db.dirty for db.record, nothing otherwise).
bool repair_record(UserRecord* record);

// The rules of the editor's entries, for whatever else changes a record
// the way the editor does.
// The screen sizes the entries take (the true size; the record holds it
// minus 2).
constexpr unsigned SCREEN_WIDTH_LOW = 40;
constexpr unsigned SCREEN_WIDTH_HIGH = 200;
constexpr unsigned SCREEN_HEIGHT_LOW = 16;
constexpr unsigned SCREEN_HEIGHT_HIGH = 100;
// A key the default protocol entry takes as a protocol's first letter.
bool protocol_letter_valid(uint8_t letter);
// Returning to the last menu switched on: a menu below MAIN becomes MAIN.
void raise_menu_for_return(UserRecord* record);

// The 8-byte OEC name: up to 8 characters, NUL-padded, no terminator when full.
void set_oec_name(UserRecord* record, const char* text);
