// Find, in process, over small databases in a temporary host directory: the
// search proper (which field, the first 35 characters, any case, anywhere,
// the position rules at the end), the dialog driven by single keys
// (privilege, keys, tagged, the questions and their ESC), the "0" key, and
// that a search never writes one record's bytes over another.
//
// The line entry of the text kinds drops type-ahead, so keys pushed before
// its prompt never reach it: the typed search texts (their 35-character
// limit, Enter repeating the last text) are driven in a real terminal in
// tests/e2e/find_e2e.cpp; here the search text is set as the entry leaves it.
#include "editor/find.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "editor/editor_loop.h"
#include "fixtures/fixtures.h"
#include "unit/utility_db.h"
#include "userdb/db_access.h"
#include "userdb/record_merge.h"
#include "userdb/user_record.h"

namespace {

constexpr const char* ESC = "\x1b";

class Find : public UtilityDb {
 protected:
  void SetUp() override {
    UtilityDb::SetUp();
    options.option_flags = 0;  // no auto-save: nothing is written beside the program
    editor.find.field = FIND_NONE;
    std::memset(editor.find.text, 0, sizeof editor.find.text);
    editor.find.keys = 0;
    editor.find.keys_exact = editor.find.auto_tag = editor.find.search_all = false;
  }

  // Opens the database and starts the editor's state on record `at`.
  void start(const std::vector<UserRecord>& records, uint16_t at = 1) {
    open_db(records);
    ASSERT_TRUE(start_editor_state(database, editor));
    database.current_record = at;
    load_current_record(database, editor);
  }

  // A text search as the dialog's line entry leaves it.
  void text_search(FindField field, const char* text) {
    editor.find.field = field;
    set_text_field(editor.find.text, text);
  }

  // The dialog with these keys typed; the prompt line is cleared of the
  // previous output first.
  void dialog(const std::string& keys) {
    kbd_push_text(keys.c_str());
    printed.clear();
    find_dialog(database, editor.find);
  }

  std::vector<uint16_t> tagged() const {
    std::vector<uint16_t> out;
    for (uint16_t r = 1; r <= database.record_count; ++r)
      if (is_tagged(database, r)) out.push_back(r);
    return out;
  }
};

UserRecord named(const char* name, uint8_t priv = PRIV_NORMAL) {
  return make_record(name, priv);
}

// ------------------------------------------------------------ the search proper

struct TextCase {
  const char* what;
  FindField field;
  const char* text;           // as the entry leaves it (any case)
  void (*fill)(UserRecord&);  // puts the sought value into record 3
  bool alias_mode;
  bool found;
};

void set_comment(UserRecord& r, const char* text) {
  set_text_field(r.comment, text);
}
void set_answer(UserRecord& r, const char* text) {
  set_text_field(r.answer, text);
}

// 34 characters, then "XYZ": the XYZ crosses the 35-character line.
constexpr const char* LONG_34 = "abcdefghijklmnopqrstuvwxyz01234567";

const TextCase text_cases[] = {
    {"lower-case name inside a longer name", FIND_NAME, "donald",
     [](UserRecord& r) { set_text_field(r.name, "Mary McDONALD-Smith"); }, false, true},
    {"family name typed in lower case", FIND_NAME, "greywater",
     [](UserRecord& r) { set_text_field(r.name, "Hollis Greywater"); }, false, true},
    {"mixed case city", FIND_CITY, "lEEDs", [](UserRecord& r) { set_text_field(r.city, "North Leeds, Wy"); },
     false, true},
    {"address", FIND_ADDRESS, "dunmore", [](UserRecord& r) { set_text_field(r.address, "768 Dunmore Lane"); },
     false, true},
    {"password as stored", FIND_PASSWORD, "HERON",
     [](UserRecord& r) { set_text_field(r.password, "heron7"); }, false, true},
    {"phone", FIND_PHONE, "123-4", [](UserRecord& r) { set_text_field(r.phone, "(555) 123-4567"); }, false,
     true},
    {"alias", FIND_ALIAS, "fish", [](UserRecord& r) { set_text_field(r.alias, "Moonfish"); }, false, true},
    {"comment within the first 35", FIND_COMMENT, "01234567",
     [](UserRecord& r) { set_comment(r, (std::string(LONG_34) + "XYZ").c_str()); }, false, true},
    {"comment across the 35th character", FIND_COMMENT, "7XY",
     [](UserRecord& r) { set_comment(r, (std::string(LONG_34) + "XYZ").c_str()); }, false, false},
    {"comment ending at the 35th character", FIND_COMMENT, "67X",
     [](UserRecord& r) { set_comment(r, (std::string(LONG_34) + "XYZ").c_str()); }, false, true},
    {"answer across the 35th character", FIND_ANSWER, "7XY",
     [](UserRecord& r) { set_answer(r, (std::string(LONG_34) + "XYZ").c_str()); }, false, false},
    {"answer ending at the 35th character", FIND_ANSWER, "67x",
     [](UserRecord& r) { set_answer(r, (std::string(LONG_34) + "XYZ").c_str()); }, false, true},
    {"name field full, no terminator", FIND_NAME, "QQQ",
     [](UserRecord& r) { std::memset(r.name, 'Q', sizeof r.name); }, false, true},
    {"alias field full, no terminator", FIND_ALIAS, "QQQQ",
     [](UserRecord& r) { std::memset(r.alias, 'Q', sizeof r.alias); }, false, true},
    {"Name searches the alias field in alias mode", FIND_NAME, "moon",
     [](UserRecord& r) { set_text_field(r.alias, "Moonfish"); }, true, true},
    {"Alias searches the name field in alias mode", FIND_ALIAS, "marsh",
     [](UserRecord& r) { set_text_field(r.name, "Alice Marsh"); }, true, true},
    {"Name does not search the alias outside alias mode", FIND_NAME, "moon",
     [](UserRecord& r) { set_text_field(r.alias, "Moonfish"); }, false, false},
};

TEST_F(Find, TextKindsCompareTheFirst35CharactersInAnyCase) {
  for (const TextCase& c : text_cases) {
    SCOPED_TRACE(c.what);
    std::vector<UserRecord> records = {named("Sysop One"), named("Bob Birch"), named("Carl Cole"),
                                       named("Dee Dunn")};
    c.fill(records[2]);
    close_database(database);
    start(records, 1);
    options.option_flags = c.alias_mode ? OPT_ALIAS_MODE : 0;
    text_search(c.field, c.text);

    EXPECT_EQ(run_search(database, editor.find, true), c.found);
    EXPECT_EQ(database.current_record, c.found ? 3 : 1);
    std::string upper = c.text;
    for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
    EXPECT_STREQ(editor.find.text, upper.c_str()) << "the search text stays upper case";
    if (!c.found) {
      EXPECT_NE(printed.find("Search Field NOT Found! [" + upper + "] "), std::string::npos) << printed;
    }
  }
}

TEST_F(Find, PrivilegeKeysAndTaggedMatchTheirOwnWay) {
  auto keyed = [](const char* name, uint32_t keys, uint8_t priv = PRIV_NORMAL) {
    UserRecord r = make_record(name, priv);
    r.keys = keys;
    return r;
  };
  const uint32_t A = 1u << 0, B = 1u << 1, C = 1u << 2;
  struct Case {
    const char* what;
    FindField field;
    uint8_t level;
    uint32_t keys;
    bool exact;
    std::vector<uint16_t> pre_tagged;
    uint16_t found_at;  // 0: nothing
  };
  const Case cases[] = {
      {"privilege equal", FIND_PRIVILEGE, PRIV_TWIT, 0, false, {}, 4},
      {"privilege 0", FIND_PRIVILEGE, 0, 0, false, {}, 3},
      {"privilege nobody holds", FIND_PRIVILEGE, PRIV_CLERK, 0, false, {}, 0},
      {"any common key", FIND_KEYS, 0, B | C, false, {}, 2},
      {"exact key set", FIND_KEYS, 0, A | B, true, {}, 4},
      {"exact: a superset is no match", FIND_KEYS, 0, A, true, {}, 0},
      {"tagged", FIND_TAGGED, 0, 0, false, {1, 4}, 4},
      {"nothing tagged after the start", FIND_TAGGED, 0, 0, false, {1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_database(database);
    start({keyed("Sysop One", A | B | C, PRIV_SYSOP), keyed("Bob Birch", C), keyed("Carl Cole", 0, 0),
           keyed("Dee Dunn", A | B, PRIV_TWIT)},
          1);
    for (uint16_t r : c.pre_tagged) set_tag(database, r, true);
    editor.find.field = c.field;
    editor.find.text[0] = char(c.level);
    editor.find.text[1] = 0;
    editor.find.keys = c.keys;
    editor.find.keys_exact = c.exact;
    printed.clear();

    EXPECT_EQ(run_search(database, editor.find, true), c.found_at != 0);
    EXPECT_EQ(database.current_record, c.found_at != 0 ? c.found_at : 1);
    if (c.found_at == 0) {
      EXPECT_NE(printed.find("Search Field NOT Found! "), std::string::npos);
      EXPECT_EQ(printed.find("["), std::string::npos) << "no search text for " << c.what;
    }
    EXPECT_EQ(find_active(editor.find), true) << "the search itself leaves the find active";
  }
}

// ------------------------------------------------------------------ the dialog

TEST_F(Find, NewSearchStartsAtRecord1AndNeverReportsIt) {
  // Record 1 and record 3 are Twits; the current record is 4.
  start({named("Sysop One", PRIV_TWIT), named("Bob Birch"), named("Carl Cole", PRIV_TWIT), named("Dee Dunn")},
        4);
  dialog("VT\r");  // privilege Twit, no auto-tagging
  EXPECT_TRUE(find_active(editor.find));
  EXPECT_EQ(database.current_record, 3);
  EXPECT_NE(printed.find("  Searching... "), std::string::npos);

  // With only record 1 matching, nothing is found and the search returns to 1.
  close_database(database);
  start({named("Sysop One", PRIV_TWIT), named("Bob Birch"), named("Carl Cole")}, 3);
  dialog("VT\r");
  EXPECT_FALSE(find_active(editor.find)) << "a dialog that finds nothing leaves no find active";
  EXPECT_EQ(database.current_record, 1);
  EXPECT_NE(printed.find("Search Field NOT Found! "), std::string::npos);
}

TEST_F(Find, OneRecordDatabaseFindsNothing) {
  start({named("Sysop One")});
  dialog("VN\r");
  EXPECT_FALSE(find_active(editor.find));
  EXPECT_EQ(database.current_record, 1);
  EXPECT_NE(printed.find("Search Field NOT Found! "), std::string::npos) << printed;

  // The same for a text kind, whose search text is shown.
  text_search(FIND_NAME, "sysop");
  EXPECT_FALSE(run_search(database, editor.find, false));
  EXPECT_NE(printed.find("Search Field NOT Found! [SYSOP] "), std::string::npos) << printed;
}

TEST_F(Find, PrivilegeLetterThatNamesNoLevelSearchesForLevel0) {
  struct Case {
    const char* keys;
    uint8_t level;
  };
  const Case cases[] = {
      {"VQ\r", 0}, {"V1\r", 0}, {"V\r\r", 0}, {"VH\r", PRIV_HIDDEN}, {"Vd\r", PRIV_DISGRACE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    close_database(database);
    start({named("Sysop One", PRIV_SYSOP), named("Bob Birch", 0), named("Carl Cole", PRIV_HIDDEN),
           named("Dee Dunn", PRIV_DISGRACE)});
    dialog(c.keys);
    EXPECT_EQ(editor.find.field, FIND_PRIVILEGE);
    EXPECT_EQ(uint8_t(editor.find.text[0]), c.level);
    EXPECT_EQ(editor.find.text[1], 0);
    EXPECT_EQ(database.record.priv, c.level);
  }
}

TEST_F(Find, TaggingEveryMatchEndsOnTheLowestTaggedRecordWithTheCount) {
  struct Case {
    const char* what;
    std::vector<uint8_t> privs;  // records 1, 2, ...
    std::vector<uint16_t> pre_tagged;
    std::vector<uint16_t> tagged_after;
    uint16_t ends_on;
    const char* message;
  };
  const Case cases[] = {
      {"one match", {PRIV_TWIT, 80, 80, PRIV_TWIT, 80}, {}, {4}, 4, " Found 1 Match. "},
      {"three matches", {80, PRIV_TWIT, 80, PRIV_TWIT, PRIV_TWIT}, {}, {2, 4, 5}, 2, " Found 3 Matches. "},
      {"a record tagged before the search comes first",
       {80, 80, 80, PRIV_TWIT, PRIV_TWIT},
       {2},
       {2, 4, 5},
       2,
       " Found 2 Matches. "},
      {"record 1 is never examined", {PRIV_TWIT, 80, PRIV_TWIT}, {}, {3}, 3, " Found 1 Match. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UserRecord> records;
    for (uint8_t p : c.privs)
      records.push_back(named(("User " + std::to_string(records.size() + 1)).c_str(), p));
    close_database(database);
    start(records);
    for (uint16_t r : c.pre_tagged) set_tag(database, r, true);

    dialog("VTYN");  // Twit; tag matches; do not stop at each one

    EXPECT_TRUE(editor.find.auto_tag);
    EXPECT_TRUE(editor.find.search_all);
    EXPECT_TRUE(find_active(editor.find));
    EXPECT_EQ(tagged(), c.tagged_after);
    EXPECT_EQ(database.current_record, c.ends_on);
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
  }
}

TEST_F(Find, TaggingAndStoppingAtEachMatch) {
  start({named("A", 80), named("B", PRIV_TWIT), named("C", 80), named("D", PRIV_TWIT)});
  dialog("VTYY");
  EXPECT_TRUE(editor.find.auto_tag);
  EXPECT_FALSE(editor.find.search_all);
  EXPECT_EQ(database.current_record, 2);
  EXPECT_EQ(tagged(), std::vector<uint16_t>{2});
  EXPECT_EQ(printed.find("Found"), std::string::npos) << "no count when stopping at a match";

  // Without tagging the stop question is not asked and search_all stays.
  editor.find.search_all = true;
  database.current_record = 1;
  load_current_record(database, editor);
  dialog("VTN");
  EXPECT_FALSE(editor.find.auto_tag);
  EXPECT_TRUE(editor.find.search_all) << "kept from before";
  EXPECT_EQ(printed.find("Stop Search at Each Matching Record? [y,N] "), std::string::npos);
  EXPECT_EQ(database.current_record, 2) << "search_all still on: the lowest tagged record";
  EXPECT_NE(printed.find(" Found 2 Matches. "), std::string::npos) << printed;
}

TEST_F(Find, KeysDialogAndTheRecordsItLeavesUntouched) {
  auto keyed = [](const char* name, uint32_t keys) {
    UserRecord r = make_record(name);
    r.keys = keys;
    return r;
  };
  const uint32_t A = 1u << 0, B = 1u << 1;
  struct Case {
    const char* what;
    std::string keys;
    bool active;
    bool exact;
    uint16_t ends_on;
  };
  const std::string esc = ESC;
  const Case cases[] = {
      {"any of A and B", "KAB\rA\r", true, false, 2},
      {"Enter means any", "KAB\r\r\r", true, false, 2},
      {"exact A and B", "KBA\rE\r", true, true, 3},
      {"ESC at exact-or-any", "KA\r" + esc, false, false, 4},
      {"ESC at auto-tag", "KA\rA" + esc, false, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_database(database);
    start({keyed("Sysop", A | B), keyed("Bob", A), keyed("Carl", A | B), keyed("Dee", 0)}, 4);
    const std::vector<UserRecord> before = db();
    dialog(c.keys);
    EXPECT_EQ(find_active(editor.find), c.active);
    if (c.active) {
      EXPECT_EQ(editor.find.keys, A | B);
      EXPECT_EQ(editor.find.keys_exact, c.exact);
    }
    EXPECT_EQ(database.current_record, c.ends_on);
    EXPECT_FALSE(database.dirty) << "the key entry changed nothing in the record";
    // The editor's reload writes back and reads the result.
    save_current(database);
    load_current_record(database, editor);
    std::string why;
    const std::vector<UserRecord> after = db();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
      EXPECT_EQ(std::memcmp(&after[i], &before[i], RECORD_SIZE), 0) << "record " << i + 1 << " was written";
  }
}

TEST_F(Find, DialogEndsWithNoFindActive) {
  const std::string esc = ESC;
  const std::string cases[] = {
      "\r",             // Enter at the menu
      esc,              // ESC at the menu
      "V" + esc,        // ESC at the privilege letter
      "VT" + esc,       // ESC at auto-tag
      "VTY" + esc,      // ESC at stop-at-each
      "K" + esc + esc,  // ESC in the key entry, then ESC at exact-or-any
  };
  for (const std::string& keys : cases) {
    SCOPED_TRACE(keys);
    close_database(database);
    start({named("A", 80), named("B", PRIV_TWIT), named("C", PRIV_TWIT)}, 3);
    editor.find.field = FIND_PRIVILEGE;  // a find active before
    dialog(keys);
    EXPECT_FALSE(find_active(editor.find));
    EXPECT_EQ(database.current_record, 3) << "the current record stays";
    EXPECT_EQ(printed.find("  Searching... "), std::string::npos);
  }
}

// The questions of the single-key paths, exactly and in their order, with the
// answers echoed where the prompts echo them; and what is never asked.
TEST_F(Find, DialogAsksItsQuestionsInOrder) {
  const std::string menu = "Find [Alias/City/Key/Name/cOmnt/Pwd/#phone/addresS/Tagged/priV/ansWer]: ";
  const std::string tag = "Automatically Tag Matching Records? [y,N]: ";
  const std::string stop = "Stop Search at Each Matching Record? [y,N] ";
  const std::string exact = "Find [E]xact Match or [A]ny Occurance of Keys? [e/A] ";
  const std::string searching = "  Searching... ";
  struct Case {
    const char* keys;
    std::vector<std::string> in_order;
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"VT\r", {menu, "Access Privilege (first letter of): ", tag, searching}, {stop, exact}},
      {"VTYN", {menu, "Access Privilege (first letter of): ", tag + "Y", stop + "N", searching}, {exact}},
      {"KAB\rE\r", {menu, "Keys To Search For: AB", exact, tag, searching}, {stop}},
      {"T", {menu, searching}, {tag, stop, exact}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    close_database(database);
    UserRecord bob = named("Bob", PRIV_TWIT);
    bob.keys = 0x3;  // A and B
    start({named("Sysop"), bob, named("Carl")});
    set_tag(database, 3, true);
    dialog(c.keys);
    EXPECT_TRUE(find_active(editor.find)) << printed;
    size_t at = 0;
    for (const std::string& text : c.in_order) {
      const size_t found = printed.find(text, at);
      ASSERT_NE(found, std::string::npos) << "[" << text << "] after offset " << at << " in: " << printed;
      at = found + text.size();
    }
    for (const std::string& text : c.never) EXPECT_EQ(printed.find(text), std::string::npos) << text;
  }
}

// Tagged asks nothing more; it stops at the next tagged record after record
// 1, or, running through all, ends on the lowest tagged record (record 1
// itself when tagged).  Tagged records are found, never counted.
TEST_F(Find, TaggedFindGoesToTaggedRecords) {
  struct Case {
    const char* what;
    bool search_all;
    std::vector<uint16_t> tagged;
    uint16_t ends_on;
    bool active;
  };
  const Case cases[] = {
      {"the next tagged record", false, {1, 3, 4}, 3, true},
      {"through all: the lowest tagged record", true, {1, 3, 4}, 1, true},
      {"through all, record 1 untagged", true, {3, 4}, 3, true},
      {"nothing tagged after record 1", false, {1}, 1, false},
      {"nothing tagged at all", true, {}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_database(database);
    start({named("Sysop"), named("Bob"), named("Carl"), named("Dee"), named("Eve")}, 5);
    for (uint16_t r : c.tagged) set_tag(database, r, true);
    editor.find.search_all = c.search_all;
    editor.find.auto_tag = false;
    dialog("T");
    EXPECT_EQ(database.current_record, c.ends_on);
    EXPECT_EQ(find_active(editor.find), c.active);
    EXPECT_EQ(editor.find.search_all, c.search_all) << "not asked, kept";
    EXPECT_EQ(tagged(), c.tagged) << "no tag set or cleared";
    EXPECT_EQ(printed.find("Match"), std::string::npos) << printed;
    const size_t not_found = printed.find("Search Field NOT Found! ");
    EXPECT_EQ(not_found != std::string::npos, !c.active) << printed;
    if (not_found != std::string::npos) {
      EXPECT_EQ(printed.find("[", not_found), std::string::npos) << "no search text for Tagged";
    }
  }
}

// ------------------------------------------------------------------ the "0" key

TEST_F(Find, ZeroContinuesToTheNextMatchAndStaysOnTheLast) {
  start({named("A", 80), named("B", PRIV_TWIT), named("C", 80), named("D", PRIV_TWIT), named("E", 80)});
  dialog("VT\r");
  ASSERT_EQ(database.current_record, 2);

  printed.clear();
  EXPECT_EQ(handle_key(database, editor, '0'), RELOAD);
  EXPECT_NE(printed.find("Continuing From Previous Search... "), std::string::npos);
  load_current_record(database, editor);
  EXPECT_EQ(database.current_record, 4);
  EXPECT_STREQ(database.record.name, "D");

  printed.clear();
  EXPECT_EQ(handle_key(database, editor, '0'), RELOAD);
  EXPECT_NE(printed.find("Search Field NOT Found! "), std::string::npos) << printed;
  EXPECT_EQ(database.current_record, 4) << "back to the last match";
  EXPECT_TRUE(find_active(editor.find)) << "the find stays active";
  load_current_record(database, editor);
  EXPECT_STREQ(database.record.name, "D");
}

TEST_F(Find, ZeroWithNoFindActiveGoesToTheSectionEditor) {
  start({named("A"), named("B"), named("C")}, 2);
  editor.section = 1;
  EXPECT_EQ(handle_key(database, editor, '0'), NEXT_KEY) << "section 1 has no use for it";
  EXPECT_EQ(database.current_record, 2);
  EXPECT_EQ(printed.find("Continuing"), std::string::npos);
}

// ------------------------------------------------ nothing written elsewhere

TEST_F(Find, ARepairedRecordIsNeverWrittenOverAnother) {
  // Record 4, the last one read, needs a repair (calls 0) and matches
  // nothing: the search returns to record 1, and the editor's reload must
  // not write record 4's bytes there.
  UserRecord needs_repair = make_record({.name = "Dee Dunn", .calls = 0});
  start({named("Sysop"), named("Bob"), named("Carl"), needs_repair});
  const std::vector<UserRecord> before = db();
  text_search(FIND_NAME, "nobody");
  EXPECT_FALSE(run_search(database, editor.find, false));
  EXPECT_EQ(database.current_record, 1);
  save_current(database);
  load_current_record(database, editor);
  EXPECT_EQ(std::memcmp(&db()[0], &before[0], RECORD_SIZE), 0);
  EXPECT_STREQ(database.record.name, "Sysop");

  // Found with everything tagged: the search ends on the lowest tagged
  // record, not the one in the buffer.
  text_search(FIND_NAME, "dee");
  editor.find.auto_tag = true;
  set_tag(database, 2, true);
  EXPECT_TRUE(run_search(database, editor.find, false));
  EXPECT_EQ(database.current_record, 2);
  save_current(database);
  load_current_record(database, editor);
  EXPECT_EQ(std::memcmp(&db()[1], &before[1], RECORD_SIZE), 0);
  EXPECT_STREQ(database.record.name, "Bob");
}

TEST_F(Find, AChangedRecordIsSavedBeforeTheSearchMoves) {
  start({named("Sysop"), named("Bob"), named("Carl", PRIV_TWIT)}, 2);
  database.record.calls = 77;
  database.dirty = true;
  dialog("VT\r");
  EXPECT_EQ(database.current_record, 3);
  EXPECT_EQ(db()[1].calls, 77) << "record 2 saved in its own place";
  EXPECT_EQ(db()[0].calls, 1) << "record 1 untouched";
}

}  // namespace
