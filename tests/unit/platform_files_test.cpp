// Files, share modes, devices and directory search of the DOS machine.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

class FilesTest : public PlatformTest {};

std::string read_all(int handle) {
  std::string out;
  char buffer[256];
  long n;
  while ((n = dos_read(handle, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

long write_text(int handle, const std::string& text) {
  return dos_write(handle, text.data(), text.size());
}

// ------------------------------------------------------------ open modes

TEST_F(FilesTest, OpenCreateTruncateAndAccess) {
  // A missing file is created with its name as written.
  EXPECT_EQ(dos_open("C:\\USER.DAT", DOS_RDWR, SH_DENYNONE), -1);
  int h = dos_open("C:\\USER.DAT", DOS_RDWR | DOS_CREATE, SH_DENYNONE);
  ASSERT_GE(h, 5);
  EXPECT_TRUE(host_exists(tmp / "USER.DAT"));
  EXPECT_EQ(write_text(h, "0123456789"), 10);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(read_file(tmp / "USER.DAT"), "0123456789");

  // Opening an existing file under another case reaches the same file.
  h = dos_open("c:\\user.dat", DOS_READ, SH_DENYNONE);
  ASSERT_GE(h, 5);
  EXPECT_EQ(read_all(h), "0123456789");
  // A read-only handle does not write.
  EXPECT_EQ(write_text(h, "x"), -1);
  EXPECT_EQ(dos_close(h), 0);

  // Create alone keeps the contents; truncate empties.
  h = dos_open("USER.DAT", DOS_RDWR | DOS_CREATE, SH_DENYNONE);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_filelength(h), 10);
  EXPECT_EQ(dos_close(h), 0);
  h = dos_open("USER.DAT", DOS_WRITE | DOS_CREATE | DOS_TRUNCATE, SH_DENYNONE);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_filelength(h), 0);
  // A write-only handle does not read.
  char c;
  EXPECT_EQ(dos_read(h, &c, 1), -1);
  EXPECT_EQ(dos_close(h), 0);

  // Exclusive create fails on an existing file and creates a missing one.
  EXPECT_EQ(dos_open("USER.DAT", DOS_RDWR | DOS_EXCLUSIVE_CREATE, SH_DENYNONE), -1);
  EXPECT_EQ(errno, EEXIST);
  h = dos_open("USER.SAV", DOS_RDWR | DOS_EXCLUSIVE_CREATE, SH_DENYNONE);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_TRUE(host_exists(tmp / "USER.SAV"));

  // Bad requests: a directory, a missing directory, an unknown access, a
  // truncation through a read-only handle.
  make_dirs(tmp / "BBS");
  EXPECT_EQ(dos_open("BBS", DOS_READ, SH_DENYNONE), -1);
  EXPECT_EQ(dos_open("NODIR\\X.DAT", DOS_RDWR | DOS_CREATE, SH_DENYNONE), -1);
  EXPECT_EQ(dos_open("USER.DAT", 3, SH_DENYNONE), -1);
  EXPECT_EQ(dos_open("USER.DAT", DOS_READ | DOS_TRUNCATE, SH_DENYNONE), -1);
  EXPECT_FALSE(host_exists(tmp / "NODIR"));
}

TEST_F(FilesTest, HandlesStartAtFiveAndAreReused) {
  write_file(tmp / "A.DAT", "a");
  int a = dos_open("A.DAT", DOS_READ, SH_DENYNONE);
  int b = dos_open("A.DAT", DOS_READ, SH_DENYNONE);
  ASSERT_GE(a, 5);
  ASSERT_GE(b, 5);
  EXPECT_NE(a, b);
  EXPECT_EQ(dos_close(a), 0);
  int c = dos_open("A.DAT", DOS_READ, SH_DENYNONE);
  EXPECT_EQ(c, a);
  EXPECT_EQ(dos_close(b), 0);
  EXPECT_EQ(dos_close(c), 0);
  // Invalid handles are refused without harm.
  char byte;
  for (int bad : {-1, 0, 1, 2, 4, c, 9999}) {
    EXPECT_EQ(dos_close(bad), -1) << bad;
    EXPECT_EQ(dos_read(bad, &byte, 1), -1) << bad;
    EXPECT_EQ(dos_write(bad, &byte, 1), -1) << bad;
    EXPECT_EQ(dos_seek(bad, 0, 0), -1) << bad;
    EXPECT_EQ(dos_filelength(bad), -1) << bad;
    EXPECT_EQ(dos_chsize(bad, 0), -1) << bad;
  }
}

std::set<int> open_descriptors() {
  std::set<int> fds;
  for (int fd = 0; fd < 1024; fd++)
    if (fcntl(fd, F_GETFD) >= 0) fds.insert(fd);
  return fds;
}

TEST_F(FilesTest, EveryDescriptorIsCloseOnExec) {
  write_file(tmp / "A.DAT", "a");
  std::set<int> before = open_descriptors();
  std::vector<int> handles = {
      dos_open("A.DAT", DOS_RDWR, SH_DENYNONE),
      dos_open("A.DAT", DOS_READ, SH_DENYWR),
      dos_open("A.DAT", DOS_WRITE, SH_DENYNONE),  // the share lock needs a second description
      dos_open("NUL", DOS_RDWR, SH_DENYNONE),
  };
  for (int h : handles) ASSERT_GE(h, 5);
  std::set<int> after = open_descriptors();
  int added = 0;
  for (int fd : after) {
    if (before.count(fd)) continue;
    added++;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_GE(added, 5);
  for (int h : handles) EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(open_descriptors(), before);
}

// ------------------------------------------------- reading and positions

TEST_F(FilesTest, ReadsStopShortAtEndOfFile) {
  write_file(tmp / "TEN.DAT", "0123456789");
  int h = dos_open("TEN.DAT", DOS_READ, SH_DENYNONE);
  ASSERT_GE(h, 5);
  char buffer[100];
  EXPECT_EQ(dos_read(h, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(dos_read(h, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(dos_read(h, buffer, sizeof buffer), 0);
  EXPECT_EQ(dos_read(h, buffer, 0), 0);
  EXPECT_EQ(dos_close(h), 0);
}

TEST_F(FilesTest, SeekFromEachOrigin) {
  write_file(tmp / "TEN.DAT", "0123456789");
  int h = dos_open("TEN.DAT", DOS_RDWR, SH_DENYNONE);
  ASSERT_GE(h, 5);
  struct Step {
    long offset;
    int whence;
    long position;  // -1: the seek fails
    char next;      // the byte read there, 0 for none
  };
  const Step steps[] = {
      {3, 0, 3, '3'},  {2, 1, 5, '5'},   {-1, 2, 9, '9'}, {0, 2, 10, 0},
      {-3, 1, 7, '7'}, {-100, 0, -1, 0}, {0, 7, -1, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.offset << "," << s.whence);
    long got = dos_seek(h, s.offset, s.whence);
    EXPECT_EQ(got, s.position);
    if (got < 0) continue;
    char c = 0;
    EXPECT_EQ(dos_read(h, &c, 1), s.next ? 1 : 0);
    if (s.next) {
      EXPECT_EQ(c, s.next);
      dos_seek(h, -1, 1);
    }
  }
  // Writing past the end fills the gap with zero bytes.
  EXPECT_EQ(dos_seek(h, 12, 0), 12);
  EXPECT_EQ(write_text(h, "Z"), 1);
  EXPECT_EQ(dos_filelength(h), 13);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(read_file(tmp / "TEN.DAT"), std::string("0123456789\0\0Z", 13));
}

// VIEW.DAT of size dots, open for reading and writing, with a view of it
// (view->fd -1 when none could be had); the handle, or -1.
int open_view(size_t size, DosView* view) {
  write_file("VIEW.DAT", std::string(size, '.'));  // in the current directory, drive C
  int h = dos_open("VIEW.DAT", DOS_RDWR, SH_DENYNONE);
  view->fd = -1;
  if (h >= 0 && !dos_view_open(h, long(size), view)) view->fd = -1;
  return h;
}

// A view writes in place, counts each write as one for the fault
// injection, and turns a fault of its mapping (the file cut shorter by
// someone else) into a failed call rather than the end of the program.
TEST_F(FilesTest, ViewWritesInPlaceAndSurvivesAFileCutShorter) {
  DosView view;
  int h = open_view(12288, &view);
  ASSERT_GE(h, 5);
  ASSERT_NE(view.fd, -1);
  platform_inject_fault(FAULT_NONE, 0);
  EXPECT_TRUE(dos_view_write(&view, 5000, "XY", 2));
  EXPECT_EQ(platform_write_count(), 1u);
  EXPECT_EQ(read_file(tmp / "VIEW.DAT").substr(4999, 4), ".XY.");
  char bytes[4] = {};
  EXPECT_TRUE(dos_view_read(&view, 4999, bytes, 4));
  EXPECT_EQ(std::string(bytes, 4), ".XY.");
  // Past the view: refused without a fault.
  EXPECT_FALSE(dos_view_read(&view, 12287, bytes, 2));
  // An injected fault fails the write before anything is written.
  platform_inject_fault(FAULT_EIO, 1);
  EXPECT_FALSE(dos_view_write(&view, 6000, "Z", 1));
  platform_inject_fault(FAULT_NONE, 0);
  EXPECT_EQ(read_file(tmp / "VIEW.DAT")[6000], '.');
  // Another program cuts the file to one page.
  ASSERT_EQ(truncate((tmp / "VIEW.DAT").c_str(), 4096), 0);
  errno = 0;
  EXPECT_FALSE(dos_view_read(&view, 8192, bytes, 4));
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(dos_view_write(&view, 9000, "Q", 1));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(dos_view_read(&view, 100, bytes, 4));
  EXPECT_EQ(std::string(bytes, 4), "....");
  dos_view_close(&view);
  EXPECT_EQ(read_file(tmp / "VIEW.DAT").size(), 4096u);
  EXPECT_EQ(dos_close(h), 0);
}

// Pages made ready for writing change no byte, also where the range runs
// past the view or the file was cut shorter; the writes into them land.
TEST_F(FilesTest, ViewPagesPreparedForWritingKeepTheirBytes) {
  DosView view;
  int h = open_view(10000, &view);
  ASSERT_GE(h, 5);
  ASSERT_NE(view.fd, -1);
  dos_view_prepare(&view, 1000, 5000);
  dos_view_prepare(&view, 9000, 5000);  // past the view: nothing
  dos_view_prepare(&view, 9999, 1);     // the last, partial page
  EXPECT_EQ(read_file(tmp / "VIEW.DAT"), std::string(10000, '.'));
  EXPECT_TRUE(dos_view_write(&view, 4095, "AB", 2));  // across a page edge
  EXPECT_TRUE(dos_view_write(&view, 9998, "CD", 2));
  std::string expected(10000, '.');
  expected.replace(4095, 2, "AB");
  expected.replace(9998, 2, "CD");
  EXPECT_EQ(read_file(tmp / "VIEW.DAT"), expected);
  ASSERT_EQ(truncate((tmp / "VIEW.DAT").c_str(), 4096), 0);
  dos_view_prepare(&view, 0, 10000);  // pages gone: left to the writes, which fail
  EXPECT_FALSE(dos_view_write(&view, 8000, "Q", 1));
  EXPECT_EQ(errno, EIO);
  dos_view_close(&view);
  EXPECT_EQ(read_file(tmp / "VIEW.DAT"), expected.substr(0, 4096));
  EXPECT_EQ(dos_close(h), 0);
}

// A gathered write puts its pieces one after the other at the offset, in
// groups of as many as one call takes, leaves the file's position alone,
// counts as one write, and reports how far it got when the file system
// takes no more.
TEST_F(FilesTest, PiecesAreWrittenInOrderAsOneWrite) {
  write_file(tmp / "GATHER.DAT", std::string(64, '.'));
  int h = dos_open("GATHER.DAT", DOS_RDWR, SH_DENYNONE);
  ASSERT_GE(h, 5);
  ASSERT_EQ(dos_seek(h, 10, 0), 10);
  // More pieces than one call takes, of sizes 0 to 6.
  std::vector<std::string> texts;
  std::string expected = std::string(64, '.');
  std::string joined;
  for (int i = 0; i < 2500; i++) {
    texts.emplace_back(size_t(i % 7), char('a' + i % 26));
    joined += texts.back();
  }
  std::vector<DosPiece> pieces;
  for (const std::string& t : texts) pieces.push_back(DosPiece{t.data(), t.size()});
  platform_inject_fault(FAULT_NONE, 0);
  EXPECT_EQ(dos_write_pieces(h, 32, pieces.data(), pieces.size()), long(joined.size()));
  EXPECT_EQ(platform_write_count(), 1u);
  EXPECT_EQ(read_file(tmp / "GATHER.DAT"), expected.substr(0, 32) + joined);
  EXPECT_EQ(dos_seek(h, 0, 1), 10);
  // An injected fault: nothing written.
  platform_inject_fault(FAULT_EIO, 1);
  EXPECT_EQ(dos_write_pieces(h, 0, pieces.data(), pieces.size()), -1);
  platform_inject_fault(FAULT_NONE, 0);
  EXPECT_EQ(read_file(tmp / "GATHER.DAT").substr(0, 32), expected.substr(0, 32));
  // A file size limit cuts it short: the bytes that fit, and their count.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      100, 100
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    long n = dos_write_pieces(h, 0, pieces.data(), pieces.size());
    _exit(n == 100 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(tmp / "GATHER.DAT").substr(0, 100), joined.substr(0, 100));
  EXPECT_EQ(dos_close(h), 0);
}

TEST_F(FilesTest, ChangeSizeExtendsWithZerosAndTruncates) {
  write_file(tmp / "SIZE.DAT", "abcd");
  int h = dos_open("SIZE.DAT", DOS_RDWR, SH_DENYNONE);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_seek(h, 2, 0), 2);
  EXPECT_EQ(dos_chsize(h, 2048), 0);
  EXPECT_EQ(dos_filelength(h), 2048);
  EXPECT_EQ(dos_seek(h, 0, 1), 2);  // the position stays
  EXPECT_EQ(read_file(tmp / "SIZE.DAT"), "abcd" + std::string(2044, '\0'));
  EXPECT_EQ(dos_chsize(h, 3), 0);
  EXPECT_EQ(read_file(tmp / "SIZE.DAT"), "abc");
  EXPECT_EQ(dos_chsize(h, 0), 0);
  EXPECT_EQ(dos_filelength(h), 0);
  EXPECT_EQ(dos_chsize(h, -1), -1);
  EXPECT_EQ(dos_close(h), 0);
  h = dos_open("SIZE.DAT", DOS_READ, SH_DENYNONE);
  EXPECT_EQ(dos_chsize(h, 10), -1);  // not through a read-only handle
  EXPECT_EQ(dos_close(h), 0);
}

// ------------------------------------------------------------------ names

TEST_F(FilesTest, ExistsDeleteAndRename) {
  write_file(tmp / "USER.DAT", "user");
  write_file(tmp / "user.sav", "save");
  make_dirs(tmp / "BBS");
  make_dirs(tmp / "d");
  use_drives(("C=" + tmp.path + ";D=" + tmp.path + "/d").c_str());

  const std::pair<const char*, bool> exists[] = {
      {"USER.DAT", true},     {"user.dat", true},      {"C:\\USER.SAV", true}, {"BBS", true},
      {"MISSING.DAT", false}, {"Q:\\USER.DAT", false}, {"NUL", true},          {"CON", true},
  };
  for (const auto& [path, expected] : exists) EXPECT_EQ(dos_exists(path), expected) << path;

  // Renaming onto an existing name fails, whatever its case, and harms
  // neither file.
  EXPECT_EQ(dos_rename("USER.DAT", "USER.SAV"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dos_rename("USER.DAT", "user.sav"), -1);
  EXPECT_EQ(read_file(tmp / "USER.DAT"), "user");
  EXPECT_EQ(read_file(tmp / "user.sav"), "save");
  // Missing source, another drive, a device.
  EXPECT_EQ(dos_rename("NONE.DAT", "NEW.DAT"), -1);
  EXPECT_EQ(dos_rename("USER.DAT", "D:\\USER.DAT"), -1);
  EXPECT_EQ(dos_rename("USER.DAT", "NUL"), -1);
  EXPECT_TRUE(host_exists(tmp / "USER.DAT"));
  // A free name: moved, new name as written; also into a directory.
  EXPECT_EQ(dos_rename("user.dat", "USER.BAK"), 0);
  EXPECT_FALSE(host_exists(tmp / "USER.DAT"));
  EXPECT_EQ(read_file(tmp / "USER.BAK"), "user");
  EXPECT_EQ(dos_rename("USER.BAK", "BBS\\USER.BAK"), 0);
  EXPECT_EQ(read_file(tmp / "BBS/USER.BAK"), "user");

  EXPECT_EQ(dos_unlink("bbs\\user.bak"), 0);
  EXPECT_FALSE(host_exists(tmp / "BBS/USER.BAK"));
  EXPECT_EQ(dos_unlink("BBS\\USER.BAK"), -1);
  EXPECT_EQ(dos_unlink("BBS"), -1);  // directories are not deleted
  EXPECT_TRUE(host_exists(tmp / "BBS"));
  EXPECT_EQ(dos_unlink("NUL"), -1);
}

// ------------------------------------------------------------ share modes

struct ShareCase {
  int hold_access, hold_share;
  int open_access, open_share;
  bool opens;
};

std::ostream& operator<<(std::ostream& out, const ShareCase& c) {
  return out << "held " << c.hold_access << "/" << std::hex << c.hold_share << ", opened " << std::dec
             << c.open_access << "/" << std::hex << c.open_share << std::dec;
}

const ShareCase share_cases[] = {
    {DOS_RDWR, SH_DENYNONE, DOS_RDWR, SH_DENYNONE, true},
    {DOS_READ, SH_DENYNONE, DOS_RDWR, SH_DENYWR, true},
    {DOS_RDWR, SH_DENYWR, DOS_READ, SH_DENYNONE, true},
    {DOS_WRITE, SH_DENYNONE, DOS_WRITE, SH_DENYNONE, true},
    {DOS_RDWR, SH_DENYNONE, DOS_RDWR, SH_DENYALL, false},
    {DOS_READ, SH_DENYNONE, DOS_READ, SH_DENYALL, false},
    {DOS_WRITE, SH_DENYNONE, DOS_RDWR, SH_DENYALL, false},
    {DOS_RDWR, SH_DENYWR, DOS_RDWR, SH_DENYALL, false},
    {DOS_RDWR, SH_DENYALL, DOS_READ, SH_DENYNONE, false},
    {DOS_READ, SH_DENYALL, DOS_RDWR, SH_DENYNONE, false},
    {DOS_RDWR, SH_DENYALL, DOS_WRITE, SH_DENYWR, false},
    {DOS_RDWR, SH_DENYALL, DOS_RDWR, SH_DENYALL, false},
};

// Reads one byte from a pipe, waiting up to 30 seconds.  -1 on timeout or end.
int read_byte_waiting(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 30000) != 1) return -1;
  char c;
  return read(fd, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

// A second process that opens the file and holds it until released.
struct Holder {
  pid_t pid = -1;
  int release_fd = -1;
  bool opened = false;

  Holder(const char* dos_path, int access, int share) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      int h = dos_open(dos_path, access, share);
      char answer = h >= 5 ? '1' : '0';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(h >= 5 && dos_close(h) == 0 ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    opened = read_byte_waiting(ready[0]) == '1';
    close(ready[0]);
  }
  // Lets the file go and waits until the process has ended.
  bool release() {
    if (pid <= 0) return false;
    close(release_fd);
    int status = 0;
    bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid = -1;
    return ok;
  }
  ~Holder() {
    if (pid > 0) release();
  }
};

// Replacing a file in one step: the new file takes the old one's mode; a
// symbolic link stays a link and its target is replaced; a missing target is
// a plain rename; a directory is never replaced.
TEST_F(FilesTest, ReplaceFileKeepsModeAndLinks) {
  write_file(tmp / "OPT.INI", "old", 0640);
  write_file(tmp / "OPT.IN$", "new", 0600);
  EXPECT_EQ(dos_replace_file("OPT.IN$", "OPT.INI"), 0);
  EXPECT_EQ(read_file(tmp / "OPT.INI"), "new");
  EXPECT_FALSE(host_exists(tmp / "OPT.IN$"));
  struct stat st;
  ASSERT_EQ(stat((tmp / "OPT.INI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  make_dirs(tmp / "REAL");
  write_file(tmp / "REAL/LINKED.INI", "linked old");
  ASSERT_EQ(symlink((tmp / "REAL/LINKED.INI").c_str(), (tmp / "LINKED.INI").c_str()), 0);
  write_file(tmp / "LINKED.IN$", "linked new");
  EXPECT_EQ(dos_replace_file("LINKED.IN$", "LINKED.INI"), 0);
  struct stat link;
  ASSERT_EQ(lstat((tmp / "LINKED.INI").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(read_file(tmp / "REAL/LINKED.INI"), "linked new");

  write_file(tmp / "FRESH.IN$", "fresh");
  EXPECT_EQ(dos_replace_file("FRESH.IN$", "FRESH.INI"), 0);
  EXPECT_EQ(read_file(tmp / "FRESH.INI"), "fresh");

  make_dirs(tmp / "DIR.INI");
  write_file(tmp / "DIR.IN$", "x");
  EXPECT_EQ(dos_replace_file("DIR.IN$", "DIR.INI"), -1);
  EXPECT_TRUE(host_exists(tmp / "DIR.IN$"));
}

// What a path names, found without opening it: a FIFO is told apart at once.
TEST_F(FilesTest, FileKindWithoutOpening) {
  write_file(tmp / "USER.DAT", "user");
  make_dirs(tmp / "BBS");
  ASSERT_EQ(mkfifo((tmp / "PIPE.DAT").c_str(), 0600), 0);
  const std::pair<const char*, DosFileKind> kinds[] = {
      {"USER.DAT", DOS_KIND_FILE}, {"BBS", DOS_KIND_DIRECTORY},        {"PIPE.DAT", DOS_KIND_OTHER},
      {"NUL", DOS_KIND_DEVICE},    {"C:\\BBS\\LPT1", DOS_KIND_DEVICE}, {"MISSING.DAT", DOS_KIND_NONE},
  };
  for (const auto& [path, kind] : kinds) EXPECT_EQ(dos_file_kind(path), kind) << path;
  use_drives(("C=" + tmp.path + ";E=/dev").c_str());
  EXPECT_EQ(dos_file_kind("E:\\NULL"), DOS_KIND_DEVICE) << "a character device of the host";
}

TEST_F(FilesTest, ShareModesAgainstAnotherProcess) {
  write_file(tmp / "USER.DAT", std::string(1024, 'u'));
  for (const ShareCase& c : share_cases) {
    SCOPED_TRACE(testing::Message() << c);
    Holder holder("C:\\USER.DAT", c.hold_access, c.hold_share);
    ASSERT_TRUE(holder.opened);
    int h = dos_open("c:\\user.dat", c.open_access, c.open_share);
    EXPECT_EQ(h >= 5, c.opens);
    if (h >= 5) {
      EXPECT_EQ(dos_close(h), 0);
    } else {
      EXPECT_EQ(errno, EACCES);
    }
    // Once the other process has let go, the open goes through.
    ASSERT_TRUE(holder.release());
    h = dos_open("C:\\USER.DAT", c.open_access, c.open_share);
    EXPECT_GE(h, 5);
    EXPECT_EQ(dos_close(h), 0);
  }
}

TEST_F(FilesTest, ShareModesBetweenTwoOpensOfThisProcess) {
  write_file(tmp / "USER.DAT", std::string(1024, 'u'));
  for (const ShareCase& c : share_cases) {
    SCOPED_TRACE(testing::Message() << c);
    int held = dos_open("USER.DAT", c.hold_access, c.hold_share);
    ASSERT_GE(held, 5);
    int h = dos_open("USER.DAT", c.open_access, c.open_share);
    EXPECT_EQ(h >= 5, c.opens);
    if (h >= 5) {
      EXPECT_EQ(dos_close(h), 0);
    }
    EXPECT_EQ(dos_close(held), 0);
    h = dos_open("USER.DAT", c.open_access, c.open_share);
    EXPECT_GE(h, 5);
    EXPECT_EQ(dos_close(h), 0);
  }
}

TEST_F(FilesTest, ClosingOneSharedHandleKeepsTheOthersLock) {
  write_file(tmp / "USER.DAT", "u");
  int a = dos_open("USER.DAT", DOS_RDWR, SH_DENYNONE);
  int b = dos_open("USER.DAT", DOS_READ, SH_DENYNONE);
  ASSERT_GE(a, 5);
  ASSERT_GE(b, 5);
  EXPECT_EQ(dos_close(b), 0);
  EXPECT_EQ(dos_open("USER.DAT", DOS_RDWR, SH_DENYALL), -1);
  Holder other("USER.DAT", DOS_RDWR, SH_DENYALL);
  EXPECT_FALSE(other.opened);
  other.release();
  EXPECT_EQ(dos_close(a), 0);
  int h = dos_open("USER.DAT", DOS_RDWR, SH_DENYALL);
  EXPECT_GE(h, 5);
  EXPECT_EQ(dos_close(h), 0);
}

TEST_F(FilesTest, TruncatingOpenOfAHeldFileFailsAndLeavesItWhole) {
  write_file(tmp / "USER.DAT", "precious");
  Holder holder("USER.DAT", DOS_RDWR, SH_DENYALL);
  ASSERT_TRUE(holder.opened);
  EXPECT_EQ(dos_open("USER.DAT", DOS_RDWR | DOS_CREATE | DOS_TRUNCATE, SH_DENYNONE), -1);
  EXPECT_EQ(read_file(tmp / "USER.DAT"), "precious");
  ASSERT_TRUE(holder.release());
}

// The lock is the one byte at 0x100000000: another program (the host under
// DOSBox-X) that takes it directly is seen, and sees us.
TEST_F(FilesTest, ShareLockIsTheByteAtFourGigabytes) {
  write_file(tmp / "USER.DAT", "u");
  struct Case {
    short foreign;  // the lock another program holds
    off_t start;
    int share;
    bool opens;
  };
  const Case cases[] = {
      {F_WRLCK, 0x100000000LL, SH_DENYNONE, false},
      {F_RDLCK, 0x100000000LL, SH_DENYNONE, true},
      {F_RDLCK, 0x100000000LL, SH_DENYALL, false},
      {F_WRLCK, 0x0FFFFFFFFLL, SH_DENYALL, true},  // the bytes around it do not count
      {F_WRLCK, 0x100000001LL, SH_DENYALL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foreign << " at " << c.start << " share " << c.share);
    int fd = open((tmp / "USER.DAT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    lock.l_type = c.foreign;
    lock.l_whence = SEEK_SET;
    lock.l_start = c.start;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    int h = dos_open("USER.DAT", DOS_RDWR, c.share);
    EXPECT_EQ(h >= 5, c.opens);
    if (h >= 5) {
      // And the foreign program sees ours.
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = 0x100000000LL;
      probe.l_len = 1;
      int other = open((tmp / "USER.DAT").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(fcntl(other, F_OFD_GETLK, &probe), 0);
      EXPECT_EQ(probe.l_type, c.share == SH_DENYALL ? F_WRLCK : F_RDLCK);
      close(other);
      EXPECT_EQ(dos_close(h), 0);
    }
    close(fd);
  }
}

// ---------------------------------------------------------------- devices

TEST_F(FilesTest, NulSwallowsWritesAndReadsAsEmpty) {
  for (const char* name : {"NUL", "nul", "C:\\BBS\\NUL", "NUL.DAT", "NUL:"}) {
    SCOPED_TRACE(name);
    int h = dos_open(name, DOS_RDWR, SH_DENYNONE);
    ASSERT_GE(h, 5);
    EXPECT_EQ(write_text(h, "gone"), 4);
    char c;
    EXPECT_EQ(dos_read(h, &c, 1), 0);
    EXPECT_EQ(dos_filelength(h), 0);
    EXPECT_EQ(dos_close(h), 0);
  }
  EXPECT_FALSE(host_exists(tmp / "NUL"));
  EXPECT_FALSE(host_exists(tmp / "NUL.DAT"));
}

TEST_F(FilesTest, ConWritesToTheConsoleAndReadsTheKeyboard) {
  std::string printed;
  console_capture(&printed);
  int h = dos_open("CON", DOS_RDWR, SH_DENYNONE);
  ASSERT_GE(h, 5);
  EXPECT_EQ(write_text(h, "Report line\r\n"), 13);
  console_capture(nullptr);
  EXPECT_EQ(printed, "Report line\r\n");
  kbd_clear();
  kbd_push_text("ab");
  char buffer[16];
  EXPECT_EQ(dos_read(h, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  // An empty buffer in the tests is the end of input.
  EXPECT_EQ(dos_read(h, buffer, sizeof buffer), 0);
  EXPECT_EQ(dos_seek(h, 10, 0), 0);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_FALSE(host_exists(tmp / "CON"));
}

class PrinterTest : public FilesTest {
 protected:
  SavedEnv saved_path{"PATH"};
  void SetUp() override {
    FilesTest::SetUp();
    if (access("/dev/lp0", W_OK) == 0 || access("/dev/lp1", W_OK) == 0 || access("/dev/lp2", W_OK) == 0)
      GTEST_SKIP() << "a real parallel port is writable here";
    make_dirs(tmp / "bin");
  }
  // Puts an "lp" with that script first on PATH.
  void install_spooler(const std::string& script) {
    write_file(tmp / "bin/lp", "#!/bin/sh\n" + script, 0755);
    setenv("PATH", (tmp / "bin" + ":" + saved_path.value.value_or("/usr/bin:/bin")).c_str(), 1);
  }
};

// The spooler gets UTF-8: code page 437 as its glyphs, CR, LF and form feed
// kept as controls, every other control byte (a caller's ESC, a backspace)
// drawn as its glyph so it cannot act on the printer.  A plain open of LPTn
// passes lp no arguments.
TEST_F(PrinterTest, LptGivesTheSpoolerUtf8WithItsControlsKept) {
  install_spooler("echo \"$#\" > '" + tmp / "lp.args" + "'\ncat > '" + tmp / "lp.out" + "'\n");
  const std::string cp437 = std::string("Name: Joe \xB3 Sysop \xC4\xC2\xCD \x81\r\n") + "\x1b[2J\b\x7f" +
                            std::string(1, '\0') + "\t" + std::string(100000, '=') + "\f";
  const std::string utf8 = std::string("Name: Joe \u2502 Sysop \u2500\u252C\u2550 \u00FC\r\n") +
                           "\u2190[2J\u25D8\u2302 \u25CB" + std::string(100000, '=') + "\f";
  for (const char* name : {"LPT1", "lpt2", "LPT3:", "C:\\ANY\\LPT1.TXT", "PRN"}) {
    SCOPED_TRACE(name);
    std::remove((tmp / "lp.out").c_str());
    std::set<int> before = open_descriptors();
    int h = dos_open(name, DOS_WRITE, SH_DENYNONE);
    ASSERT_GE(h, 5);
    for (int fd : open_descriptors())
      if (!before.count(fd)) {
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      }
    EXPECT_EQ(write_text(h, cp437), static_cast<long>(cp437.size()));
    EXPECT_EQ(dos_close(h), 0);  // waits for the spooler
    EXPECT_TRUE(read_file(tmp / "lp.out") == utf8) << read_file(tmp / "lp.out").substr(0, 80);
    EXPECT_EQ(read_file(tmp / "lp.args"), "0\n");
    EXPECT_STREQ(dos_printer_message(), "");
  }
}

// A print job tells lp its title and how the page is laid out; the queue
// is lp's to choose (no -d).
TEST_F(PrinterTest, PrintJobSettingsBecomeLpOptions) {
  install_spooler("for a in \"$@\"; do echo \"$a\"; done > '" + tmp / "lp.args" + "'\ncat > /dev/null\n");
  struct Case {
    PrintJob job;
    const char* args;
  };
  const Case cases[] = {
      {{"Brackenfel User Report for Opus", 80, 6},
       "-t\nBrackenfel User Report for Opus\n-o\ncpi=10\n-o\nlpi=6\n"},
      {{"Wide", 132, 8}, "-t\nWide\n-o\ncpi=17\n-o\nlpi=8\n"},
      {{"Bad\x1b]0;x\a title\xB3", 80, 0}, "-t\nBad]0;x title\n-o\ncpi=10\n"},
      {{nullptr, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int h = dos_open_printer("LPT2", &c.job);
    ASSERT_GE(h, 5);
    EXPECT_EQ(write_text(h, "x\f"), 2);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(read_file(tmp / "lp.args"), c.args);
  }
  // Only a printer is a print job.
  PrintJob job = {"t", 80, 6};
  EXPECT_EQ(dos_open_printer("REPORT.TXT", &job), -1);
  EXPECT_FALSE(host_exists(tmp / "REPORT.TXT"));
}

// A job lp does not take: the close fails and the first line of lp's error
// output is kept, in code page 437 and without controls, whether lp read
// the job first or went away at once (the writes then fail too).  The next
// job that goes through clears it.
TEST_F(PrinterTest, FailedJobKeepsTheFirstLineOfLpsError) {
  struct Case {
    const char* what;
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"read, then refused",
       "cat > /dev/null\necho 'lp: Error - no default destination available.' >&2\n"
       "echo 'second line' >&2\nexit 1\n",
       "lp: Error - no default destination available."},
      {"gone at once",
       "printf '  lp: Fehler \\342\\200\\234x\\342\\200\\235 f\\303\\274r \\033[31mrot\\t!\\r\\n' >&2\nexit "
       "1\n",
       "lp: Fehler ?x? f\x81r [31mrot !"},
      {"killed without a word", "kill -9 $$\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install_spooler(c.script);
    int h = dos_open("LPT1", DOS_WRITE, SH_DENYNONE);
    ASSERT_GE(h, 5);
    write_text(h, std::string(1 << 20, 'x'));
    EXPECT_EQ(dos_close(h), -1);
    EXPECT_STREQ(dos_printer_message(), c.message);
  }
  install_spooler("cat > /dev/null\n");
  int h = dos_open("LPT1", DOS_WRITE, SH_DENYNONE);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_STREQ(dos_printer_message(), "");
}

// lp is looked for in the absolute directories of PATH only: an "lp" in
// the current directory, reached by an empty or a relative entry, is never
// run.
TEST_F(PrinterTest, SpoolerOnlyFromAbsolutePathEntries) {
  make_dirs(tmp / "here/bin");
  write_file(tmp / "here/lp", "#!/bin/sh\ntouch '" + tmp / "ran" + "'\ncat >/dev/null\n", 0755);
  write_file(tmp / "here/bin/lp", "#!/bin/sh\ntouch '" + tmp / "ran" + "'\ncat >/dev/null\n", 0755);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((tmp / "here").c_str()), 0);
  for (const char* path : {"", ":", "bin", ".:bin", "::bin:", "./bin"}) {
    SCOPED_TRACE(path);
    setenv("PATH", path, 1);
    EXPECT_EQ(dos_open("LPT1", DOS_WRITE, SH_DENYNONE), -1);
  }
  install_spooler("exec /bin/cat > /dev/null\n");
  setenv("PATH", (std::string(":bin:") + tmp / "bin").c_str(), 1);
  int h = dos_open("LPT1", DOS_WRITE, SH_DENYNONE);
  EXPECT_GE(h, 5);
  EXPECT_EQ(dos_close(h), 0);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(host_exists(tmp / "ran"));
}

TEST_F(PrinterTest, LptFailsWithoutSpoolerAndReportsAFailedJob) {
  make_dirs(tmp / "empty");
  setenv("PATH", (tmp / "empty").c_str(), 1);
  EXPECT_EQ(dos_open("LPT1", DOS_WRITE, SH_DENYNONE), -1);
  EXPECT_FALSE(host_exists(tmp / "LPT1"));
  EXPECT_TRUE(dos_exists("LPT1"));

  // A spooler that goes away without reading: the writes fail, the program
  // lives on (no SIGPIPE), and the close reports the failed job.
  install_spooler("exit 3\n");
  int h = dos_open("LPT1", DOS_WRITE, SH_DENYNONE);
  ASSERT_GE(h, 5);
  std::string page(1 << 20, 'x');
  EXPECT_LT(write_text(h, page), static_cast<long>(page.size()));
  EXPECT_EQ(dos_close(h), -1);
}

// ------------------------------------------------------ directory search

std::vector<std::string> find_all(const std::string& pattern) {
  std::vector<std::string> found;
  DosFind f;
  if (dos_findfirst(pattern.c_str(), &f) != 0) return found;
  do {
    found.push_back(f.name);
  } while (dos_findnext(&f) == 0);
  EXPECT_EQ(f.state, nullptr);
  return found;
}

TEST_F(FilesTest, WildcardSearch) {
  struct Case {
    const char* pattern;
    std::vector<std::string> files;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"ACTIVE??.DAT",
       {"ACTIVE00.DAT", "active01.dat", "ACTIVE1.DAT", "ACTIVE.DAT", "ACTIVE123.DAT", "ACTIVE00.BAK",
        "LASTUS00.DAT"},
       {"ACTIVE.DAT", "ACTIVE00.DAT", "ACTIVE01.DAT", "ACTIVE1.DAT"}},
      {"*.BBS", {"12.bbs", "1.BBS", "3.ABS", "4.BBSX", "README", "x.Bbs"}, {"1.BBS", "12.BBS", "X.BBS"}},
      {"USER*.*",
       {"USER.DAT", "USER.SAV", "USERS", "user1.bak", "XUSER.DAT", "USE.DAT"},
       {"USER.DAT", "USER.SAV", "USER1.BAK", "USERS"}},
      {"*.*", {"B.DAT", "A", ".hidden", "long-name.text", "a.b.c"}, {"A", "B.DAT"}},
      {"*", {"A.DAT", "B", "CC"}, {"B", "CC"}},
      {"*.", {"A.DAT", "B"}, {"B"}},
      {"user.dat", {"User.Dat", "USER.DA"}, {"USER.DAT"}},
      {"*1.DAT", {"A1.DAT", "B2.DAT", "C.TXT"}, {"A1.DAT", "B2.DAT"}},  // what follows * is ignored
      {"?.*", {"A.X", "AB.X", "C"}, {"A.X", "C"}},
      {"LASTUS*.DAT",
       {"lastus07.dat", "LASTUS01.DAT", "Lastus03.Dat"},
       {"LASTUS01.DAT", "LASTUS03.DAT", "LASTUS07.DAT"}},
      {"*.XYZ", {"A.DAT"}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string dir = "F";
    dir += std::to_string(n++);
    make_dirs(tmp / dir);
    // Made in reverse so that the order found is not the order made.
    for (auto it = c.files.rbegin(); it != c.files.rend(); ++it) write_file(tmp / dir + "/" + *it, "");
    EXPECT_EQ(find_all("C:\\" + dir + "\\" + c.pattern), c.expected);
  }
}

TEST_F(FilesTest, SearchSeesRegularFilesWithTheirSizes) {
  make_dirs(tmp / "Bbs/SUBDIR.DAT");
  write_file(tmp / "Bbs/ONE.DAT", "1");
  write_file(tmp / "Bbs/three.dat", "333");
  write_file(tmp / "Bbs/dup.dat", "lower");
  write_file(tmp / "Bbs/DUP.DAT", "upper!");
  ASSERT_EQ(symlink("ONE.DAT", (tmp / "Bbs/LINK.DAT").c_str()), 0);
  ASSERT_EQ(symlink("SUBDIR.DAT", (tmp / "Bbs/DIRLINK.DAT").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp / "Bbs/FIFO.DAT").c_str(), 0644), 0);

  std::vector<std::pair<std::string, uint32_t>> found;
  DosFind f;
  ASSERT_EQ(dos_findfirst("bbs\\*.DAT", &f), 0);
  do {
    found.emplace_back(f.name, f.size);
  } while (dos_findnext(&f) == 0);
  // Two names equal but for case show once, as the one DOS would open.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"DUP.DAT", 6}, {"LINK.DAT", 1}, {"ONE.DAT", 1}, {"THREE.DAT", 3}};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(dos_findnext(&f), -1);
  dos_findclose(&f);  // harmless after the end

  // Relative to the drive's current directory, and ended early.
  ASSERT_EQ(dos_chdir("BBS"), 0);
  ASSERT_EQ(dos_findfirst("T*.*", &f), 0);
  EXPECT_STREQ(f.name, "THREE.DAT");
  dos_findclose(&f);
  EXPECT_EQ(f.state, nullptr);
  dos_findclose(&f);

  EXPECT_EQ(dos_findfirst("C:\\NODIR\\*.*", &f), -1);
  EXPECT_EQ(dos_findfirst("Q:\\*.*", &f), -1);
  EXPECT_EQ(dos_findfirst("C:\\BBS\\", &f), -1);
  EXPECT_EQ(f.state, nullptr);
}

}  // namespace
