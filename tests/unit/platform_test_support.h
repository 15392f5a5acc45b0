// Helpers shared by the platform tests: a private temporary directory that is
// also the host's current directory for the test, host files written and read
// directly, and the environment restored afterwards.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/paths.h"

namespace platform_test {

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// A directory under /tmp, removed with everything in it at the end.  Its path
// is the real one (links resolved), as getcwd reports it.
struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/brak17-platform-XXXXXX";
    const char* made = mkdtemp(pattern);
    char real[PATH_MAX];
    path = (made != nullptr && realpath(made, real) != nullptr) ? real : "";
  }
  ~TempDir() {
    if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string operator/(const std::string& rest) const { return path + "/" + rest; }
};

// Saves an environment variable and puts it back on destruction.
struct SavedEnv {
  std::string name;
  std::optional<std::string> value;
  explicit SavedEnv(const char* n) : name(n) {
    if (const char* v = std::getenv(n)) value = v;
  }
  ~SavedEnv() {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// The host's current directory, put back on destruction.
struct SavedCwd {
  std::string path;
  SavedCwd() {
    char buffer[PATH_MAX];
    path = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
  }
  ~SavedCwd() {
    if (chdir(path.c_str()) != 0) std::abort();
  }
};

inline std::string host_cwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

inline void make_dirs(const std::string& path) {
  std::string sofar;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    sofar += "/" + part;
    mkdir(sofar.c_str(), 0755);
  }
}

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Upper-cases a-z only, as DOS does.
inline std::string ascii_upper_for_test(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

inline bool host_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Points the drive table at a new BRAK_DRIVES (nullptr: unset) and reads it.
inline void use_drives(const char* table) {
  if (table != nullptr)
    setenv("BRAK_DRIVES", table, 1);
  else
    unsetenv("BRAK_DRIVES");
  paths_init();
}

inline std::string to_host(const std::string& dos) {
  std::string host;
  if (!dos_to_host_path(dos.c_str(), host)) return "<invalid drive>";
  return host;
}

inline std::string to_dos(const std::string& host) {
  std::string dos;
  if (!host_to_dos_path(host.c_str(), dos)) return "<no drive>";
  return dos;
}

inline std::string dos_cwd() {
  char buffer[DOS_MAX_PATH];
  if (dos_getcwd(buffer, sizeof buffer) != 0) return "<error>";
  return buffer;
}

// The base fixture: the machine in test mode, a temporary directory as drive
// C and the host's current directory, the drive table and the host's current
// directory restored afterwards.
class PlatformTest : public ::testing::Test {
 protected:
  SavedEnv saved_drives{"BRAK_DRIVES"};
  SavedCwd saved_cwd;
  TempDir tmp;

  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    platform_init_for_tests();
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    use_drives(("C=" + tmp.path).c_str());
  }
  void TearDown() override {
    if (chdir(saved_cwd.path.c_str()) != 0) std::abort();
    if (saved_drives.value)
      setenv("BRAK_DRIVES", saved_drives.value->c_str(), 1);
    else
      unsetenv("BRAK_DRIVES");
    paths_init();
  }
};

}  // namespace platform_test
