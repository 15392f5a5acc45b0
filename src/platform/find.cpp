// Directory search (DOS functions 4Eh and 4Fh) over one host directory.
//
// The pattern's last component is matched the way DOS matches it: name and
// extension are filled out to 8 and 3 places (a "*" fills the rest of its
// part with "?", and whatever follows it in that part is ignored), and a "?"
// matches any character or the padding after a short name.  So "ACTIVE??.DAT"
// finds ACTIVE1.DAT and ACTIVE12.DAT, "*.BBS" every .BBS file, "USER*.*"
// every name starting with USER, and "*" (no extension given) only names
// without an extension.  Matching ignores case; names come back upper-cased.
//
// Only regular files ("normal files") whose host names fit 8.3 are seen: a
// longer host name cannot be handed back in DOS's 13 bytes.  When two host
// names differ only in case, the one a DOS open of that name would reach is
// reported.  Results come in name order, so every run sees the same sequence.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/host_calls.h"

namespace {
struct FindEntry {
  std::string dos_name;  // upper-cased, "NAME.EXT"
  int rank;              // 0 host name upper-case, 1 lower-case, 2 mixed
  std::string host_name;
  uint32_t size;
};

struct FindState {
  std::vector<FindEntry> entries;
  size_t next;
};
}  // namespace

// A name or pattern laid out as DOS compares them: 8 + 3 places.
static void fill_field(const std::string& part, size_t width, char* out, bool pattern) {
  size_t i = 0;
  for (; i < width && i < part.size(); i++) {
    if (pattern && part[i] == '*') {
      for (; i < width; i++) out[i] = '?';
      return;
    }
    out[i] = ascii_upper(part[i]);
  }
  for (; i < width; i++) out[i] = ' ';
}

static void fcb_form(const std::string& text, char out[11], bool pattern) {
  size_t dot = text.find('.');
  std::string name = dot == std::string::npos ? text : text.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  fill_field(name, 8, out, pattern);
  fill_field(ext, 3, out + 8, pattern);
}

// True when a host name can stand as a DOS 8.3 name.
static bool fits_8_3(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  size_t dot = name.find('.');
  if (dot == std::string::npos) return name.size() <= 8;
  if (name.find('.', dot + 1) != std::string::npos) return false;
  return dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3;
}

static bool fcb_match(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; i++)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

static void fill_result(DosFind* find, const FindEntry& entry) {
  std::memset(find->name, 0, sizeof find->name);
  std::memcpy(find->name, entry.dos_name.c_str(), std::min(entry.dos_name.size(), sizeof find->name - 1));
  find->size = entry.size;
}

int dos_findfirst(const char* dos_pattern, DosFind* find) {
  if (find == nullptr) {
    errno = EINVAL;
    return -1;
  }
  find->state = nullptr;
  find->name[0] = '\0';
  find->size = 0;
  if (dos_pattern == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::string pattern = dos_pattern;
  size_t cut = pattern.find_last_of("\\/:");
  std::string directory = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  if (last.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string host_dir;
  if (!dos_to_host_path(directory.c_str(), host_dir)) return -1;
  std::vector<std::string> names;
  if (!host_list_directory(host_dir, names)) return -1;

  char wanted[11];
  fcb_form(last, wanted, true);
  std::vector<FindEntry> entries;
  for (const std::string& n : names) {
    if (!fits_8_3(n)) continue;
    char form[11];
    fcb_form(n, form, false);
    if (!fcb_match(wanted, form)) continue;
    struct stat st;
    if (stat(host_join(host_dir, n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    FindEntry e;
    e.dos_name = ascii_upper(n);
    e.rank = n == e.dos_name ? 0 : n == ascii_lower(n) ? 1 : 2;
    e.host_name = n;
    e.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    entries.push_back(e);
  }
  // Name order; among names equal but for case, the spelling a DOS open
  // reaches first (upper, lower, then byte order) stands for them all.
  std::sort(entries.begin(), entries.end(), [](const FindEntry& a, const FindEntry& b) {
    if (a.dos_name != b.dos_name) return a.dos_name < b.dos_name;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.host_name < b.host_name;
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const FindEntry& a, const FindEntry& b) { return a.dos_name == b.dos_name; }),
                entries.end());
  if (entries.empty()) {
    errno = ENOENT;
    return -1;
  }
  FindState* state = new FindState{std::move(entries), 1};
  fill_result(find, state->entries[0]);
  find->state = state;
  return 0;
}

int dos_findnext(DosFind* find) {
  if (find == nullptr || find->state == nullptr) {
    errno = ENOENT;
    return -1;
  }
  FindState* state = static_cast<FindState*>(find->state);
  if (state->next >= state->entries.size()) {
    dos_findclose(find);
    errno = ENOENT;
    return -1;
  }
  fill_result(find, state->entries[state->next++]);
  return 0;
}

void dos_findclose(DosFind* find) {
  if (find == nullptr || find->state == nullptr) return;
  delete static_cast<FindState*>(find->state);
  find->state = nullptr;
}
