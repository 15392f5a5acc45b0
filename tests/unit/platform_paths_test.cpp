// Drives, current directories and the translation between DOS and host paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

class PathsTest : public PlatformTest {};

TEST_F(PathsTest, DriveTableIsReadFromBrakDrives) {
  make_dirs(tmp / "c");
  make_dirs(tmp / "d");
  make_dirs(tmp / "x");
  struct Case {
    std::string table;
    std::vector<std::pair<char, std::string>> mapped;  // letter, expected root
    std::vector<char> unmapped;
  };
  const std::string t = tmp.path;
  const Case cases[] = {
      {"C=" + t + "/c;D=" + t + "/d", {{'C', t + "/c"}, {'D', t + "/d"}}, {'A', 'B', 'E', 'Z'}},
      // Lower-case letters, trailing slashes, "X:=" and blanks around entries.
      {" d=" + t + "/d/ ; x:=" + t + "/x//", {{'C', "/"}, {'D', t + "/d"}, {'X', t + "/x"}}, {'E'}},
      // Drive C stays on "/" unless mapped; broken entries are skipped.
      {"junk;=/x;1=/y;E;F=;G" + t, {{'C', "/"}}, {'E', 'F', 'G'}},
      // A later entry replaces an earlier one.
      {"D=" + t + "/c;D=" + t + "/d", {{'D', t + "/d"}}, {'E'}},
      // A relative root is taken from the host's current directory.
      {"D=d", {{'D', t + "/d"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    use_drives(c.table.c_str());
    for (const auto& [letter, root] : c.mapped) {
      EXPECT_EQ(to_host(std::string(1, letter) + ":\\"), root) << letter;
    }
    for (char letter : c.unmapped) {
      std::string host;
      EXPECT_FALSE(dos_to_host_path((std::string(1, letter) + ":\\FILE").c_str(), host)) << letter;
      EXPECT_EQ(dos_set_drive(letter - 'A' + 1), -1) << letter;
      EXPECT_EQ(dos_open((std::string(1, letter) + ":\\FILE").c_str(), DOS_READ | DOS_CREATE, SH_DENYNONE),
                -1);
    }
  }
  EXPECT_EQ(dos_set_drive(0), -1);
  EXPECT_EQ(dos_set_drive(27), -1);
}

TEST_F(PathsTest, CurrentDriveIsTheLongestRootPrefixOfTheHostDirectory) {
  make_dirs(tmp / "c/bbs/files");
  make_dirs(tmp / "c/nested/deep");
  make_dirs(tmp / "real/sub");
  ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "link").c_str()), 0);
  const std::string t = tmp.path;
  // D lies inside C; E is reached through a link the host resolves.
  const std::string table = "C=" + t + "/c;D=" + t + "/c/nested;E=" + t + "/link";
  struct Case {
    std::string host_dir;
    int drive;
    const char* cwd;
  };
  const Case cases[] = {
      {t + "/c", 3, "C:\\"},
      {t + "/c/bbs/files", 3, "C:\\BBS\\FILES"},
      {t + "/c/nested", 4, "D:\\"},
      {t + "/c/nested/deep", 4, "D:\\DEEP"},
      {t + "/real/sub", 5, "E:\\SUB"},
      // Outside every drive: the root of C.
      {t, 3, "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_dir);
    ASSERT_EQ(chdir(c.host_dir.c_str()), 0);
    use_drives(table.c_str());
    EXPECT_EQ(dos_get_drive(), c.drive);
    EXPECT_EQ(dos_cwd(), c.cwd);
  }
}

TEST_F(PathsTest, EachDriveKeepsItsOwnCurrentDirectory) {
  make_dirs(tmp / "c/bbs");
  make_dirs(tmp / "d/Sub/Inner");
  write_file(tmp / "d/Sub/file.txt", "x");
  const std::string t = tmp.path;
  ASSERT_EQ(chdir((tmp / "c").c_str()), 0);
  use_drives(("C=" + t + "/c;D=" + t + "/d").c_str());
  ASSERT_EQ(dos_get_drive(), 3);

  // Changing D's directory from C leaves the current drive and C alone.
  EXPECT_EQ(dos_chdir("D:\\SUB"), 0);
  EXPECT_EQ(dos_get_drive(), 3);
  EXPECT_EQ(dos_cwd(), "C:\\");
  EXPECT_EQ(host_cwd(), t + "/c");
  EXPECT_EQ(to_host("D:FILE.TXT"), t + "/d/Sub/file.txt");
  EXPECT_EQ(to_host("D:INNER\\..\\FILE.TXT"), t + "/d/Sub/file.txt");

  // Relative to the current drive's directory.
  EXPECT_EQ(dos_chdir("BBS"), 0);
  EXPECT_EQ(dos_cwd(), "C:\\BBS");
  EXPECT_EQ(host_cwd(), t + "/c/bbs");
  EXPECT_EQ(to_host("USER.DAT"), t + "/c/bbs/USER.DAT");
  EXPECT_EQ(to_host("\\USER.DAT"), t + "/c/USER.DAT");

  // Selecting D brings back its directory, and the host follows.
  EXPECT_EQ(dos_set_drive(4), 0);
  EXPECT_EQ(dos_get_drive(), 4);
  EXPECT_EQ(dos_cwd(), "D:\\SUB");
  EXPECT_EQ(host_cwd(), t + "/d/Sub");
  EXPECT_EQ(dos_chdir("inner"), 0);
  EXPECT_EQ(dos_cwd(), "D:\\SUB\\INNER");
  EXPECT_EQ(dos_set_drive(3), 0);
  EXPECT_EQ(dos_cwd(), "C:\\BBS");
  EXPECT_EQ(host_cwd(), t + "/c/bbs");

  // ".." never climbs above a drive's root.
  EXPECT_EQ(dos_chdir("D:\\..\\..\\.."), 0);
  EXPECT_EQ(to_host("D:"), t + "/d");
  EXPECT_EQ(to_host("C:\\..\\..\\X"), t + "/c/X");

  // Failures leave the directory as it was.
  EXPECT_EQ(dos_chdir("C:\\MISSING"), -1);
  EXPECT_EQ(dos_chdir("D:\\SUB\\FILE.TXT"), -1);
  EXPECT_EQ(dos_chdir("Q:\\"), -1);
  EXPECT_EQ(dos_chdir(""), -1);
  EXPECT_EQ(dos_cwd(), "C:\\BBS");

  char small[6];
  EXPECT_EQ(dos_getcwd(small, sizeof small), -1);
  char exact[7];
  EXPECT_EQ(dos_getcwd(exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "C:\\BBS");
}

TEST_F(PathsTest, ComponentsAreFoundWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> names;  // existing entries of the directory
    const char* dos;                 // the component asked for
    const char* host;                // what it must resolve to
  };
  const Case cases[] = {
      {{"User.Dat"}, "User.Dat", "User.Dat"},
      // The exact spelling wins over everything else.
      {{"USER.DAT", "user.dat", "User.dat"}, "User.dat", "User.dat"},
      // Then the all-upper spelling, then the all-lower one.
      {{"user.dat", "USER.DAT"}, "User.Dat", "USER.DAT"},
      {{"user.dat", "UsEr.dat"}, "User.Dat", "user.dat"},
      // Then the first case-insensitive match in byte order.
      {{"uSer.dat", "UsEr.dat", "usER.dat"}, "user.DAT", "UsEr.dat"},
      {{"UsEr.dat"}, "USER.DAT", "UsEr.dat"},
      // Missing: kept as written.
      {{"other.dat"}, "New.Dat", "New.Dat"},
      {{}, "USER.DAT", "USER.DAT"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    std::string dir = "case" + std::to_string(n++);
    make_dirs(tmp / dir);
    for (const std::string& name : c.names) write_file(tmp / dir + "/" + name, name);
    EXPECT_EQ(to_host("C:\\" + dir + "\\" + c.dos), tmp / dir + "/" + c.host);
  }
}

TEST_F(PathsTest, DirectoriesAndSeparatorsAlongTheWay) {
  make_dirs(tmp / "Bbs/Files");
  make_dirs(tmp / "bbs2/files");
  write_file(tmp / "Bbs/Files/Area.dat", "");
  const std::string t = tmp.path;
  const std::pair<const char*, std::string> cases[] = {
      {"C:\\BBS\\FILES\\AREA.DAT", t + "/Bbs/Files/Area.dat"},
      {"C:/bbs/files/area.dat", t + "/Bbs/Files/Area.dat"},
      {"c:\\Bbs/FILES\\\\.\\area.DAT", t + "/Bbs/Files/Area.dat"},
      {"C:\\BBS\\FILES\\", t + "/Bbs/Files"},
      {"C:\\BBS2\\FILES\\NEW.DAT", t + "/bbs2/files/NEW.DAT"},
      // A missing directory: it and everything below it as written.
      {"C:\\NewDir\\Sub\\X.DAT", t + "/NewDir/Sub/X.DAT"},
      {"C:\\NewDir\\..\\BBS", t + "/Bbs"},
      {"C:\\", t},
      {"C:", t},
      {"", t},
  };
  for (const auto& [dos, host] : cases) EXPECT_EQ(to_host(dos), host) << dos;
}

TEST_F(PathsTest, HostPathsTurnIntoTheirDosForm) {
  make_dirs(tmp / "c/bbs");
  make_dirs(tmp / "c/nested/deep");
  make_dirs(tmp / "real");
  ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "link").c_str()), 0);
  const std::string t = tmp.path;
  ASSERT_EQ(chdir((tmp / "c/bbs").c_str()), 0);
  use_drives(("C=" + t + "/c;D=" + t + "/c/nested;E=" + t + "/link").c_str());
  const std::pair<std::string, const char*> cases[] = {
      {t + "/c", "C:\\"},
      {t + "/c/", "C:\\"},
      {t + "/c/bbs/User.dat", "C:\\BBS\\USER.DAT"},
      {t + "/c/bbs/../bbs/./user.dat", "C:\\BBS\\USER.DAT"},
      {t + "/c//bbs///x", "C:\\BBS\\X"},
      {t + "/c/nested", "D:\\"},
      {t + "/c/nested/deep/a.b", "D:\\DEEP\\A.B"},
      {t + "/c/nestedX", "C:\\NESTEDX"},  // a prefix of the name is not a prefix of the path
      {t + "/link/f", "E:\\F"},
      {t + "/real/f", "E:\\F"},           // the same directory without the link
      {"user.dat", "C:\\BBS\\USER.DAT"},  // relative to the host's directory
      {"../nested/x", "D:\\X"},
      {t + "/elsewhere", "<no drive>"},
      {"/", "<no drive>"},
  };
  for (const auto& [host, dos] : cases) EXPECT_EQ(to_dos(host), dos) << host;

  // Taken from outside: an absolute host path becomes DOS, the rest stays.
  const std::pair<std::string, std::string> outside[] = {
      {t + "/c/bbs/user.dat", "C:\\BBS\\USER.DAT"},
      {t + "/c/nested/x", "D:\\X"},
      {"C:\\OPUS\\", "C:\\OPUS\\"},
      {"USER.DAT", "USER.DAT"},
      {"..\\X", "..\\X"},
      {t + "/elsewhere", t + "/elsewhere"},
      {"", ""},
  };
  for (const auto& [text, expected] : outside) EXPECT_EQ(outside_path_to_dos(text.c_str()), expected) << text;
}

TEST_F(PathsTest, HostToDosAndBackReachTheSameFile) {
  make_dirs(tmp / "Opus/Misc");
  write_file(tmp / "Opus/Misc/user.dat", "u");
  write_file(tmp / "Opus/Misc/Mixed.Bbs", "m");
  const std::pair<const char*, const char*> cases[] = {
      {"Opus/Misc/user.dat", "C:\\OPUS\\MISC\\USER.DAT"},
      {"Opus/Misc/Mixed.Bbs", "C:\\OPUS\\MISC\\MIXED.BBS"},
      {"Opus/Misc", "C:\\OPUS\\MISC"},
  };
  for (const auto& [name, expected] : cases) {
    std::string dos = to_dos(tmp / name);
    EXPECT_EQ(dos, expected);
    EXPECT_EQ(to_host(dos), tmp / name);
  }
}

TEST_F(PathsTest, ProgramPathIsTheDosFormOfTheExecutable) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::string base = std::string(exe).substr(std::string(exe).rfind('/') + 1);

  // With C on "/" the program's own path leads back to the executable.
  use_drives(nullptr);
  std::string dos = dos_program_path();
  ASSERT_GE(dos.size(), 3u);
  EXPECT_EQ(dos.substr(0, 3), "C:\\");
  EXPECT_EQ(dos, ascii_upper_for_test(dos));
  EXPECT_EQ(dos.find('/'), std::string::npos);
  std::string back = to_host(dos);
  char real[PATH_MAX];
  ASSERT_NE(realpath(back.c_str(), real), nullptr) << back;
  EXPECT_EQ(std::string(real), std::string(exe));

  // With no drive holding it: its name in the current directory.
  use_drives(("C=" + tmp.path).c_str());
  EXPECT_EQ(std::string(dos_program_path()), "C:\\" + ascii_upper_for_test(base));
}

// The directories of installed programs, whichever way they are named;
// a host's own directories are not among them.
TEST_F(PathsTest, DirectoriesOfInstalledProgramsAreKnown) {
  use_drives(("C=/;D=" + tmp.path).c_str());
  make_dirs(tmp / "bbs");
  struct Case {
    std::string dos;
    bool programs;
  };
  std::vector<Case> cases = {
      {"C:\\USR\\BIN\\", true},  {"c:\\usr\\bin", true}, {"C:\\USR\\LOCAL\\BIN\\", true},
      {"C:\\USR\\SBIN\\", true}, {"C:\\USR\\", false},   {"C:\\USR\\BIN\\X\\", false},
      {"C:\\", false},           {"D:\\BBS\\", false},   {"D:\\", false},
  };
  // /bin is /usr/bin itself on a merged system, and counts either way.
  if (std::filesystem::is_directory("/bin")) cases.push_back({"C:\\BIN\\", true});
  // The build's bindir, wherever the install prefix put it.
  std::string bindir;
  ASSERT_TRUE(host_to_dos_path(install_bindir(), bindir)) << install_bindir();
  cases.push_back({bindir, true});
  for (const Case& c : cases) EXPECT_EQ(dos_holds_installed_programs(c.dos.c_str()), c.programs) << c.dos;
}

}  // namespace
