// The host's parameter file: the version test, the two option bits, the
// user file split into name and path, the status and index paths, the day
// count rule, the kept fixed part, and damaged files (short, offsets outside
// the heap, strings without terminator, strings longer than their fields).
#include "userdb/prm_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

// Runs read_prm against parameter files built in memory and written to a temporary directory, then
// checks the globals it fills: options, host_prm and batch_options. These outlive a single test,
// so reset_state first loads them with recognisable old values. A field that still holds its old
// value afterwards was not taken from the file. Console output goes into printed, which lets a
// test check messages as well as fields.
class PrmFile : public ::testing::Test {
 protected:
  // The temporary directory must exist before reset_state runs, because its DOS path becomes the
  // directory in which read_prm looks for the file.
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    reset_state();
  }

  // Tests that loop over cases call this again for each one, or values taken in one case would
  // pass for results of the next. The directory is kept, so a file written earlier stays until
  // write_prm replaces it.
  void reset_state() {
    options = make_options(root->dos_dir(), "D:\\OLD\\", "D:\\OLDSTAT\\");
    set_text_field(options.prm_name, "OPUS.PRM");
    set_text_field(options.index_program_path, "D:\\OLDIDX\\");
    set_text_field(host_prm.user_file, "D:\\OLD\\USER.DAT");
    // 0xEE serves as a marker: a good file puts its version, 18, in byte 0, so a remaining 0xEE
    // shows that the kept part was not overwritten.
    std::memset(host_prm.fixed_part, 0xEE, sizeof host_prm.fixed_part);
    batch_options = BatchOptions{};
    printed.clear();
    console_capture(&printed);
  }

  // Capture is switched off because it points at printed, which is destroyed together with the
  // fixture.
  void TearDown() override { console_capture(nullptr); }

  // The file name has to match the prm_name set by reset_state, otherwise read_prm would not find
  // the image.
  bool write_prm(const std::vector<uint8_t>& image) {
    return write_file(root->host("OPUS.PRM"), image.data(), image.size());
  }

  // A usual file: user file D:\BBS\USERS.DAT, status D:\BBS\STATUS\, index
  // program in D:\BBS\UTIL\.
  static PrmFields usual() {
    // Two of the paths are in lower case on purpose: the tests expect them back in upper case, so
    // they also cover the conversion.
    PrmFields f;
    f.user_file = "d:\\bbs\\users.dat";
    f.status_dir = "D:\\BBS\\STATUS\\";
    f.index_program_dir = "d:\\bbs\\util\\";
    f.demote_level = 48;
    f.expire_days = 30;
    return f;
  }

  // Holds only while reset_state's values are untouched, so it suits the cases in which read_prm
  // gives up before taking any field.
  void expect_old_fields() {
    EXPECT_STREQ(options.database_name, "USER.DAT");
    EXPECT_STREQ(options.database_path, "D:\\OLD\\");
    EXPECT_STREQ(options.status_path, "D:\\OLDSTAT\\");
    EXPECT_STREQ(options.index_program_path, "D:\\OLDIDX\\");
    EXPECT_STREQ(host_prm.user_file, "D:\\OLD\\USER.DAT");
  }

  std::unique_ptr<TempDir> root;
  std::string printed;
};

TEST_F(PrmFile, UsualFileGivesEveryField) {
  ASSERT_TRUE(write_prm(prm_file_image(usual())));
  read_prm();
  EXPECT_EQ(printed, "");
  EXPECT_STREQ(options.database_name, "USERS.DAT");
  EXPECT_STREQ(options.database_path, "D:\\BBS\\");
  EXPECT_STREQ(host_prm.user_file, "D:\\BBS\\USERS.DAT");
  EXPECT_STREQ(options.status_path, "D:\\BBS\\STATUS\\");
  EXPECT_STREQ(options.index_program_path, "D:\\BBS\\UTIL\\");
  EXPECT_EQ(batch_options.expire_days, 30);
  EXPECT_EQ(prm_demote_level(), 48);
  EXPECT_EQ(host_prm.fixed_part[0], 18);
}

TEST_F(PrmFile, WrongVersionTakesNothing) {
  PrmFields f = usual();
  // The remaining fields stay valid and differ from the old state (30 days against 0, encrypted
  // passwords on), so anything taken in spite of the version would show up below.
  f.version = 17;
  f.encrypted_passwords = true;
  ASSERT_TRUE(write_prm(prm_file_image(f)));
  uint64_t paused = platform_paused_ms();
  read_prm();
  EXPECT_EQ(printed, "\nWrong PRM Version! [v17] (v18 PRM file required)\n");
  // The pause is measured as a difference, since the counter may already hold time from earlier
  // calls.
  EXPECT_EQ(platform_paused_ms() - paused, 1000u);
  expect_old_fields();
  EXPECT_EQ(batch_options.expire_days, 0);
  EXPECT_EQ(options.option_flags & OPT_ENCRYPTED_PASSWORDS, 0);
  EXPECT_EQ(host_prm.fixed_part[0], 0xEE);  // the kept fixed part is the old one
}

TEST_F(PrmFile, OptionBitsFollowTheFile) {
  struct Case {
    bool encrypted, alias;
    uint16_t flags_before;
    uint16_t flags_after;
  };
  // Both bits must be cleared as well as set: in the first row they are on beforehand and off in
  // the file, leaving only OPT_AUTO_SAVE. Unrelated bits such as OPT_MONO have to survive.
  const Case cases[] = {
      {false, false, OPT_AUTO_SAVE | OPT_ENCRYPTED_PASSWORDS | OPT_ALIAS_MODE, OPT_AUTO_SAVE},
      {true, false, OPT_AUTO_SAVE, OPT_AUTO_SAVE | OPT_ENCRYPTED_PASSWORDS},
      {false, true, OPT_MONO | OPT_ENCRYPTED_PASSWORDS, OPT_MONO | OPT_ALIAS_MODE},
      {true, true, 0, OPT_ENCRYPTED_PASSWORDS | OPT_ALIAS_MODE},
  };
  for (const Case& c : cases) {
    reset_state();
    PrmFields f = usual();
    f.encrypted_passwords = c.encrypted;
    f.alias_mode = c.alias;
    ASSERT_TRUE(write_prm(prm_file_image(f)));
    // Set after reset_state, which rebuilds options and would discard the flags.
    options.option_flags = c.flags_before;
    read_prm();
    EXPECT_EQ(options.option_flags, c.flags_after) << c.encrypted << c.alias;
  }
}

TEST_F(PrmFile, DayCountTakenOnlyBelowFive) {
  struct Case {
    int16_t before, in_file, after;
  };
  // The limit applies to the value already present, not to the one in the file: 4 gives way to 30
  // and 5 stays, while 3 and -1 from the file are accepted over 0. The comparison is signed, so -7
  // counts as below five.
  const Case cases[] = {{0, 30, 30}, {4, 30, 30}, {-7, 30, 30}, {5, 30, 5},
                        {7, 30, 7},  {0, 3, 3},   {0, -1, -1}};
  for (const Case& c : cases) {
    reset_state();
    PrmFields f = usual();
    f.expire_days = c.in_file;
    ASSERT_TRUE(write_prm(prm_file_image(f)));
    batch_options.expire_days = c.before;
    read_prm();
    EXPECT_EQ(batch_options.expire_days, c.after) << c.before << " " << c.in_file;
  }
}

TEST_F(PrmFile, UserFileSplit) {
  struct Case {
    const char* user_file;
    const char* name;
    const char* path;
    const char* host_file;
  };
  // The host path is stored whole in all four rows, but name and path change only together, when
  // there is a backslash with something after it. Otherwise both keep their old values.
  const Case cases[] = {
      {"C:\\OPUS\\USER.DAT", "USER.DAT", "C:\\OPUS\\", "C:\\OPUS\\USER.DAT"},
      {"c:\\a\\b\\callers.bbs", "CALLERS.BBS", "C:\\A\\B\\", "C:\\A\\B\\CALLERS.BBS"},
      {"USERS.DAT", "USER.DAT", "D:\\OLD\\", "USERS.DAT"},  // a bare name: only the host path
      {"D:\\BBS\\", "USER.DAT", "D:\\OLD\\", "D:\\BBS\\"},  // no name after the backslash
  };
  for (const Case& c : cases) {
    reset_state();
    PrmFields f = usual();
    f.user_file = c.user_file;
    ASSERT_TRUE(write_prm(prm_file_image(f)));
    read_prm();
    EXPECT_STREQ(options.database_name, c.name) << c.user_file;
    EXPECT_STREQ(options.database_path, c.path) << c.user_file;
    EXPECT_STREQ(host_prm.user_file, c.host_file) << c.user_file;
  }
}

TEST_F(PrmFile, NoPathNoMessage) {
  // With directory and name both empty there is nothing to open, and read_prm returns silently,
  // unlike for a named file that is missing.
  options.opus_path[0] = 0;
  options.prm_name[0] = 0;
  read_prm();
  EXPECT_EQ(printed, "");
  expect_old_fields();
}

TEST_F(PrmFile, MissingFile) {
  set_text_field(options.prm_name, "NONE.PRM");
  read_prm();
  EXPECT_EQ(printed, "\nCould NOT Open " + root->dos_dir() + "NONE.PRM ");
  expect_old_fields();
}

TEST_F(PrmFile, ShortFileIsAReadError) {
  for (size_t size : {size_t(0), size_t(1), size_t(500), size_t(795)}) {
    reset_state();
    std::vector<uint8_t> image = prm_file_image(usual());
    // Cuts the image from the end; an empty file must give the same message as one that breaks off
    // later.
    image.resize(size);
    ASSERT_TRUE(write_prm(image));
    read_prm();
    EXPECT_EQ(printed, "Error Reading PRM file!\n") << size;
    expect_old_fields();
    EXPECT_EQ(host_prm.fixed_part[0], 0xEE);
  }
}

// A damaged string is not taken and says so; the rest of the file still is.
TEST_F(PrmFile, DamagedStringsAreNotTaken) {
  // The order must match slot_of below, which is indexed by these values.
  enum Field { USER_FILE, STATUS, INDEX };
  struct Case {
    const char* what;
    Field field;
    int offset;            // >= 0: the slot's offset is set to this (heap length + offset when relative)
    bool relative;         // offset counts from the end of the heap
    std::string appended;  // appended to the heap; the slot points at it
    bool terminated;
    const char* message;
  };
  // 3 + 57 + 1 = 61 characters, two over the 59 allowed for a directory. With USERS.DAT added it
  // makes 70, which also exceeds the 63 of the user file.
  const std::string long_path = "D:\\" + std::string(57, 'S') + "\\";       // 61 characters
  const std::string long_user_dir = "D:\\" + std::string(57, 'U') + "\\A";  // directory of 61 characters
  const Case cases[] = {
      {"user file offset past the heap", USER_FILE, 40000, false, "", true, "User File Damaged"},
      {"status offset at the heap's end", STATUS, 0, true, "", true, "Status Path Damaged"},
      {"index path offset past the heap", INDEX, 65535, false, "", true, "Index Program Path Damaged"},
      {"status path without terminator", STATUS, -1, false, "D:\\UNENDED\\", false, "Status Path Damaged"},
      {"status path longer than 59", STATUS, -1, false, long_path, true, "Status Path Too Long"},
      {"index path longer than 59", INDEX, -1, false, long_path, true, "Index Program Path Too Long"},
      {"user file longer than 63", USER_FILE, -1, false, long_path + "USERS.DAT", true, "User File Too Long"},
      {"user file directory longer than 59", USER_FILE, -1, false, long_user_dir, true,
       "User File Path Too Long"},
      {"user file name longer than 12", USER_FILE, -1, false, "D:\\BBS\\ABCDEFGHIJ.DAT", true,
       "User File Name Too Long"},
  };
  const unsigned slot_of[] = {PRM_USER_FILE_OFFSET, PRM_STATUS_PATH_OFFSET, PRM_INDEX_PATH_OFFSET};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_state();
    std::vector<uint8_t> image = prm_file_image(usual());
    // Offsets count from the start of the heap, which follows the fixed part. The length is taken
    // before anything is appended, so it is also the offset at which an appended string will
    // begin.
    size_t heap_length = image.size() - PRM_FIXED_SIZE;
    uint16_t offset;
    if (c.offset >= 0) {
      offset = uint16_t(c.relative ? heap_length + size_t(c.offset) : size_t(c.offset));
    } else {
      offset = uint16_t(heap_length);
      image.insert(image.end(), c.appended.begin(), c.appended.end());
      // Without this zero the string runs up to the last byte of the file, and nothing marks its
      // end.
      if (c.terminated) image.push_back(0);
    }
    layout_put16(image, slot_of[c.field], offset);
    ASSERT_TRUE(write_prm(image));

    read_prm();

    // Only part of the output is compared, leaving the text around the message free to change.
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    // Still taken from the file:
    EXPECT_EQ(batch_options.expire_days, 30);
    EXPECT_EQ(host_prm.fixed_part[0], 18);
    if (c.field != STATUS) {
      EXPECT_STREQ(options.status_path, "D:\\BBS\\STATUS\\");
    }
    if (c.field != INDEX) {
      EXPECT_STREQ(options.index_program_path, "D:\\BBS\\UTIL\\");
    }
    if (c.field != USER_FILE) {
      EXPECT_STREQ(options.database_name, "USERS.DAT");
    }
    // Not taken:
    switch (c.field) {
      case STATUS:
        EXPECT_STREQ(options.status_path, "D:\\OLDSTAT\\");
        break;
      case INDEX:
        EXPECT_STREQ(options.index_program_path, "D:\\OLDIDX\\");
        break;
      // host_prm.user_file is not checked here because the result depends on the damage: a path
      // that fits 63 characters is kept even when its split is refused, as the next test shows.
      case USER_FILE:
        EXPECT_STREQ(options.database_name, "USER.DAT");
        EXPECT_STREQ(options.database_path, "D:\\OLD\\");
        break;
    }
  }
}

TEST_F(PrmFile, UserFilePathFitsHostFieldButNotDatabaseField) {
  // 61 characters: the host's user-file path (63) holds it, database_path
  // (59) does not; the first is kept, the split refused.
  PrmFields f = usual();
  // The directory alone takes 61 characters and the whole path 62, which puts it between the two
  // limits.
  f.user_file = "D:\\" + std::string(57, 'U') + "\\A";
  ASSERT_TRUE(write_prm(prm_file_image(f)));
  read_prm();
  EXPECT_EQ(std::string(host_prm.user_file), f.user_file);
  EXPECT_STREQ(options.database_path, "D:\\OLD\\");
  EXPECT_STREQ(options.database_name, "USER.DAT");
}

}  // namespace
