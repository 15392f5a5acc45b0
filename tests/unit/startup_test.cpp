// Start-up and the status routine: the switch grammar (one table over every
// form), the program's identity, OPUS, the usage text, the screen check, and
// report_exit's texts, pauses and errorlevels.
#include "frame/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"
#include "fixtures/fixtures.h"
#include "frame/banner.h"
#include "frame/exit_codes.h"
#include "frame/host_settings.h"
#include "frame/option_file.h"
#include "frame/switches.h"
#include "platform/dos.h"
#include "platform/state.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/prm_file.h"

namespace {

// Goes on the left of a comma inside EXPECT_EXIT, so it runs in the child process just before the
// statement that ends it. EXPECT_EXIT matches its pattern against the child's standard error only,
// while the program's output goes to the console layer, so the text has to be carried across when
// the child exits.
void print_to_stderr() {
  // In a death test's child: everything printed is captured and written to
  // standard error when the program ends (dos_exit runs the exit handlers).
  static std::string printed_in_child;
  printed_in_child.clear();
  console_capture(&printed_in_child);
  // The handler runs after this function has returned, which is why the string is static. A static
  // can also be named without a capture, and atexit takes a plain function pointer, which a lambda
  // with captures cannot become.
  std::atexit([] { std::fwrite(printed_in_child.data(), 1, printed_in_child.size(), stderr); });
}

// A literal as an extended regular expression.
std::string literal(const std::string& text) {
  // Puts a backslash before each character with a meaning in a pattern: "[D:\OLD\USER.DAT]"
  // becomes "\[D:\\OLD\\USER\.DAT\]". Without it the brackets would read as a character set and
  // the dot would match any character.
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

// Each test runs in its own temporary directory (also the current one); the
// program-wide state starts as start-up leaves it before the switches.
class Startup : public ::testing::Test {
 protected:
  // The order matters: the platform comes first, then the temporary directory, then both current
  // directories, and reset_state last, because it takes program_dir from root.
  void SetUp() override {
    platform_init_for_tests();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // Stored only once getcwd has succeeded. TearDown takes an empty old_cwd to mean that there is
    // no directory to go back to.
    old_cwd = here;
    // The host's current directory and the DOS one are set by separate calls. Both must name the
    // temporary directory, as the tests use relative names and expect them to be looked up there.
    ASSERT_EQ(chdir(root->path.c_str()), 0);
    ASSERT_EQ(dos_chdir(root->dos_path.c_str()), 0);
    reset_state();
  }

  // The state start-up has before the switches.
  void reset_state() {
    // Clears the fields that are not set below as well, so nothing a former table row stored in
    // options can reach the next one.
    std::memset(&options, 0, sizeof options);
    options.option_flags = OPT_AUTO_SAVE | OPT_FORCED_VIDEO | OPT_MONO;
    set_text_field(options.database_name, "USER.DAT");
    set_text_field(options.database_path, "D:\\OLD\\");
    set_text_field(options.save_name, "USER.SAV");
    set_text_field(options.prm_name, "OLD.PRM");
    set_text_field(options.opus_path, "D:\\OPUS\\");
    batch_options = BatchOptions{};
    batch_options.expire_days = 30;  // as the parameter file gave it
    // The sort values start out non-zero so that a switch which clears them can be told from one
    // which does not touch them. "/OX" must bring this key to 0, while "/Z" must leave it as it
    // is.
    batch_options.sort_key_1 = SORT_PRIVILEGE | SORT_DESCENDING;
    batch_options.sort_start = 2;
    run_state.database_from_command_line = false;
    set_text_field(run_state.program_dir, root->dos_dir().c_str());
    set_text_field(run_state.program_name, "BRAK17");
    // No database file is open. The abort tests rely on this: report_exit with code 1 then prints
    // no done line.
    database.handle = -1;
    database.current_record = 0;
    database.record_count = 0;
    // Emptied on every reset, so a table-driven test can compare the whole output of one row with
    // an exact text.
    printed.clear();
    console_capture(&printed);
  }

  void TearDown() override {
    // printed is a member of the fixture and is destroyed after TearDown, so the console must let
    // go of the pointer first.
    console_capture(nullptr);
    // An empty value counts as not set, so no test inherits the OPUS value of the one before.
    dos_putenv("OPUS=");
    if (!old_cwd.empty()) {
      // Leaves the temporary directory while root still exists; the members are destroyed only
      // after TearDown has returned.
      ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    if (!old_cwd.empty()) {
      std::string dos_old;
      if (host_to_dos_path(old_cwd.c_str(), dos_old)) dos_chdir(dos_old.c_str());
    }
  }

  std::unique_ptr<TempDir> root;
  std::string old_cwd;
  std::string printed;
};

// ------------------------------------------------------------- switches

// What a switch leaves behind.  Fields not named keep the SetUp values.
struct SwitchCase {
  // The only field without a default. The defaults of the others repeat what reset_state stores,
  // so the two must be changed together: with a different expire_days in reset_state, all rows
  // that leave the field out would fail.
  const char* argument;
  bool accepted = true;
  bool batch_expire = false;
  int16_t expire_days = 30;
  bool batch_zap = false;
  bool zap_check_expiration = false;
  int16_t zap_inactive_days = 0;
  uint8_t priv_range_level = 0;
  PrivRangeMode priv_range_mode = PRIV_RANGE_NONE;
  bool batch_sort = false;
  uint16_t sort_key_1 = SORT_PRIVILEGE | SORT_DESCENDING;
  uint16_t sort_key_2 = 0;
  uint16_t sort_start = 2;
  uint16_t sort_end = 0;
  uint16_t option_flags = OPT_AUTO_SAVE | OPT_FORCED_VIDEO | OPT_MONO;
  const char* database_name = "USER.DAT";
  const char* database_path = "D:\\OLD\\";
  bool from_command_line = false;
  // Compared with the complete output, so a row that leaves this out also demands that the switch
  // prints nothing.
  const char* printed = "";
};

constexpr uint16_t AUTO = OPT_AUTO_SAVE;
constexpr uint16_t DESC = SORT_DESCENDING;
// Printed when both keys come out equal, and the sort then stays off although the switch is
// accepted. "/OX" gets here too: the unknown letter gives primary key 0, the secondary key is 0
// already, and so they match.
const char* const CLASH = "\nPrimary and Secondary Sort Keys CANNOT Match! ";

// In "/OPD,NA,10,200" the parts are privilege descending, last name ascending, first record 10 and
// last record 200. Without a direction, or with an unknown one as in "NZ", a key sorts descending.
// An empty part keeps what was there: "/O,N,7" still sorts by privilege first. A primary key of 0
// ("/OXD,CA") or a start of 0 ("/OPD,NA,0,5") leaves batch_sort false without a message, although
// the parsed values are stored. The designated fields must follow the order in which SwitchCase
// declares them.
const SwitchCase switch_cases[] = {
    // Zap: digits below 5 mean no inactivity test.
    {.argument = "/Z3", .batch_zap = true, .zap_inactive_days = 0},
    {.argument = "/Z", .batch_zap = true},
    {.argument = "/ZE10", .batch_zap = true, .zap_check_expiration = true, .zap_inactive_days = 10},
    {.argument = "/Z90", .batch_zap = true, .zap_inactive_days = 90},
    {.argument = "/ZE", .batch_zap = true, .zap_check_expiration = true},
    {.argument = "/Z99999", .batch_zap = true, .zap_inactive_days = 32767},  // a long run saturates
    // Expiration reset: the day count starts again from 0.
    {.argument = "/E", .batch_expire = true, .expire_days = 0},
    {.argument = "/E4", .batch_expire = true, .expire_days = 0},
    {.argument = "/E5", .batch_expire = true, .expire_days = 5},
    {.argument = "/E30", .batch_expire = true, .expire_days = 30},
    // Privilege range.
    {.argument = "/PN", .priv_range_level = 80, .priv_range_mode = PRIV_RANGE_ONLY},
    {.argument = "/PN+", .priv_range_level = 80, .priv_range_mode = PRIV_RANGE_ABOVE},
    {.argument = "/PS-", .priv_range_level = 208, .priv_range_mode = PRIV_RANGE_BELOW},
    {.argument = "/PQ", .priv_range_level = 0, .priv_range_mode = PRIV_RANGE_ONLY},
    {.argument = "/PH", .priv_range_level = 224, .priv_range_mode = PRIV_RANGE_ONLY},
    {.argument = "/PTX", .priv_range_level = 16, .priv_range_mode = PRIV_RANGE_ONLY},
    {.argument = "/P", .priv_range_level = 0, .priv_range_mode = PRIV_RANGE_ONLY},
    // Sort.
    {.argument = "/O", .batch_sort = true},
    {.argument = "/OP,P",
     .sort_key_1 = SORT_PRIVILEGE | DESC,
     .sort_key_2 = SORT_PRIVILEGE | DESC,
     .printed = CLASH},
    {.argument = "/OXD,CA", .sort_key_1 = 0, .sort_key_2 = SORT_CITY},
    {.argument = "/OX", .sort_key_1 = 0, .printed = CLASH},
    {.argument = "/OPD,NA,10,200",
     .batch_sort = true,
     .sort_key_1 = SORT_PRIVILEGE | DESC,
     .sort_key_2 = SORT_LAST_NAME,
     .sort_start = 10,
     .sort_end = 200},
    {.argument = "/OND,,2,50",
     .batch_sort = true,
     .sort_key_1 = SORT_LAST_NAME | DESC,
     .sort_start = 2,
     .sort_end = 50},
    {.argument = "/ONF+,AL-",
     .batch_sort = true,
     .sort_key_1 = SORT_FIRST_NAME,
     .sort_key_2 = SORT_ALIAS_LAST | DESC},
    {.argument = "/O#A,T", .batch_sort = true, .sort_key_1 = SORT_CALLS, .sort_key_2 = SORT_LAST_CALL | DESC},
    {.argument = "/OAF,B+",
     .batch_sort = true,
     .sort_key_1 = SORT_ALIAS_FIRST | DESC,
     .sort_key_2 = SORT_BIRTHDAY},
    {.argument = "/ONL,H",
     .batch_sort = true,
     .sort_key_1 = SORT_LAST_NAME | DESC,
     .sort_key_2 = SORT_PHONE | DESC},
    {.argument = "/OC-", .batch_sort = true, .sort_key_1 = SORT_CITY | DESC},
    {.argument = "/OP,NZ,5",
     .batch_sort = true,
     .sort_key_1 = SORT_PRIVILEGE | DESC,
     .sort_key_2 = SORT_LAST_NAME | DESC,
     .sort_start = 5},
    {.argument = "/OPD,X,10,20",
     .batch_sort = true,
     .sort_key_1 = SORT_PRIVILEGE | DESC,
     .sort_start = 10,
     .sort_end = 20},
    {.argument = "/O,N,7",
     .batch_sort = true,
     .sort_key_1 = SORT_PRIVILEGE | DESC,
     .sort_key_2 = SORT_LAST_NAME | DESC,
     .sort_start = 7},
    {.argument = "/OPD,NA,0,5",
     .sort_key_1 = SORT_PRIVILEGE | DESC,
     .sort_key_2 = SORT_LAST_NAME,
     .sort_start = 0,
     .sort_end = 5},
    // Database location.
    {.argument = "/UD:\\BBS\\", .database_path = "D:\\BBS\\", .from_command_line = true},
    {.argument = "/UD:\\BBS\\USERS.DAT",
     .database_name = "USERS.DAT",
     .database_path = "D:\\BBS\\",
     .from_command_line = true},
    {.argument = "/UUSERS.DAT", .database_name = "USERS.DAT", .from_command_line = true},
    {.argument = "/UD:\\BBS\\1X", .database_path = "D:\\BBS\\", .from_command_line = true},
    {.argument = "/UD:USERS.DAT",
     .database_name = "USERS.DAT",
     .database_path = "D:",
     .from_command_line = true},
    {.argument = "/U", .accepted = false},
    // Lower case, "-" and no prefix.
    {.argument = "/ud:\\bbs\\users.dat",
     .database_name = "USERS.DAT",
     .database_path = "D:\\BBS\\",
     .from_command_line = true},
    {.argument = "-z", .batch_zap = true},
    {.argument = "z", .batch_zap = true},
    {.argument = "-pn+", .priv_range_level = 80, .priv_range_mode = PRIV_RANGE_ABOVE},
    {.argument = "ond,,2,50",
     .batch_sort = true,
     .sort_key_1 = SORT_LAST_NAME | DESC,
     .sort_start = 2,
     .sort_end = 50},
    // Video: the first match wins, so /CX is /VC.
    {.argument = "/VC", .option_flags = AUTO | OPT_FORCED_VIDEO | OPT_COLOR},
    {.argument = "/CX", .option_flags = AUTO | OPT_FORCED_VIDEO | OPT_COLOR},
    {.argument = "/VM", .option_flags = AUTO | OPT_FORCED_VIDEO | OPT_MONO},
    {.argument = "/vd", .option_flags = AUTO | OPT_FORCED_VIDEO | OPT_DOS_WRITES},
    {.argument = "B", .option_flags = AUTO | OPT_FORCED_VIDEO | OPT_BIOS_WRITES},
    {.argument = "/VA", .option_flags = AUTO},
    {.argument = "-A", .option_flags = AUTO},
    {.argument = "/VX", .option_flags = AUTO | OPT_FORCED_VIDEO | OPT_MONO | OPT_TRANSLATE_GRAPHICS},
    // Not switches.
    {.argument = "/VQ", .accepted = false},
    {.argument = "/V", .accepted = false},
    {.argument = "/Q", .accepted = false},
    {.argument = "/", .accepted = false},
    {.argument = "", .accepted = false},
};

TEST_F(Startup, SwitchGrammar) {
  for (const SwitchCase& c : switch_cases) {
    // Needed before every row, as a switch changes only its own fields and would otherwise leave
    // its values to the next row.
    reset_state();
    // parse_switch upper-cases its argument in place, so it needs a writable copy; writing to the
    // string literal itself would be undefined. The buffer must stay longer than the longest
    // argument in the table, or snprintf would cut it short.
    char argument[64];
    std::snprintf(argument, sizeof argument, "%s", c.argument);
    bool accepted = parse_switch(argument);
    const BatchOptions& b = batch_options;
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(b.batch_expire, c.batch_expire);
    EXPECT_EQ(b.expire_days, c.expire_days);
    EXPECT_EQ(b.batch_zap, c.batch_zap);
    EXPECT_EQ(b.zap_check_expiration, c.zap_check_expiration);
    EXPECT_EQ(b.zap_inactive_days, c.zap_inactive_days);
    EXPECT_EQ(b.priv_range_level, c.priv_range_level);
    EXPECT_EQ(b.priv_range_mode, c.priv_range_mode);
    EXPECT_EQ(b.batch_sort, c.batch_sort);
    EXPECT_EQ(b.sort_key_1, c.sort_key_1);
    EXPECT_EQ(b.sort_key_2, c.sort_key_2);
    EXPECT_EQ(b.sort_start, c.sort_start);
    EXPECT_EQ(b.sort_end, c.sort_end);
    EXPECT_EQ(options.option_flags, c.option_flags);
    EXPECT_STREQ(options.database_name, c.database_name);
    EXPECT_STREQ(options.database_path, c.database_path);
    EXPECT_EQ(run_state.database_from_command_line, c.from_command_line);
    EXPECT_EQ(printed, c.printed);
  }
}

// The whole argument changes, not only the switch letter, so whoever holds the buffer sees the
// upper-case text after the call.
TEST_F(Startup, ArgumentIsUpperCasedInPlace) {
  char argument[] = "-ud:\\bbs\\users.dat";
  ASSERT_TRUE(parse_switch(argument));
  EXPECT_STREQ(argument, "-UD:\\BBS\\USERS.DAT");
}

TEST_F(Startup, BareNameInTheCurrentDirectoryEmptiesThePath) {
  ASSERT_TRUE(write_file(root->host("USERS.DAT"), std::string(1024, '\0')));
  char argument[] = "/Uusers.dat";
  ASSERT_TRUE(parse_switch(argument));
  EXPECT_STREQ(options.database_name, "USERS.DAT");
  EXPECT_STREQ(options.database_path, "");
  EXPECT_TRUE(run_state.database_from_command_line);
}

TEST_F(Startup, HostPathInLocationIsTakenInItsDosForm) {
  ASSERT_TRUE(make_dirs(root->host("Bbs")));
  struct Case {
    std::string location;  // after /U
    std::string database_path;
    const char* database_name;
  };
  // The directory is created as "Bbs", but its DOS form is in upper case.
  const std::string bbs = root->dos_dir() + "BBS\\";
  // What follows the last separator is the file name. "Bbs" without a closing "/" is therefore
  // taken as the file BBS in the root directory, even though a directory of that name exists. With
  // the "/" no name follows, and USER.DAT from reset_state stands.
  const Case cases[] = {
      {root->host("Bbs") + "/users.dat", bbs, "USERS.DAT"},
      // A closing "/" names the directory, as a closing backslash does.
      {root->host("Bbs") + "/", bbs, "USER.DAT"},
      {root->host("Bbs"), root->dos_dir(), "BBS"},
      // "/" inside a relative path separates its parts.
      {"bbs/users.dat", "BBS\\", "USERS.DAT"},
      {"bbs/", "BBS\\", "USER.DAT"},
      {"./users.dat", ".\\", "USERS.DAT"},
  };
  for (const Case& c : cases) {
    reset_state();
    std::string argument = "/U" + c.location;
    // A writable copy of any length, as host paths can be long; the zero must be added by hand
    // because a vector built from the string's range does not include it.
    std::vector<char> text(argument.begin(), argument.end());
    text.push_back(0);
    SCOPED_TRACE(argument);
    ASSERT_TRUE(parse_switch(text.data()));
    EXPECT_EQ(std::string(options.database_path), c.database_path);
    EXPECT_STREQ(options.database_name, c.database_name);
  }
}

TEST_F(Startup, OverlongLocationIsRefusedAndEndsTheRun) {
  struct Case {
    std::string argument;
  };
  // Each row is over one limit only. The file name in the second row has 13 characters and the one
  // in the third has 14, counting the dot and the extension.
  const Case cases[] = {
      {"/UD:\\" + std::string(60, 'A') + "\\USER.DAT"},  // directory over 59 characters
      {"/UD:\\BBS\\ABCDEFGHIJKLM"},                      // file name over 12
      {"/UABCDEFGH.DATA1"},                              // bare name over 12
  };
  for (const Case& c : cases) {
    std::vector<char> text(c.argument.begin(), c.argument.end());
    text.push_back(0);
    // The comma operator installs the capture first and then parses. The child must end with
    // errorlevel 1 and the message must occur somewhere in its output; a parse_switch that
    // returned would fail the test.
    EXPECT_EXIT((print_to_stderr(), parse_switch(text.data())), ::testing::ExitedWithCode(1),
                "Database Location Too Long!")
        << c.argument;
    EXPECT_STREQ(options.database_path, "D:\\OLD\\");
    EXPECT_STREQ(options.database_name, "USER.DAT");
  }
}

// A host path that no drive holds names no DOS file; read as a DOS path it
// would name another file on the current drive (the live database, when
// that is where the parameter file points).  /U refuses it and ends the
// run; OPUS is refused and the configured values stand.
TEST_F(Startup, HostPathThatNoDriveHoldsIsRefused) {
  // Makes the temporary directory drive C: and leaves the rest of the host without a drive. The
  // platform is initialised again after the variable is set so that the new drive table is the one
  // in use.
  setenv("BRAK_DRIVES", ("C=" + root->path).c_str(), 1);
  platform_init_for_tests();
  console_capture(&printed);
  // Begins with the same characters as the root of drive C: but lies beside it, not below it. A
  // check that compared only the leading text would take it for a path on the drive.
  const std::string elsewhere = root->path + "-elsewhere/users.dat";

  struct Case {
    std::string raw;
    bool taken;
    const char* dos;
  };
  // An absolute host path on the drive comes out as a full DOS path in upper case. A relative one
  // only has its "/" turned into a backslash and keeps its case, and a DOS path passes through as
  // it is.
  const Case cases[] = {
      {elsewhere, false, "unchanged"},           {"/", false, "unchanged"},
      {root->path + "/Bbs/", true, "C:\\BBS\\"}, {root->path + "/Bbs/users.dat", true, "C:\\BBS\\USERS.DAT"},
      {"bbs/users.dat", true, "bbs\\users.dat"}, {"D:\\BBS\\", true, "D:\\BBS\\"},
  };
  for (const Case& c : cases) {
    // The preset text shows that outside_location writes its result only when it accepts the path.
    std::string dos = "unchanged";
    EXPECT_EQ(outside_location(c.raw.c_str(), &dos), c.taken) << c.raw;
    EXPECT_EQ(dos, c.dos) << c.raw;
  }

  dos_putenv(("OPUS=" + root->path + "-elsewhere/opus.prm").c_str());
  // A refused OPUS does not end the run as a refused /U does: a notice is printed and both
  // configured fields keep their values.
  take_opus_variable();
  EXPECT_NE(printed.find("\nOPUS Environment Variable Not on Any Drive! ("), std::string::npos) << printed;
  EXPECT_STREQ(options.opus_path, "D:\\OPUS\\");
  EXPECT_STREQ(options.prm_name, "OLD.PRM");

  std::string argument = "/U" + elsewhere;
  std::vector<char> text(argument.begin(), argument.end());
  text.push_back(0);
  EXPECT_EXIT((print_to_stderr(), parse_switch(text.data())), ::testing::ExitedWithCode(1),
              "Database Location Not on Any Drive!");
  EXPECT_STREQ(options.database_path, "D:\\OLD\\");
  EXPECT_FALSE(run_state.database_from_command_line);

  // The variable must go before the platform is initialised again, or drive C: would still point
  // at this test's directory in later tests. The checks above are all EXPECT, not ASSERT, so these
  // two lines are reached even when one of them fails.
  unsetenv("BRAK_DRIVES");
  platform_init_for_tests();
}

// ------------------------------------------------------ program identity

TEST_F(Startup, ProgramIdentity) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  // The directory is everything up to and including the last backslash, and the name is the rest
  // without its extension, cut to 8 characters: VERYLONGNAME becomes VERYLONG. Without a backslash
  // the directory is empty and the name is BRAK17 whatever the file is called, as the OTHER.EXE
  // row shows.
  const Case cases[] = {
      {"C:\\USR\\BIN\\BRAK17.EXE", "C:\\USR\\BIN\\", "BRAK17"},
      {"c:\\bbs\\util\\brakedit.exe", "C:\\BBS\\UTIL\\", "BRAKEDIT"},
      {"D:\\TOOLS\\VERYLONGNAME.EXE", "D:\\TOOLS\\", "VERYLONG"},
      {"C:\\BRAK17", "C:\\", "BRAK17"},
      {"C:\\X\\MYED", "C:\\X\\", "MYED"},
      {"BRAK17.EXE", "", "BRAK17"},
      {"OTHER.EXE", "", "BRAK17"},
  };
  for (const Case& c : cases) {
    derive_program_identity(c.path);
    EXPECT_STREQ(run_state.program_dir, c.dir) << c.path;
    EXPECT_STREQ(run_state.program_name, c.name) << c.path;
  }
}

TEST_F(Startup, EmptyProgramDirPutsTheOptionFileInTheCurrentDirectory) {
  // With no directory in front, the option file path is just the program name and ".INI", which is
  // a relative name.
  derive_program_identity("BRAK17");
  EXPECT_STREQ(option_file_path(), "BRAK17.INI");
}

// ------------------------------------------------------------------ OPUS

TEST_F(Startup, OpusVariable) {
  struct Case {
    const char* value;  // nullptr: not set
    const char* opus_path;
    const char* prm_name;
    const char* printed;
    uint64_t pause_ms;
  };
  static const std::string long_path = "D:\\" + std::string(60, 'X') + "\\OPUS.PRM";
  // A name without an extension gets ".PRM", so "opus" becomes OPUS.PRM while MAIN.CFG stays as it
  // is. A value that is too long in either part changes neither field, prints a notice and pauses
  // for 2 seconds; a missing value pauses for 1 second.
  const Case cases[] = {
      {"d:\\opus\\opus", "D:\\OPUS\\", "OPUS.PRM", "", 0},
      {"D:\\OPUS\\MAIN.CFG", "D:\\OPUS\\", "MAIN.CFG", "", 0},
      {"D:\\NEW\\", "D:\\NEW\\", ".PRM", "", 0},  // a trailing backslash: the name is empty
      {"D:OPUS", "D:OPUS", "OLD.PRM", "", 0},     // no backslash: all of it is the path
      {nullptr, "D:\\OPUS\\", "OLD.PRM", "\nOPUS Environment Variable NOT Set!\n  Using: D:\\OPUS\\OLD.PRM\n",
       1000},
      {long_path.c_str(), "D:\\OPUS\\", "OLD.PRM", nullptr, 2000},
      {"D:\\OPUS\\VERYLONGNAME", "D:\\OPUS\\", "OLD.PRM", nullptr, 2000},
  };
  for (const Case& c : cases) {
    reset_state();
    std::string value = c.value ? c.value : "";
    dos_putenv(("OPUS=" + value).c_str());
    // The counter is not set back between rows, so the pause of one call is the difference between
    // two readings.
    uint64_t paused = platform_paused_ms();
    take_opus_variable();
    SCOPED_TRACE(value);
    EXPECT_STREQ(options.opus_path, c.opus_path);
    EXPECT_STREQ(options.prm_name, c.prm_name);
    // The rows with a null text are those that are too long. Only the beginning of their notice is
    // compared: rfind with position 0 can match nowhere but at the start.
    if (c.printed)
      EXPECT_EQ(printed, c.printed);
    else
      EXPECT_EQ(printed.rfind("\nOPUS Environment Variable Too Long! (", 0), 0u) << printed;
    EXPECT_EQ(platform_paused_ms() - paused, c.pause_ms);
  }
}

TEST_F(Startup, OpusNotSetAndNoPathPrintsOnlyTheNotice) {
  // With no path configured there is nothing to name, so the "Using:" line of the notice is left
  // out.
  options.opus_path[0] = 0;
  dos_putenv("OPUS=");
  take_opus_variable();
  EXPECT_EQ(printed, "\nOPUS Environment Variable NOT Set!\n");
}

TEST_F(Startup, OpusHostPathIsTakenInItsDosForm) {
  ASSERT_TRUE(make_dirs(root->host("Opus")));
  struct Case {
    std::string value;
    std::string opus_path;
    const char* prm_name;
  };
  const std::string opus = root->dos_dir() + "OPUS\\";
  const Case cases[] = {
      {root->host("Opus") + "/opus.prm", opus, "OPUS.PRM"},
      // A closing "/" is a closing backslash: the name is empty.
      {root->host("Opus") + "/", opus, ".PRM"},
      {"opus/main", "OPUS\\", "MAIN.PRM"},
  };
  for (const Case& c : cases) {
    reset_state();
    dos_putenv(("OPUS=" + c.value).c_str());
    take_opus_variable();
    SCOPED_TRACE(c.value);
    EXPECT_EQ(std::string(options.opus_path), c.opus_path);
    EXPECT_STREQ(options.prm_name, c.prm_name);
  }
}

// ----------------------------------------------------------- usage text

TEST_F(Startup, UsageTextExactly) {
  // The program name in the text is the one that reset_state put in run_state, so the expected
  // text depends on it.
  print_usage();
  EXPECT_EQ(printed,
            "\nUse as:\n  BRAK17 <opt> <opt> ...\n\nWhere <opt> is one of the following:\n"
            " /VM force Mono mode       /VC force Color mode  /VA AutoDetect Video\n"
            " /VD force DOS Writes      /VB force BIOS Writes /VX Translate IBM Graphics\n"
            " /Z[E][days] Zap database  /P{priv}[+/-]         /Ud:\\path\\[filename]\n"
            " /O{1st}{order},{2nd}{order}[,start,end] Sort    /E[days] Expiration Reset\n"
            " /I  Install/Reconfigure\n\n"
            "-> Values in []'s are optional.\n   Values in {}'s are the first letter of a selected field.\n\n"
            "See documentation for more details.\n");
}

TEST_F(Startup, BannerNamesProgramAndVersion) {
  show_banner();
  // Only the part up to the dashes is fixed here; what follows them on the line is not compared.
  EXPECT_EQ(printed.rfind("Brackenfel User Editor v1.10 -- ", 0), 0u) << printed;
  EXPECT_NE(printed.find("\n         For use with the Opus CBCS v1.7x User Database\n"), std::string::npos);
}

// --------------------------------------------------------- screen check

TEST_F(Startup, ScreenCheckUnderAutodetect) {
  struct Case {
    int columns, rows;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {79, 25, "\nScreen width must be at least\n80 characters wide!\n"},
      {80, 23, "\nScreen height must be at least\n24 lines!\n"},
      {80, 24, nullptr},
      {80, 25, nullptr},
      {132, 50, nullptr},
  };
  // Clearing OPT_FORCED_VIDEO is what selects autodetection, and only then is the screen size
  // checked.
  options.option_flags = OPT_AUTO_SAVE;
  for (const Case& c : cases) {
    // The size is set in the parent, and the child of the death test starts with it. Rows that
    // must pass run in the parent itself, where a wrong refusal would end the whole test program.
    video_set_geometry(c.columns, c.rows);
    if (c.message)
      EXPECT_EXIT((print_to_stderr(), choose_video_memory()), ::testing::ExitedWithCode(1),
                  literal(c.message));
    else
      choose_video_memory();
  }
  // The screen size belongs to the platform, not to the fixture, so it is put back for the tests
  // that follow.
  video_set_geometry(80, 25);
}

TEST_F(Startup, ForcedVideoSkipsTheScreenCheck) {
  struct Case {
    uint16_t flags;
    uint16_t segment;
  };
  const Case cases[] = {
      {OPT_FORCED_VIDEO | OPT_COLOR, VIDEO_COLOR_SEGMENT},
      {OPT_FORCED_VIDEO | OPT_MONO, VIDEO_MONO_SEGMENT},
  };
  // Too narrow and too low at once, so the screen check would end the run if it were made.
  video_set_geometry(60, 20);
  for (const Case& c : cases) {
    // The child ends with 0 for the right segment and 2 for a wrong one, which keeps a wrong
    // segment apart from the errorlevel 1 of the screen check. The pattern "^$" demands empty
    // output.
    options.option_flags = c.flags;
    // In a child, as the screen check would end the run: choose_video_memory
    // returns with the forced memory and prints nothing.
    EXPECT_EXIT((print_to_stderr(), choose_video_memory(), std::exit(video_segment() == c.segment ? 0 : 2)),
                ::testing::ExitedWithCode(0), "^$")
        << c.flags;
  }
  video_set_geometry(80, 25);
}

// ------------------------------------------------------------ report_exit

TEST_F(Startup, FatalCodesPrintTheirTextAndEndWithTheirErrorlevel) {
  struct Case {
    int16_t code;
    const char* text;
  };
  // For these codes the errorlevel is the code itself. The texts are compared with their line
  // ends, and code 6 differs from the others: it has a blank and a single newline before the
  // errorlevel line.
  const Case cases[] = {
      {2, "Error: Reading Record (7: USER.DAT)\n\nErrorlevel: 2\n"},
      {3, "Error: Writing Record (7: USER.DAT)\n\nErrorlevel: 3\n"},
      {4, "Error: USER.DAT NOT Found\n\nErrorlevel: 4\n"},
      {5, "Error: Opening D:\\OLD\\USER.DAT\n\nErrorlevel: 5\n"},
      {6, "Error: Creating C:\\PROG\\BRAK17.INI \nErrorlevel: 6\n"},
      {7, "Error: Writing INI Structure\n\nErrorlevel: 7\n"},
      {8, "Error: User Currently Online\n\nErrorlevel: 8\n"},
  };
  // Shows up as the 7 in the texts of codes 2 and 3. The program directory set next is what code 6
  // puts in front of BRAK17.INI.
  database.current_record = 7;
  set_text_field(run_state.program_dir, "C:\\PROG\\");
  for (const Case& c : cases)
    EXPECT_EXIT((print_to_stderr(), report_exit(database, c.code)), ::testing::ExitedWithCode(c.code),
                literal(c.text));
}

TEST_F(Startup, QuitPrintsTheDoneLineAndNoErrorlevel) {
  // Turns auto-save off, so no saving of options is announced before the done line.
  options.option_flags = 0;
  // The closing "$" does the real work: an errorlevel line after the done line would make the
  // match fail.
  EXPECT_EXIT((print_to_stderr(), report_exit(database, 0)), ::testing::ExitedWithCode(0),
              literal(" Done: [D:\\OLD\\USER.DAT]\n") + "$");
}

TEST_F(Startup, AbortBeforeTheDatabaseIsOpenSavesOnlyTheOptions) {
  // Auto-save on, but no option file: only "Saving Options... " comes out.
  options.option_flags = OPT_AUTO_SAVE;
  // Anchored at both ends, so this is the complete output: neither a done line nor an error from a
  // database that was never opened may appear.
  EXPECT_EXIT((print_to_stderr(), report_exit(database, 1)), ::testing::ExitedWithCode(1),
              "^" + literal("Saving Options... \n\nErrorlevel: 1\n") + "$");
  options.option_flags = 0;
  EXPECT_EXIT((print_to_stderr(), report_exit(database, 1)), ::testing::ExitedWithCode(1),
              "^" + literal("\n\nErrorlevel: 1\n") + "$");
}

// Inactivity (code 1) with a changed record loaded: the record is written
// back unless its user is on line, then the done line and errorlevel 1.
TEST_F(Startup, AbortWithALoadedRecordWritesItBackUnderTheGuard) {
  struct Case {
    const char* what;
    uint16_t record;
    bool user_online;
    bool written;
  };
  const Case cases[] = {
      {"a middle record", 2, false, true},
      {"the last record", 3, false, true},
      {"its user on line", 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UserRecord> records;
    // The last argument runs from 5001 to 5003, so the three records differ although they share a
    // name.
    for (uint32_t n = 1; n <= 3; n++) records.push_back(make_record("Some User", PRIV_NORMAL, 5000 + n));
    ASSERT_TRUE(write_database(root->host("USER.DAT"), records));
    ASSERT_TRUE(make_dirs(root->host("STATUS")));
    // Clears the on-line marker, so each row begins with nobody on line. The result is ignored
    // because the file is normally not there.
    std::remove(root->host("STATUS/ACTIVE01.DAT").c_str());
    if (c.user_online) {
      ASSERT_TRUE(write_active(root->host("STATUS"), 1));
      // The marker and the last-user file are for the same line, 1, and the latter holds the very
      // record that is loaded. Record numbers count from 1 and the vector from 0, hence the minus
      // 1.
      ASSERT_TRUE(write_lastus(root->host("STATUS"), 1, records[c.record - 1]));
    }
    options.option_flags = 0;
    set_text_field(options.database_path, root->dos_dir().c_str());
    set_text_field(options.status_path, (root->dos_dir() + "STATUS\\").c_str());
    // The database is brought up by hand in this order: open, count, choose the record, read it.
    // The new name must come after the read, which would otherwise overwrite it.
    database.handle = open_database_file(SH_DENYNONE);
    ASSERT_GE(database.handle, 0);
    count_records_or_end(database);
    database.current_record = c.record;
    read_or_end(database, database.handle, c.record);
    set_text_field(database.record.name, "Changed Name");
    // Marks the loaded record as changed; without a change there would be nothing to write back.
    database.dirty = true;

    // The output is the same whether or not the record was written, so the file itself has to be
    // read below. The child works on the same file on disk, and so the parent can see what it
    // wrote.
    EXPECT_EXIT((print_to_stderr(), report_exit(database, 1)), ::testing::ExitedWithCode(1),
                literal(" Done: [" + root->dos_dir() + "USER.DAT]\n\nErrorlevel: 1\n") + "$");
    close_database(database);
    std::vector<UserRecord> after = read_database(root->host("USER.DAT"));
    // The count must still be 3, as the record is written in its place and not appended. ASSERT is
    // used because the next line indexes the vector.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_STREQ(after[c.record - 1].name, c.written ? "Changed Name" : "Some User");
  }
}

TEST_F(Startup, WarningsPrintPauseAndReturn) {
  struct Case {
    int16_t code;
    const char* text;
    uint64_t pause_ms;
  };
  // Codes 13 and 14 have the same wording as the fatal codes 7 and 8, but the run goes on: no
  // newline and no errorlevel line is printed, and the pause gives time to read the message.
  const Case cases[] = {
      {10, "Error: Printing Report", 1000},          {11, "Error: Allocating Memory", 1000},
      {12, "Error: Positioning File Pointer", 1000}, {13, "Error: Writing INI Structure", 2000},
      {14, "Error: User Currently Online", 2000},
  };
  for (const Case& c : cases) {
    printed.clear();
    uint64_t paused = platform_paused_ms();
    // Runs in the test process itself, so a code wrongly treated as fatal would end the whole test
    // program.
    report_exit(database, c.code);  // returns
    EXPECT_EQ(printed, c.text);
    EXPECT_EQ(platform_paused_ms() - paused, c.pause_ms) << c.code;
  }
}

TEST_F(Startup, BreakHandlersOffWithoutOnIsHarmless) {
  // Each call leaves the platform's break handlers as it asked for them.
  const bool steps[] = {false, true, true, false, false};
  for (bool on : steps) {
    set_break_handlers(on);
    EXPECT_EQ(platform_break_handlers_are_on(), on);
  }
}

}  // namespace
