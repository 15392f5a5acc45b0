// Find over a whole database: a text search that matches nothing reads every
// record once through the single record buffer, and a privilege search that
// tags every match runs through all of them too.  Prints the wall time of
// each against the least the search must do: reading the same file record
// by record through the same DOS calls, and `cat` of the file.
//
//   find_bench [users]      (default 65534; the host is written by mkbbs)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/text_rules.h"
#include "editor/editor_loop.h"
#include "editor/find.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/user_record.h"

// The database the passes are handed, as start-up hands its own.
static Database database;
static EditorSession editor;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned users = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 65534u;
  char pattern[] = "/tmp/brak17-find-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  if (run(std::string(MKBBS_BINARY) + " " + dir + " --users " + std::to_string(users) + " >/dev/null") != 0) {
    std::fprintf(stderr, "mkbbs failed\n");
    return 1;
  }

  platform_init_for_tests();
  std::string dos_dir;
  if (!host_to_dos_path(dir.c_str(), dos_dir)) return 1;
  dos_dir += "\\";
  set_text_field(options.database_path, dos_dir.c_str());
  set_text_field(options.status_path, (dos_dir + "STATUS\\").c_str());
  set_text_field(options.opus_path, dos_dir.c_str());
  set_text_field(options.database_name, "USER.DAT");
  options.option_flags = 0;
  std::string sink;
  console_capture(&sink);

  database.handle = open_database_file(SH_DENYNONE);
  if (database.handle < 0) return 1;
  count_records_or_end(database);
  if (!start_editor_state(database, editor)) return 1;
  std::printf("find over %u records (%.1f MB)\n", unsigned(database.record_count),
              database.record_count / 1024.0);

  // The least possible: every record read once through the same calls.
  auto start = std::chrono::steady_clock::now();
  UserRecord record;
  dos_seek(database.handle, 0, 0);
  unsigned read = 0;
  while (dos_read(database.handle, &record, sizeof record) == long(sizeof record)) ++read;
  const double plain = seconds_since(start);

  start = std::chrono::steady_clock::now();
  run("cat " + dir + "/USER.DAT >/dev/null");
  const double cat = seconds_since(start);

  // A text search that matches nothing: records 2 to the last.
  database.current_record = 1;
  editor.find.field = FIND_NAME;
  set_text_field(editor.find.text, "nobody by this name");
  start = std::chrono::steady_clock::now();
  const bool found = run_search(database, editor.find, false);
  const double text_search = seconds_since(start);

  // Privilege Normal, tagging every match, through all records.
  database.current_record = 1;
  editor.find.field = FIND_PRIVILEGE;
  editor.find.text[0] = char(PRIV_NORMAL);
  editor.find.text[1] = 0;
  editor.find.auto_tag = true;
  start = std::chrono::steady_clock::now();
  run_search(database, editor.find, false);
  const double tagging = seconds_since(start);

  std::printf("  records read plainly:            %u in %.3f s\n", read, plain);
  std::printf("  cat of the file:                 %.3f s\n", cat);
  std::printf("  text search, no match (%s):   %.3f s  (%.2f x the plain reads)\n", found ? "found" : "none",
              text_search, text_search / plain);
  std::printf("  privilege search, %u tagged: %.3f s  (%.2f x the plain reads)\n",
              unsigned(tagged_count(database)), tagging, tagging / plain);

  console_capture(nullptr);
  close_database(database);
  run("rm -rf " + dir);
  return 0;
}
