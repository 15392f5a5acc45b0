// The installation dialog: a full-screen menu in which the operator sets
// every value of the option file -- the host's paths and file names, the
// time zone, the inactivity timeout, the display mode and two yes/no
// options.  It runs on the first start (no option file anywhere), after the
// conversion of a version 1 option file, and for the /I switch.
//
// The option file is made first when there is none, so that the save at
// Enter has a file to write.  A change takes effect in memory at once (a
// new display mode is used from the next repaint on); it reaches the file
// through that save, or through the ending of errorlevel 1 after an ESC,
// which saves when auto-save is on.
//
// Divisions:
//   1. making sure the option file exists
//   2. the menu
//   3. changing an item
//   4. the dialog
#include "frame/install_dialog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/ending.h"
#include "core/locations.h"
#include "core/option_save.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "frame/banner.h"
#include "frame/option_place.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/prm_file.h"
#include "userdb/prompts.h"
#include "userdb/user_record.h"

// Set when this dialog made the option file during this run and no version
// 2 header has gone into it since; only such a file is deleted at ESC.
static bool file_made_here;

// ------------------------------------------ 1. making sure the file exists

// Uses the file BRAK17_INI names, or run_state.program_dir + run_state.program_name + ".INI",
// or one found in the current directory or along PATH; otherwise creates it
// holding the header in memory (all zero on a first start, the old header
// during a version 1 conversion).  An installed copy works in the current
// directory, the host directory, where the next start finds the file (start-up
// has made it run_state.program_dir); so does a copy whose directory is not writable.
// No file is ever made among installed programs.
static void make_sure_option_file_exists() {
  if (option_file_present() || find_option_file_on_path()) return;
  if (option_file_among_programs()) {
    // Started in a directory of installed programs: the file has no place.
    dos_printf(
        "\n%s Holds Installed Programs: No Option File There.\n"
        "  Start %s in the Host Directory, or Name the File in BRAK17_INI.\n",
        run_state.program_dir[0] ? run_state.program_dir : "The Current Directory", run_state.program_name);
    fatal_exit(6, option_file_path());
  }
  int handle = dos_open(option_file_path(), DOS_WRITE | DOS_CREATE | DOS_TRUNCATE, SH_DENYALL);
  if (handle < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) &&
      take_current_directory_for_options()) {
    handle = dos_open(option_file_path(), DOS_WRITE | DOS_CREATE | DOS_TRUNCATE, SH_DENYALL);
  }
  if (handle < 0) fatal_exit(6, option_file_path());
  file_made_here = true;
  if (dos_write(handle, &option_header, sizeof option_header) != long(sizeof option_header)) {
    dos_close(handle);
    fatal_exit(7);
  }
  dos_close(handle);
}

// --------------------------------------------------------------- 2. the menu

// How a typed value is completed: a path gets its closing backslash, a file
// name its default extension.
enum Completion { PATH_VALUE, FILE_NAME, PLAIN_VALUE };

// The nine text items of the menu, A to I, in the order shown: the letter,
// the label (printed as "Label: value" in the menu and "Label [value]" when
// asked), the field, how a typed value is completed and a file name's
// default extension.
struct TextItem {
  char letter;
  const char* label;
  char* field;
  size_t size;
  Completion completion;
  const char* extension;
};

static const TextItem text_items[] = {
    {'A', "Opus Path", options.opus_path, sizeof options.opus_path, PATH_VALUE, ""},
    {'B', "Name of PRM File", options.prm_name, sizeof options.prm_name, FILE_NAME, ".PRM"},
    {'C', "Name of User Database", options.database_name, sizeof options.database_name, FILE_NAME, ".DAT"},
    {'D', "Name of Save File", options.save_name, sizeof options.save_name, FILE_NAME, ".SAV"},
    {'E', "Name of Indexing Program", options.index_program_name, sizeof options.index_program_name,
     FILE_NAME, ".EXE"},
    {'F', "User Database Path", options.database_path, sizeof options.database_path, PATH_VALUE, ""},
    {'G', "Opus Status (STATUS_dir) Path", options.status_path, sizeof options.status_path, PATH_VALUE, ""},
    {'H', "Path for Index Program", options.index_program_path, sizeof options.index_program_path, PATH_VALUE,
     ""},
    {'I', "Time Zone Setting", options.time_zone, sizeof options.time_zone, PLAIN_VALUE, ""},
};
constexpr int TEXT_ITEMS = sizeof text_items / sizeof text_items[0];

static const char* video_mode_name() {
  const uint16_t flags = options.option_flags;
  if (!(flags & OPT_FORCED_VIDEO)) return "Autodetect";
  if (flags & OPT_COLOR) return "Color";
  if (flags & OPT_MONO) return "Mono";
  if (flags & OPT_BIOS_WRITES) return "BIOS";
  if (flags & (OPT_DOS_WRITES | OPT_DOS_STYLE)) return "DOS";
  return "?";
}

static const char* yes_no_text(uint16_t bit) {
  return (options.option_flags & bit) ? "Yes" : "No";
}

// Where an item's line stands on the screen and where its value begins.
struct MenuLine {
  int row;
  int value_column;
  int value_cells;
};

// Takes note of an item line just printed: printed characters in all
// (newline included), of which value_length belong to the value.
static MenuLine note_line(int row, int printed, int value_length, int value_cells) {
  const int label = printed - 1 - value_length;  // "Opus Path: " and the like
  return MenuLine{row, 3 + label + 1, value_cells};
}

static int field_length(const char* field, size_t size) {
  return static_cast<int>(text_field_length(field, size - 1));
}

// Prints the item's letter; returns the row it stands on.
static int start_line(char letter) {
  const int row = cursor_row();
  dos_printf("%c: ", letter);
  return row;
}

// Colours cells straight in video memory.  Video memory rows may be wider
// than 80 cells on a wide terminal, so the cells are found from the
// adapter's own row length; BIOS writes go through paint_cells, which then
// uses the BIOS.
static void paint_video(int column, int row, uint8_t colour, int count) {
  const int columns = bios_columns();
  const bool bios_writes = (options.option_flags & OPT_BIOS_WRITES) != 0;
  if (video_target() == nullptr || count <= 0) return;
  if (columns == SCREEN_COLUMNS || bios_writes) {
    paint_cells(column, row, colour, count, video_target());
    return;
  }
  for (int i = 0; i < count; ++i, ++column) {
    if (column > columns) {
      column = 1;
      ++row;
    }
    if (row < 1 || row > SCREEN_ROWS) return;
    video_target()[((row - 1) * columns + (column - 1)) * 2 + 1] = colour;
  }
}

// The video memory as start-up chooses it: a forced mode names it, and
// under autodetection the adapter's mode does (7 is monochrome).  Start-up's
// screen-size check is left to start-up: ending here would leave behind an
// option file made a moment ago with an empty header.
static void choose_video_segment() {
  const uint16_t flags = options.option_flags;
  uint16_t segment = video_segment() != 0 ? video_segment() : VIDEO_COLOR_SEGMENT;
  if (!(flags & OPT_FORCED_VIDEO)) {
    TextInfo info;
    text_mode_info(&info);
    segment = info.mode == 7 ? VIDEO_MONO_SEGMENT : VIDEO_COLOR_SEGMENT;
  } else if (flags & OPT_MONO) {
    segment = VIDEO_MONO_SEGMENT;
  } else if (flags & OPT_COLOR) {
    segment = VIDEO_COLOR_SEGMENT;
  }
  set_video_segment(segment);
}

static void repaint_menu() {
  // The video memory is chosen before anything is printed, so that the text
  // and its colours land in the memory that is shown.
  choose_video_segment();
  show_banner();
  // Row 5 names the file being edited; a long path keeps its end, so that
  // the line stays within the 80 columns.
  const char* file = option_file_path();
  const size_t room = 80 - 1 - strlen(" Option File: ");
  if (strlen(file) > room) {
    dos_printf("\n --=={ %s Installation }==--\n Option File: ...%s\n", run_state.program_name,
               file + strlen(file) - (room - 3));
  } else {
    dos_printf("\n --=={ %s Installation }==--\n Option File: %s\n", run_state.program_name, file);
  }

  const IniOptions& o = options;
  MenuLine lines[13];
  int row = 0;
  int n = 0;

  int text_lengths[TEXT_ITEMS];
  for (int i = 0; i < TEXT_ITEMS; ++i) {
    const TextItem& t = text_items[i];
    row = start_line(t.letter);
    text_lengths[i] = field_length(t.field, t.size);
    n = dos_printf("%s: %.*s\n", t.label, static_cast<int>(t.size - 1), t.field);
    lines[i] = note_line(row, n, text_lengths[i], 0);
  }
  row = start_line('J');
  char seconds[8];
  const int digits =
      std::snprintf(seconds, sizeof seconds, "%u", static_cast<unsigned>(o.inactivity_seconds));
  n = dos_printf("Number of seconds of Inactivity before exiting (0 = OFF): %u\n",
                 static_cast<unsigned>(o.inactivity_seconds));
  lines[9] = note_line(row, n, digits, 5);
  row = start_line('K');
  const char* mode = video_mode_name();
  n = dos_printf("Video mode: %s\n", mode);
  lines[10] = note_line(row, n, static_cast<int>(std::strlen(mode)), 10);
  row = start_line('L');
  const char* translate = yes_no_text(OPT_TRANSLATE_GRAPHICS);
  n = dos_printf("Convert IBM Graphics to ASCII characters?: %s\n", translate);
  lines[11] = note_line(row, n, static_cast<int>(std::strlen(translate)), 3);
  row = start_line('M');
  const char* auto_save = yes_no_text(OPT_AUTO_SAVE);
  n = dos_printf("Automatically save options when exiting program?: %s\n", auto_save);
  lines[12] = note_line(row, n, static_cast<int>(std::strlen(auto_save)), 3);

  if (dos_writes_mode()) return;
  // The text items' values are coloured for their own length.
  for (int i = 0; i < 13; ++i) {
    paint_video(1, lines[i].row, 0x0F, 2);
    const int cells = i < TEXT_ITEMS ? text_lengths[i] : lines[i].value_cells;
    paint_video(lines[i].value_column, lines[i].row, 0x0A, cells);
  }
}

// ---------------------------------------------------------- 3. changing an item

// ESC inside an item ends the program; the ending of errorlevel 1 fills the
// option file when auto-save is on.  With auto-save off a file this start
// made would keep its empty header, which no later start could read, so it
// goes as at ESC in the menu.
static void abandon_dialog() {
  if (file_made_here && !option_header_is_v2() && !(options.option_flags & OPT_AUTO_SAVE)) {
    dos_unlink(option_file_path());
    file_made_here = false;
  }
  end_program(1);
}

// Edits a text item at the cursor (its prompt printed already) and completes
// the value: upper case; a closing backslash for a path; the extension for
// a name of 2 to 8 characters without a period.  ESC ends the program.
static void change_text(char* field, size_t size, Completion completion, const char* extension) {
  char work[64];
  set_text_field(work, sizeof work, field);
  if (size > sizeof work) size = sizeof work;
  if (edit_field(cursor_column(), cursor_row(), work, static_cast<int>(size), 1) == -1) {
    abandon_dialog();
    return;
  }
  if (completion == PATH_VALUE) {
    // A host path typed here is stored in its DOS form; one that no drive
    // holds names no DOS directory, and the old value stays.
    std::string dos;
    if (!outside_location(work, &dos)) {
      dos_printf("\nPath Not on Any Drive! (%s)\n", work);
      dos_sleep(1);
      return;
    }
    if (dos.size() >= size) {
      dos_printf("\nPath Too Long! (%u characters at most)\n", static_cast<unsigned>(size - 2));
      dos_sleep(1);
      return;
    }
    set_text_field(work, sizeof work, dos.c_str());
  }
  dos_upper_case(work);
  size_t length = std::strlen(work);
  std::string value = work;
  if (completion == PATH_VALUE && length > 0 && work[length - 1] != '\\') value += '\\';
  if (completion == FILE_NAME && length >= 2 && length <= 8 && std::strchr(work, '.') == nullptr) {
    value += extension;
  }
  if (value.size() >= size) {
    // A path of the full width has no room for its backslash; cutting it
    // would name another directory, so the old value stays.
    dos_printf("\nPath Too Long! (%u characters at most)\n", static_cast<unsigned>(size - 2));
    dos_sleep(1);
    return;
  }
  set_text_field(field, size, value.c_str());
}

static void change_inactivity() {
  dos_printf("\nNumber of seconds of Inactivity before exiting (30-64800) (0 = OFF) [%u]\n: ",
             static_cast<unsigned>(options.inactivity_seconds));
  for (;;) {
    const uint16_t number = read_number();
    if (number == NUMBER_ESC) {
      abandon_dialog();
      return;
    }
    if (number == NUMBER_EMPTY) {
      dos_printf("%u", static_cast<unsigned>(options.inactivity_seconds));
      return;
    }
    if (number == 0 || (number >= 30 && number <= 64800)) {
      options.inactivity_seconds = number;
      return;
    }
    dos_puts("\b\b\b\b\b\b\b       \b\b\b\b\b\b\b: ");  // takes the digits back
  }
}

// The next key that is one of answers; an extended key is read whole and
// never taken for a letter.
static uint8_t read_answer(const char* answers) {
  for (;;) {
    const uint8_t key = read_key_upper();
    if (key == 0) {
      read_key();
      continue;
    }
    if (std::strchr(answers, key) != nullptr) return key;
  }
}

static void change_video_mode() {
  dos_printf("\nVideo mode? [Autodetect/Color/Mono/Bios/Dos] [%s]: ", video_mode_name());
  const uint8_t key = read_answer("ACMBD\r\x1b");
  if (key == KEY_ESC) {
    abandon_dialog();
    return;
  }
  if (key == KEY_ENTER) {
    dos_printf("%s", video_mode_name());
    return;
  }
  uint16_t flags = static_cast<uint16_t>(options.option_flags & ~(OPT_FORCED_VIDEO | OPT_VIDEO_MODES));
  switch (key) {
    case 'C':
      flags |= OPT_FORCED_VIDEO | OPT_COLOR;
      break;
    case 'M':
      flags |= OPT_FORCED_VIDEO | OPT_MONO;
      break;
    case 'B':
      flags |= OPT_FORCED_VIDEO | OPT_BIOS_WRITES;
      break;
    case 'D':
      flags |= OPT_FORCED_VIDEO | OPT_DOS_WRITES;
      break;
    default:
      break;  // A: autodetect
  }
  options.option_flags = flags;
  dos_printf("%c", key);
}

static void change_yes_no(uint16_t bit) {
  const uint8_t answer = ask_yes_no();
  if (answer == KEY_ESC) {
    abandon_dialog();
    return;
  }
  if (answer == KEY_ENTER) {
    dos_printf("%s", yes_no_text(bit));
    return;
  }
  if (answer == 'Y') {
    options.option_flags |= bit;
  } else {
    options.option_flags = static_cast<uint16_t>(options.option_flags & ~bit);
  }
}

// A field and its size, for change_text.

static void change_item(uint8_t item) {
  for (const TextItem& t : text_items) {
    if (t.letter != item) continue;
    dos_printf("\n%s [%.*s]\n: ", t.label, static_cast<int>(t.size - 1), t.field);
    change_text(t.field, t.size, t.completion, t.extension);
    // The new parameter file may name the database, status and index
    // program directories.
    if (item == 'B') read_prm();
    return;
  }
  switch (item) {
    case 'J':
      change_inactivity();
      break;
    case 'K':
      change_video_mode();
      break;
    case 'L':
      dos_printf("\nConvert IBM Graphics to ASCII characters? [Yes/No] [%s]: ",
                 yes_no_text(OPT_TRANSLATE_GRAPHICS));
      change_yes_no(OPT_TRANSLATE_GRAPHICS);
      break;
    case 'M':
      dos_printf("\nAutomatically save options when exiting program? [Yes/No] [%s]: ",
                 yes_no_text(OPT_AUTO_SAVE));
      change_yes_no(OPT_AUTO_SAVE);
      break;
    default:
      break;
  }
}

// -------------------------------------------------------------- 4. the dialog

int install_dialog() {
  make_sure_option_file_exists();
  for (;;) {
    repaint_menu();
    dos_puts("\nChange which item? [A-M, <cr> = Accept]: ");
    const uint8_t key = read_answer("ABCDEFGHIJKLM\r\x1b");
    if (key == KEY_ESC) {
      // A file this start made, which never received the options, goes
      // again, so that the next start runs the dialog anew.
      if (file_made_here && !option_header_is_v2()) {
        dos_unlink(option_file_path());
        file_made_here = false;
      }
      dos_puts("\n");
      end_program(1);
    }
    if (key == KEY_ENTER) {
      dos_puts("\n");
      const int saved = save_options(false);
      dos_puts("\n");
      if (option_header_is_v2()) file_made_here = false;
      return saved;
    }
    dos_printf("%c\n", key);
    if (dos_writes_mode()) dos_puts("\nPress ENTER to Accept Value in []'s.");
    change_item(key);
  }
}
