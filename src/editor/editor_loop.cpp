// The record editor's key loop.
//
// run_editor shows the current record, waits for one key, acts on it and
// repeats until the operator quits.  A key moves between records, acts on the
// whole editor (sections, tags, help, options, index, shell), opens the
// utilities menu, or goes to the field editor of the current screen section.
// A change stays in record_buffer until the loop leaves the record, and is
// written back only when the online guard allows it.
//
// Divisions:
//   1. program-wide editor state and the tag set
//   2. saving and loading
//   3. the commands: sections, records, tags, quit, utilities, status, swap
//   4. the key table
//   5. the loop
#include "editor/editor_loop.h"

#include <cstdlib>
#include <cstring>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/ending.h"
#include "core/option_save.h"
#include "core/settings.h"
#include "editor/editor_state.h"
#include "editor/find.h"
#include "editor/help_screens.h"
#include "editor/record_display.h"
#include "editor/section_editors.h"
#include "platform/dos.h"
#include "userdb/child_programs.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"
#include "userdb/online_guard.h"
#include "userdb/prompts.h"
#include "userdb/record_merge.h"
#include "userdb/tag_set.h"
#include "utilities/add_user.h"
#include "utilities/global_change.h"
#include "utilities/report.h"
#include "utilities/restore.h"
#include "utilities/sort.h"
#include "utilities/zap.h"

// ----------------------------------------------------- 1. editor state

// The numbers last given at the two swap prompts.
static uint16_t kept_first_swap;
static uint16_t kept_second_swap;

bool start_editor_state() {
  clear_tags();
  current_section = 1;
  password_reveal_level = PRIV_DISGRACE;
  kept_first_swap = 0;
  kept_second_swap = 0;
  return reserve_tags(record_count);
}

// ------------------------------------------------ 2. saving and loading

// Every way the editor leaves a record goes through save_current
// (userdb/record_merge): a record the host changed meanwhile is merged, one
// the host packed away is not written.

// The host adds users while the editor runs: the count is taken again from
// the file's length before every key and every load, so End, a record
// number and the record screen reach them, and the tag set covers them.
static void measure_database() {
  if (database_handle < 0) return;
  count_records();
  if (!reserve_tags(record_count)) report_warning(11);
}

void load_current_record() {
  measure_database();
  // A utility that changed the record count, or the host packing the
  // database, may leave the number past the end; the editor then shows the
  // last record.
  if (record_count > 0 && current_record > record_count) current_record = record_count;
  if (current_record == 0) current_record = 1;
  if (!reserve_tags(record_count)) report_warning(11);
  has_user_files = user_files_exist(current_record);
  read_user_record(database_handle, current_record);
}

// ----------------------------------------------------------- 3. commands

// Leaves the current record for another.  A change the guard could not
// settle (a status file missing or unreadable) is dropped with the move, so
// that the buffer is never written over the record moved to.
static void leave_record(uint16_t record) {
  record_dirty = false;
  current_record = record;
}

static EditorState move_to(uint16_t record) {
  save_current();
  leave_record(record);
  return RELOAD;
}

// ^N, ^P, Ctrl-Right, Ctrl-Left: the nearest tagged record after (step 1) or
// before (step -1) the current one.
static EditorState step_to_tagged(int step) {
  for (int record = current_record + step; record >= 1 && record <= record_count; record += step) {
    if (is_tagged(static_cast<uint16_t>(record))) return move_to(static_cast<uint16_t>(record));
  }
  return REDRAW;
}

static EditorState choose_section() {
  dos_printf("Select Screen Section Number [1/2/3/4/5] [%c]: ", '0' + current_section);
  for (;;) {
    uint8_t key = read_key();
    if (key == 0) {
      read_key();  // an extended key is no answer
      continue;
    }
    if (key >= '1' && key <= '5') {
      dos_printf("%c", key);
      current_section = key - '0';
      break;
    }
    if (key == KEY_ENTER || key == KEY_ESC) break;
  }
  return REDRAW;
}

static EditorState go_to_record() {
  uint16_t before = current_record;
  save_current();
  dos_printf("Enter Record Number To Edit [1 thru %u]: ", static_cast<unsigned>(record_count));
  uint32_t number = read_record_number();
  if (number != RECORD_NUMBER_ESC && number != RECORD_NUMBER_EMPTY && number != 0 && number <= record_count &&
      number != before) {
    leave_record(static_cast<uint16_t>(number));
  }
  return current_record == before ? REDRAW : RELOAD;
}

static EditorState quit_sequence() {
  clear_prompt_line();
  if (record_dirty) {
    dos_puts("Save User Before Exiting? [Y/n] ");
    uint8_t answer = ask_yes_no();
    if (answer == KEY_ESC) return REDRAW;
    if (answer == 'N') record_dirty = false;
  }
  if (index_stale) {
    save_current();
    clear_prompt_line();
    dos_puts("Update User Index? [Y,n] ");
    uint8_t answer = ask_yes_no();
    if (answer == KEY_ESC) return REDRAW;
    if (answer != 'N') {
      clear_prompt_line();
      run_index_program();
    }
  }
  clear_prompt_line();
  return QUIT;
}

static EditorState change_user_status() {
  clear_prompt_line();
  dos_puts("User Status: [Purge/Reuse/Normal/Update_id] ");
  for (;;) {
    switch (read_command_key()) {
      case 'P':
        record_buffer.user_status = STATUS_PURGE;
        break;
      case 'R':
        record_buffer.user_status = STATUS_REUSE;
        break;
      case 'N':
        record_buffer.user_status = STATUS_NORMAL;
        break;
      // A new identity: the online guard no longer matches the old one.
      case 'U':
        record_buffer.user_id = static_cast<uint32_t>(current_time());
        break;
      case KEY_ENTER:
      case KEY_ESC:
        return REDRAW;
      default:
        continue;
    }
    record_dirty = true;
    return REDRAW;
  }
}

// One swap prompt: the number typed or, for an empty answer, the kept one;
// 0 when the swap is abandoned.  A typed number that passes is kept.
static uint16_t read_swap_number(uint16_t* kept, uint16_t other) {
  uint32_t number = read_record_number();
  if (number == RECORD_NUMBER_ESC) {
    *kept = static_cast<uint16_t>(record_count + 1);
    return 0;
  }
  bool typed = number != RECORD_NUMBER_EMPTY;
  if (!typed) number = *kept;
  // A record is never swapped with itself, whether the number was typed or
  // kept from the last swap.
  if (number < 1 || number > record_count || number == other) return 0;
  if (typed) *kept = static_cast<uint16_t>(number);
  return static_cast<uint16_t>(number);
}

static EditorState swap_records() {
  uint16_t before = current_record;
  save_current();
  clear_prompt_line();
  dos_puts("First Record: ");
  uint16_t first = read_swap_number(&kept_first_swap, 0);
  if (first == 0) return REDRAW;
  dos_puts("  Second Record: ");
  uint16_t second = read_swap_number(&kept_second_swap, first);
  if (second == 0) return REDRAW;
  dos_puts("  Swapping... ");

  read_user_record(database_handle, first);
  record_dirty = true;
  bool allowed = online_guard() != 0;
  if (allowed) {
    read_user_record(database_handle, second);
    record_dirty = true;
    allowed = online_guard() != 0;
  }
  if (allowed) {
    begin_small_pass(JOURNAL_SWAP, first, second);
    // Both records are read again right before they are written, so that
    // nothing the host wrote while the guard looked is put back from an
    // older copy.
    read_spare_record(database_handle, first);
    read_user_record(database_handle, second);
    record_dirty = true;
    write_spare_record(database_handle, second);
    write_user_record(database_handle, first);
    finish_pass();
    index_stale = true;
  }
  // The buffer holds one of the swapped records, written or refused; the
  // loop reads the current record afresh.
  record_dirty = false;
  current_record = before;
  return RELOAD;
}

static EditorState utilities_menu() {
  dos_puts("[Adduser/rEstore/Find/Global/sOrt/Report/User_status/sWap_records/Zap]: ");
  for (;;) {
    switch (read_command_key()) {
      case 'A':
        save_current();
        add_user();
        return RELOAD;
      case 'E':
        save_current();
        restore_save_file();
        leave_record(1);
        return RELOAD;
      case 'F':
      case 'S':
        find_dialog();
        return RELOAD;
      case 'G':
        save_current();
        global_change();
        return RELOAD;
      case 'O':
        save_current();
        clear_prompt_line();
        sort_users();
        return RELOAD;
      case 'R':
        save_current();
        print_report();
        return RELOAD;
      case 'U':
        return change_user_status();
      case 'W':
        return swap_records();
      case 'Z':
        save_current();
        clear_prompt_line();
        zap_users(draw_record_screen);
        return RELOAD;
      case KEY_ENTER:
      case KEY_ESC:
        return REDRAW;
      default:
        break;
    }
  }
}

// Del: Normal -> Purge -> ReUse -> Normal; anything else becomes Normal.
static EditorState step_user_status() {
  switch (record_buffer.user_status) {
    case STATUS_NORMAL:
      record_buffer.user_status = STATUS_PURGE;
      break;
    case STATUS_PURGE:
      record_buffer.user_status = STATUS_REUSE;
      break;
    default:
      record_buffer.user_status = STATUS_NORMAL;
      break;
  }
  record_dirty = true;
  return REDRAW;
}

// ---------------------------------------------------------- 4. key table

static EditorState next_record() {
  // The host cut the database below the record on screen: leaving it (and
  // learning so) leads to the last record.
  if (current_record > record_count && record_count > 0) return move_to(record_count);
  if (current_record >= record_count) return NEXT_KEY;
  return move_to(static_cast<uint16_t>(current_record + 1));
}

static EditorState previous_record() {
  if (current_record <= 1) return NEXT_KEY;
  return move_to(static_cast<uint16_t>(current_record - 1));
}

static EditorState extended_key(uint8_t scan) {
  switch (scan) {
    case SCAN_UP:
      current_section = current_section <= 1 ? 5 : current_section - 1;
      return REDRAW;
    case SCAN_DOWN:
      current_section = current_section >= 5 ? 1 : current_section + 1;
      return REDRAW;
    case SCAN_RIGHT:
      return next_record();
    case SCAN_LEFT:
      return previous_record();
    case SCAN_HOME:
      return move_to(1);
    case SCAN_END:
      return move_to(record_count);
    case SCAN_F1:
    case SCAN_F2:
      show_help(scan);
      return REDRAW;
    case SCAN_F9: {
      uint16_t before = current_record;
      save_current();
      dos_shell();
      // Records cut in the shell may send current_record elsewhere; the
      // buffer still holds the old one.
      if (current_record != before) leave_record(current_record);
      return RELOAD;
    }
    case SCAN_INS:
      save_current();
      add_user();
      return RELOAD;
    case SCAN_DEL:
      return step_user_status();
    case SCAN_ALT_X:
    case SCAN_ALT_Q:
      return quit_sequence();
    case SCAN_CTRL_RIGHT:
      return step_to_tagged(1);
    case SCAN_CTRL_LEFT:
      return step_to_tagged(-1);
    default:
      return NEXT_KEY;
  }
}

static EditorState ordinary_key(uint8_t key) {
  switch (key) {
    case '+':
    case '=':
      return next_record();
    case '-':
      return previous_record();
    case '?':
      show_help('?');
      return REDRAW;
    case KEY_ESC:
      return quit_sequence();
    case 0x0E:
      return step_to_tagged(1);  // ^N
    case 0x10:
      return step_to_tagged(-1);  // ^P
    case 0x18:                    // ^X
      options.option_flags ^= OPT_TRANSLATE_GRAPHICS;
      return REDRAW;
    case 0x13:  // ^S
      save_options(false);
      return REDRAW;
    case KEY_TAB:  // ^I
      index_stale = true;
      save_current();
      run_index_program();
      return REDRAW;
    case KEY_BACKSPACE:  // ^H
      password_reveal_level = password_reveal_level < PRIV_NORMAL ? PRIV_ASST_SYSOP : PRIV_DISGRACE;
      return REDRAW;
    case 0x12:  // ^R: the record is read again as stored
      record_dirty = false;
      return RELOAD;
    case 0x15:  // ^U
      for (uint32_t record = 1; record <= record_count; ++record) {
        set_tag(static_cast<uint16_t>(record), false);
      }
      return REDRAW;
    case '0':
      if (!find_active()) return PENDING;
      find_next();
      return RELOAD;
    case '*':
      return utilities_menu();
    case ' ':
      return choose_section();
    case 'R':
      return go_to_record();
    case '@':
      set_tag(current_record, !is_tagged(current_record));
      return REDRAW;
    default:
      return PENDING;
  }
}

EditorState handle_key(uint8_t key) {
  measure_database();
  EditorState outcome = key == 0 ? extended_key(read_key()) : ordinary_key(key);
  if (outcome == PENDING) {
    const SectionEdit edit = edit_section(current_section, key, &record_buffer);
    if (edit.changed) record_dirty = true;
    if (edit.renamed) index_stale = true;
    outcome = edit.used ? REDRAW : NEXT_KEY;
  }
  return outcome;
}

// -------------------------------------------------------------- 5. loop

void run_editor() {
  if (!start_editor_state()) {
    report_warning(11);
    dos_puts("\n");
    end_program(1);
  }
  for (;;) {
    load_current_record();
    EditorState state = PENDING;
    do {
      draw_record_screen();
      do {
        state = handle_key(read_key_upper());
      } while (state == NEXT_KEY);
    } while (state == REDRAW);
    save_current();
    if (state == QUIT) return;
  }
}
