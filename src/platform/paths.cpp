// Paths and drives: the DOS drive table laid over the host's directory tree.
//
// Divisions:
//   1. the drive table: BRAK_DRIVES ("C=/srv/dos/c;D=/mnt/bbs"), drive C on
//      "/" unless mapped, the current drive and each drive's current directory
//   2. DOS to host: the drive's root, then each component found without
//      regard to case (exact, all upper, all lower, then the first match of a
//      directory scan in byte order); a missing component stays as written
//   3. host to DOS: the drive whose root is the longest prefix, the rest with
//      backslashes, upper-cased
//   4. the DOS calls: current drive, current directory, change directory, and
//      the program's own path
//   5. the directories of installed programs
//
// Each drive's current directory is kept as the host names of its components
// below the root, so a directory whose name differs from another only in case
// stays the one that was chosen.  The host's own current directory follows
// the current directory of the current drive, so child programs start where
// DOS would start them.
#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/host_calls.h"

// ------------------------------------------------------ 1. the drive table

namespace {
struct Drive {
  bool mapped;
  std::string root;              // absolute, normalised, no trailing slash but "/"
  std::string real_root;         // the same with links resolved (matches getcwd)
  std::vector<std::string> cwd;  // host names of the components below root
};
}  // namespace

constexpr int DRIVE_COUNT = 26;
constexpr int DRIVE_C = 3;

static Drive drives[DRIVE_COUNT];
static int current_drive = DRIVE_C;
static bool paths_ready = false;
static std::string program_path;

static void ensure_paths() {
  if (!paths_ready) paths_init();
}

static std::vector<std::string> split_host(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

static std::string join_host(const std::string& root, const std::vector<std::string>& parts) {
  std::string out = root;
  for (const std::string& p : parts) out = host_join(out, p);
  return out;
}

// The host's current directory, or "/" when it cannot be had.
static std::string host_cwd() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
}

// Absolute and lexically normalised: no ".", "..", or doubled slashes.
static std::string normalise_host(const std::string& path) {
  std::string absolute = (!path.empty() && path[0] == '/') ? path : host_join(host_cwd(), path);
  std::vector<std::string> parts;
  for (const std::string& p : split_host(absolute)) {
    if (p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  return join_host("/", parts);
}

// The path with links resolved as far as it exists; the missing rest is
// appended as written.
static std::string real_host(const std::string& normalised) {
  std::vector<std::string> parts = split_host(normalised);
  std::vector<std::string> rest;
  for (;;) {
    std::string head = join_host("/", parts);
    char resolved[PATH_MAX];
    if (realpath(head.c_str(), resolved) != nullptr) {
      std::string out = resolved;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) out = host_join(out, *it);
      return out;
    }
    if (parts.empty()) return normalised;
    rest.push_back(parts.back());
    parts.pop_back();
  }
}

static bool is_root_of(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// The drive (1 = A) whose root is the longest prefix of a normalised host
// path, with the components below it; 0 when no drive holds it.  Both the
// root as mapped and its real form count, so a root reached through a link
// is recognised in the host's (resolved) current directory.
static int drive_holding(const std::string& normalised, std::vector<std::string>& below) {
  const std::string real = real_host(normalised);
  int best = 0;
  size_t best_length = 0;
  const std::string* best_path = nullptr;
  const std::string* best_root = nullptr;
  for (int d = 0; d < DRIVE_COUNT; d++) {
    const Drive& drive = drives[d];
    if (!drive.mapped) continue;
    const std::string* roots[2] = {&drive.root, &drive.real_root};
    const std::string* paths[2] = {&normalised, &real};
    for (const std::string* root : roots) {
      for (const std::string* path : paths) {
        if (!is_root_of(*root, *path)) continue;
        if (best == 0 || root->size() > best_length) {
          best = d + 1;
          best_length = root->size();
          best_path = path;
          best_root = root;
        }
      }
    }
  }
  below.clear();
  if (best != 0) {
    std::string rest = best_path->substr(*best_root == "/" ? 0 : best_root->size());
    below = split_host(rest);
  }
  return best;
}

// One "X=/path" entry of BRAK_DRIVES; entries that do not parse are skipped.
static void map_drive_entry(const std::string& entry) {
  size_t a = 0, b = entry.size();
  while (a < b && (entry[a] == ' ' || entry[a] == '\t')) a++;
  while (b > a && (entry[b - 1] == ' ' || entry[b - 1] == '\t')) b--;
  std::string e = entry.substr(a, b - a);
  if (e.size() < 3) return;
  char letter = ascii_upper(e[0]);
  if (letter < 'A' || letter > 'Z') return;
  size_t at = 1;
  if (e[at] == ':') at++;  // "C:=/srv/dos/c" is accepted as well
  if (at >= e.size() || e[at] != '=') return;
  std::string path = e.substr(at + 1);
  while (!path.empty() && (path[0] == ' ' || path[0] == '\t')) path.erase(0, 1);
  if (path.empty()) return;
  Drive& drive = drives[letter - 'A'];
  drive.mapped = true;
  drive.root = normalise_host(path);
  drive.cwd.clear();
}

static std::string compute_program_path();

void paths_init() {
  for (Drive& drive : drives) drive = Drive{};
  if (const char* table = std::getenv("BRAK_DRIVES")) {
    std::string text = table;
    size_t i = 0;
    while (i <= text.size()) {
      size_t j = text.find(';', i);
      if (j == std::string::npos) j = text.size();
      map_drive_entry(text.substr(i, j - i));
      i = j + 1;
    }
  }
  if (!drives[DRIVE_C - 1].mapped) {
    drives[DRIVE_C - 1].mapped = true;
    drives[DRIVE_C - 1].root.assign(1, '/');
  }
  for (Drive& drive : drives)
    if (drive.mapped) drive.real_root = real_host(drive.root);
  paths_ready = true;

  std::vector<std::string> below;
  int d = drive_holding(host_cwd(), below);
  if (d != 0) {
    current_drive = d;
    drives[d - 1].cwd = below;
  } else {
    // The host directory lies outside every drive (C mapped elsewhere): start
    // at the root of C, as a machine booted from it would.
    current_drive = DRIVE_C;
  }
  program_path = compute_program_path();
}

// -------------------------------------------------------- 2. DOS to host

static bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The host name of one DOS component inside the host directory dir: the
// exact name, the all-upper and all-lower spellings, then the first
// case-insensitive match of the directory in byte order; else as written.
static std::string match_component(const std::string& dir, const std::string& name) {
  const std::string spellings[3] = {name, ascii_upper(name), ascii_lower(name)};
  for (int i = 0; i < 3; i++) {
    if (i > 0 && spellings[i] == spellings[0]) continue;
    if (host_name_exists(host_join(dir, spellings[i]))) return spellings[i];
  }
  std::vector<std::string> names;
  if (!host_list_directory(dir, names)) return name;
  const std::string* best = nullptr;
  for (const std::string& n : names)
    if (ascii_equal_nocase(n, name) && (best == nullptr || n < *best)) best = &n;
  return best != nullptr ? *best : name;
}

// Splits a DOS path into its drive (1 = A) and the host names of its
// components below that drive's root.  False for an unmapped drive.
static bool resolve_dos(const char* dos_path, int& drive, std::vector<std::string>& parts) {
  ensure_paths();
  const char* p = dos_path;
  drive = current_drive;
  char letter = ascii_upper(p[0]);
  if (letter >= 'A' && letter <= 'Z' && p[1] == ':') {
    drive = letter - 'A' + 1;
    p += 2;
  }
  const Drive& d = drives[drive - 1];
  if (!d.mapped) {
    errno = ENODEV;  // DOS: invalid drive
    return false;
  }
  if (is_separator(*p))
    parts.clear();
  else
    parts = d.cwd;
  while (*p != '\0') {
    while (is_separator(*p)) p++;
    const char* start = p;
    while (*p != '\0' && !is_separator(*p)) p++;
    std::string component(start, static_cast<size_t>(p - start));
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Never above the drive's root, as DOS keeps ".." at the root.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(match_component(join_host(d.root, parts), component));
  }
  return true;
}

bool dos_to_host_path(const char* dos_path, std::string& host_path) {
  int drive;
  std::vector<std::string> parts;
  if (dos_path == nullptr || !resolve_dos(dos_path, drive, parts)) return false;
  host_path = join_host(drives[drive - 1].root, parts);
  return true;
}

// -------------------------------------------------------- 3. host to DOS

static std::string dos_form(int drive, const std::vector<std::string>& parts) {
  std::string out;
  out += static_cast<char>('A' + drive - 1);
  out += ":\\";
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += '\\';
    out += ascii_upper(parts[i]);
  }
  return out;
}

bool host_to_dos_path(const char* host_path, std::string& dos_path) {
  ensure_paths();
  if (host_path == nullptr) return false;
  std::vector<std::string> below;
  int drive = drive_holding(normalise_host(host_path), below);
  if (drive == 0) {
    errno = ENOENT;
    return false;
  }
  dos_path = dos_form(drive, below);
  return true;
}

std::string outside_path_to_dos(const char* text) {
  if (text == nullptr) return std::string();
  // Only an absolute host path is told apart; a relative one reads the same
  // under both systems once the host's directory follows the DOS one.
  if (text[0] == '/') {
    std::string dos;
    if (host_to_dos_path(text, dos)) return dos;
  }
  return text;
}

// -------------------------------------------------------- 4. DOS calls

int dos_get_drive() {
  ensure_paths();
  return current_drive;
}

int dos_set_drive(int drive) {
  ensure_paths();
  if (drive < 1 || drive > DRIVE_COUNT || !drives[drive - 1].mapped) {
    errno = ENODEV;
    return -1;
  }
  current_drive = drive;
  // The host directory follows; a root that has gone away leaves it as it was.
  std::string host = join_host(drives[drive - 1].root, drives[drive - 1].cwd);
  int ignored = chdir(host.c_str());
  (void)ignored;
  return 0;
}

int dos_getcwd(char* buffer, size_t size) {
  ensure_paths();
  std::string text = dos_form(current_drive, drives[current_drive - 1].cwd);
  if (buffer == nullptr || text.size() + 1 > size) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

int dos_chdir(const char* dos_path) {
  int drive;
  std::vector<std::string> parts;
  if (dos_path == nullptr || dos_path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  if (!resolve_dos(dos_path, drive, parts)) return -1;
  std::string host = join_host(drives[drive - 1].root, parts);
  if (!host_is_directory(host)) {
    errno = host_name_exists(host) ? ENOTDIR : ENOENT;
    return -1;
  }
  if (drive == current_drive && chdir(host.c_str()) != 0) return -1;
  drives[drive - 1].cwd = parts;
  return 0;
}

// The DOS form of the executable's real path.  When no drive holds it, its
// name in the current directory stands in (the program then looks for its
// option file there).
static std::string compute_program_path() {
  std::vector<char> buffer(PATH_MAX);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "C:\\BRAK17";
  std::string host(buffer.data(), static_cast<size_t>(n));
  std::string dos;
  if (host_to_dos_path(host.c_str(), dos)) return dos;
  std::vector<std::string> parts = drives[current_drive - 1].cwd;
  parts.push_back(split_host(host).back());
  return dos_form(current_drive, parts);
}

const char* dos_program_path() {
  ensure_paths();
  return program_path.c_str();
}

// ------------------------------------- 5. directories of installed programs

// The system's directories of programs.  Compared with links resolved, so
// /bin is /usr/bin where the two are merged.
static const char* const program_directories[] = {
    "/bin",           "/sbin",           "/usr/bin",   "/usr/sbin",
    "/usr/local/bin", "/usr/local/sbin", "/usr/games", "/usr/local/games",
};

bool dos_holds_installed_programs(const char* dos_directory) {
  std::string host;
  if (dos_directory == nullptr || !dos_to_host_path(dos_directory, host)) return false;
  const std::string real = real_host(normalise_host(host));
  for (const char* directory : program_directories)
    if (real == real_host(directory)) return true;
  const char* bindir = install_bindir();
  return bindir[0] == '/' && real == real_host(normalise_host(bindir));
}
