// Start-up and the command line.
//
// start_program runs the fixed start-up sequence: DOS memory strategy,
// banner, the program's identity, the option file, OPUS and the host's
// parameter file, the option file again, TZ, the switches, the video choice,
// the database, then either the unattended road (expiration reset, zap, sort)
// or the interactive set-up that ends in run_editor.
//
// Divisions of this file (the switches and the video choice are
// frame/switches):
//   1. ANSI detection
//   6. the start-up sequence
#include "frame/startup.h"

#include <cstring>
#include <string>

#include "console/screen.h"
#include "core/ending.h"
#include "core/text_rules.h"
#include "editor/editor_loop.h"
#include "frame/banner.h"
#include "frame/exit_codes.h"
#include "frame/host_settings.h"
#include "frame/install_dialog.h"
#include "frame/option_file.h"
#include "frame/switches.h"
#include "platform/dos.h"
#include "userdb/child_programs.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/locate.h"
#include "userdb/online_guard.h"
#include "userdb/prm_file.h"
#include "userdb/user_record.h"
#include "utilities/expiration.h"
#include "utilities/pass_status.h"
#include "utilities/sort.h"
#include "utilities/zap.h"

// ------------------------------------------------------------ 1. ANSI detection

// Reads and discards every waiting key; true when an escape was among them.
static bool drain_keys() {
  bool escape = false;
  int key;
  while ((key = dos_direct_input()) != -1) {
    if (key == 27) escape = true;
  }
  return escape;
}

// Asks the console driver for the cursor position; a driver answers with an
// escape sequence through the keyboard.
static void detect_ansi() {
  drain_keys();
  dos_puts("\n");
  dos_puts("\x1b[6n");
  dos_puts("\b\b\b\b");  // erase the request where no driver takes it
  dos_puts("Checking for ANSI Response... ");
  dos_sleep(1);
  run_state.ansi_detected = drain_keys();
  dos_printf("ANSI Driver %sDetected.\n", run_state.ansi_detected ? "" : "NOT ");
  if (!run_state.ansi_detected && (options.option_flags & OPT_DOS_WRITES)) {
    dos_printf("It is recommend not to use %s in DOS mode without an ANSI driver!\n", run_state.program_name);
    dos_sleep(2);
  }
}

// ------------------------------------------------- 6. start-up sequence

// The host's index file: the database's name with its last three characters
// replaced by NDX.
static bool index_file_exists() {
  std::string path = std::string(options.database_path) + options.database_name;
  path.resize(path.size() >= 3 ? path.size() - 3 : 0);
  path += "NDX";
  return dos_exists(path.c_str());
}

// The end of the unattended road: the index program when the database
// changed, the database closed, the options saved (auto-save), the
// errorlevel.  A failure shows its errorlevel line as report_exit does.
[[noreturn]] static void end_unattended(Database& db, int errorlevel) {
  if (run_state.index_stale) run_index_program(db);
  dos_puts("\n");
  close_database(db);
  if (options.option_flags & OPT_AUTO_SAVE) {
    save_options(false);
    dos_puts("\n");
  }
  finish_program(int16_t(errorlevel));
}

// Between passes: a pass that could not do its work, or SIGTERM or SIGHUP,
// ends the run before the next pass starts.
static void end_on_failure_or_signal(Database& db) {
  int failure = pass_failure();
  // A pass whose wait a termination request cut short failed for that.
  if ((failure == 0 || failure == 5) && dos_termination_requested()) {
    dos_puts("\nTermination Requested: Remaining Passes Skipped.\n");
    failure = 1;
  }
  if (failure != 0) end_unattended(db, failure);
}

static void run_unattended(Database& db) {
  BatchOptions& b = batch_options;
  // One look for users on line before anything is written: a run that would
  // stop at the zap must not have changed records in the expiration reset.
  if (database_counts_as_live(db) && any_task_active()) report_exit(db, 8);
  end_on_failure_or_signal(db);
  if (b.batch_expire) {
    pass_status_reset();
    dos_puts("\n");
    expiration_reset(db, expiration_rule_of(b));
    dos_puts("\n");
    end_on_failure_or_signal(db);
  }
  if (b.batch_zap) {
    pass_status_reset();
    const ZapCriteria criteria = zap_criteria_of(b);
    zap_users(db, nullptr, &criteria);
    dos_puts("\n");
    end_on_failure_or_signal(db);
  }
  if (b.batch_sort) {
    pass_status_reset();
    if (b.sort_end == 0) b.sort_end = db.record_count;
    const SortKeys keys = sort_keys_of(b);
    sort_users(db, &keys);
    dos_puts("\n");
    end_on_failure_or_signal(db);
  }
  end_unattended(db, 0);
}

// Root writes and runs programs only where no other user can change the
// files under it (a directory writable by another user, unless sticky):
// the run is refused before it touches anything.
static void refuse_unsafe_places_for_root() {
  std::string database = std::string(options.database_path) + options.database_name;
  std::string save = std::string(options.database_path) + options.save_name;
  const struct {
    const char* path;
    bool file;
    const char* what;
  } places[] = {
      {database.c_str(), true, "the database"},
      {save.c_str(), true, "the save file"},
      {options.opus_path, false, "the per-user files"},
      {option_file_path(), true, "the option file"},
      {options.index_program_path, false, "the index program"},
  };
  for (const auto& p : places) {
    if (p.path[0] == 0) continue;
    DosRefusal refusal;
    if (!dos_place_unsafe_for_root(p.path, p.file, &refusal)) continue;
    dos_printf("\nRunning as Root: %s (%s) Is %s!\n  Refused: run %s as the host's user (sudo -u).\n",
               refusal.place.c_str(), p.what, refusal.why.c_str(), run_state.program_name);
    finish_program(5);
  }
}

void start_program(int argc, char** argv) {
  dos_no_core_dumps();  // the records and their passwords stay out of core files
  // The program's database: every pass and the editor are handed it, and
  // the orderly ending writes its loaded record back.  This function never
  // returns, so it lives as long as the process.
  Database db;
  install_orderly_ending(db);
  dos_set_alloc_strategy(1);  // best fit
  show_banner();
  derive_program_identity(dos_program_path());
  // A bad argument ends the run with the usage text; unless an /I comes
  // before it, nothing else would have happened, so the option file is not
  // looked for (nor made) first.
  if (usage_comes_first(argc, argv)) {
    print_usage();
    end_at_start(1);
  }
  take_host_settings(false);

  for (int i = 1; i < argc; i++) {
    if (!parse_switch(argv[i])) {
      print_usage();
      end_at_start(1);
    }
  }

  choose_video_memory();
  bios_set_blink(true);

  refuse_unsafe_places_for_root();
  locate_database(db);
  recover_interrupted_pass(db);
  count_records_or_end(db);
  db.current_record = 1;
  if (index_count_differs(db.record_count)) run_state.index_stale = true;

  init_spawn_kit(run_state.program_dir, 0xFF);

  const BatchOptions& b = batch_options;
  if (unattended_run(b)) run_unattended(db);

  if (dos_writes_mode()) detect_ansi();
  set_break_handlers(true);
  if (!index_file_exists()) run_state.index_stale = true;
  if (multitasker_present()) {
    dos_puts("\nDESQview or Compatible Detected.\n");
  }
  // The operator's zap starts from the privilege range of /P.
  set_zap_dialog_criteria(zap_criteria_of(b));
  run_editor(db);
  orderly_ending(db, 0);
}
