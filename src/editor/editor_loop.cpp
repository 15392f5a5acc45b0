// The record editor's key loop.
//
// run_editor shows the current record, waits for one key, acts on it and
// repeats until the operator quits.  A key moves between records, acts on the
// whole editor (sections, tags, help, options, index, shell), opens the
// utilities menu, or goes to the field editor of the current screen section.
// A change stays in db.record until the loop leaves the record, and is
// written back only when the online guard allows it.
//
// Divisions:
//   1. the editor's session and the tag set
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
#include "userdb/ending.h"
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

bool start_editor_state(Database& db, EditorSession& session) {
  clear_tags(db);
  session.section = 1;
  session.password_reveal_level = PRIV_DISGRACE;
  session.kept_first_swap = 0;
  session.kept_second_swap = 0;
  return reserve_tags(db, db.record_count);
}

// ------------------------------------------------ 2. saving and loading

// Every way the editor leaves a record goes through save_current
// (userdb/record_merge): a record the host changed meanwhile is merged, one
// the host packed away is not written.

// The host adds users while the editor runs: the count is taken again from
// the file's length before every key and every load, so End, a record
// number and the record screen reach them, and the tag set covers them.
static void measure_database(Database& db) {
  if (db.handle < 0) return;
  count_records_or_end(db);
  if (!reserve_tags(db, db.record_count)) report_warning(11);
}

void load_current_record(Database& db, EditorSession& session) {
  measure_database(db);
  // A utility that changed the record count, or the host packing the
  // database, may leave the number past the end; the editor then shows the
  // last record.
  if (db.record_count > 0 && db.current_record > db.record_count) db.current_record = db.record_count;
  if (db.current_record == 0) db.current_record = 1;
  if (!reserve_tags(db, db.record_count)) report_warning(11);
  // A record that could not be positioned to (warning 12) is not shown
  // under its number: the editor stays on the record it holds, so that a
  // change is never written back over another record.
  if (!read_or_end(db, db.handle, db.current_record) && db.as_read_number != 0)
    db.current_record = db.as_read_number;
  session.has_user_files = user_files_exist(db.current_record);
}

// ----------------------------------------------------------- 3. commands

// Leaves the current record for another.  A change the guard could not
// settle (a status file missing or unreadable) is dropped with the move, so
// that the buffer is never written over the record moved to.
static void leave_record(Database& db, uint16_t record) {
  db.dirty = false;
  db.current_record = record;
}

static EditorState move_to(Database& db, uint16_t record) {
  save_current(db);
  leave_record(db, record);
  return RELOAD;
}

// ^N, ^P, Ctrl-Right, Ctrl-Left: the nearest tagged record after (step 1) or
// before (step -1) the current one.
static EditorState step_to_tagged(Database& db, int step) {
  for (int record = db.current_record + step; record >= 1 && record <= db.record_count; record += step) {
    if (is_tagged(db, static_cast<uint16_t>(record))) return move_to(db, static_cast<uint16_t>(record));
  }
  return REDRAW;
}

static EditorState choose_section(EditorSession& session) {
  dos_printf("Select Screen Section Number [1/2/3/4/5] [%c]: ", '0' + session.section);
  for (;;) {
    uint8_t key = read_key();
    if (key == 0) {
      read_key();  // an extended key is no answer
      continue;
    }
    if (key >= '1' && key <= '5') {
      dos_printf("%c", key);
      session.section = key - '0';
      break;
    }
    if (key == KEY_ENTER || key == KEY_ESC) break;
  }
  return REDRAW;
}

static EditorState go_to_record(Database& db) {
  uint16_t before = db.current_record;
  save_current(db);
  dos_printf("Enter Record Number To Edit [1 thru %u]: ", static_cast<unsigned>(db.record_count));
  uint32_t number = read_record_number();
  if (number != RECORD_NUMBER_ESC && number != RECORD_NUMBER_EMPTY && number != 0 &&
      number <= db.record_count && number != before) {
    leave_record(db, static_cast<uint16_t>(number));
  }
  return db.current_record == before ? REDRAW : RELOAD;
}

static EditorState quit_sequence(Database& db) {
  clear_prompt_line();
  if (db.dirty) {
    dos_puts("Save User Before Exiting? [Y/n] ");
    uint8_t answer = ask_yes_no();
    if (answer == KEY_ESC) return REDRAW;
    if (answer == 'N') db.dirty = false;
  }
  if (run_state.index_stale) {
    save_current(db);
    clear_prompt_line();
    dos_puts("Update User Index? [Y,n] ");
    uint8_t answer = ask_yes_no();
    if (answer == KEY_ESC) return REDRAW;
    if (answer != 'N') {
      clear_prompt_line();
      run_index_program(db);
    }
  }
  clear_prompt_line();
  return QUIT;
}

static EditorState change_user_status(Database& db) {
  clear_prompt_line();
  dos_puts("User Status: [Purge/Reuse/Normal/Update_id] ");
  for (;;) {
    switch (read_command_key()) {
      case 'P':
        db.record.user_status = STATUS_PURGE;
        break;
      case 'R':
        db.record.user_status = STATUS_REUSE;
        break;
      case 'N':
        db.record.user_status = STATUS_NORMAL;
        break;
      // A new identity: the online guard no longer matches the old one.
      case 'U':
        db.record.user_id = static_cast<uint32_t>(current_time());
        break;
      case KEY_ENTER:
      case KEY_ESC:
        return REDRAW;
      default:
        continue;
    }
    db.dirty = true;
    return REDRAW;
  }
}

// One swap prompt: the number typed or, for an empty answer, the kept one;
// 0 when the swap is abandoned.  A typed number that passes is kept.
static uint16_t read_swap_number(Database& db, uint16_t* kept, uint16_t other) {
  uint32_t number = read_record_number();
  if (number == RECORD_NUMBER_ESC) {
    *kept = static_cast<uint16_t>(db.record_count + 1);
    return 0;
  }
  bool typed = number != RECORD_NUMBER_EMPTY;
  if (!typed) number = *kept;
  // A record is never swapped with itself, whether the number was typed or
  // kept from the last swap.
  if (number < 1 || number > db.record_count || number == other) return 0;
  if (typed) *kept = static_cast<uint16_t>(number);
  return static_cast<uint16_t>(number);
}

static EditorState swap_records(Database& db, EditorSession& session) {
  uint16_t before = db.current_record;
  save_current(db);
  clear_prompt_line();
  dos_puts("First Record: ");
  uint16_t first = read_swap_number(db, &session.kept_first_swap, 0);
  if (first == 0) return REDRAW;
  dos_puts("  Second Record: ");
  uint16_t second = read_swap_number(db, &session.kept_second_swap, first);
  if (second == 0) return REDRAW;
  dos_puts("  Swapping... ");

  read_or_end(db, db.handle, first);
  db.dirty = true;
  bool allowed = online_guard(db) != 0;
  if (allowed) {
    read_or_end(db, db.handle, second);
    db.dirty = true;
    allowed = online_guard(db) != 0;
  }
  if (allowed) {
    begin_small_pass(db, JOURNAL_SWAP, first, second);
    // Both records are read again right before they are written, so that
    // nothing the host wrote while the guard looked is put back from an
    // older copy.
    read_spare_or_end(db, db.handle, first);
    read_or_end(db, db.handle, second);
    db.dirty = true;
    write_spare_or_end(db, db.handle, second);
    write_or_end(db, db.handle, first);
    finish_pass();
    run_state.index_stale = true;
  }
  // The buffer holds one of the swapped records, written or refused; the
  // loop reads the current record afresh.
  db.dirty = false;
  db.current_record = before;
  return RELOAD;
}

static EditorState utilities_menu(Database& db, EditorSession& session) {
  dos_puts("[Adduser/rEstore/Find/Global/sOrt/Report/User_status/sWap_records/Zap]: ");
  for (;;) {
    switch (read_command_key()) {
      case 'A':
        save_current(db);
        add_user(db);
        return RELOAD;
      case 'E':
        save_current(db);
        restore_save_file(db);
        leave_record(db, 1);
        return RELOAD;
      case 'F':
      case 'S':
        find_dialog(db, session.find);
        return RELOAD;
      case 'G':
        save_current(db);
        global_change(db);
        return RELOAD;
      case 'O':
        save_current(db);
        clear_prompt_line();
        sort_users(db, nullptr);
        return RELOAD;
      case 'R':
        save_current(db);
        print_report(db);
        return RELOAD;
      case 'U':
        return change_user_status(db);
      case 'W':
        return swap_records(db, session);
      case 'Z':
        save_current(db);
        clear_prompt_line();
        zap_users(
            db, [&session](Database& shown) { draw_record_screen(shown, session); }, nullptr);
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
static EditorState step_user_status(Database& db) {
  switch (db.record.user_status) {
    case STATUS_NORMAL:
      db.record.user_status = STATUS_PURGE;
      break;
    case STATUS_PURGE:
      db.record.user_status = STATUS_REUSE;
      break;
    default:
      db.record.user_status = STATUS_NORMAL;
      break;
  }
  db.dirty = true;
  return REDRAW;
}

// ---------------------------------------------------------- 4. key table

static EditorState next_record(Database& db) {
  // The host cut the database below the record on screen: leaving it (and
  // learning so) leads to the last record.
  if (db.current_record > db.record_count && db.record_count > 0) return move_to(db, db.record_count);
  if (db.current_record >= db.record_count) return NEXT_KEY;
  return move_to(db, static_cast<uint16_t>(db.current_record + 1));
}

static EditorState previous_record(Database& db) {
  if (db.current_record <= 1) return NEXT_KEY;
  return move_to(db, static_cast<uint16_t>(db.current_record - 1));
}

static EditorState extended_key(Database& db, EditorSession& session, uint8_t scan) {
  switch (scan) {
    case SCAN_UP:
      session.section = session.section <= 1 ? 5 : session.section - 1;
      return REDRAW;
    case SCAN_DOWN:
      session.section = session.section >= 5 ? 1 : session.section + 1;
      return REDRAW;
    case SCAN_RIGHT:
      return next_record(db);
    case SCAN_LEFT:
      return previous_record(db);
    case SCAN_HOME:
      return move_to(db, 1);
    case SCAN_END:
      return move_to(db, db.record_count);
    case SCAN_F1:
    case SCAN_F2:
      show_help(db, session, scan);
      return REDRAW;
    case SCAN_F9: {
      uint16_t before = db.current_record;
      save_current(db);
      dos_shell(db);
      // Records cut in the shell may send db.current_record elsewhere; the
      // buffer still holds the old one.
      if (db.current_record != before) leave_record(db, db.current_record);
      return RELOAD;
    }
    case SCAN_INS:
      save_current(db);
      add_user(db);
      return RELOAD;
    case SCAN_DEL:
      return step_user_status(db);
    case SCAN_ALT_X:
    case SCAN_ALT_Q:
      return quit_sequence(db);
    case SCAN_CTRL_RIGHT:
      return step_to_tagged(db, 1);
    case SCAN_CTRL_LEFT:
      return step_to_tagged(db, -1);
    default:
      return NEXT_KEY;
  }
}

static EditorState ordinary_key(Database& db, EditorSession& session, uint8_t key) {
  switch (key) {
    case '+':
    case '=':
      return next_record(db);
    case '-':
      return previous_record(db);
    case '?':
      show_help(db, session, '?');
      return REDRAW;
    case KEY_ESC:
      return quit_sequence(db);
    case 0x0E:
      return step_to_tagged(db, 1);  // ^N
    case 0x10:
      return step_to_tagged(db, -1);  // ^P
    case 0x18:                        // ^X
      options.option_flags ^= OPT_TRANSLATE_GRAPHICS;
      return REDRAW;
    case 0x13:  // ^S
      save_options(false);
      return REDRAW;
    case KEY_TAB:  // ^I
      run_state.index_stale = true;
      save_current(db);
      run_index_program(db);
      return REDRAW;
    case KEY_BACKSPACE:  // ^H
      session.password_reveal_level =
          session.password_reveal_level < PRIV_NORMAL ? PRIV_ASST_SYSOP : PRIV_DISGRACE;
      return REDRAW;
    case 0x12:  // ^R: the record is read again as stored
      db.dirty = false;
      return RELOAD;
    case 0x15:  // ^U
      for (uint32_t record = 1; record <= db.record_count; ++record) {
        set_tag(db, static_cast<uint16_t>(record), false);
      }
      return REDRAW;
    case '0':
      if (!find_active(session.find)) return PENDING;
      find_next(db, session.find);
      return RELOAD;
    case '*':
      return utilities_menu(db, session);
    case ' ':
      return choose_section(session);
    case 'R':
      return go_to_record(db);
    case '@':
      set_tag(db, db.current_record, !is_tagged(db, db.current_record));
      return REDRAW;
    default:
      return PENDING;
  }
}

EditorState handle_key(Database& db, EditorSession& session, uint8_t key) {
  measure_database(db);
  EditorState outcome = key == 0 ? extended_key(db, session, read_key()) : ordinary_key(db, session, key);
  if (outcome == PENDING) {
    const SectionEdit edit = edit_section(session.section, key, &db.record);
    if (edit.changed) db.dirty = true;
    if (edit.renamed) run_state.index_stale = true;
    outcome = edit.used ? REDRAW : NEXT_KEY;
  }
  return outcome;
}

// -------------------------------------------------------------- 5. loop

void run_editor(Database& db) {
  // The editor's state for the run: the section, the reveal level, the find
  // and the kept swap numbers last from here to the operator's quit.
  EditorSession session;
  if (!start_editor_state(db, session)) {
    report_warning(11);
    dos_puts("\n");
    end_program(1);
  }
  for (;;) {
    load_current_record(db, session);
    EditorState state = PENDING;
    do {
      draw_record_screen(db, session);
      do {
        state = handle_key(db, session, read_key_upper());
      } while (state == NEXT_KEY);
    } while (state == REDRAW);
    save_current(db);
    if (state == QUIT) return;
  }
}
