// The host's index program and the DOS shell: the two child programs.
//
// Divisions:
//   1. the spawn kit's settings
//   2. run_index_program: the stale test, the database closed, the child run
//      in the database's drive and directory with its output sent to NUL,
//      the result judged, the database reopened and counted
//   3. dos_shell: the database closed and the break handlers off while the
//      operator works in the command interpreter, then the full search for
//      the database and the recount
//
// Both children run through the platform's spawn (an argument vector, never
// a command line); it hands the terminal over in its normal mode and repaints
// the whole screen when the child is done.  The database is never open while
// a child runs: the index program opens it itself, and in the shell the
// operator may copy, restore or cut it with other tools.
#include "userdb/child_programs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/screen.h"
#include "core/ending.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/locate.h"

// ------------------------------------------------- 1. spawn kit settings

// Where the kit may put this program while a child runs, and how.  On this
// platform the process simply waits for its child, so nothing is swapped
// and the kit keeps neither.
void init_spawn_kit(const char*, unsigned) {}

// ------------------------------------------------- 2. the index program

// A configured text field: its first character is above a space.
static bool field_set(const char* field) {
  return static_cast<unsigned char>(field[0]) > ' ';
}

static void start_message_line() {
  if (unattended_run(batch_options))
    dos_puts("\n");
  else
    clear_prompt_line();
}

// The directory of database_path to work in: without its final backslash,
// except that a root ("D:\", "\") keeps it.  Empty when the path holds no
// backslash (the directory is then left alone).
static std::string database_directory() {
  std::string path = options.database_path;
  size_t last = path.rfind('\\');
  if (last == std::string::npos) return std::string();
  path.resize(last + 1);
  bool root = path == "\\" || (path.size() == 3 && path[1] == ':');
  if (!root) path.pop_back();
  return path;
}

// The drive letter database_path starts with (1 = A), or 0.
static int database_drive() {
  const char* p = options.database_path;
  const char letter = dos_upper(p[0]);
  if (letter >= 'A' && letter <= 'Z' && p[1] == ':') return letter - 'A' + 1;
  return 0;
}

// Tells the operator how the index program ended, when that was not
// success (0 or 1).
static void judge_index_result(int result, const char* program) {
  if (result >= 0 && result <= 1) return;
  dos_sleep(1);
  start_message_line();
  if (result < 0)
    dos_printf("Error Calling %s! ", program);
  else
    dos_printf("%s Returned: %d ", options.index_program_name, result);
  dos_sleep(2);
}

void run_index_program(Database& db) {
  if (!field_set(options.index_program_path) || !field_set(options.index_program_name)) {
    dos_puts("No Index Program! ");
    dos_sleep(1);
    return;
  }
  if (index_count_differs(db.record_count)) run_state.index_stale = true;
  if (!run_state.index_stale) return;

  start_message_line();
  dos_puts("Updating Index... ");
  close_database(db);

  // The child works in the database's directory, on the database's drive;
  // both are put back afterwards, the other drive's own directory included.
  char first_directory[DOS_MAX_PATH] = "";
  char other_directory[DOS_MAX_PATH] = "";
  int first_drive = dos_get_drive();
  dos_getcwd(first_directory, sizeof first_directory);
  int drive = database_drive();
  bool drive_changed = false;
  if (drive != 0 && drive != first_drive && dos_set_drive(drive) == 0) {
    drive_changed = true;
    dos_getcwd(other_directory, sizeof other_directory);
  }
  std::string directory = database_directory();
  if (!directory.empty()) dos_chdir(directory.c_str());

  std::string program = std::string(options.index_program_path) + options.index_program_name;
  // The child works in the database's directory, so the name alone names
  // the database; one that starts with "-" goes as ".\NAME", which no
  // program takes for an option.
  std::string database = options.database_name;
  if (database[0] == '-') database = ".\\" + database;
  const char* argv[] = {program.c_str(), database.c_str(), nullptr};
  int token = dos_stdout_to_nul();
  int result = dos_spawn(program.c_str(), argv);
  dos_stdout_restore(token);

  judge_index_result(result, program.c_str());
  run_state.index_stale = false;

  if (drive_changed) {
    if (other_directory[0] != '\0') dos_chdir(other_directory);
    dos_set_drive(first_drive);
  }
  if (first_directory[0] != '\0') dos_chdir(first_directory);

  reopen_shared_or_end(db);  // ends with code 5 when it cannot
  if (db.current_record > db.record_count) db.current_record = db.record_count;
  if (db.current_record == 0) db.current_record = 1;
  options.last_index_count = db.record_count;
}

// ------------------------------------------------------ 3. the DOS shell

// Clears the screen as the C library's clrscr does: spaces in light grey on
// black, the cursor at the top left.
static void clear_whole_screen() {
  if (run_state.ansi_detected) dos_puts("\x1b[2J");
  bios_set_cursor(0, 0, 0);
  bios_write_char_attr(0, ' ', 0x07, bios_columns() * SCREEN_ROWS);
  bios_set_cursor(0, 0, 0);
}

void dos_shell(Database& db) {
  close_database(db);
  set_break_handlers(false);
  clear_whole_screen();

  // DOS's prompt: "Type EXIT to return to BRAK17", then the directory and
  // ">".  It stays in the environment for the rest of the run.
  char prompt[96];
  std::snprintf(prompt, sizeof prompt, "PROMPT=Type EXIT to return to %s$_$p$g", run_state.program_name);
  dos_putenv(prompt);

  const char* comspec = dos_getenv("COMSPEC");
  if (comspec == nullptr || comspec[0] == '\0') comspec = "COMMAND";
  std::string shell = dos_command_interpreter(comspec);
  // Argument 0 names the interpreter: host shells read their own name from
  // it (a multi-call binary chooses what to be by it), so it is not left
  // empty as a DOS spawn of COMMAND.COM would leave it.  What the shell
  // returns is of no interest.
  const char* argv[] = {shell.c_str(), nullptr};
  dos_spawn(shell.c_str(), argv);

  set_break_handlers(true);
  // The operator may have moved, renamed or cut the database: the whole
  // search again, with its messages and its create prompt.
  locate_database(db);
  count_records_or_end(db);
  if (db.current_record > db.record_count) db.current_record = 1;
  if (index_count_differs(db.record_count)) run_state.index_stale = true;
}
