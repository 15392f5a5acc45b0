// Global changes, driven in process with pushed keys over small databases:
// every action with its value and its end conditions, the selection (tagged
// only, one privilege level, the range and its refusals), the count line,
// the guard for active tasks and the failed exclusive reopen.  Each case
// compares the whole database afterwards, byte for byte, with the records
// before and the change the case expects, so a record written that should
// not have been shows as well as one that was missed.  The OEC name, which
// is typed into the line editor (it drops type-ahead), is driven in a real
// terminal in tests/e2e/global_change_e2e.cpp.
#include "utilities/global_change.h"

#include <gtest/gtest.h>

#include <functional>

#include "editor/editor_loop.h"
#include "fixtures/case_names.h"
#include "unit/utility_db.h"

namespace {

using Records = std::vector<UserRecord>;
using Change = std::function<void(Records&)>;

// Five users; record 1 is the sysop.  None needs a repair.
Records five_users() {
  Records r;
  r.push_back(make_record({.name = "Sys Op", .priv = PRIV_SYSOP, .keys = 0x3}));
  r.push_back(make_record({.name = "Ann Ash", .keys = 0x5}));
  r.push_back(make_record({.name = "Bob Birch", .priv = PRIV_TWIT}));
  r.push_back(make_record({.name = "Cy Cedar", .keys = 0xFFFFFFFF}));
  r.push_back(make_record({.name = "Di Dogwood", .priv = PRIV_WORTHY, .keys = 0x3}));
  r[1].sections = 0x4;
  r[3].sections = 0x1;
  return r;
}

// Applies f to records first to last (1-based).
Change each(int first, int last, std::function<void(UserRecord&)> f) {
  return [=](Records& r) {
    for (int n = first; n <= last; n++) f(r[size_t(n - 1)]);
  };
}

const Change no_change = [](Records&) {};

struct GlobalCase {
  const char* what;
  const char* keys;
  Change change;  // what the pass must have done to five_users()
  int changed;    // the count line's figure, -1: no count line (ended early)
  std::vector<uint16_t> tags = {};
};

const char* const ESC = "\x1b";

class GlobalChange : public UtilityDb {
 protected:
  void open_records(const Records& records, const std::vector<uint16_t>& tags = {}) {
    open_db(records);
    ASSERT_TRUE(start_editor_state(database, editor));
    for (uint16_t t : tags) set_tag(database, t, true);
  }

  // Runs the change with the keys and checks that it took every key and
  // left the database open shared with record 1 loaded.
  void run(const std::string& keys) {
    kbd_push_text(keys.c_str());
    global_change(database);
    EXPECT_FALSE(dos_key_waiting()) << "keys left over from " << keys;
    EXPECT_GE(database.handle, 0);
    EXPECT_TRUE(shared_open_possible());
    EXPECT_FALSE(database.dirty);
  }

  std::string count_line(int changed) {
    std::string line = " ";
    line += std::to_string(changed);
    line += changed == 1 ? " Record Changed. " : " Records Changed. ";
    return line;
  }
};

class GlobalCases : public GlobalChange, public ::testing::WithParamInterface<GlobalCase> {};

TEST_P(GlobalCases, ChangesExactlyTheSelectedFields) {
  const GlobalCase& c = GetParam();
  Records before = five_users();
  open_records(before, c.tags);
  run(c.keys);

  Records expected = before;
  c.change(expected);
  Records after = db();
  ASSERT_EQ(after.size(), expected.size()) << c.what;
  for (size_t i = 0; i < after.size(); i++)
    EXPECT_EQ(std::memcmp(&after[i], &expected[i], RECORD_SIZE), 0) << c.what << ": record " << i + 1;
  if (c.changed >= 0) {
    EXPECT_NE(printed.find(count_line(c.changed)), std::string::npos) << c.what << "\n" << printed;
    EXPECT_EQ(database.current_record, 1) << c.what;
    EXPECT_EQ(std::memcmp(&database.record, &expected[0], RECORD_SIZE), 0) << c.what;
  } else {
    EXPECT_EQ(printed.find("Changed."), std::string::npos) << c.what << "\n" << printed;
    EXPECT_EQ(printed.find("Processing"), std::string::npos) << c.what << "\n" << printed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, GlobalCases,
    ::testing::Values(
        // The range.
        GlobalCase{"the default range starts at record 2", "C500\rNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.credit_cents = 500; }), 4},
        GlobalCase{"record 1 only when typed", "C500\rNN1\r\r",
                   each(1, 5, [](UserRecord& r) { r.credit_cents = 500; }), 5},
        GlobalCase{"a range inside the database", "C500\rNN3\r4\r",
                   each(3, 4, [](UserRecord& r) { r.credit_cents = 500; }), 2},
        GlobalCase{"start 0 is refused", "C500\rNN0\r", no_change, -1},
        GlobalCase{"start at the last record is refused", "C500\rNN5\r", no_change, -1},
        GlobalCase{"end not above start is refused", "C500\rNN3\r3\r", no_change, -1},
        GlobalCase{"end beyond the database is refused", "C500\rNN3\r6\r", no_change, -1},

        // Every action.
        GlobalCase{"debit", "D250\rNN\r\r", each(2, 5, [](UserRecord& r) { r.debit_cents = 250; }), 4},
        GlobalCase{"keys Unselect * empties them", "KU*\rNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.keys = 0; }), 3},  // record 3 holds no keys already
        GlobalCase{"keys ExactSet AB", "KEAB\rNN\r\r", each(2, 5, [](UserRecord& r) { r.keys = 0x3; }),
                   3},  // record 5 holds exactly A and B already
        GlobalCase{"keys Set C", "KSC\rNN\r\r", each(2, 5, [](UserRecord& r) { r.keys |= 0x4; }),
                   2},  // records 2 and 4 hold C already
        GlobalCase{"keys Toggle A and digit 0", "KTA0\rNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.keys ^= 0x1 | (1u << 26); }), 4},
        GlobalCase{"keys Toggle with nothing typed changes nothing", "KT\rNN\r\r", no_change, 0},
        GlobalCase{"sections Set C", "ESC\rNN\r\r", each(2, 5, [](UserRecord& r) { r.sections |= 0x4; }),
                   3},  // record 2 holds C already
        GlobalCase{"sections Unselect A", "EUA\rNN\r\r", each(2, 5, [](UserRecord& r) { r.sections &= ~1u; }),
                   1},
        GlobalCase{"language digit", "L5NN\r\r", each(2, 5, [](UserRecord& r) { r.language = 5; }), 4},
        GlobalCase{"language F is 0", "LFNN\r\r", each(2, 5, [](UserRecord& r) { r.language = 0; }), 4},
        GlobalCase{"language E is 1, which every record holds", "LENN\r\r", no_change, 0},
        GlobalCase{"privilege", "PLNN\r\r", each(2, 5, [](UserRecord& r) { r.priv = PRIV_LIMITED; }), 4},
        GlobalCase{"privilege Twit leaves the Twit unwritten", "PTNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.priv = PRIV_TWIT; }), 3},
        GlobalCase{"download total", "RD4000000000\rNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.download_kb = 4000000000u; }), 4},
        GlobalCase{"upload total", "RU77\rNN\r\r", each(2, 5, [](UserRecord& r) { r.upload_kb = 77; }), 4},
        GlobalCase{"today's downloads", "RT300\rNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.download_today_kb = 300; }), 4},
        GlobalCase{"online time 2000 is asked again, 1440 taken", "RO2000\r1440\rNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.time_today = 1440; }), 4},
        GlobalCase{"special announcement counter 3", "S3200\rNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.spann[2] = 200; }), 4},
        GlobalCase{"special announcement counter 0 is a value", "S10\rNN\r\r", no_change, 0},

        // Tagged records and the privilege filter.
        GlobalCase{"tagged only, no range questions",
                   "C700\rYN",
                   [](Records& r) { r[0].credit_cents = r[2].credit_cents = 700; },
                   2,
                   {1, 3}},
        GlobalCase{"tagged only with none tagged", "C700\rYN", no_change, 0},
        GlobalCase{"the Normal filter", "C700\rNYN\r\r",
                   [](Records& r) { r[1].credit_cents = r[3].credit_cents = 700; }, 2},
        GlobalCase{"the filter from the list", "C700\rNY?W\r\r", [](Records& r) { r[4].credit_cents = 700; },
                   1},
        GlobalCase{"Space at the filter means every level", "C700\rNY \r\r",
                   each(2, 5, [](UserRecord& r) { r.credit_cents = 700; }), 4},

        // The questions' own ends.
        GlobalCase{"ESC at the action", ESC, no_change, -1},
        GlobalCase{"ESC at the credit amount", "C\x1b", no_change, -1},
        GlobalCase{"empty credit amount", "C\r", no_change, -1},
        GlobalCase{"empty debit amount", "D\r", no_change, -1},
        GlobalCase{"ESC at the key action", "K\x1b", no_change, -1},
        GlobalCase{"ESC at the keys", "KSAB\x1b", no_change, -1},
        GlobalCase{"ESC at the language", "L\x1b", no_change, -1},
        GlobalCase{"ESC at the privilege", "P\x1b", no_change, -1},
        GlobalCase{"ESC at the figure", "R\x1b", no_change, -1},
        GlobalCase{"empty download total", "RD\r", no_change, -1},
        GlobalCase{"ESC at the online time asked again", "RO2000\r\x1b", no_change, -1},
        GlobalCase{"ESC at the counter number", "S\x1b", no_change, -1},
        GlobalCase{"counter value 256 ends", "S2256\r", no_change, -1},
        GlobalCase{"empty counter value ends", "S2\r", no_change, -1},
        GlobalCase{"ESC at tagged only", "C500\r\x1b", no_change, -1},
        GlobalCase{"ESC at the level question", "C500\rN\x1b", no_change, -1},
        GlobalCase{"ESC at the level", "C500\rNY\x1b", no_change, -1},
        GlobalCase{"ESC at the level list", "C500\rNY?\x1b", no_change, -1},
        GlobalCase{"ESC at the starting record", "C500\rNN\x1b", no_change, -1},
        GlobalCase{"ESC at the ending record", "C500\rNN\r\x1b", no_change, -1},
        GlobalCase{"keys that are no choice are passed over", "XZ9C500\rNN\r\r",
                   each(2, 5, [](UserRecord& r) { r.credit_cents = 500; }), 4}),
    what_name<GlobalCase>);

TEST_F(GlobalChange, PromptsAndCountLineReadAsWritten) {
  open_records(five_users());
  run("RO2000\r1440\rNN\r4\r");
  EXPECT_EQ(count_of(printed, "Global -> Online Time Used Today (minutes): "), 2u) << printed;
  for (const char* text :
       {"Global [Credit/Debit/sEction/Keys/Language/spOec/Priv/Ratios/Spann]: ",
        "Global [Downloads/Uploads/Todays_downloads/Online]: ", "Change ONLY Tagged Records? [y,N] N",
        "Change ONLY for a Specific Privilege Level? [y,N] N", "Starting Record [2]: ",
        "  Ending Record [5]: 4", "Processing Record 2 through 4... ", " 3 Records Changed. "})
    EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
}

// On a database of the largest size the range is typed up to its last
// record, 65534; a starting or ending number past it ends the change
// instead of being cut down to a record inside the database.
TEST_F(GlobalChange, TheRangeOfAFullDatabaseRunsToItsLastRecord) {
  Records records(MAX_RECORDS, make_record("User"));
  open_records(records);
  std::string before = read_file(db_file());
  run("C500\rNN99999\r");
  run("C500\rNN65533\r65535\r");
  EXPECT_EQ(printed.find("Processing"), std::string::npos) << printed;
  EXPECT_TRUE(read_file(db_file()) == before);

  run("C500\rNN65533\r65534\r");
  EXPECT_NE(printed.find("Processing Record 65533 through 65534... "), std::string::npos) << printed;
  EXPECT_NE(printed.find(count_line(2)), std::string::npos) << printed;
  Records after = db();
  ASSERT_EQ(after.size(), size_t(MAX_RECORDS));
  EXPECT_EQ(after[65531].credit_cents, 0);
  EXPECT_EQ(after[65532].credit_cents, 500);
  EXPECT_EQ(after[65533].credit_cents, 500);
}

TEST_F(GlobalChange, OneRecordAndNoTaggedChoiceChangesNothing) {
  open_records({make_record("Sys Op", PRIV_SYSOP)});
  std::string before = read_file(db_file());
  run("C500\rNN\r\r");
  EXPECT_NE(printed.find("Processing Record 2 through 1... "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" 0 Records Changed. "), std::string::npos) << printed;
  EXPECT_EQ(read_file(db_file()), before);
}

// A record that needs a repair (calls 0) is written and counted whenever it
// is read, even when the change itself finds nothing to do.
TEST_F(GlobalChange, RecordsHoldingTheValueAreNotWrittenButRepairedOnesAre) {
  Records records;
  for (const char* name : {"Sys Op", "Ann Ash", "Bob Birch", "Cy Cedar", "Di Dogwood"}) {
    records.push_back(make_record(name));
    records.back().credit_cents = 500;
  }
  records[2].calls = 0;
  open_records(records);
  run("C500\rNN\r\r");
  EXPECT_NE(printed.find(" 1 Record Changed. "), std::string::npos) << printed;
  records[2].calls = 1;
  Records after = db();
  for (size_t i = 0; i < records.size(); i++)
    EXPECT_EQ(std::memcmp(&after[i], &records[i], RECORD_SIZE), 0) << "record " << i + 1;
}

// A shorter OEC name leaves nothing of the old one in the 8 bytes.
TEST_F(GlobalChange, AShortOecNameClearsTheWholeField) {
  Records records = five_users();
  for (UserRecord& r : records) set_oec_name(&r, "LONGNAME");
  open_records(records);
  kbd_push_text("O");
  kbd_push_later("ab\r");    // typed into the line editor
  kbd_push_later("NN\r\r");  // every record from 2 to the last
  global_change(database);
  EXPECT_FALSE(dos_key_waiting());
  EXPECT_NE(printed.find(" 4 Records Changed. "), std::string::npos) << printed;
  Records after = db();
  for (int n = 2; n <= 5; n++) set_oec_name(&records[size_t(n - 1)], "Ab");
  for (size_t i = 0; i < records.size(); i++) {
    EXPECT_EQ(std::string(after[i].oec_file, 8), std::string(records[i].oec_file, 8)) << "record " << i + 1;
    EXPECT_EQ(std::memcmp(&after[i], &records[i], RECORD_SIZE), 0) << "record " << i + 1;
  }
  EXPECT_EQ(std::string("Ab\0\0\0\0\0\0", 8), std::string(after[1].oec_file, 8));
}

// Tagged only with the Normal filter: the tagged Normal users change; a
// tagged Twit is read but left; untagged records are not even read, so the
// one that needs a repair stays as it is in the file.
TEST_F(GlobalChange, NormalFilterWithTaggedOnlyReadsNoUntaggedRecord) {
  Records records = {make_record("Sys Op", PRIV_SYSOP),   make_record("Ann Ash"),
                     make_record("Bob Birch", PRIV_TWIT), make_record("Cy Cedar"),
                     make_record("Di Dogwood"),           make_record("Ed Elm")};
  records[3].calls = 0;  // untagged, Normal, would be repaired if read
  records[5].calls = 0;  // untagged, the last record
  open_records(records, {2, 3, 5});
  run("C900\rYYN");
  Records expected = records;
  expected[1].credit_cents = 900;
  expected[4].credit_cents = 900;
  Records after = db();
  for (size_t i = 0; i < records.size(); i++)
    EXPECT_EQ(std::memcmp(&after[i], &expected[i], RECORD_SIZE), 0) << "record " << i + 1;
  EXPECT_NE(printed.find("Processing Record 1 through 6... "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" 2 Records Changed. "), std::string::npos) << printed;
}

TEST_F(GlobalChange, ActiveTasksOnTheLiveDatabaseStopItBeforeAnyQuestion) {
  open_records(five_users());
  std::string before = read_file(db_file());
  database.live = true;
  ASSERT_TRUE(write_active(host("STATUS"), 4));
  run("");  // a question would find no key and end the program
  EXPECT_NE(printed.find("User Currently Online"), std::string::npos) << printed;
  EXPECT_EQ(read_file(db_file()), before);
}

TEST_F(GlobalChange, ActiveTasksDoNotMatterForACopy) {
  open_records(five_users());
  set_text_field(host_prm.user_file, "C:\\HOST\\USER.DAT");  // the host's own file is another one
  ASSERT_TRUE(write_active(host("STATUS"), 4));
  run("C1\rNN\r\r");
  host_prm.user_file[0] = 0;
  EXPECT_NE(printed.find(" 4 Records Changed. "), std::string::npos) << printed;
}

TEST_F(GlobalChange, AFailedExclusiveReopenChangesNothingAndReopensShared) {
  open_records(five_users());
  std::string before = read_file(db_file());
  database.current_record = 4;
  int other = dos_open(database_file_path(), DOS_READ, SH_DENYNONE);
  ASSERT_GE(other, 0);
  run("C500\rNN\r\r");
  dos_close(other);
  EXPECT_NE(printed.find("Could NOT Re-Open " + dir("DB") + "USER.DAT\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Changed."), std::string::npos) << printed;
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_EQ(database.current_record, 1);
  EXPECT_EQ(database.record_count, 5);
}

// The database is held with sharing denied for the pass and the count and
// index rule are taken again from the file.
TEST_F(GlobalChange, RecountsAfterTheReopens) {
  open_records(five_users());
  options.last_index_count = 4;
  run("C1\rNN\r\r");
  EXPECT_EQ(database.record_count, 5);
  EXPECT_EQ(database.length, 5 * RECORD_SIZE);
  EXPECT_TRUE(run_state.index_stale);
}

}  // namespace
