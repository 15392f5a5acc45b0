// The editor's key handling, driven key by key in process on a database in a
// temporary host directory: moves, tags, the quit sequence, the utilities
// menu's user status and swap, and the whole loop in a child process (it
// ends the program).
#include "editor/editor_loop.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/line_input.h"
#include "core/settings.h"
#include "editor/find.h"
#include "fixtures/fixtures.h"
#include "frame/exit_codes.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/record_merge.h"
#include "userdb/user_record.h"

namespace {

constexpr uint8_t CTRL_H = 0x08;
constexpr uint8_t CTRL_N = 0x0E;
constexpr uint8_t CTRL_P = 0x10;
constexpr uint8_t CTRL_R = 0x12;
constexpr uint8_t CTRL_U = 0x15;
constexpr uint8_t CTRL_X = 0x18;

std::string name_of(const UserRecord& r) {
  return std::string(r.name, text_field_length(r.name, sizeof r.name));
}

class EditorLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    setenv("TZ", "UTC0", 1);
    tzset();
    kbd_clear();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    for (const char* d : {"DB", "OPUS", "STATUS"}) ASSERT_TRUE(make_dirs(root->host(d)));
    options = make_options(root->dos("OPUS") + "\\", root->dos("DB") + "\\", root->dos("STATUS") + "\\");
    options.option_flags &= static_cast<uint16_t>(~OPT_AUTO_SAVE);  // nothing written beside the program
    std::vector<UserRecord> records;
    for (int i = 1; i <= 5; ++i) {
      records.push_back(make_record(("User " + std::to_string(i)).c_str(), PRIV_NORMAL, 1000000u + i));
    }
    original = records;
    ASSERT_TRUE(write_database(db_file(), records));
    database.handle = open_database_file(SH_DENYNONE);
    ASSERT_GE(database.handle, 0);
    count_records_or_end(database);
    ASSERT_EQ(5, database.record_count);
    options.last_index_count = database.record_count;
    ASSERT_TRUE(start_editor_state(database, editor));
    go(1);
    console_capture(&printed);
  }

  void TearDown() override {
    editor.find.field = FIND_NONE;
    console_capture(nullptr);
    close_database(database);
    kbd_clear();
  }

  std::string db_file() const { return root->host("DB/USER.DAT"); }
  std::vector<UserRecord> db() const { return read_database(db_file()); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const UserRecord& r : db()) out.push_back(name_of(r));
    return out;
  }

  // Loads record n as the loop does.
  void go(uint16_t n) {
    database.current_record = n;
    load_current_record(database, editor);
  }

  // What the loop does after a RELOAD: write back, load afresh.
  void reload() {
    save_current(database);
    load_current_record(database, editor);
  }

  EditorState key(uint8_t k, const char* answer = "") {
    kbd_push_text(answer);
    return handle_key(database, editor, k);
  }
  EditorState scan(uint8_t s, const char* answer = "") {
    kbd_push(s);
    kbd_push_text(answer);
    return handle_key(database, editor, 0);
  }

  // A change in the buffer, as a section editor would make it.
  void change_calls(uint16_t calls) {
    database.record.calls = calls;
    database.dirty = true;
  }

  std::unique_ptr<TempDir> root;
  std::vector<UserRecord> original;
  std::string printed;
};

// --------------------------------------------------------------- moving

struct MoveCase {
  const char* what;
  uint16_t from;
  uint8_t key;  // 0: the scan code below
  uint8_t scan;
  EditorState state;
  uint16_t to;
};

const MoveCase move_cases[] = {
    {"+ at the last record", 5, '+', 0, NEXT_KEY, 5},
    {"= at the last record", 5, '=', 0, NEXT_KEY, 5},
    {"Right at the last record", 5, 0, SCAN_RIGHT, NEXT_KEY, 5},
    {"- at the first record", 1, '-', 0, NEXT_KEY, 1},
    {"Left at the first record", 1, 0, SCAN_LEFT, NEXT_KEY, 1},
    {"+ in the middle", 3, '+', 0, RELOAD, 4},
    {"Right in the middle", 3, 0, SCAN_RIGHT, RELOAD, 4},
    {"- in the middle", 3, '-', 0, RELOAD, 2},
    {"Home", 3, 0, SCAN_HOME, RELOAD, 1},
    {"End", 3, 0, SCAN_END, RELOAD, 5},
    {"an unknown extended key", 3, 0, 0x3D, NEXT_KEY, 3},
    {"a key no section uses", 3, '0', 0, NEXT_KEY, 3},
};

TEST_F(EditorLoop, Moves) {
  for (const MoveCase& c : move_cases) {
    SCOPED_TRACE(c.what);
    go(c.from);
    printed.clear();
    EditorState state = c.key != 0 ? key(c.key) : scan(c.scan);
    EXPECT_EQ(c.state, state);
    EXPECT_EQ(c.to, database.current_record);
    EXPECT_EQ("", printed);
  }
}

TEST_F(EditorLoop, MoveSavesTheChangedRecord) {
  go(2);
  change_calls(77);
  EXPECT_EQ(RELOAD, key('+'));
  EXPECT_EQ(3, database.current_record);
  EXPECT_FALSE(database.dirty);
  EXPECT_EQ(77, db()[1].calls);
}

// A record the file cannot be positioned to: warning 12, and the editor
// stays on the record it holds under that record's own number, so that a
// change made next is written back where it came from.
TEST_F(EditorLoop, ARecordThatCannotBeReachedLeavesTheEditorWhereItWas) {
  go(2);
  EXPECT_EQ(RELOAD, key('+'));
  ASSERT_EQ(3, database.current_record);
  const int handle = database.handle;
  database.handle = -1;  // no position can be had
  printed.clear();
  load_current_record(database, editor);
  EXPECT_EQ("Error: Positioning File Pointer", printed);
  EXPECT_EQ(2, database.current_record) << "the number of the record on screen";
  EXPECT_STREQ("User 2", database.record.name);
  database.handle = handle;
  change_calls(55);
  reload();
  EXPECT_EQ(55, db()[1].calls) << "the change went to record 2";
  EXPECT_EQ(original[2].calls, db()[2].calls) << "record 3 untouched";
}

// -------------------------------------------------------- tagged records

TEST_F(EditorLoop, NextTaggedSavesAndMovesElseTheChangeStaysPending) {
  set_tag(database, 4, true);
  change_calls(99);
  EXPECT_EQ(RELOAD, key(CTRL_N));
  EXPECT_EQ(4, database.current_record);
  EXPECT_EQ(99, db()[0].calls) << "the changed record was saved";
  reload();

  change_calls(55);
  EXPECT_EQ(REDRAW, key(CTRL_N));
  EXPECT_EQ(4, database.current_record);
  EXPECT_TRUE(database.dirty) << "the change is still pending";
  EXPECT_EQ(55, database.record.calls);
  EXPECT_EQ(original[3].calls, db()[3].calls);

  EXPECT_EQ(REDRAW, scan(SCAN_CTRL_RIGHT));
  EXPECT_EQ(4, database.current_record);
}

TEST_F(EditorLoop, PreviousTagged) {
  set_tag(database, 2, true);
  set_tag(database, 5, true);
  go(4);
  EXPECT_EQ(RELOAD, key(CTRL_P));
  EXPECT_EQ(2, database.current_record);
  reload();
  EXPECT_EQ(REDRAW, scan(SCAN_CTRL_LEFT));
  EXPECT_EQ(2, database.current_record);
  EXPECT_EQ(RELOAD, scan(SCAN_CTRL_RIGHT));
  EXPECT_EQ(5, database.current_record);
}

TEST_F(EditorLoop, TagFlipAndUntagAll) {
  EXPECT_EQ(REDRAW, key('@'));
  EXPECT_TRUE(is_tagged(database, 1));
  go(3);
  key('@');
  EXPECT_EQ(2, tagged_count(database));
  key('@');
  EXPECT_FALSE(is_tagged(database, 3));
  set_tag(database, 5, true);
  EXPECT_EQ(REDRAW, key(CTRL_U));
  EXPECT_EQ(0, tagged_count(database));
  EXPECT_FALSE(is_tagged(database, 0));
}

// The set grows with the record count: every record keeps an addressable tag.
TEST_F(EditorLoop, TagSetGrowsWithTheRecordCount) {
  database.record_count = 65534;
  set_tag(database, 65534, true);
  set_tag(database, 40000, true);
  EXPECT_TRUE(is_tagged(database, 65534));
  EXPECT_TRUE(is_tagged(database, 40000));
  EXPECT_FALSE(is_tagged(database, 39999));
  EXPECT_EQ(2, tagged_count(database));
  go(1);
  EXPECT_EQ(REDRAW, key(CTRL_U));
  EXPECT_EQ(0, tagged_count(database));
  database.record_count = 5;
}

// ----------------------------------------------------- restoring, quitting

TEST_F(EditorLoop, CtrlRRestoresTheStoredRecord) {
  go(2);
  set_text_field(database.record.name, "Changed");
  database.dirty = true;
  EXPECT_EQ(RELOAD, key(CTRL_R));
  EXPECT_FALSE(database.dirty);
  reload();
  EXPECT_EQ("User 2", name_of(database.record));
  EXPECT_EQ(names()[1], "User 2");
  printed.clear();
  EXPECT_EQ(QUIT, key(KEY_ESC));
  EXPECT_EQ(std::string::npos, printed.find("Save User Before Exiting?"));
}

TEST_F(EditorLoop, EscAtTheSaveQuestionKeepsTheChangePending) {
  change_calls(42);
  EXPECT_EQ(REDRAW, key(KEY_ESC, "\x1b"));
  EXPECT_NE(std::string::npos, printed.find("Save User Before Exiting? [Y/n] "));
  EXPECT_TRUE(database.dirty);
  EXPECT_EQ(42, database.record.calls);
}

struct QuitCase {
  const char* what;
  bool dirty;
  bool stale;
  const char* answers;
  EditorState state;
  bool dirty_after;
  bool save_asked;
  bool index_asked;
};

const QuitCase quit_cases[] = {
    {"nothing to ask", false, false, "", QUIT, false, false, false},
    {"Enter saves", true, false, "\r", QUIT, true, true, false},
    {"Y saves", true, false, "y", QUIT, true, true, false},
    {"N drops the change", true, false, "n", QUIT, false, true, false},
    {"N drops the change, the index question still comes", true, true, "nn", QUIT, false, true, true},
    {"ESC at the index question abandons the quit", false, true, "\x1b", REDRAW, false, false, true},
    {"other keys are no answer", true, false, "q7n", QUIT, false, true, false},
};

TEST_F(EditorLoop, QuitSequence) {
  for (const QuitCase& c : quit_cases) {
    SCOPED_TRACE(c.what);
    go(1);
    if (c.dirty) change_calls(31);
    run_state.index_stale = c.stale;
    printed.clear();
    EXPECT_EQ(c.state, key(KEY_ESC, c.answers));
    EXPECT_EQ(c.dirty_after, database.dirty);
    EXPECT_EQ(c.save_asked, printed.find("Save User Before Exiting? [Y/n] ") != std::string::npos);
    EXPECT_EQ(c.index_asked, printed.find("Update User Index? [Y,n] ") != std::string::npos);
    EXPECT_FALSE(dos_key_waiting());
    EXPECT_EQ(original[0].calls, db()[0].calls) << "nothing is written before the loop saves";
  }
  for (uint8_t alt : {SCAN_ALT_X, SCAN_ALT_Q}) {
    go(1);
    run_state.index_stale = false;
    EXPECT_EQ(QUIT, scan(alt));
  }
}

// ------------------------------------------------ sections and records

TEST_F(EditorLoop, SectionKeys) {
  EXPECT_EQ(REDRAW, scan(SCAN_UP));
  EXPECT_EQ(5, editor.section);
  EXPECT_EQ(REDRAW, scan(SCAN_DOWN));
  EXPECT_EQ(1, editor.section);
  scan(SCAN_DOWN);
  EXPECT_EQ(2, editor.section);

  printed.clear();
  // An extended key and other keys are no answer; "4" is.
  kbd_push_scan(0x3D);
  EXPECT_EQ(REDRAW, key(' ', "x94"));
  EXPECT_EQ(4, editor.section);
  EXPECT_EQ("Select Screen Section Number [1/2/3/4/5] [2]: 4", printed);
  EXPECT_EQ(REDRAW, key(' ', "\x1b"));
  EXPECT_EQ(4, editor.section);
  EXPECT_EQ(REDRAW, key(' ', "\r"));
  EXPECT_EQ(4, editor.section);
}

struct GotoCase {
  const char* answer;
  EditorState state;
  uint16_t to;
};

const GotoCase goto_cases[] = {
    {"4\r", RELOAD, 4}, {"5\r", RELOAD, 5}, {"2\r", REDRAW, 2},  {"0\r", REDRAW, 2},
    {"6\r", REDRAW, 2}, {"\r", REDRAW, 2},  {"\x1b", REDRAW, 2}, {"65535\r", REDRAW, 2},
};

TEST_F(EditorLoop, GoToRecord) {
  for (const GotoCase& c : goto_cases) {
    SCOPED_TRACE(c.answer);
    go(2);
    printed.clear();
    EXPECT_EQ(c.state, key('R', c.answer));
    EXPECT_EQ(c.to, database.current_record);
    EXPECT_EQ(0u, printed.find("Enter Record Number To Edit [1 thru 5]: "));
  }
}

// A database of the largest size: its last record, 65534, is reached and
// swapped by its number, and a number past it changes nothing, however
// large (none is cut down to a record inside the database).
const GotoCase full_database_goto_cases[] = {
    {"65534\r", RELOAD, 65534}, {"65533\r", RELOAD, 65533}, {"65535\r", REDRAW, 2},
    {"70000\r", REDRAW, 2},     {"99999\r", REDRAW, 2},     {"\r", REDRAW, 2},
};

TEST_F(EditorLoop, AFullDatabaseIsReachedByNumberUpToItsLastRecord) {
  close_database(database);
  std::vector<UserRecord> records(MAX_RECORDS, make_record("User"));
  records.back() = make_record("Last User");
  ASSERT_TRUE(write_database(db_file(), records));
  database.handle = open_database_file(SH_DENYNONE);
  ASSERT_GE(database.handle, 0);
  count_records_or_end(database);
  ASSERT_EQ(MAX_RECORDS, database.record_count);
  options.last_index_count = database.record_count;
  ASSERT_TRUE(start_editor_state(database, editor));
  for (const GotoCase& c : full_database_goto_cases) {
    SCOPED_TRACE(c.answer);
    go(2);
    EXPECT_EQ(c.state, key('R', c.answer));
    EXPECT_EQ(c.to, database.current_record);
  }

  go(2);
  EXPECT_EQ(REDRAW, key('*', "W99999\r"));
  EXPECT_EQ(RELOAD, key('*', "W65534\r1\r"));
  std::vector<UserRecord> after = db();
  ASSERT_EQ(size_t(MAX_RECORDS), after.size());
  EXPECT_EQ("Last User", name_of(after.front()));
  EXPECT_EQ("User", name_of(after.back()));
}

TEST_F(EditorLoop, RevealLevelAndGraphicsToggle) {
  EXPECT_EQ(PRIV_DISGRACE, editor.password_reveal_level);
  EXPECT_EQ(REDRAW, key(CTRL_H));
  EXPECT_EQ(PRIV_ASST_SYSOP, editor.password_reveal_level);
  key(CTRL_H);
  EXPECT_EQ(PRIV_DISGRACE, editor.password_reveal_level);

  uint16_t before = options.option_flags;
  EXPECT_EQ(REDRAW, key(CTRL_X));
  EXPECT_EQ(before ^ OPT_TRANSLATE_GRAPHICS, options.option_flags);
  key(CTRL_X);
  EXPECT_EQ(before, options.option_flags);
}

// "0" continues an active find; without one it is an ordinary key.
TEST_F(EditorLoop, ZeroContinuesAnActiveFind) {
  EXPECT_EQ(NEXT_KEY, key('0'));
  EXPECT_EQ(1, database.current_record);
  editor.find.field = FIND_PRIVILEGE;
  editor.find.text[0] = static_cast<char>(PRIV_NORMAL);
  editor.find.text[1] = '\0';
  printed.clear();
  EXPECT_EQ(RELOAD, key('0'));
  EXPECT_EQ(2, database.current_record);
  size_t first = printed.find("Continuing From Previous Search... ");
  EXPECT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, printed.find("Continuing", first + 1)) << "said once";
}

// ------------------------------------------------------------ user status

struct DelCase {
  uint16_t before;
  uint16_t after;
};

const DelCase del_cases[] = {{0, 2}, {2, 1}, {1, 0}, {3, 0}, {700, 0}};

TEST_F(EditorLoop, DelStepsTheStatus) {
  for (const DelCase& c : del_cases) {
    SCOPED_TRACE(c.before);
    go(1);
    database.record.user_status = c.before;
    EXPECT_EQ(REDRAW, scan(SCAN_DEL));
    EXPECT_EQ(c.after, database.record.user_status);
    EXPECT_TRUE(database.dirty);
  }
}

struct StatusMenuCase {
  const char* answers;  // after "*"
  uint16_t status;
  bool new_id;
  bool dirty;
};

const StatusMenuCase status_menu_cases[] = {
    {"UP", 2, false, true}, {"ur", 1, false, true},   {"UxN", 0, false, true},
    {"UU", 3, true, true},  {"U\r", 3, false, false}, {"U\x1b", 3, false, false},
};

TEST_F(EditorLoop, UserStatusMenu) {
  for (const StatusMenuCase& c : status_menu_cases) {
    SCOPED_TRACE(c.answers);
    go(1);
    database.record.user_status = 3;
    printed.clear();
    EXPECT_EQ(REDRAW, key('*', c.answers));
    EXPECT_EQ(c.status, database.record.user_status);
    EXPECT_EQ(c.dirty, database.dirty);
    if (c.new_id) {
      EXPECT_NEAR(static_cast<double>(database.record.user_id), static_cast<double>(dos_time()), 5.0);
    } else {
      EXPECT_EQ(1000001u, database.record.user_id);
    }
    EXPECT_NE(std::string::npos, printed.find("User Status: [Purge/Reuse/Normal/Update_id] "));
  }
}

TEST_F(EditorLoop, UtilitiesMenuEnterEscAndExtendedKeys) {
  EXPECT_EQ(REDRAW, key('*', "\r"));
  EXPECT_EQ(REDRAW, key('*', "\x1b"));
  // Del's scan code is an "S" byte: swallowed, so no find starts.
  kbd_push_scan(SCAN_DEL);
  EXPECT_EQ(REDRAW, key('*', "\x1b"));
  const std::string menu = "[Adduser/rEstore/Find/Global/sOrt/Report/User_status/sWap_records/Zap]: ";
  EXPECT_EQ(menu + menu + menu, printed);
}

// ------------------------------------------------------------------- swap

TEST_F(EditorLoop, SwapKeepsItsNumbersAndRefusesARecordWithItself) {
  const std::vector<std::string> start = {"User 1", "User 2", "User 3", "User 4", "User 5"};
  go(2);
  // The first swap of a run: empty answers have nothing to repeat.
  EXPECT_EQ(REDRAW, key('*', "W\r"));
  EXPECT_EQ(start, names());

  EXPECT_EQ(RELOAD, key('*', "W1\r3\r"));
  EXPECT_EQ(2, database.current_record) << "the current record stays";
  EXPECT_TRUE(run_state.index_stale);
  EXPECT_NE(std::string::npos, printed.find("First Record: 1  Second Record: 3  Swapping... "));
  EXPECT_EQ((std::vector<std::string>{"User 3", "User 2", "User 1", "User 4", "User 5"}), names());
  reload();
  EXPECT_EQ("User 2", name_of(database.record));

  // Empty answers repeat the last swap, which swaps the records back.
  EXPECT_EQ(RELOAD, key('*', "W\r\r"));
  EXPECT_EQ(start, names());
  reload();

  // A record with itself, typed or kept.
  EXPECT_EQ(REDRAW, key('*', "W2\r2\r"));
  EXPECT_EQ(REDRAW, key('*', "W3\r\r"));
  EXPECT_EQ(start, names());

  // Out of range numbers abandon it.
  EXPECT_EQ(REDRAW, key('*', "W6\r"));
  EXPECT_EQ(REDRAW, key('*', "W1\r0\r"));
  EXPECT_EQ(start, names());

  // ESC puts the kept first number past the end: an empty answer then fails.
  EXPECT_EQ(REDRAW, key('*', "W\x1b"));
  EXPECT_EQ(REDRAW, key('*', "W\r"));
  EXPECT_FALSE(dos_key_waiting());
  EXPECT_EQ(start, names());
}

// Users the host appends while the editor runs are counted at the next key:
// End reaches them, they can be tagged, and ^N finds the tag.
TEST_F(EditorLoop, UsersTheHostAppendsAreReached) {
  std::vector<UserRecord> more = original;
  more.push_back(make_record("User 6", PRIV_NORMAL, 1000006u));
  ASSERT_TRUE(write_database(db_file(), more));
  EXPECT_EQ(RELOAD, scan(SCAN_END));
  reload();
  EXPECT_EQ(6, database.record_count);
  EXPECT_EQ(6, database.current_record);
  EXPECT_EQ("User 6", name_of(database.record));
  EXPECT_EQ(REDRAW, key('@'));
  EXPECT_TRUE(is_tagged(database, 6));
  go(2);
  EXPECT_EQ(RELOAD, key(CTRL_N));
  reload();
  EXPECT_EQ(6, database.current_record);
}

// The host packs the database below the record on screen: "+" leaves it
// unwritten, with the notice, for the last record.
TEST_F(EditorLoop, ARecordThePackedDatabaseLostIsNotWritten) {
  go(4);
  change_calls(99);
  std::vector<UserRecord> fewer(original.begin(), original.begin() + 2);
  ASSERT_TRUE(write_database(db_file(), fewer));
  EXPECT_EQ(RELOAD, key('+'));
  reload();
  EXPECT_EQ(2, database.current_record);
  EXPECT_EQ(2u, db().size());
  EXPECT_NE(std::string::npos, printed.find("Changes Ignored!  Record 4 No Longer in Database.")) << printed;
}

TEST_F(EditorLoop, SwapSavesThePendingChangeFirst) {
  go(4);
  change_calls(66);
  EXPECT_EQ(RELOAD, key('*', "W1\r5\r"));
  std::vector<UserRecord> after = db();
  EXPECT_EQ(66, after[3].calls);
  EXPECT_EQ("User 5", name_of(after[0]));
  EXPECT_EQ("User 1", name_of(after[4]));
  EXPECT_FALSE(database.dirty);
}

TEST_F(EditorLoop, SwapIsRefusedForAUserOnLine) {
  ASSERT_TRUE(write_active(root->host("STATUS"), 3));
  ASSERT_TRUE(write_lastus(root->host("STATUS"), 3, original[2]));
  EXPECT_EQ(RELOAD, key('*', "W1\r3\r"));
  EXPECT_NE(std::string::npos, printed.find("Changes Ignored!"));
  EXPECT_EQ((std::vector<std::string>{"User 1", "User 2", "User 3", "User 4", "User 5"}), names());
  EXPECT_FALSE(run_state.index_stale);
  EXPECT_EQ(1, database.current_record);
}

// A change the online guard could only postpone (an ACTIVE file without its
// LASTUS file) stays in the buffer; a command after which the editor loads
// another record than the buffer holds drops it, so that it is never written
// over that record.
struct PostponedCase {
  const char* what;
  uint8_t key;  // 0: the scan code below
  uint8_t scan;
  const char* answer;
  uint16_t records_after_shell;  // 0: no shell
};

const PostponedCase postponed_cases[] = {
    {"restore (no save file) goes to record 1", '*', 0, "E", 0},
    {"a shell that cut the database to 2 records", 0, SCAN_F9, "", 2},
};

TEST_F(EditorLoop, APostponedChangeIsNeverWrittenOverAnotherRecord) {
  for (const PostponedCase& c : postponed_cases) {
    SCOPED_TRACE(c.what);
    close_database(database);
    ASSERT_TRUE(write_database(db_file(), original));
    database.handle = open_database_file(SH_DENYNONE);
    ASSERT_GE(database.handle, 0);
    count_records_or_end(database);
    std::string shell = root->host("SHELL.SH");
    if (c.records_after_shell != 0) {
      ASSERT_TRUE(write_file(shell, "#!/bin/sh\ntruncate -s " + std::to_string(c.records_after_shell * 1024) +
                                        " '" + db_file() + "'\n"));
      std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
      setenv("COMSPEC", root->dos("SHELL.SH").c_str(), 1);
    }
    go(4);
    change_calls(66);
    ASSERT_TRUE(write_active(root->host("STATUS"), 2));  // and no LASTUS02.DAT

    EXPECT_EQ(RELOAD, c.key != 0 ? key(c.key, c.answer) : scan(c.scan, c.answer));
    EXPECT_EQ(1, database.current_record);
    EXPECT_FALSE(database.dirty) << "the change to record 4 is dropped";
    std::filesystem::remove(root->host("STATUS/ACTIVE02.DAT"));
    reload();
    std::vector<UserRecord> after = db();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(0, std::memcmp(&original[0], &after[0], sizeof(UserRecord))) << "record 1 as it was";
    if (after.size() >= 4) {
      EXPECT_EQ(original[3].calls, after[3].calls);
    }
    unsetenv("COMSPEC");
  }
}

// --------------------------------------------------------- the whole loop

// The loop ends the program: ESC and Enter at the save question end with
// errorlevel 0, the change written.
TEST_F(EditorLoop, RunEditorQuitsWithTheChangeSaved) {
  // The child must see this test's directory: fork without re-running.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        kbd_clear();
        database.current_record = 1;
        kbd_push_text("+VL");  // record 2, privilege Limited
        kbd_push(KEY_ESC);
        kbd_push(KEY_ENTER);
        run_editor(database);
        report_exit(database, 0);  // as start-up ends after the editor
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<UserRecord> after = db();
  EXPECT_EQ(PRIV_LIMITED, after[1].priv);
  after[1].priv = original[1].priv;
  EXPECT_EQ(0, std::memcmp(original.data(), after.data(), original.size() * sizeof(UserRecord)))
      << "nothing else changed";
}

// Keys running out count as the operator gone: errorlevel 1, the changed
// record written back all the same.
TEST_F(EditorLoop, RunEditorWithTheOperatorGone) {
  // The child must see this test's directory: fork without re-running.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        kbd_clear();
        database.current_record = 1;
        kbd_push(0);
        kbd_push(SCAN_END);
        kbd_push_text("*UP");
        run_editor(database);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(STATUS_PURGE, db()[4].user_status);
}

}  // namespace
