// brakutil -- the companion command-line tool of brak17, the Brackenfel
// User Editor: exports the users, checks the database and previews an
// unattended run without writing anything, and brings changes back
// (import, set) as the editor makes them: checked, guarded, journaled.
//
//   brakutil [--database PATH] COMMAND [OPTION...]
//   brakutil --help | --version
//
// The commands are in export.cpp, check.cpp, preview.cpp, import.cpp and
// set.cpp; finding the host in host.cpp; the record's fields and findings
// in fields.cpp, the values read back in values.cpp.
#include <getopt.h>

#include <cstring>

#include "brakutil/brakutil.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

static const char* const HELP_TEXT =
    "Usage: brakutil [--database PATH] COMMAND [OPTION...]\n"
    "Reads the user database of an Opus CBCS v1.7x host, as brak17 finds it; import\n"
    "and set change records as the editor does, and nothing else writes anything.\n"
    "\n"
    "Commands:\n"
    "  export [--format csv|json|jsonl] [--output FILE] [--save-file] [-v]\n"
    "                       every record with every field (CSV is the default)\n"
    "  import [--format csv|json|jsonl] [--dry-run] [-v] FILE|-\n"
    "                       the changed fields of an export written back\n"
    "  set [--dry-run] [-v] RECORD|--id N|--name TEXT FIELD=VALUE...\n"
    "                       one record's fields changed (priv=Favored)\n"
    "  check [--json] [--strict]\n"
    "                       what is wrong with the database; changes nothing\n"
    "  preview SWITCH...    what an unattended brak17 run with these switches\n"
    "                       (/E, /Z, /P, /O, /U) would do now\n"
    "\n"
    "Options:\n"
    "  -d, --database PATH  the database (a host or a DOS path, as brak17's /U)\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "\n"
    "The host is found as brak17 finds it: BRAK17_INI or BRAK17.INI beside the\n"
    "program, in the current directory or along PATH; OPUS; the host parameter\n"
    "file; BRAK_DRIVES maps DOS drives to directories.\n"
    "\n"
    "Exit status: 0 done (check: no damage), 1 check found damage or import/set\n"
    "refused a value, 2 could not read or write, 8 a user on line, 64 bad command\n"
    "line; preview ends with the errorlevel the real run would end with.\n"
    "See brakutil(1).\n";

static void write_stdout(const char* text) {
  std::string error;
  if (tool_output_open(nullptr, &error)) tool_output_write(text, strlen(text));
  tool_output_close(&error);
}

int main(int argc, char** argv) {
  platform_init_tool(argc, argv);
  dos_no_core_dumps();  // the records and their passwords stay out of core files
  static const option long_options[] = {
      {"database", required_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  HostRequest host{nullptr, false};
  int c;
  // "+": the options before the command; the command reads its own.
  while ((c = getopt_long(argc, argv, "+d:hV", long_options, nullptr)) != -1) {
    switch (c) {
      case 'd':
        host.database = optarg;
        break;
      case 'h':
        write_stdout(HELP_TEXT);
        dos_exit(EXIT_CLEAN);
      case 'V':
        write_stdout("brakutil (Brackenfel User Editor) ");
        write_stdout(PROGRAM_VERSION);
        write_stdout("\n");
        dos_exit(EXIT_CLEAN);
      default:
        say("try 'brakutil --help'\n");
        dos_exit(EXIT_USAGE);
    }
  }
  if (optind >= argc) {
    say("a command is needed: export, import, set, check or preview (try 'brakutil --help')\n");
    dos_exit(EXIT_USAGE);
  }
  const char* command = argv[optind];
  int command_argc = argc - optind;
  char** command_argv = argv + optind;
  // The host's database as the command finds it (its place, whether it is
  // the host's own user file).
  Database db;
  int status;
  if (strcmp(command, "export") == 0)
    status = run_export(db, command_argc, command_argv, &host);
  else if (strcmp(command, "check") == 0)
    status = run_check(db, command_argc, command_argv, &host);
  else if (strcmp(command, "preview") == 0)
    status = run_preview(db, command_argc, command_argv, &host);
  else if (strcmp(command, "import") == 0)
    status = run_import(db, command_argc, command_argv, &host);
  else if (strcmp(command, "set") == 0)
    status = run_set(db, command_argc, command_argv, &host);
  else {
    say("unknown command '%s' (export, import, set, check or preview)\n", command);
    status = EXIT_USAGE;
  }
  dos_exit(status);
}
