// mkbbs -- writes a sample Opus host directory for brak17.
//
// Usage:
//   mkbbs DIR [--users N] [--seed S] [--active REC,REC...] [--cwf REC,REC...]
//
//   DIR        the host directory; created when missing.  Existing files of
//              the names below are overwritten, nothing else is touched.
//   --users N  number of user records, 1 to 65534 (default 60).
//   --seed S   seed of the generator (default 1).  The same N and S always
//              give the same files, byte for byte.
//   --active   records whose users are on line: task 1 for the first record
//              listed, task 2 for the second, and so on.
//   --cwf      records that have per-user files (REC.BBS and REC.GBS).
//
// What it writes (DOS paths below are the DOS form of DIR, from the drive
// table in BRAK_DRIVES, drive C being / unless mapped):
//   DIR/OPUS.PRM      host parameter file, version 18: passwords not
//                     encrypted, no alias mode, demotion level 16 (Twit),
//                     expiration day count 30; index program directory
//                     DIR\, user file DIR\USER.DAT, status directory
//                     DIR\STATUS\.
//   DIR/USER.DAT      N user records.  Record 1 is the SysOp.  Records 2 to 5
//                     (when there are that many) are special: 2 has every text
//                     field empty but the name, 3 has every text field full
//                     (35-character name and city, 8-character OEC name, ...),
//                     4 needs all three repairs (calls 0, return-to-last-menu
//                     with menu NONE, birth year 64), 5 has an expiration date
//                     without the by-date bit.  The others cycle through every
//                     privilege level (and one unknown, 100), help level
//                     (255 FTB and an unknown 3), language (0 to 9 and an
//                     unknown 10), menu (and an unknown 4400), video type
//                     (and both video bits),
//                     expiration mode and action, public-list setting and
//                     birth date form (none, 2-digit year, full year, year
//                     without month); every 7th is ReUse, every 11th Purge, one
//                     has status 3.  Expiration dates lie before 2024 or after
//                     2030; first and last calls between 1995 and 2024.
//                     Names are unique (a number follows them after 672).
//                     Every 10th record carries random bytes in its reserved
//                     ranges and unlisted preference bits, to show that they
//                     pass through unchanged.
//   DIR/USER.NDX      an empty index file, so the index counts as current.
//   DIR/USERNDX.EXE   a shell script standing in for the host's index
//                     program (it does nothing and ends with 0).
//   DIR/STATUS/       the status directory, with ACTIVEnn.DAT and LASTUSnn.DAT
//                     (a copy of that user's record) for each --active record.
//   DIR/<rec>.BBS, DIR/<rec>.GBS for each --cwf record.
//   DIR/BRAK17.INI    the program's option file (version 2): opus_path,
//                     database_path and index_program_path DIR\, status_path
//                     DIR\STATUS\, OPUS.PRM, USER.DAT, USER.SAV, USERNDX.EXE,
//                     time zone PST08, auto-save on, last index count N.
//
// Then:  cd DIR && OPUS='<DOS path of DIR>\OPUS.PRM' brak17
//
// The files are built from their layouts (tests/fixtures/host_layouts.h and
// the program's UserRecord); mkbbs runs on the host and uses POSIX directly.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/fixtures/host_layouts.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

// ----------------------------------------------------------- sample data

static const char* const first_names[] = {
    "Alden",   "Brisa",  "Corwin",  "Dalia", "Emrys", "Fenna",      "Gideon",  "Hollis",   "Ilsa",  "Jarek",
    "Kestrel", "Lorcan", "Maren",   "Nils",  "Orla",  "Perrin",     "Quill",   "Rosalind", "Soren", "Tamsin",
    "Ulric",   "Vesna",  "Wendell", "Yara",  "Zeb",   "Marguerite", "Barnaby", "Odessa",
};
static const char* const last_names[] = {
    "Ashdown",     "Birchwell", "Coldbrook", "Dunmore",   "Elderby",   "Fallowfield", "Greywater", "Hartsell",
    "Ivybridge",   "Juniper",   "Kettering", "Larkspur",  "Millhaven", "Northcott",   "Oakhurst",  "Pellow",
    "Quarrington", "Rookwood",  "Stillman",  "Thornbury", "Underhill", "Vantreight",  "Whitlock",  "Yarrow",
};
static const char* const cities[] = {
    "Brackenfel, OR",     "Harrow Falls, WA", "Millbrook, NY",    "Saltmarsh, ME",     "Redfern, TX",
    "Cinder Bay, CA",     "Elmstead, OH",     "Gallow Creek, MT", "Port Ansel, FL",    "Whitby Hollow, VT",
    "Larch Point, MN",    "Stonecross, PA",   "Fernvale, NC",     "Crows Landing, AZ", "Dunwick, IL",
    "Marrow Springs, CO", "Kettle Ridge, WI", "Ashgrove, GA",     "Tillbury, NJ",      "Northfen, MI",
};
static const char* const comments[] = {
    "Runs the Tuesday chess echo.",
    "Asked for more download time.",
    "Verified by voice call.",
    "Moved from the old board.",
    "",
    "Net mail host for his club.",
    "",
};
static const char* const macros[] = {"", "R*", "E;S", "N;L;Q", "F;D", ""};

constexpr size_t count_of(const auto& array) {
  return sizeof array / sizeof array[0];
}

// The value tables the records cycle through; the last of each is a value
// with no name of its own.
static const uint8_t priv_levels[] = {16, 48, 64, 80, 96, 112, 128, 144, 160, 176, 208, 224, 100};
static const uint8_t help_levels[] = {0, 2, 4, 6, 255, 3};
static const uint16_t menus[] = {0,    4337, 4338, 4339, 4340, 4341, 4344, 4345, 4346,
                                 4352, 4353, 4354, 4355, 4356, 4357, 4358, 4400};
static const char protocols[] = {0, 'Z', 'X', 'Y', 'K', '1', 0};

constexpr uint32_t TIME_1995 = 788918400;   // 1 Jan 1995 00:00 UTC
constexpr uint32_t TIME_2024 = 1717200000;  // 1 Jun 2024 00:00 UTC, the sample's "now"
constexpr uint32_t TIME_2030 = 1893456000;  // 1 Jan 2030 00:00 UTC
constexpr uint32_t DAY = 86400;

// A text of exactly length characters: the seed text repeated.
static std::string full_text(const char* seed, size_t length) {
  std::string text;
  while (text.size() < length) text += seed;
  text.resize(length);
  return text;
}

static uint32_t between(std::mt19937& rng, uint32_t low, uint32_t high) {
  return low + uint32_t(rng() % (uint64_t(high) - low + 1));
}

// User n (from 1) of the sample database, with the given first and last name.
static UserRecord make_user(unsigned n, const char* first, const char* last, std::mt19937& rng) {
  UserRecord r;
  memset(&r, 0, sizeof r);
  unsigned k = n - 1;  // position in the cycles
  r.struct_tag = STRUCT_TAG;

  char name[64];
  unsigned round = (n - 1) / unsigned(count_of(first_names) * count_of(last_names));
  if (round == 0)
    snprintf(name, sizeof name, "%s %s", first, last);
  else
    snprintf(name, sizeof name, "%s %s %u", first, last, round + 1);
  set_text_field(r.name, name);
  set_text_field(r.city, cities[rng() % count_of(cities)]);
  char phone[16];
  snprintf(phone, sizeof phone, "(%03u) %03u-%04u", unsigned(between(rng, 201, 989)),
           unsigned(between(rng, 200, 999)), unsigned(rng() % 10000));
  set_text_field(r.phone, phone);
  char password[16];
  snprintf(password, sizeof password, "%.4s%u", last, unsigned(rng() % 1000));
  set_text_field(r.password, password);
  if (rng() % 3 == 0) {
    char alias[32];
    snprintf(alias, sizeof alias, "%.6s%u", first, unsigned(rng() % 100));
    set_text_field(r.alias, alias);
  }
  char address[32];
  snprintf(address, sizeof address, "%u %s Lane", unsigned(between(rng, 1, 9999)), last);
  set_text_field(r.address, address);
  set_text_field(r.answer, (rng() % 2) ? "A friend on the Fido net told me." : "Saw it in the paper");
  set_text_field(r.comment, comments[rng() % count_of(comments)]);
  set_text_field(r.msg_macro, macros[rng() % count_of(macros)]);
  set_text_field(r.file_macro, macros[rng() % count_of(macros)]);
  set_text_field(r.default_macro, macros[rng() % count_of(macros)]);
  if (rng() % 4 == 0) set_text_field(r.section_desc, "General");
  if (rng() % 5 == 0) set_oec_name(&r, (rng() % 2) ? "NEWS" : "WELCOME");

  r.calls = uint16_t(between(rng, 1, 3000));
  r.priv = priv_levels[k % count_of(priv_levels)];
  r.help_level = help_levels[k % count_of(help_levels)];
  r.language = uint8_t(k % 11);
  r.menu = menus[k % count_of(menus)];
  r.tabs = uint8_t(rng() % 2);
  r.nulls = uint16_t(rng() % 4 == 0 ? rng() % 10 : 0);
  r.msg_area = uint16_t(between(rng, 1, 40));
  r.file_area = uint16_t(between(rng, 1, 25));

  // Video type by k % 3: TTY, ANSI, AVATAR; now and then both bits (ANSI).
  static const uint16_t video_bits[] = {0, PREF_VIDEO_ANSI, PREF_VIDEO_AVATAR};
  uint16_t prefs = video_bits[k % 3];
  if (k % 17 == 8) prefs = PREF_VIDEO_ANSI | PREF_VIDEO_AVATAR;
  static const uint16_t other_prefs[] = {PREF_NO_IBM_GRAPHICS, PREF_NO_FULL_SCREEN_EDITOR,
                                         PREF_MORE_PROMPT,     PREF_ANSWERED_QUESTIONS,
                                         PREF_CLEAR_SCREEN,    PREF_REMOVE_GRAPHICS};
  for (uint16_t bit : other_prefs)
    if (rng() % 2) prefs |= bit;
  // Public-list settings by (k / 4) % 8: every combination of the hide bits.
  unsigned hide = (k / 4) % 8;
  if (hide & 1) prefs |= PREF_HIDE_NAME;
  if (hide & 2) prefs |= PREF_HIDE_CITY;
  if (hide & 4) prefs |= PREF_HIDE_TIME;
  r.pref_flags = prefs;
  uint16_t prefs2 = 0;
  static const uint16_t other_prefs2[] = {PREF2_MENU_HOTKEYS, PREF2_ASK_GRAPHICS, PREF2_GRAPHICS_MENUS,
                                          PREF2_SHOW_TIME_LEFT, PREF2_BLOCK_CHAT};
  for (uint16_t bit : other_prefs2)
    if (rng() % 2) prefs2 |= bit;
  if (r.menu >= MENU_MAIN && rng() % 3 == 0) prefs2 |= PREF2_RETURN_TO_LAST_MENU;
  r.pref_flags2 = prefs2;

  r.keys = (rng() % 6 == 0) ? 0 : uint32_t(rng());
  r.sections = (rng() % 4 == 0) ? 0 : uint32_t(rng()) & 0x03FFFFFF;

  r.first_call = between(rng, TIME_1995, TIME_2024 - 30 * DAY);
  r.last_call = between(rng, r.first_call, TIME_2024);
  r.user_id = r.first_call;
  r.time_today = uint16_t(rng() % 90);
  r.user_status = STATUS_NORMAL;
  if (n % 7 == 0) r.user_status = STATUS_REUSE;
  if (n % 11 == 0) r.user_status = STATUS_PURGE;
  if (n == 13) r.user_status = 3;  // shows as Normal

  r.upload_kb = rng() % 50000;
  r.download_kb = rng() % 200000;
  r.download_today_kb = uint16_t(rng() % 2000);
  static const uint8_t widths[] = {78, 78, 78, 38, 130, 198};
  static const uint8_t heights[] = {22, 22, 23, 14, 48, 98};
  r.screen_width = widths[rng() % count_of(widths)];
  r.screen_height = heights[rng() % count_of(heights)];
  r.credit_cents = uint16_t(rng() % 3 == 0 ? rng() % 10000 : 0);
  r.debit_cents = uint16_t(rng() % 3 == 0 ? rng() % 10000 : 0);
  if (rng() % 4 == 0)
    for (uint8_t& counter : r.spann) counter = uint8_t(rng());

  // Expiration: mode by k % 4 (none, date, time, both), action by (k / 4) % 4.
  static const uint8_t modes[] = {0, EXPIRE_BY_DATE, EXPIRE_BY_TIME, EXPIRE_BY_DATE | EXPIRE_BY_TIME};
  static const uint8_t actions[] = {0, ACTION_DEMOTE, ACTION_AXE, ACTION_DEMOTE | ACTION_AXE};
  r.expire_flags = uint8_t(modes[k % 4] | actions[(k / 4) % 4]);
  if (r.expire_flags & EXPIRE_BY_DATE)
    r.expire_date = (k % 5 < 2) ? between(rng, TIME_1995, TIME_2024 - DAY)
                                : between(rng, TIME_2030, TIME_2030 + 5 * 365 * DAY);
  if (r.expire_flags & EXPIRE_BY_TIME) {
    r.expire_minutes = 60 * between(rng, 1, 100);
    r.expire_used = (k % 3 == 0) ? r.expire_minutes + between(rng, 1, 500) : r.expire_minutes / 2;
  }

  // Birth date by k % 5: none, 2-digit year, full year (twice), year without month.
  unsigned birth = k % 5;
  if (birth != 0) {
    r.birth_month = uint8_t(between(rng, 1, 12));
    r.birth_day = uint8_t(between(rng, 1, 28));
    r.birth_year = int16_t(birth == 1 ? between(rng, 30, 99) : between(rng, 1930, 2006));
    if (birth == 4) r.birth_month = 0;
  }
  r.msgs_read = rng() % 20000;
  r.msgs_entered = int32_t(rng() % 3000);
  r.default_protocol = protocols[rng() % count_of(protocols)];

  // Bytes the program must carry unchanged.
  if (k % 10 == 9) {
    auto fill = [&rng](uint8_t* bytes, size_t size) {
      for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(rng());
    };
    fill(r.reserved_220, sizeof r.reserved_220);
    fill(r.reserved_252, sizeof r.reserved_252);
    fill(r.reserved_352, sizeof r.reserved_352);
    fill(r.reserved_396, sizeof r.reserved_396);
    fill(r.reserved_772, sizeof r.reserved_772);
    r.pref_flags |= 0x0C03;   // unlisted bits of the first word
    r.pref_flags2 |= 0x0300;  // and of the second
  }
  return r;
}

// The SysOp, record 1.
static void make_sysop(UserRecord& r) {
  set_text_field(r.name, "Hollis Greywater");
  set_text_field(r.city, "Brackenfel, OR");
  set_text_field(r.alias, "Sysop");
  set_text_field(r.comment, "The system operator.");
  r.priv = PRIV_SYSOP;
  r.help_level = 0;
  r.language = 1;
  r.menu = MENU_MAIN;
  r.keys = 0xFFFFFFFF;
  r.sections = 0x03FFFFFF;
  r.user_status = STATUS_NORMAL;
  r.expire_flags = 0;
  r.expire_date = 0;
  r.expire_minutes = 0;
  r.expire_used = 0;
  r.calls = 4321;
  r.first_call = TIME_1995;
  r.user_id = TIME_1995;
  r.pref_flags = PREF_VIDEO_ANSI | PREF_MORE_PROMPT | PREF_CLEAR_SCREEN;
  r.pref_flags2 = PREF2_SHOW_TIME_LEFT | PREF2_MENU_HOTKEYS;
}

static void clear_texts(UserRecord& r) {
  // The name stays: a record without one is a freed record, not an empty one.
  char* fields[] = {r.city,   r.password,  r.phone,      r.alias,         r.section_desc, r.address,
                    r.answer, r.msg_macro, r.file_macro, r.default_macro, r.comment};
  for (char* field : fields) field[0] = 0;
  memset(r.oec_file, 0, sizeof r.oec_file);
}

static void fill_texts(UserRecord& r) {
  set_text_field(r.name, full_text("Bartholomew Featherstonehaugh-Quill ", 35).c_str());
  set_text_field(r.city, full_text("Little Snoring on the Marsh, NH ", 35).c_str());
  set_text_field(r.password, full_text("CORRECTHORSE", 15).c_str());
  set_text_field(r.phone, "(555) 555-01234");
  set_text_field(r.alias, full_text("Featherstonehaugh ", 31).c_str());
  set_text_field(r.section_desc, full_text("Programmers ", 15).c_str());
  set_text_field(r.address, full_text("12345 Long Meadow Road ", 31).c_str());
  set_text_field(r.answer, full_text("Heard about this board from a friend at work. ", 63).c_str());
  set_text_field(r.msg_macro, full_text("R;N;", 15).c_str());
  set_text_field(r.file_macro, full_text("F;L;", 15).c_str());
  set_text_field(r.default_macro, full_text("M;G;", 15).c_str());
  set_text_field(r.comment, full_text("Every field of this record is as long as it can be. ", 79).c_str());
  set_oec_name(&r, "BULLETIN");
}

// ----------------------------------------------------------------- files

static bool write_bytes(const std::string& path, const void* data, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    fprintf(stderr, "mkbbs: cannot create %s\n", path.c_str());
    return false;
  }
  bool ok = fwrite(data, 1, size, file) == size;
  ok = fclose(file) == 0 && ok;
  if (!ok) fprintf(stderr, "mkbbs: cannot write %s\n", path.c_str());
  return ok;
}

static bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  return write_bytes(path, bytes.data(), bytes.size());
}

static bool make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  fprintf(stderr, "mkbbs: cannot create directory %s\n", path.c_str());
  return false;
}

// "1,5,9" -> {1, 5, 9}; false on anything else.
static bool parse_list(const char* text, std::vector<unsigned>& list) {
  while (*text) {
    char* end;
    unsigned long value = strtoul(text, &end, 10);
    if (end == text || value == 0 || value > 65534) return false;
    list.push_back(unsigned(value));
    text = end;
    if (*text == ',')
      text++;
    else if (*text)
      return false;
  }
  return !list.empty();
}

static int usage() {
  fprintf(stderr, "usage: mkbbs DIR [--users N] [--seed S] [--active REC,REC...] [--cwf REC,REC...]\n");
  return 2;
}

int main(int argc, char** argv) {
  std::string dir;
  unsigned users = 60;
  uint32_t seed = 1;
  std::vector<unsigned> active, cwf;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--users" && has_value) {
      char* end;
      unsigned long value = strtoul(argv[++i], &end, 10);
      if (*end || value == 0 || value > 65534) return usage();
      users = unsigned(value);
    } else if (arg == "--seed" && has_value) {
      char* end;
      seed = uint32_t(strtoul(argv[++i], &end, 10));
      if (*end) return usage();
    } else if (arg == "--active" && has_value) {
      if (!parse_list(argv[++i], active) || active.size() > 16) return usage();
    } else if (arg == "--cwf" && has_value) {
      if (!parse_list(argv[++i], cwf)) return usage();
    } else if (arg.size() > 0 && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      return usage();
    }
  }
  if (dir.empty()) return usage();
  for (unsigned n : active)
    if (n > users) return usage();
  for (unsigned n : cwf)
    if (n > users) return usage();

  // The drive table (BRAK_DRIVES) gives the DOS form of the directory.
  platform_init_for_tests();
  if (!make_dir(dir) || !make_dir(dir + "/STATUS")) return 1;
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return 1;
  std::string host_dir = real;
  free(real);
  std::string dos_dir;
  if (!host_to_dos_path(host_dir.c_str(), dos_dir)) {
    fprintf(stderr, "mkbbs: no drive holds %s (see BRAK_DRIVES)\n", host_dir.c_str());
    return 1;
  }
  if (dos_dir.empty() || dos_dir.back() != '\\') dos_dir += '\\';

  // The users.
  std::mt19937 rng(seed);
  // Every first and last name pair once, in an order of the seed (Fisher-Yates
  // on our own generator: std::shuffle differs between libraries); a second
  // round of pairs gets a number after the name.
  std::vector<unsigned> pairs(count_of(first_names) * count_of(last_names));
  for (unsigned i = 0; i < pairs.size(); i++) pairs[i] = i;
  for (size_t i = pairs.size() - 1; i > 0; i--) std::swap(pairs[i], pairs[rng() % (i + 1)]);
  std::vector<UserRecord> records;
  records.reserve(users);
  for (unsigned n = 1; n <= users; n++) {
    unsigned pair = pairs[(n - 1) % pairs.size()];
    UserRecord r = make_user(n, first_names[pair % count_of(first_names)],
                             last_names[pair / count_of(first_names)], rng);
    if (n == 1) make_sysop(r);
    if (n == 2) clear_texts(r);
    if (n == 3) fill_texts(r);
    if (n == 4) {
      r.calls = 0;
      r.menu = MENU_NONE;
      r.pref_flags2 |= PREF2_RETURN_TO_LAST_MENU;
      r.birth_month = 7;
      r.birth_day = 4;
      r.birth_year = 64;
    }
    if (n == 5) {
      r.expire_flags = ACTION_DEMOTE;
      r.expire_date = TIME_2030 + 100 * DAY;
    }
    records.push_back(r);
  }
  if (!write_bytes(host_dir + "/USER.DAT", records.data(), records.size() * sizeof(UserRecord))) return 1;
  if (!write_bytes(host_dir + "/USER.NDX", "", 0)) return 1;
  static const char index_program[] = "#!/bin/sh\n# Stands in for the host's index program.\nexit 0\n";
  if (!write_bytes(host_dir + "/USERNDX.EXE", index_program, sizeof index_program - 1)) return 1;
  chmod((host_dir + "/USERNDX.EXE").c_str(), 0755);

  // The host parameter file.
  PrmFields prm;
  prm.demote_level = PRIV_TWIT;
  prm.expire_days = 30;
  prm.index_program_dir = dos_dir;
  prm.user_file = dos_dir + "USER.DAT";
  prm.status_dir = dos_dir + "STATUS\\";
  if (!write_bytes(host_dir + "/OPUS.PRM", prm_file_image(prm))) return 1;

  // Users on line.
  for (size_t t = 0; t < active.size(); t++) {
    char name[32];
    snprintf(name, sizeof name, "/STATUS/ACTIVE%02u.DAT", unsigned(t + 1));
    if (!write_bytes(host_dir + name, "", 0)) return 1;
    snprintf(name, sizeof name, "/STATUS/LASTUS%02u.DAT", unsigned(t + 1));
    if (!write_bytes(host_dir + name, &records[active[t] - 1], sizeof(UserRecord))) return 1;
  }

  // Per-user files.
  for (unsigned n : cwf) {
    static const char* const extensions[] = {"BBS", "GBS"};
    for (const char* extension : extensions) {
      char name[32], text[64];
      snprintf(name, sizeof name, "/%u.%s", n, extension);
      int length = snprintf(text, sizeof text, "%s file of record %u\r\n", extension, n);
      if (!write_bytes(host_dir + name, text, size_t(length))) return 1;
    }
  }

  // The program's option file.
  IniOptions o;
  memset(&o, 0, sizeof o);
  o.option_flags = OPT_AUTO_SAVE;
  o.last_index_count = uint16_t(users);
  set_text_field(o.prm_name, "OPUS.PRM");
  set_text_field(o.database_name, "USER.DAT");
  set_text_field(o.save_name, "USER.SAV");
  set_text_field(o.index_program_name, "USERNDX.EXE");
  set_text_field(o.time_zone, "PST08");
  set_text_field(o.opus_path, dos_dir.c_str());
  set_text_field(o.database_path, dos_dir.c_str());
  set_text_field(o.status_path, (dos_dir + "STATUS\\").c_str());
  set_text_field(o.index_program_path, dos_dir.c_str());
  if (dos_dir.size() >= sizeof o.opus_path - 7)
    fprintf(stderr, "mkbbs: warning: %s is too long for the 59-character path fields\n", dos_dir.c_str());
  if (!write_bytes(host_dir + "/BRAK17.INI", option_file_image(o))) return 1;

  printf("%s: %u users, OPUS=%sOPUS.PRM\n", host_dir.c_str(), users, dos_dir.c_str());
  return 0;
}
