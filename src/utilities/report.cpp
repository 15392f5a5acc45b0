// The report utility: its dialog, its output channel and its pages.
//
// print_report asks where the report goes and what it shows, one question
// at a time on the prompt line (Esc at any of them ends it with nothing
// written), then lists the chosen records: on a printer port (LPT1 to LPT3,
// which the platform gives as the parallel port or a pipe to the spooler),
// into a file, or on the screen.  Printer and formatted file pages count
// their lines and end with a form feed; the screen pages end with a More
// question (in a terminal of 24 rows, a page of whole records above a blank
// row 24).  The lines themselves are report_layouts' work.
//
// While the records are listed db.current_record follows the record in
// db.record and that record is never marked modified, so an inactivity
// timeout during the More question writes nothing.  Afterwards the record
// the editor showed is read again.
//
// Divisions:
//   1. small helpers
//   2. the file question
//   3. the dialog
//   4. the listing
//   5. print_report
#include "utilities/report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/ending.h"
#include "core/file_rules.h"
#include "core/locations.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"
#include "userdb/prompts.h"
#include "userdb/tag_set.h"
#include "utilities/report_layouts.h"
#include "utilities/sort.h"

// ---------------------------------------------------------- 1. helpers

void reset_report_options(Database& db, ReportOptions& o) {
  o = ReportOptions{};
  o.destination = REPORT_PRINTER;
  std::snprintf(o.output_name, sizeof o.output_name, "%s", "LPT1");
  o.page_length = REPORT_PAGE_6_LPI;
  o.formatted = true;
  o.blank_line = true;
  o.wide = false;
  o.groups = REPORT_GROUP_1;
  o.tagged_only = false;
  o.start = 1;
  o.end = db.record_count;
  o.include_passwords = false;
  o.password_level = PRIV_HIDDEN;
  o.last_name_first = false;
}

// One key of a single-key question: upper case; an extended key is read
// whole and gives 0, so its scan code never counts as a letter.
static uint8_t read_answer_key() {
  uint8_t key = read_key_upper();
  if (key == 0) read_key();
  return key;
}

// The file-name part of a path: the text after the last separator.  DOS
// takes "/" as well as "\", so "C:/BBS/USER.DAT" names the database too.
static const char* file_name_part(const char* name) {
  const char* part = name;
  for (const char* p = name; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') part = p + 1;
  return part;
}

// The device name DOS would find in a path: the file-name part without its
// extension, a trailing colon dropped ("LPT1:", "C:\TMP\LPT1.TXT" and "PRN"
// all reach the printer).  Upper case, at most 8 characters.
static void device_name(const char* name, char out[9]) {
  char copy[80];
  std::snprintf(copy, sizeof copy, "%s", name);
  size_t length = strlen(copy);
  if (length > 1 && copy[length - 1] == ':') copy[length - 1] = '\0';
  const char* part = file_name_part(copy);
  size_t n = 0;
  for (; part[n] != '\0' && part[n] != '.' && n < 8; n++) out[n] = part[n];
  out[n] = '\0';
  dos_upper_case(out);
}

// The progress step by the record count, doubled for a file.
static int report_progress_step(unsigned count, bool file) {
  int step;
  if (count < 50)
    step = 8;
  else if (count < 100)
    step = 6;
  else if (count < 150)
    step = 4;
  else if (count < 200)
    step = 3;
  else if (count < 250)
    step = 2;
  else
    step = 1;
  return file ? step * 2 : step;
}

// ------------------------------------------------------ 2. the file question

ReportFileCheck check_report_file_name(ReportRun& run, const char* name) {
  char device[9];
  device_name(name, device);
  if (same_file_name(file_name_part(name), options.database_name)) {
    clear_prompt_line();
    dos_printf("Filename Matches Database Name!  Not Allowed! ");
    dos_sleep(2);
    return FILE_ASK_AGAIN;
  }
  if (std::strcmp(device, "LPT1") == 0 || std::strcmp(device, "LPT2") == 0 ||
      std::strcmp(device, "LPT3") == 0 || std::strcmp(device, "PRN") == 0) {
    clear_prompt_line();
    dos_printf("Please Use 'Printer' Option Instead. ");
    dos_sleep(2);
    return FILE_ASK_AGAIN;
  }
  if (std::strcmp(device, "CON") == 0) {
    clear_prompt_line();
    dos_printf("Please Use 'Screen' Option Instead. ");
    dos_sleep(2);
    return FILE_ASK_AGAIN;
  }
  run.new_file = false;
  if (dos_exists(name)) {
    clear_prompt_line();
    dos_printf("%s Already Exist!  Overwrite? [y,N] ", name);
    uint8_t answer = ask_yes_no();
    if (answer == 'Y') return FILE_ACCEPTED;
    if (answer == KEY_ESC) return FILE_END_REPORT;
    return FILE_ASK_AGAIN;
  }
  // A new file is made only when the report is written, through the
  // descriptor it is written with; here its directory must be there.
  char directory[DOS_MAX_PATH] = ".";
  const char* file = file_name_part(name);
  size_t length = size_t(file - name);
  if (length > 0 && length < sizeof directory) {
    std::memcpy(directory, name, length);
    // "C:\OUT\" names the directory C:\OUT; "C:\" and "C:" stay.
    if (length > 1 && name[length - 1] == '\\' && name[length - 2] != ':') length--;
    directory[length] = 0;
  }
  if (dos_file_kind(directory) != DOS_KIND_DIRECTORY) {
    clear_prompt_line();
    dos_printf(" Can't Create [%s]! ", name);
    dos_sleep(1);
    return FILE_ASK_AGAIN;
  }
  run.new_file = true;
  return FILE_ACCEPTED;
}

// Asks for the file name until one is accepted; false ends the report.
static bool ask_file_name(ReportRun& run) {
  for (;;) {
    clear_prompt_line();
    dos_printf("Enter Name of File: ");
    char name[65] = "";
    edit_field(cursor_column(), cursor_row(), name, int(sizeof name), 0);
    if (uint8_t(name[0]) < 32 || uint8_t(name[0]) > 127) return false;
    // A host path is taken in its DOS form; one that no drive holds, or
    // whose DOS form does not fit, names no file this program can create.
    std::string dos_name;
    if (!outside_location(name, &dos_name) || dos_name.size() >= sizeof name) {
      dos_printf(" Can't Create [%s]! ", name);
      dos_sleep(1);
      continue;
    }
    std::snprintf(name, sizeof name, "%s", dos_name.c_str());
    dos_upper_case(name);
    switch (check_report_file_name(run, name)) {
      case FILE_ACCEPTED:
        std::snprintf(run.options.output_name, sizeof run.options.output_name, "%s", name);
        return true;
      case FILE_END_REPORT:
        return false;
      case FILE_ASK_AGAIN:
        break;
    }
  }
}

// ----------------------------------------------------------- 3. the dialog

// "Lines Per Inch": 8 gives 76 lines a page, 6 or Enter 56.
static bool ask_lines_per_inch(ReportOptions& o) {
  clear_prompt_line();
  dos_printf("Lines Per Inch (Verticle) [6/8]: [6] ");
  for (;;) {
    uint8_t key = read_answer_key();
    if (key == KEY_ESC) return false;
    if (key == '8') {
      o.page_length = REPORT_PAGE_8_LPI;
      return true;
    }
    if (key == '6' || key == KEY_ENTER) {
      o.page_length = REPORT_PAGE_6_LPI;
      return true;
    }
  }
}

static bool ask_destination(ReportRun& run) {
  ReportOptions& o = run.options;
  clear_prompt_line();
  dos_printf("Send Report to Where? [Printer/File/Screen]: ");
  uint8_t key;
  do {
    key = read_answer_key();
    if (key == KEY_ESC) return false;
  } while (key != 'P' && key != 'F' && key != 'S');

  if (key == 'P') {
    o.destination = REPORT_PRINTER;
    clear_prompt_line();
    dos_printf("Output to with printer port? [LPT1/LPT2/LPT3] [1]: ");
    uint8_t port;
    do {
      port = read_answer_key();
      if (port == KEY_ESC) return false;
    } while (port != '1' && port != '2' && port != '3' && port != KEY_ENTER);
    if (port == KEY_ENTER) port = '1';
    std::snprintf(o.output_name, sizeof o.output_name, "LPT%c", port);
    if (!ask_lines_per_inch(o)) return false;
  } else if (key == 'F') {
    o.destination = REPORT_FILE;
    if (!ask_file_name(run)) return false;
    clear_prompt_line();
    dos_printf("Format File for Printing? [Y,n] ");
    uint8_t answer = ask_yes_no();
    if (answer == KEY_ESC) return false;
    if (answer == 'N')
      o.page_length = 0;
    else if (!ask_lines_per_inch(o))
      return false;
  } else {
    // The screen's blank line keeps its default: the question is for paper.
    o.destination = REPORT_SCREEN;
    o.page_length = screen_rows() - 1;
    TextInfo terminal{};
    text_mode_info(&terminal);
    o.short_terminal = terminal.rows < screen_rows();
    std::snprintf(o.output_name, sizeof o.output_name, "%s", "CON");
  }
  o.formatted = o.page_length > 20;

  if (o.destination != REPORT_SCREEN) {
    clear_prompt_line();
    dos_printf("Place Blank Line Between Each Record? [Y,n] ");
    uint8_t answer = ask_yes_no();
    if (answer == KEY_ESC) return false;
    if (answer == 'N') o.blank_line = false;
  }
  return true;
}

static bool ask_width(ReportOptions& o) {
  if (o.destination == REPORT_SCREEN && screen_columns() <= 80) return true;
  clear_prompt_line();
  dos_printf("Report Width? [Normal(80)/Wide(132)] [%c] ", 'N');
  for (;;) {
    uint8_t key = read_answer_key();
    if (key == KEY_ESC) return false;
    if (key == 'N' || key == KEY_ENTER) {
      o.wide = false;
      return true;
    }
    if (key == 'W') {
      o.wide = true;
      return true;
    }
  }
}

static bool ask_groups(ReportOptions& o) {
  const char last_group = o.wide ? '3' : '4';
  clear_prompt_line();
  dos_printf("Include Which Detail Groups? [1,2,3");
  if (o.wide)
    dos_printf("] ");
  else
    dos_printf(",4] ");
  dos_printf("[%u] ", 1u);
  char typed[4];
  int count = 0;
  for (;;) {
    uint8_t key = read_answer_key();
    if (key == KEY_ESC) return false;
    if (key == KEY_ENTER) break;
    if (key == KEY_BACKSPACE) {
      if (count > 0) {
        count--;
        dos_printf("\b\b  \b\b");
      }
      continue;
    }
    if (key < '1' || key > last_group) continue;
    bool chosen = false;
    for (int i = 0; i < count; i++)
      if (typed[i] == char(key)) chosen = true;
    if (chosen) continue;
    typed[count++] = char(key);
    dos_printf("%c ", key);
  }
  o.groups = REPORT_GROUP_1;
  for (int i = 0; i < count; i++) o.groups |= uint8_t(1u << (typed[i] - '1'));
  return true;
}

static bool ask_selection(Database& db, ReportOptions& o) {
  if (tagged_count(db) > 0) {
    clear_prompt_line();
    dos_printf("Output ONLY Tagged Records? [y,N] ");
    uint8_t answer = ask_yes_no();
    if (answer == KEY_ESC) return false;
    if (answer == 'Y') o.tagged_only = true;
  }
  o.start = 1;
  o.end = db.record_count;
  if (o.tagged_only) return true;

  clear_prompt_line();
  dos_printf("Include ONLY a Specific Range of Records? [y,N] ");
  uint8_t answer = ask_yes_no();
  if (answer == KEY_ESC) return false;
  if (answer != 'Y') return true;

  clear_prompt_line();
  dos_printf("Starting Record [%u]: ", 1u);
  uint32_t n = read_record_number();
  if (n == RECORD_NUMBER_ESC) return false;
  if (n != RECORD_NUMBER_EMPTY) {
    if (n == 0 || n >= db.record_count) return false;
    o.start = uint16_t(n);
  }
  dos_printf("  Ending Record [%u]: ", unsigned(db.record_count));
  n = read_record_number();
  if (n == RECORD_NUMBER_ESC) return false;
  if (n != RECORD_NUMBER_EMPTY) {
    if (n < o.start || n > db.record_count) return false;
    o.end = uint16_t(n);
  }
  return true;
}

static bool ask_passwords(ReportOptions& o) {
  const bool column = o.wide ? (o.groups & REPORT_GROUP_2) != 0 : (o.groups & REPORT_GROUP_4) != 0;
  if (!column || (options.option_flags & OPT_ENCRYPTED_PASSWORDS)) return true;
  clear_prompt_line();
  dos_printf("Include Users' Password in Report? [y,N] ");
  uint8_t answer = ask_yes_no();
  if (answer == KEY_ESC) return false;
  if (answer != 'Y') return true;
  o.include_passwords = true;

  clear_prompt_line();
  dos_printf("Exclude Passwords for What Privilege Level and Higher? [?=list/SPACE=None] ");
  uint8_t key = read_answer_key();
  if (key == '?') {
    clear_prompt_line();
    dos_printf("Exclude: [Sysop/AsstOp/Clerk/Extra/Favor/Priv/Worth/Norm/Limit/SPACE=None] ");
    key = read_answer_key();
  }
  if (key == KEY_ESC) return false;
  // Only a character that shows is echoed; Enter or an extended key would
  // move the cursor or print nothing useful.
  if (key >= 32 && key < 127) dos_printf("%c", key);
  switch (key) {
    case 'S':
      o.password_level = PRIV_SYSOP;
      break;
    case 'A':
      o.password_level = PRIV_ASST_SYSOP;
      break;
    case 'C':
      o.password_level = PRIV_CLERK;
      break;
    case 'E':
      o.password_level = PRIV_EXTRA;
      break;
    case 'F':
      o.password_level = PRIV_FAVORED;
      break;
    case 'P':
      o.password_level = PRIV_PRIVILEGED;
      break;
    case 'W':
      o.password_level = PRIV_WORTHY;
      break;
    case 'N':
      o.password_level = PRIV_NORMAL;
      break;
    case 'L':
      o.password_level = PRIV_LIMITED;
      break;
    default:
      o.password_level = PRIV_HIDDEN;
      break;
  }
  return true;
}

static bool ask_name_order(ReportOptions& o) {
  clear_prompt_line();
  dos_printf("Display Users' Last Name [F]irst or [L]ast? [L] ");
  for (;;) {
    uint8_t key = read_answer_key();
    if (key == KEY_ESC) return false;
    if (key == 'F') {
      o.last_name_first = true;
      return true;
    }
    if (key == 'L' || key == KEY_ENTER) return true;
  }
}

bool ask_report_options(Database& db, ReportRun& run) {
  ReportOptions& o = run.options;
  reset_report_options(db, o);
  return ask_destination(run) && ask_width(o) && ask_groups(o) && ask_selection(db, o) && ask_passwords(o) &&
         ask_name_order(o);
}

// ---------------------------------------------------------- 4. the listing

// Writes bytes that need no translation (form feeds, CR LF); false after a
// failed write.
static bool write_control(ReportRun& run, const char* text) {
  char copy[8];
  const size_t length = strnlen(text, sizeof copy - 1);
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return write_report_text(run, copy) > 0;
}

// How a listing ended.
enum ListingEnd { LISTING_DONE, LISTING_ABORTED, LISTING_FAILED };

// The next record from r on that the report lists: r itself, or with tagged
// only the next tagged one (past db.record_count when there is none), so that
// a page never ends with nothing left to follow it.
static uint32_t next_listed(Database& db, const ReportOptions& o, uint32_t r) {
  if (o.tagged_only)
    while (r <= db.record_count && !is_tagged(db, uint16_t(r))) r++;
  return r;
}

// True when the operator asked to abort (a key was waiting).
static bool abort_asked() {
  return dos_key_waiting() && check_abort_pause() < 0;
}

// Into a file or to a printer a key is looked for at every page and every
// this many records: each look draws the screen, which costs more than
// listing a record, and these records take a fraction of a millisecond.
// The screen looks at every record.
static constexpr unsigned KEY_LOOK_RECORDS = 64;

static ListingEnd list_records(Database& db, ReportRun& run) {
  const ReportOptions& o = run.options;
  const bool screen = o.destination == REPORT_SCREEN;
  const int groups = report_group_count(o.groups);
  const unsigned count = db.record_count;
  ProgressFigure progress;
  progress_start(&progress, report_progress_step(count, o.destination == REPORT_FILE));
  int page = 0;
  unsigned listed = 0;
  uint32_t r = o.start;
  read_ahead_reset(db);
  while (r <= o.end) {
    if (abort_asked()) return LISTING_ABORTED;
    int lines = 0;
    // A terminal a row short shows the prompt line in place of the screen's
    // row 24 while "--> More?" waits: there a page fills rows 1 to 23 only,
    // with whole records, and row 24 is left blank, so that no line of the
    // report is hidden.  room: the rows of those 23 still free.
    const bool short_page = screen && o.short_terminal;
    int room = screen_rows() - 2;
    if (!screen || page == 0) {
      page++;
      int header = write_report_page_header(run, page);
      if (header < 0) return LISTING_FAILED;
      if (o.formatted) lines = header;
      room -= header - 1;  // the header's count includes the question's row above it
    } else {
      move_cursor(1, screen_rows());
      if (dos_writes_mode() && run_state.ansi_detected) dos_printf("\x1b[K");
      clear_to_line_end();
      lines = groups;
    }
    while ((short_page ? room >= groups : lines <= o.page_length) && r <= o.end) {
      if ((screen || listed % KEY_LOOK_RECORDS == 0) && abort_asked()) return LISTING_ABORTED;
      listed++;
      r = next_listed(db, o, r);
      if (r > o.end) break;
      read_ahead_or_end(db, uint16_t(r));
      db.current_record = uint16_t(r);
      db.dirty = false;  // the report changes no record
      char name[REPORT_NAME_SIZE];
      report_shown_name(&db.record, o.last_name_first, name);
      if (!screen) progress_show(&progress, int((count - r) * 100 / count));
      int result = o.wide ? write_report_rows_wide(db, run, name) : write_report_rows_normal(db, run, name);
      if (result < 0) return LISTING_FAILED;
      if (o.formatted) lines += groups;
      room -= groups;
      if (o.blank_line && (short_page ? room >= 1 : lines <= o.page_length)) {
        if (!write_control(run, "\r\n")) return LISTING_FAILED;
        if (o.formatted) lines++;
        room--;
      }
      r++;
    }
    r = next_listed(db, o, r);
    if ((short_page || lines >= o.page_length) && r <= o.end) {
      if (screen) {
        if (short_page) dos_printf("\r\n");
        dos_printf("--> More? [Y,n] ");
        uint8_t key = read_answer_key();
        if (key == KEY_ESC || key == 'N') r = uint32_t(o.end) + 1;
        read_ahead_reset(db);  // the host may have changed records meanwhile
      } else if (!write_control(run, "\x0c\r\n") ||
                 (o.destination == REPORT_PRINTER && flush_report_output(run) < 0)) {
        // A printer gets each page as it is done; a file gets large blocks.
        return LISTING_FAILED;
      }
    }
  }
  return LISTING_DONE;
}

// Clears the screen as the C library's clrscr does.
static void clear_whole_screen() {
  if (run_state.ansi_detected) dos_printf("\x1b[2J");
  bios_set_cursor(0, 0, 0);
  bios_write_char_attr(0, ' ', 0x07, bios_columns() * SCREEN_ROWS);
  bios_set_cursor(0, 0, 0);
}

void write_report(Database& db, ReportRun& run) {
  const ReportOptions& o = run.options;
  const bool screen = o.destination == REPORT_SCREEN;
  run.time = run_state.clock_now;
  if (screen) {
    run.handle = REPORT_TO_SCREEN;
  } else {
    if (o.destination == REPORT_PRINTER) {
      // What a spooler needs to lay the pages out as the printer would.
      const PrintJob job = {"Brackenfel User Report for Opus", o.wide ? 132 : 80,
                            o.page_length == REPORT_PAGE_8_LPI ? 8 : 6};
      run.handle = dos_open_printer(o.output_name, &job);
    } else {
      // One descriptor checks the file (a regular file or a device, no link
      // of another user's), empties it and writes it.  Passwords are kept
      // from anyone who may not read the database.
      int access = DOS_WRITE | DOS_TRUNCATE | (run.new_file ? DOS_EXCLUSIVE_CREATE : DOS_CREATE);
      if (o.include_passwords) access |= DOS_PRIVATE;
      run.handle = dos_open(o.output_name, access, SH_DENYNONE);
      if (run.handle >= 0 && o.include_passwords) dos_limit_mode_to(run.handle, database_file_path());
    }
    run.new_file = false;
    if (run.handle < 0) {
      run.handle = REPORT_TO_SCREEN;
      clear_prompt_line();
      if (!say_refusal(o.output_name)) {
        dos_printf("Could NOT Open %s ", o.output_name);
        dos_sleep(1);
      }
      return;
    }
    clear_prompt_line();
    if (o.include_passwords)
      dos_printf("Excluding %s Access Passwords%s... ", privilege_name(o.password_level),
                 o.password_level == PRIV_SYSOP ? "" : " (and higher)");
    else
      dos_printf("Printing Report... ");
  }

  ListingEnd end = list_records(db, run);
  if (end == LISTING_DONE) {
    bool written = true;
    if (o.destination == REPORT_PRINTER)
      written = write_control(run, "\x0c");
    else if (o.destination == REPORT_FILE)
      written = write_control(run, "\r\n") && (!o.formatted || write_control(run, "\x0c"));
    if (!written) end = LISTING_FAILED;
  } else if (end == LISTING_ABORTED && o.destination == REPORT_PRINTER) {
    write_control(run, "\x0c");  // the page in the printer comes out
  }
  if (end == LISTING_FAILED)
    discard_report_output(run);
  else if (flush_report_output(run) < 0)
    end = LISTING_FAILED;
  // A print job the spooler did not take, or a file the host did not keep,
  // is a failed write as well.  The warning comes after the close: a
  // spooler that gave up has then said why, and its reason follows.
  if (!screen && dos_close(run.handle) != 0 && end == LISTING_DONE) end = LISTING_FAILED;
  if (end == LISTING_FAILED) {
    const char* reason = o.destination == REPORT_PRINTER ? dos_printer_message() : "";
    if (reason[0] != '\0') clear_prompt_line();  // the whole line for the reason
    report_warning(10, reason);
  }
  run.handle = REPORT_TO_SCREEN;
  if (end != LISTING_DONE) return;

  if (!screen) clear_prompt_line();
  dos_printf(" Done. ");
  if (screen) {
    dos_printf("Press Any Key...");
    read_answer_key();
    clear_whole_screen();
  } else {
    dos_sleep(1);
  }
}

// ---------------------------------------------------------- 5. print_report

void print_report(Database& db) {
  const uint16_t shown = db.current_record;
  // Every report asks its choices afresh; nothing of it outlives it.
  ReportRun run;
  if (ask_report_options(db, run)) {
    current_time();  // T: the date line and the days since the last call
    write_report(db, run);
  }
  db.current_record = shown;
  if (db.current_record >= 1 && db.current_record <= db.record_count)
    read_or_end(db, db.handle, db.current_record);
}
