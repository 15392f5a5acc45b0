// Where the option file lies: beside the program, in the current directory
// or along PATH, or where BRAK17_INI says; never among installed programs.
#include "frame/option_place.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file_rules.h"
#include "core/option_save.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"

bool current_directory(std::string* directory) {
  char cwd[DOS_MAX_PATH];
  if (dos_getcwd(cwd, sizeof cwd) != 0) return false;
  *directory = cwd;
  if (directory->empty() || directory->back() != '\\') *directory += '\\';
  return true;
}

bool option_file_among_programs() {
  if (option_file_named()) return false;
  std::string directory = run_state.program_dir;
  if (directory.empty() && !current_directory(&directory)) return false;
  return dos_holds_installed_programs(directory.c_str());
}

void keep_options_off_program_directory() {
  if (run_state.program_dir[0] == 0 || !dos_holds_installed_programs(run_state.program_dir)) return;
  const std::string beside = std::string(run_state.program_dir) + run_state.program_name + ".INI";
  if (!option_file_named() && dos_exists(beside.c_str())) {
    dos_printf("\nOption File %s Not Used: %s Holds Installed Programs.\n", beside.c_str(),
               run_state.program_dir);
    dos_sleep(1);
  }
  std::string directory;
  if (current_directory(&directory) && directory.size() < sizeof run_state.program_dir)
    set_text_field(run_state.program_dir, directory.c_str());
}

// Makes directory (DOS form) run_state.program_dir when the option file is there.
static bool found_in(const std::string& directory, const char* name) {
  std::string dir = directory;
  for (char& c : dir) c = dos_upper(c);
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  if (dir.size() >= sizeof run_state.program_dir) return false;  // cannot be run_state.program_dir
  if (dos_holds_installed_programs(dir.c_str())) return false;
  if (!dos_exists((dir + name).c_str())) return false;
  set_text_field(run_state.program_dir, dir.c_str());
  return true;
}

// PATH as DOS writes it ("C:\DOS;D:\BBS") or as the host writes it
// ("/usr/local/bin:/srv/bbs").  A value with a backslash or a drive letter
// is taken as DOS's, split on ";"; otherwise it is split on ":" and each
// directory is turned into its DOS form.
static bool path_variable_is_dos(const char* value) {
  if (strchr(value, '\\')) return true;
  for (const char* p = value; *p; p++) {
    bool entry_start = p == value || p[-1] == ';';
    if (entry_start && ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) && p[1] == ':') return true;
  }
  return false;
}

static bool search_path_variable(const char* name) {
  const char* value = dos_getenv("PATH");
  if (value == nullptr) return false;
  bool dos_form = path_variable_is_dos(value);
  char separator = dos_form ? ';' : ':';
  std::string text = value;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    std::string directory;
    if (dos_form) {
      directory = entry;
    } else if (!host_to_dos_path(entry.c_str(), directory)) {
      continue;
    }
    if (found_in(directory, name)) return true;
  }
  return false;
}

bool option_file_present() {
  return !option_file_among_programs() && dos_exists(option_file_path());
}

bool find_option_file_on_path() {
  // A file named in BRAK17_INI is the only place.
  if (option_file_named()) return false;
  std::string name = std::string(run_state.program_name) + ".INI";
  if (dos_exists(name.c_str())) {
    char cwd[DOS_MAX_PATH];
    if (dos_getcwd(cwd, sizeof cwd) == 0 && found_in(cwd, name.c_str())) return true;
  }
  return search_path_variable(name.c_str());
}

bool take_current_directory_for_options() {
  if (option_file_named()) return false;
  std::string dir;
  if (!current_directory(&dir) || dir.size() >= sizeof run_state.program_dir) return false;
  if (dos_holds_installed_programs(dir.c_str())) return false;
  std::string now = run_state.program_dir;
  for (char& c : now) c = dos_upper(c);
  if (now == dir) return false;
  set_text_field(run_state.program_dir, dir.c_str());
  return true;
}
