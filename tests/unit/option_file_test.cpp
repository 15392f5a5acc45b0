// The option file: the string pool's sharing of equal strings and endings,
// reading back what was saved, the version 1 conversion, the version and
// signature tests, damaged pools, finding the file along PATH, and the
// normalisation after loading.
#include "frame/option_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/prm_file.h"

namespace {

// Gives EXPECT_EXIT something to match: it compares the child's standard error, while the
// program's text goes to the console capture. Called first inside the death statement, so it
// replaces the fixture's capture in the child and leaves the parent's alone.
void print_to_stderr() {
  // In a death test's child: everything printed is captured and written to
  // standard error when the program ends (dos_exit runs the exit handlers).
  static std::string printed_in_child;
  printed_in_child.clear();
  console_capture(&printed_in_child);
  // The lambda captures nothing, as atexit requires, so the buffer has to be static. It is
  // constructed before this handler is registered, and exit work runs in reverse order, so the
  // text is written out before the string is destroyed.
  std::atexit([] { std::fwrite(printed_in_child.data(), 1, printed_in_child.size(), stderr); });
}

// Reads a little-endian word: the bytes EF BE give 0xBEEF. The casts to uint8_t matter where char
// is signed, since a byte such as 0xEF would otherwise spread its sign into the upper half.
// Nothing checks the range, so `at + 1` must lie inside the string.
uint16_t word_at(const std::string& bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
}

// The NUL-terminated pool string an offset in the header names.
std::string pool_string(const std::string& bytes, size_t slot_at) {
  uint16_t offset = word_at(bytes, slot_at);
  // Slot values count from the start of the pool, which follows the 120-byte header, so offset 3
  // means file byte 123. c_str() guarantees a final NUL, but the offset itself must lie within the
  // bytes read.
  return std::string(bytes.c_str() + 120 + offset);
}

// The search resumes one character after each hit, so overlapping occurrences are counted too.
size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) n++;
  return n;
}

// Header slots of the nine strings.
constexpr size_t SLOT_PRM = 80, SLOT_DATABASE = 82, SLOT_SAVE = 84, SLOT_INDEX = 88, SLOT_TZ = 90,
                 SLOT_OPUS = 92, SLOT_DATABASE_PATH = 94, SLOT_STATUS = 96, SLOT_INDEX_PATH = 98;

// Runs each test in a temporary tree where PROG plays the program's directory and CWD the current
// one. The code under test works on globals (options, run_state, option_header, host_prm,
// batch_options), so SetUp puts known values in them, or one test's results would leak into the
// next.
class OptionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // Remembered before the directory is changed. TearDown also runs when an assertion in SetUp
    // fails, and it takes an empty old_cwd to mean that there is no directory to go back to.
    old_cwd = here;
    ASSERT_TRUE(make_dirs(root->host("PROG")));
    ASSERT_TRUE(make_dirs(root->host("CWD")));
    ASSERT_EQ(chdir(root->host("CWD").c_str()), 0);
    // The current directory is set twice, once for the host and once through the DOS layer, so
    // that relative names agree in both. TearDown puts both back.
    ASSERT_EQ(dos_chdir(root->dos("CWD").c_str()), 0);
    const char* path = std::getenv("PATH");
    old_path = path ? path : "";

    // These D: paths are the starting values. Tests that load a file mostly store C: paths in it,
    // so the drive letter shows whether a value was read or kept.
    options = make_options("D:\\OPUS\\", "D:\\DB\\", "D:\\STATUS\\");
    set_text_field(options.index_program_path, "D:\\INDEX\\");
    // The trailing backslash is part of the value: the directory, the program name and .INI are
    // put together to give the DOS name of the file that ini() names on the host.
    set_text_field(run_state.program_dir, (root->dos("PROG") + "\\").c_str());
    set_text_field(run_state.program_name, "BRAK17");
    // Cleared so that a version check such as option_header_is_v2() depends on what the current
    // test loads and not on an earlier header.
    std::memset(&option_header, 0, sizeof option_header);
    std::memset(host_prm.fixed_part, 0, sizeof host_prm.fixed_part);
    batch_options = BatchOptions{};
    run_state.database_from_command_line = false;
    console_capture(&printed);
  }

  void TearDown() override {
    // The capture holds a pointer to `printed`, which is destroyed with the fixture, so it must be
    // detached first.
    console_capture(nullptr);
    // Drops keys that a test queued and the program did not read, such as the Enter for the
    // installation dialog, before they can answer a prompt in a later test.
    kbd_clear();
    setenv("PATH", old_path.c_str(), 1);
    if (!old_cwd.empty()) {
      std::string dos_old;
      if (host_to_dos_path(old_cwd.c_str(), dos_old)) dos_chdir(dos_old.c_str());
      // The process leaves the temporary tree here, before `root` is destroyed along with the
      // fixture.
      ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
  }

  std::string ini() const { return root->host("PROG") + "/BRAK17.INI"; }

  std::unique_ptr<TempDir> root;
  std::string old_cwd, old_path, printed;
};

// ------------------------------------------------------------- the pool

TEST_F(OptionFile, PoolSharesEqualStringsAndEndings) {
  struct Case {
    const char* what;
    const char *opus, *status, *database;
    unsigned saved;           // 0: no optimisation line
    int status_from_opus;     // offset of status_path minus that of opus_path; -1 own copy
    int database_from_opus;   // likewise for database_path
    const char* status_back;  // what reads back
    const char* database_back;
  };
  const Case cases[] = {
      {"three equal paths", "D:\\BBS\\", "D:\\BBS\\", "D:\\BBS\\", 14, 0, 0, "D:\\BBS\\", "D:\\BBS\\"},
      {"an ending inside a longer string", "D:\\BBS\\", "D:\\ST\\", "BBS\\", 4, -1, 3, "D:\\ST\\", "BBS\\"},
      {"letter case folded", "D:\\BBS\\", "d:\\bbs\\", "D:\\DB\\", 7, 0, -1, "D:\\BBS\\", "D:\\DB\\"},
      {"nothing shared", "D:\\A\\", "D:\\B\\", "D:\\C\\", 0, -1, -1, "D:\\B\\", "D:\\C\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(ini(), ""));  // save_options never creates the file
    set_text_field(options.opus_path, c.opus);
    set_text_field(options.status_path, c.status);
    set_text_field(options.database_path, c.database);
    // Left empty so that this path adds nothing to the savings; the case with nothing shared
    // expects no optimisation line at all.
    set_text_field(options.index_program_path, "");
    printed.clear();
    ASSERT_EQ(save_options(false), 0);

    std::string expected = "Saving Options... ";
    if (c.saved) expected += "Optimization Saved " + std::to_string(c.saved) + " Bytes. ";
    EXPECT_EQ(printed, expected);

    std::string bytes = read_file(ini());
    ASSERT_GE(bytes.size(), 120u);
    EXPECT_EQ(bytes.substr(0, 4), "BRAK");
    EXPECT_EQ(word_at(bytes, 4), 2);
    // The file has an even length, and its pool begins with a NUL, so offset 0 names an empty
    // string.
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_EQ(bytes[120], '\0');
    int opus = word_at(bytes, SLOT_OPUS);
    // A value of -1 skips the offset check; such a string is then checked by what reads back
    // below.
    if (c.status_from_opus >= 0) {
      EXPECT_EQ(int(word_at(bytes, SLOT_STATUS)) - opus, c.status_from_opus);
    }
    if (c.database_from_opus >= 0) {
      EXPECT_EQ(int(word_at(bytes, SLOT_DATABASE_PATH)) - opus, c.database_from_opus);
    }
    // Equal offsets show that the slots agree; this shows that no second copy was left in the pool
    // as well.
    if (c.saved == 14) {
      EXPECT_EQ(count_of(bytes.substr(120), "D:\\BBS\\"), 1u);
    }

    // Emptied so that the values compared below have to come from the file.
    set_text_field(options.status_path, "");
    set_text_field(options.database_path, "");
    ASSERT_EQ(load_options(), 0);
    EXPECT_STREQ(options.opus_path, c.opus);
    EXPECT_STREQ(options.status_path, c.status_back);
    EXPECT_STREQ(options.database_path, c.database_back);
  }
}

TEST_F(OptionFile, SavedFileReadsBackWordForWord) {
  ASSERT_TRUE(write_file(ini(), ""));
  options.option_flags = OPT_AUTO_SAVE | OPT_FORCED_VIDEO | OPT_BIOS_WRITES | OPT_TRANSLATE_GRAPHICS;
  options.reserved_word = 0xBEEF;
  options.last_index_count = 4321;
  options.inactivity_seconds = 600;
  set_text_field(options.prm_name, "MAIN.PRM");
  set_text_field(options.time_zone, "EST05EDT");
  // A snapshot for the comparison at the end, taken before the save so that a change made to
  // options by saving would show up there.
  const IniOptions saved = options;
  ASSERT_EQ(save_options(true), 0);
  EXPECT_EQ(printed, "");  // quiet

  std::string bytes = read_file(ini());
  // The numbers sit at fixed places in the header: flags at 6, the reserved word at 8, the index
  // count at 16 and the inactivity time at 18. These positions are the file format, so moving one
  // makes existing files unreadable.
  EXPECT_EQ(word_at(bytes, 6), saved.option_flags);
  EXPECT_EQ(word_at(bytes, 8), 0xBEEF);
  EXPECT_EQ(word_at(bytes, 16), 4321);
  EXPECT_EQ(word_at(bytes, 18), 600);
  // Word 86 lies between the slots for the save name (84) and the index program (88) and names no
  // string; it is written as zero.
  EXPECT_EQ(word_at(bytes, 86), 0);
  EXPECT_EQ(pool_string(bytes, SLOT_PRM), "MAIN.PRM");
  EXPECT_EQ(pool_string(bytes, SLOT_DATABASE), "USER.DAT");
  EXPECT_EQ(pool_string(bytes, SLOT_SAVE), "USER.SAV");
  EXPECT_EQ(pool_string(bytes, SLOT_INDEX), "USERNDX.EXE");
  EXPECT_EQ(pool_string(bytes, SLOT_TZ), "EST05EDT");
  EXPECT_EQ(pool_string(bytes, SLOT_INDEX_PATH), "D:\\INDEX\\");
  // Bytes 10 to 15, and 100 to 119 below, carry no value and must be written as zeros, not as
  // leftover memory.
  for (size_t at = 10; at < 16; at++) {
    EXPECT_EQ(bytes[at], '\0');
  }
  for (size_t at = 100; at < 120; at++) {
    EXPECT_EQ(bytes[at], '\0');
  }

  // memcmp also compares the bytes behind each string's NUL, so the structure is zeroed before
  // loading; old text left there would make equal options look different.
  std::memset(&options, 0, sizeof options);
  ASSERT_EQ(load_options(), 0);
  EXPECT_EQ(std::memcmp(&options, &saved, sizeof options), 0);
}

// A save killed at any byte it writes (the file-size limit ends the child
// with SIGXFSZ at that write), or whose write fails there (the signal
// ignored: the write returns short), leaves the old file whole; a save that
// runs to its end leaves the new one.  Never a cut or empty file.  The old
// file's mode stays.
TEST_F(OptionFile, SaveKilledOrFailingAtEveryByteLeavesTheOldOrTheNewFile) {
  // The paths differ from the fixture's, and the index count is changed as well, so the old and
  // new files cannot have the same bytes. Without that, the checks below could not tell which of
  // the two survived.
  const std::vector<uint8_t> old_image = option_file_image(make_options("C:\\OLD\\", "C:\\OLD\\DB\\", ""));
  const std::string old_bytes(old_image.begin(), old_image.end());
  options.last_index_count = 777;
  ASSERT_TRUE(write_file(ini(), old_bytes));
  // 0640 is set by hand so that the check after the save shows the old mode carried over to the
  // new file.
  ASSERT_EQ(chmod(ini().c_str(), 0640), 0);
  ASSERT_EQ(save_options(true), 0);
  const std::string new_bytes = read_file(ini());
  ASSERT_NE(new_bytes, old_bytes);
  ASSERT_GT(new_bytes.size(), 120u);
  struct stat st;
  ASSERT_EQ(stat(ini().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  for (bool killed : {true, false}) {
    // The limit runs up to and including the full size. For a new file of 300 bytes, limits 0 to
    // 299 must fail and 300 must succeed, giving 301 children per mode.
    for (rlim_t limit = 0; limit <= new_bytes.size(); limit++) {
      SCOPED_TRACE((killed ? "killed at byte " : "write failing at byte ") + std::to_string(limit));
      // Written afresh in each round, because the round in which the save succeeds puts the new
      // file in place of the old one.
      ASSERT_TRUE(write_file(ini(), old_bytes));
      pid_t child = fork();
      ASSERT_GE(child, 0);
      // The limit is set in the child because a lowered hard limit cannot be raised again without
      // privilege and would hamper the parent's own writes. _exit skips the exit handlers and
      // buffers inherited from the test program, and code 3 marks a save that reported failure.
      if (child == 0) {
        signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
        struct rlimit size_limit = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &size_limit);
        _exit(save_options(true) == 0 ? 0 : 3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      std::string after = read_file(ini());
      if (limit < new_bytes.size()) {
        // Both modes must keep the old file, but only a save that returns can tidy up. A killed
        // child may leave BRAK17.IN$ behind, so its absence is checked in the other branch alone,
        // and the next round's save has to cope with a leftover.
        if (killed) {
          EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
        } else {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
          EXPECT_FALSE(file_exists(root->host("PROG") + "/BRAK17.IN$")) << "a failed save removes its file";
        }
        EXPECT_EQ(after, old_bytes);
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(after, new_bytes);
      }
    }
  }
}

// The opening words are printed before the file is found to be missing. The save then returns -1
// without a further message and without creating the file.
TEST_F(OptionFile, SaveWithoutFilePrintsOnlyItsFirstWords) {
  EXPECT_EQ(save_options(false), -1);
  EXPECT_EQ(printed, "Saving Options... ");
  EXPECT_FALSE(file_exists(ini()));
}

// ------------------------------------------------------------ reading

TEST_F(OptionFile, ReadsTheLayoutAsTheFixtureWritesIt) {
  IniOptions stored = make_options("C:\\OPUS\\", "C:\\BBS\\", "C:\\OPUS\\STATUS\\");
  stored.inactivity_seconds = 300;
  stored.last_index_count = 17;
  ASSERT_TRUE(write_option_file(ini(), stored));
  ASSERT_EQ(load_options(), 0);
  EXPECT_STREQ(options.opus_path, "C:\\OPUS\\");
  EXPECT_STREQ(options.database_path, "C:\\BBS\\");
  EXPECT_STREQ(options.status_path, "C:\\OPUS\\STATUS\\");
  EXPECT_STREQ(options.prm_name, "OPUS.PRM");
  EXPECT_EQ(options.inactivity_seconds, 300);
  EXPECT_EQ(options.last_index_count, 17);
  EXPECT_TRUE(option_header_is_v2());
}

// A pool of length zero does not count as damage: the header's numbers are taken, the strings in
// memory stay, and no warning is printed. Names that are unusable after loading are then replaced
// by their defaults.
TEST_F(OptionFile, HeaderOnlyFileKeepsStringsAndAppliesNameDefaults) {
  IniOptions empty;
  std::memset(&empty, 0, sizeof empty);
  empty.option_flags = OPT_TRANSLATE_GRAPHICS;
  std::vector<uint8_t> image = option_file_image(empty);
  image.resize(120);  // no pool at all
  ASSERT_TRUE(write_file(ini(), image.data(), image.size()));
  // Three forms of unusable name: empty, starting with a space, and starting with a control
  // character. All three must end up as the default, while the usable prm_name is left alone.
  set_text_field(options.database_name, "");
  set_text_field(options.save_name, " X");
  set_text_field(options.index_program_name, "\x01");

  EXPECT_EQ(load_options(), 0);
  EXPECT_EQ(options.option_flags, OPT_TRANSLATE_GRAPHICS);
  EXPECT_STREQ(options.database_name, "USER.DAT");
  EXPECT_STREQ(options.save_name, "USER.SAV");
  EXPECT_STREQ(options.index_program_name, "USERNDX.EXE");
  EXPECT_STREQ(options.opus_path, "D:\\OPUS\\");
  EXPECT_STREQ(options.status_path, "D:\\STATUS\\");
  EXPECT_STREQ(options.prm_name, "OPUS.PRM");
  EXPECT_EQ(printed, "");
}

// The result is -1, as for a file cut in its header, so a caller can tell the two apart only by
// the message and by the file that was set aside.
TEST_F(OptionFile, MissingFileIsSilent) {
  EXPECT_EQ(load_options(), -1);
  EXPECT_EQ(printed, "");
}

// A file too short for its header (an empty one, or one cut in its header)
// is moved aside whole with a message; the options keep their values, and
// nothing is written over it later (the program then has no option file).
TEST_F(OptionFile, ShortHeaderWarnsKeepsEverythingAndSetsTheFileAside) {
  // The second case has a proper signature and version 2 but ends after 8 + 40 = 48 of the 120
  // header bytes. The explicit length 8 is needed because the literal contains NULs, at which the
  // string would otherwise end.
  const std::string cases[] = {"", std::string("BRAK\x02\x00\x40\x00", 8) + std::string(40, '\0')};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    ASSERT_TRUE(write_file(ini(), bytes));
    const IniOptions before = options;
    printed.clear();
    EXPECT_EQ(load_options(), -1);
    std::string dos_ini = root->dos("PROG\\BRAK17.INI"), dos_bad = root->dos("PROG\\BRAK17.BAD");
    EXPECT_EQ(printed, "Error: Positioning File Pointer\nINI File " + dos_ini + " Damaged!  Kept as " +
                           dos_bad + "\n");
    EXPECT_EQ(std::memcmp(&options, &before, sizeof options), 0);
    EXPECT_FALSE(file_exists(ini()));
    // In the second round BRAK17.BAD from the first is still there, so setting a file aside has to
    // replace an earlier one.
    EXPECT_EQ(read_file(root->host("PROG") + "/BRAK17.BAD"), bytes);
    // For the empty file the contents prove little, so its existence is checked separately.
    EXPECT_TRUE(file_exists(root->host("PROG") + "/BRAK17.BAD"));
    // This follows from save_options needing an existing file: once the damaged one has been
    // moved, there is nothing to save into.
    EXPECT_EQ(save_options(true), -1) << "no defaults written in its place";
    EXPECT_FALSE(file_exists(ini()));
  }
}

TEST_F(OptionFile, WrongVersionOrSignatureEndsAndLeavesTheFile) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::vector<uint8_t> v3 = option_file_image(options, 3);
  std::vector<uint8_t> bad = option_file_image(options);
  // Only the signature is spoiled and the version stays valid, so the ending must come from the
  // signature test.
  std::memcpy(bad.data(), "KARB", 4);
  const Case cases[] = {
      {"version 3", std::string(v3.begin(), v3.end()),
       "\nBRAK17 needs a v02 INI file but found a v03\\.\n  Please delete .*BRAK17\\.INI and start over\\."},
      {"signature", std::string(bad.begin(), bad.end()), "Invalid INI File!"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(ini(), c.bytes));
    options.option_flags = OPT_AUTO_SAVE;  // the ending must not rewrite the file
    // The comma expression runs wholly in the child, so print_to_stderr is in force before
    // load_options ends the program. The messages are regular expressions, hence the escaped dots
    // and the .* for the temporary directory.
    EXPECT_EXIT((print_to_stderr(), load_options()), ::testing::ExitedWithCode(1), c.message) << c.what;
    EXPECT_EQ(read_file(ini()), c.bytes) << c.what;
  }
}

// Damaged pools: nothing is read outside the pool and a string that does
// not fit its field is not taken; the other strings still are.
TEST_F(OptionFile, DamagedPoolStringsAreNotTaken) {
  struct Case {
    const char* what;
    size_t slot;
    uint16_t offset;   // 0: the slot's string is replaced by text
    std::string text;  // appended to the pool (with its NUL unless unterminated)
    bool unterminated;
  };
  // The texts exceed their limits as follows: the path has 3 + 60 + 1 = 64 characters against 59,
  // the name 14 against 12 and the time zone 10 against 8. An offset equal to the pool's length is
  // the nearest bad one, as it names the first byte behind the pool.
  const Case cases[] = {
      {"offset past the pool", SLOT_DATABASE_PATH, 60000, "", false},
      {"offset at the pool's end", SLOT_DATABASE_PATH, 1, "", false},  // patched below to the pool length
      {"path longer than 59", SLOT_DATABASE_PATH, 0, "D:\\" + std::string(60, 'P') + "\\", false},
      {"name longer than 12", SLOT_DATABASE, 0, "ABCDEFGHI.DATA", false},
      {"time zone longer than 8", SLOT_TZ, 0, "EST5EDT,M3", false},
      {"no terminator in the file", SLOT_STATUS, 0, "D:\\UNENDED\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IniOptions stored = make_options("C:\\NEWOPUS\\", "C:\\NEWDB\\", "C:\\NEWSTAT\\");
    std::vector<uint8_t> image = option_file_image(stored);
    if (!c.text.empty()) {
      // Two zeros at the end are the last string's NUL and the padding to an even length. A single
      // zero is the terminator itself and must stay, or the last string would run on into the
      // appended text.
      if (image.size() > 120 && image.back() == 0 && image[image.size() - 2] == 0)
        image.pop_back();  // drop the pad
      // Taken before the text is inserted, so it is the pool's old length and thus the place where
      // the new text begins.
      size_t offset = image.size() - 120;
      image.insert(image.end(), c.text.begin(), c.text.end());
      if (!c.unterminated) image.push_back(0);
      layout_put16(image, c.slot, uint16_t(offset));
    } else {
      layout_put16(image, c.slot, c.offset == 1 ? uint16_t(image.size() - 120) : c.offset);
    }
    ASSERT_TRUE(write_file(ini(), image.data(), image.size()));
    options = make_options("D:\\OPUS\\", "D:\\DB\\", "D:\\STATUS\\");
    set_text_field(options.time_zone, "CET-1");
    const IniOptions before = options;
    printed.clear();

    // One bad string does not fail the load: the result is 0, unlike the -1 for a cut header,
    // because the header and the remaining strings are usable.
    EXPECT_EQ(load_options(), 0);
    EXPECT_NE(printed.find("Damaged or Too Long, Not Used!"), std::string::npos) << printed;
    // The file as it was is kept before anything rewrites it.
    EXPECT_NE(printed.find("Damaged!  Kept as " + root->dos("PROG\\BRAK17.BAD")), std::string::npos)
        << printed;
    EXPECT_EQ(read_file(root->host("PROG") + "/BRAK17.BAD"), std::string(image.begin(), image.end()));
    // The damaged field keeps its value ...
    switch (c.slot) {
      case SLOT_DATABASE_PATH:
        EXPECT_STREQ(options.database_path, before.database_path);
        break;
      case SLOT_DATABASE:
        EXPECT_STREQ(options.database_name, before.database_name);
        break;
      case SLOT_TZ:
        EXPECT_STREQ(options.time_zone, before.time_zone);
        break;
      case SLOT_STATUS:
        EXPECT_STREQ(options.status_path, before.status_path);
        break;
    }
    // ... and the others are read.
    EXPECT_STREQ(options.opus_path, "C:\\NEWOPUS\\");
    if (c.slot != SLOT_DATABASE_PATH) {
      EXPECT_STREQ(options.database_path, "C:\\NEWDB\\");
    }
    if (c.slot != SLOT_STATUS) {
      EXPECT_STREQ(options.status_path, "C:\\NEWSTAT\\");
    }
  }
}

TEST_F(OptionFile, VersionOneIsConvertedAndReplaced) {
  IniOptions old = make_options("C:\\OLDOPUS\\", "C:\\OLDDB\\", "");
  old.option_flags = OPT_AUTO_SAVE | OPT_FORCED_VIDEO | OPT_COLOR;
  old.reserved_word = 7;
  old.last_index_count = 250;
  old.inactivity_seconds = 120;
  set_text_field(old.database_name, "MEMBERS.DAT");
  set_text_field(old.time_zone, "EST05");
  set_text_field(old.prm_name, "");
  set_text_field(old.index_program_path, "C:\\OLDIDX\\");
  ASSERT_TRUE(write_option_file_v1(ini(), old));
  // Queued before loading, because the conversion goes on into the installation dialog, which
  // would otherwise wait for a key.
  kbd_push(0x0D);  // Enter accepts the installation dialog

  load_options();

  // rfind with position 0 can match only at the start, so this requires the conversion message to
  // come first.
  EXPECT_EQ(printed.rfind("\nConverting v1 INI file... ", 0), 0u) << printed;
  EXPECT_NE(printed.find("Saving Options... "), std::string::npos);
  // These two bits are masked out because they follow the parameter file and not the option file,
  // as NormalisationAfterLoading shows.
  EXPECT_EQ(options.option_flags & ~(OPT_ENCRYPTED_PASSWORDS | OPT_ALIAS_MODE), old.option_flags);
  EXPECT_EQ(options.reserved_word, 7);
  EXPECT_EQ(options.last_index_count, 250);
  EXPECT_EQ(options.inactivity_seconds, 120);
  EXPECT_STREQ(options.database_name, "MEMBERS.DAT");
  EXPECT_STREQ(options.time_zone, "EST05");
  EXPECT_STREQ(options.opus_path, "C:\\OLDOPUS\\");
  EXPECT_STREQ(options.database_path, "C:\\OLDDB\\");
  EXPECT_STREQ(options.index_program_path, "C:\\OLDIDX\\");
  EXPECT_STREQ(options.prm_name, "OPUS.PRM");         // empty in the old file: kept
  EXPECT_STREQ(options.status_path, "D:\\STATUS\\");  // version 1 has none
  // The old file is gone; a new one, if the dialog made it, is version 2.
  std::string bytes = read_file(ini());
  if (!bytes.empty()) {
    EXPECT_EQ(word_at(bytes, 4), 2);
  }
}

TEST_F(OptionFile, VersionOneFieldsThatDoNotFitAreNotTaken) {
  IniOptions old = make_options("C:\\OLDOPUS\\", "", "");
  std::vector<uint8_t> image = option_file_v1_image(old);
  // Version 1 keeps its strings in fixed fields, the time zone at byte 63 and the database name at
  // byte 24. Fourteen characters are copied without a NUL, and 13 times N fills the room for 12
  // characters and their terminator, so neither field holds a string that fits.
  std::memcpy(image.data() + 63, "EST5EDT,M3.2.0", 14);  // time zone of 14 characters
  std::memset(image.data() + 24, 'N', 13);               // database name without terminator
  ASSERT_TRUE(write_file(ini(), image.data(), image.size()));
  set_text_field(options.time_zone, "CET-1");
  kbd_push(0x0D);  // Enter accepts the installation dialog
  // Called directly with the DOS name, so the test covers the conversion without the version check
  // in load_options. A field that is not taken leaves its value in memory and does not stop
  // opus_path from being read.
  convert_v1_options(root->dos("PROG\\BRAK17.INI").c_str());
  EXPECT_STREQ(options.time_zone, "CET-1");
  EXPECT_STREQ(options.database_name, "USER.DAT");
  EXPECT_STREQ(options.opus_path, "C:\\OLDOPUS\\");
}

// -------------------------------------------------- finding, normalising

TEST_F(OptionFile, NormalisationAfterLoading) {
  struct Case {
    const char* what;
    uint16_t stored_flags;
    uint16_t stored_inactivity;
    uint8_t prm_145, prm_451;
    uint16_t flags;
    uint16_t inactivity;
  };
  // Inactivity times below 30 become 0, so 29 is off and 30 stays. Forced video and a mode bit
  // count only together: either one alone is cleared. The two host bits come from bytes 145 and
  // 451 of the parameter file, whatever the option file stored.
  const Case cases[] = {
      {"inactivity 20 is off", OPT_AUTO_SAVE, 20, 0, 0, OPT_AUTO_SAVE, 0},
      {"inactivity 29 is off", OPT_AUTO_SAVE, 29, 0, 0, OPT_AUTO_SAVE, 0},
      {"inactivity 30 stays", OPT_AUTO_SAVE, 30, 0, 0, OPT_AUTO_SAVE, 30},
      {"forced video without a mode is autodetect", OPT_FORCED_VIDEO | OPT_AUTO_SAVE, 0, 0, 0, OPT_AUTO_SAVE,
       0},
      {"forced mono stays", OPT_FORCED_VIDEO | OPT_MONO, 0, 0, 0, OPT_FORCED_VIDEO | OPT_MONO, 0},
      {"mode bit without forced video goes", OPT_DOS_WRITES | OPT_TRANSLATE_GRAPHICS, 0, 0, 0,
       OPT_TRANSLATE_GRAPHICS, 0},
      {"stored host bits follow the parameter file", OPT_ENCRYPTED_PASSWORDS | OPT_ALIAS_MODE, 0, 0, 0, 0, 0},
      {"host bits from the parameter file", 0, 0, 0x04, 0x04, OPT_ENCRYPTED_PASSWORDS | OPT_ALIAS_MODE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IniOptions stored = make_options("C:\\OPUS\\", "C:\\BBS\\", "");
    stored.option_flags = c.stored_flags;
    stored.inactivity_seconds = c.stored_inactivity;
    ASSERT_TRUE(write_option_file(ini(), stored));
    host_prm.fixed_part[145] = c.prm_145;
    host_prm.fixed_part[451] = c.prm_451;
    // Set to values that differ from the expected ones, so the checks below show that
    // ensure_options_file resets the batch options and the command-line mark, and does not merely
    // leave them untouched.
    batch_options.batch_zap = batch_options.batch_sort = batch_options.batch_expire = true;
    batch_options.zap_check_expiration = true;
    batch_options.sort_key_1 = 0;
    batch_options.sort_key_2 = SORT_CITY;
    run_state.database_from_command_line = true;

    EXPECT_EQ(ensure_options_file(), 0);
    EXPECT_EQ(options.option_flags, c.flags);
    EXPECT_EQ(options.inactivity_seconds, c.inactivity);
    EXPECT_FALSE(batch_options.batch_zap || batch_options.batch_sort || batch_options.batch_expire ||
                 batch_options.zap_check_expiration || run_state.database_from_command_line);
    EXPECT_EQ(batch_options.sort_key_1, SORT_PRIVILEGE | SORT_DESCENDING);
    EXPECT_EQ(batch_options.sort_key_2, 0);
  }
}

TEST_F(OptionFile, FoundInTheCurrentDirectoryOrAlongPath) {
  ASSERT_TRUE(make_dirs(root->host("PATHDIR")));
  struct Case {
    const char* what;
    std::string file_in;  // host directory holding BRAK17.INI
    std::string path;     // PATH
    std::string program_dir;
  };
  // The search has to tell the two forms of PATH apart, since the colon separates host entries but
  // belongs to the drive in C:\NOWHERE. Empty entries, from :: or ;;, must not end the search, and
  // an entry that already has its backslash must not get a second one.
  const Case cases[] = {
      {"current directory", root->host("CWD"), "/nonexistent", root->dos("CWD") + "\\"},
      {"host PATH with colons", root->host("PATHDIR"), "/nonexistent::" + root->host("PATHDIR"),
       root->dos("PATHDIR") + "\\"},
      {"DOS PATH with semicolons", root->host("PATHDIR"), "C:\\NOWHERE;;" + root->dos("PATHDIR"),
       root->dos("PATHDIR") + "\\"},
      {"DOS PATH entry with its backslash", root->host("PATHDIR"), root->dos("PATHDIR") + "\\",
       root->dos("PATHDIR") + "\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both places are cleared so that exactly one option file exists in each round; PROG has none
    // in this test.
    std::remove(root->host("CWD/BRAK17.INI").c_str());
    std::remove(root->host("PATHDIR/BRAK17.INI").c_str());
    IniOptions stored = make_options("C:\\FOUND\\", "C:\\BBS\\", "");
    ASSERT_TRUE(write_option_file(c.file_in + "/BRAK17.INI", stored));
    setenv("PATH", c.path.c_str(), 1);
    // A successful search changes program_dir to the directory where the file was found, so it is
    // set back before the next round.
    set_text_field(run_state.program_dir, (root->dos("PROG") + "\\").c_str());
    set_text_field(options.opus_path, "");

    EXPECT_EQ(ensure_options_file(), 0);
    EXPECT_EQ(std::string(run_state.program_dir), c.program_dir);
    EXPECT_STREQ(options.opus_path, "C:\\FOUND\\");
  }
}

TEST_F(OptionFile, DefaultsForAFirstStart) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  options.option_flags = OPT_FORCED_VIDEO | OPT_MONO;
  options.inactivity_seconds = 99;
  set_text_field(options.database_name, "X.DAT");
  set_default_options();
  // Removed before the second call, which then has no TZ to take and must fall back to PST08. The
  // checks in between still see the values from the first call.
  unsetenv("TZ");
  EXPECT_EQ(options.option_flags, OPT_AUTO_SAVE);
  EXPECT_EQ(options.inactivity_seconds, 0);
  EXPECT_STREQ(options.database_name, "USER.DAT");
  EXPECT_STREQ(options.save_name, "USER.SAV");
  EXPECT_STREQ(options.index_program_name, "USERNDX.EXE");
  EXPECT_STREQ(options.time_zone, "EST5EDT,");    // cut to 8 characters
  EXPECT_STREQ(options.opus_path, "D:\\OPUS\\");  // paths stay
  set_default_options();
  EXPECT_STREQ(options.time_zone, "PST08");
}

}  // namespace

// ------------------------------------------------------- the file's place

namespace {

// BRAK17_INI names the option file in any form; the name keeps its case.
TEST_F(OptionFile, NamedFileComesFirstInItsDosForm) {
  ASSERT_TRUE(write_file(ini(), std::string(120, '\0')));  // one beside the program too
  // Directories come out in capitals while the last part keeps its case: hosts/North.ini becomes
  // HOSTS\North.ini. HOSTS and SUB are not created here, so the name is worked out without the
  // directories having to exist.
  struct Case {
    const char* name;
    std::string value;  // nullptr-like: empty = not set
    std::string path;
  } cases[] = {
      {"not set: beside the program", "", root->dos("PROG") + "\\BRAK17.INI"},
      {"host path", root->host("hosts/North.ini"), root->dos("HOSTS") + "\\North.ini"},
      {"DOS path", root->dos("hosts\\north.ini"), root->dos("HOSTS") + "\\north.ini"},
      {"relative: the current directory", "north.ini", root->dos("CWD") + "\\north.ini"},
      {"relative with a directory", "sub/north.ini", root->dos("CWD") + "\\SUB\\north.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value.empty()) {
      unsetenv("BRAK17_INI");
    } else {
      setenv("BRAK17_INI", c.value.c_str(), 1);
    }
    EXPECT_EQ(std::string(option_file_path()), c.path);
    EXPECT_EQ(option_file_named(), !c.value.empty());
  }
  // Named, the file is not looked for anywhere else.
  ASSERT_TRUE(write_file(root->host("CWD/BRAK17.INI"), std::string(120, '\0')));
  // The file in CWD would be found by a plain search, as the second call shows once the variable
  // is gone, so the false result is due to the name alone.
  EXPECT_FALSE(find_option_file_on_path());
  unsetenv("BRAK17_INI");
  EXPECT_TRUE(find_option_file_on_path());
  EXPECT_EQ(std::string(run_state.program_dir), root->dos("CWD") + "\\");
}

// Standard input not a terminal and no option file anywhere: no dialog,
// nothing created, errorlevel 6.
TEST_F(OptionFile, NoOperatorNoDialog) {
  // With this PATH, and nothing written to PROG or CWD, the search fails in all three places that
  // the message lists.
  setenv("PATH", "/nonexistent", 1);
  // The switch to input without a terminal happens in the child, so it needs no undoing here. The
  // files are on disk and shared with the child, so the checks after it would see one that it had
  // created.
  EXPECT_EXIT(
      {
        print_to_stderr();
        console_input_for_tests(false);
        ensure_options_file();
      },
      ::testing::ExitedWithCode(6),
      "\nOption File BRAK17.INI NOT Found!\n"
      "  Looked in .*PROG\\\\, in the current directory and along PATH.\n"
      "  No operator to create it: run \"brak17 /I\" in a terminal first.\n\nErrorlevel: 6\n");
  EXPECT_FALSE(file_exists(ini()));
  EXPECT_FALSE(file_exists(root->host("CWD/BRAK17.INI")));
}

}  // namespace
