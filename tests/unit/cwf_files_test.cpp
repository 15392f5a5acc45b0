// CWF file renumbering: after a sort every BBS and GBS file carries the new
// number of its user's record, files outside the range and files of a copy
// of the database keep their names, and a sort that moved nothing renames
// nothing.  renumber_cwf_files is also driven directly with sort tables.
#include "utilities/cwf_files.h"

#include <gtest/gtest.h>

#include <map>

#include "console/line_input.h"
#include "fixtures/case_names.h"
#include "unit/utility_db.h"
#include "utilities/sort.h"

namespace {

// Puts a small database and a set of per-user files in place, reorders a range of records, and
// compares the whole host directory with what it should then hold. The file contents differ from
// each other, so a file can be recognised by its text whatever it is called afterwards. The sort
// tests open the database, set database.live, put the files and call batch_sort; the flag and the
// batch options are shared state that must be set before the sort runs. The table tests skip the
// database and hand a ready sort table straight to the renaming step. What the code printed is
// checked through the fixture's captured text.
class Cwf : public UtilityDb {
 protected:
  // The host directory's file name -> content.
  void put(const std::string& name, const std::string& content) {
    // A failed ASSERT in a helper leaves just the helper: the test is marked failed but goes on
    // with the file missing.
    ASSERT_TRUE(write_file(host("OPUS/" + name), content));
  }
  std::string content(const std::string& name) { return read_file(host("OPUS/" + name)); }
  bool exists(const std::string& name) { return file_exists(host("OPUS/" + name)); }

  // Every file of the host directory with its content.
  std::map<std::string, std::string> listing() {
    // A sorted map makes the comparison independent of the order in which the directory search
    // returns names.
    std::map<std::string, std::string> out;
    DosFind find;
    std::string pattern = dir("OPUS") + "*.*";
    if (dos_findfirst(pattern.c_str(), &find) == 0) {
      // dos_findfirst has already filled in the first match, so it is stored before dos_findnext
      // is asked for another. With no match at all the map stays empty.
      do out[find.name] = content(find.name);
      while (dos_findnext(&find) == 0);
    }
    return out;
  }

  // The range is inclusive and counts records from 1: 2, 3 sorts the second and third records and
  // leaves the first alone. The key carries its direction flag, and SORT_LAST_NAME with
  // SORT_DESCENDING is expected to put Adams before Zulu.
  void batch_sort(uint16_t key_1, uint16_t start, uint16_t end) {
    batch_options.batch_sort = true;
    const SortKeys keys{key_1, 0, start, end};
    sort_users(database, &keys);
  }

  // A sort table for start.. in which position start + k holds the record
  // whose old number is olds[k].
  static std::vector<SortEntry> table_of(const std::vector<uint16_t>& olds) {
    // The elements start value-initialised and just old_number is filled in. For start 5, {6, 5}
    // says that record 5 now holds the former record 6 and the reverse.
    std::vector<SortEntry> table(olds.size());
    for (size_t k = 0; k < olds.size(); k++) table[k].old_number = olds[k];
    return table;
  }
};

TEST_F(Cwf, TwoExchangedRecordsTakeTheirFilesAlong) {
  open_db(named_records({"Sys Op", "Zed Zulu", "Abe Adams"}));
  database.live = true;
  put("2.BBS", "zed bbs");
  put("2.GBS", "zed gbs");
  put("3.BBS", "abe bbs");
  put("3.GBS", "abe gbs");

  batch_sort(SORT_LAST_NAME | SORT_DESCENDING, 2, 3);

  EXPECT_EQ(names(), (std::vector<std::string>{"Sys Op", "Abe Adams", "Zed Zulu"}));
  // Comparing the full listing also catches a temporary file left behind, which checks on single
  // names would miss.
  EXPECT_EQ(listing(),
            (std::map<std::string, std::string>{
                {"2.BBS", "abe bbs"}, {"2.GBS", "abe gbs"}, {"3.BBS", "zed bbs"}, {"3.GBS", "zed gbs"}}));
  EXPECT_NE(printed.find("Updating CWF's... Done."), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Could NOT Rename"), std::string::npos);
}

// An abort in the middle of Updating keeps the exchanges made; the files
// follow the records that moved, so that each file is on its user.
TEST_F(Cwf, AnAbortInUpdatingLeavesEveryFileOnItsUser) {
  const int count = 8;
  std::vector<UserRecord> records;
  // A rotation: record n holds the user of n + 1 calls, the last one 1.
  for (int n = 1; n <= count; n++) {
    // With eight records the order is User 2, User 3, up to User 8, then User 1. Each user is one
    // record away from the place its call count gives it, so no position is right before the sort.
    std::string name = "User " + std::to_string(n < count ? n + 1 : 1);
    records.push_back(make_record({.name = name.c_str(), .calls = uint16_t(n < count ? n + 1 : 1)}));
    put(std::to_string(n) + ".BBS", name);
  }
  open_db(records);
  database.live = true;
  // One waiting key read per record: all of Reading, three positions of
  // Updating, then Esc and Y.
  for (int i = 0; i < count + 3; i++) kbd_push('X');
  kbd_push(KEY_ESC);
  kbd_push('Y');
  batch_sort(SORT_CALLS, 1, count);

  ASSERT_NE(printed.find("--> Abort? [y,N] "), std::string::npos);
  std::vector<std::string> now = names();
  ASSERT_EQ(now.size(), size_t(count));
  // Users 1 to 3 have reached their places, while record 4 still holds User 5 as it did at the
  // start. A completed sort would have put User 4 there.
  EXPECT_EQ(now[2], "User 3");
  EXPECT_EQ(now[3], "User 5") << "the sort should have stopped after three positions";
  // Each file was filled with its user's name, so file n must match the name in record n, which is
  // at index n - 1.
  for (int n = 1; n <= count; n++) EXPECT_EQ(content(std::to_string(n) + ".BBS"), now[size_t(n - 1)]) << n;
  // An abort that keeps its exchanges is still an orderly end, so USER.BRJ must not remain.
  EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));
}

TEST_F(Cwf, FilesFollowARotationAndFilesOutsideTheRangeStay) {
  // Records 2, 3 and 4 rotate; record 1 and number 9 lie outside the range.
  open_db(named_records({"Sys Op", "Cy Cole", "Abe Adams", "Bo Bell", "Zed Zulu"}));
  database.live = true;
  put("1.BBS", "sysop bbs");
  put("2.BBS", "cole bbs");
  put("2.GBS", "cole gbs");
  put("3.GBS", "adams gbs");  // Adams has only a GBS file
  put("4.BBS", "bell bbs");   // Bell only a BBS file
  put("5.BBS", "zulu bbs");
  put("9.BBS", "nobody's");
  put("2.TXT", "not a cwf file");

  batch_sort(SORT_LAST_NAME | SORT_DESCENDING, 2, 4);

  EXPECT_EQ(names(), (std::vector<std::string>{"Sys Op", "Abe Adams", "Bo Bell", "Cy Cole", "Zed Zulu"}));
  // Adams moves from 3 to 2, Bell from 4 to 3 and Cole from 2 to 4. The two extensions move
  // separately: 2.BBS becomes 4.BBS and no new 2.BBS appears, because Adams had none.
  EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"1.BBS", "sysop bbs"},
                                                           {"2.GBS", "adams gbs"},
                                                           {"3.BBS", "bell bbs"},
                                                           {"4.BBS", "cole bbs"},
                                                           {"4.GBS", "cole gbs"},
                                                           {"5.BBS", "zulu bbs"},
                                                           {"9.BBS", "nobody's"},
                                                           {"2.TXT", "not a cwf file"}}));
  EXPECT_EQ(printed.find("Could NOT Rename"), std::string::npos) << printed;
}

TEST_F(Cwf, ASortThatMovedNothingRenamesNothing) {
  open_db(named_records({"Sys Op", "Abe Adams", "Zed Zulu"}));
  database.live = true;
  put("2.BBS", "abe");
  put("3.BBS", "zed");
  auto before = listing();
  batch_sort(SORT_LAST_NAME | SORT_DESCENDING, 2, 3);
  EXPECT_NE(printed.find(" No Records Moved. "), std::string::npos);
  // The renaming step is not even announced when the order was already right.
  EXPECT_EQ(printed.find("Updating CWF's"), std::string::npos);
  EXPECT_EQ(listing(), before);
}

TEST_F(Cwf, TheFilesOfACopyAreNotTouched) {
  open_db(named_records({"Sys Op", "Zed Zulu", "Abe Adams"}));
  // This flag is the difference from the first test: the records are still exchanged, but the
  // files must stay.
  database.live = false;
  put("2.BBS", "zed");
  put("3.BBS", "abe");
  auto before = listing();
  batch_sort(SORT_LAST_NAME | SORT_DESCENDING, 2, 3);
  EXPECT_EQ(names(), (std::vector<std::string>{"Sys Op", "Abe Adams", "Zed Zulu"}));
  EXPECT_EQ(printed.find("Updating CWF's"), std::string::npos);
  EXPECT_EQ(listing(), before);
}

// One run of the renaming step: the sort table as a list of old numbers, and the directory before
// and after. In each case olds is a permutation of the numbers from start to start + size - 1.
struct TableCase {
  const char* what;
  uint16_t start;
  std::vector<uint16_t> olds;  // old number of the record now at start + k
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
};

class CwfTables : public Cwf, public ::testing::WithParamInterface<TableCase> {};

TEST_P(CwfTables, EveryFileEndsUnderItsRecordsNewNumber) {
  const TableCase& c = GetParam();
  batch_options.batch_sort = true;
  for (const auto& [name, text] : c.before) put(name, text);
  std::vector<SortEntry> table = table_of(c.olds);
  // The last number is inclusive, so start 5 with two entries gives 5 + 2 - 1 = 6. An empty olds
  // would put the end before the start.
  renumber_cwf_files(table.data(), c.start, uint16_t(c.start + c.olds.size() - 1), true);
  EXPECT_EQ(listing(), c.after) << c.what << "\n" << printed;
  EXPECT_EQ(printed.find("Could NOT"), std::string::npos) << c.what << "\n" << printed;
  // rfind with position 0 can match just at the beginning, so this demands that the output starts
  // with the message, even in the case without CWF files.
  EXPECT_EQ(printed.rfind("Updating CWF's... ", 0), 0u);
}

// In the cycle of four, record 10 holds old 13, so 13.BBS becomes 10.BBS, 10 becomes 11 and 11
// becomes 12; there is no 12.BBS, so the BBS chain has a gap, and the GBS chain has its own at 10.
// The reversal pairs 7 with 12, 8 with 11 and 9 with 10, so names change length. 02.BBS must not
// be taken for record 2. The stale BRAK$TMP.CWF must be gone afterwards, with neither its text nor
// its name surviving.
INSTANTIATE_TEST_SUITE_P(
    Tables, CwfTables,
    ::testing::Values(TableCase{"a swap",
                                5,
                                {6, 5},
                                {{"5.BBS", "five"}, {"6.BBS", "six"}},
                                {{"6.BBS", "five"}, {"5.BBS", "six"}}},
                      TableCase{"a cycle of four with mixed extensions",
                                10,
                                {13, 10, 11, 12},
                                {{"10.BBS", "a"},
                                 {"11.BBS", "b"},
                                 {"11.GBS", "B"},
                                 {"12.GBS", "C"},
                                 {"13.BBS", "d"},
                                 {"13.GBS", "D"}},
                                {{"11.BBS", "a"},
                                 {"12.BBS", "b"},
                                 {"12.GBS", "B"},
                                 {"13.GBS", "C"},
                                 {"10.BBS", "d"},
                                 {"10.GBS", "D"}}},
                      TableCase{"a reversal of six with numbers past 9",
                                7,
                                {12, 11, 10, 9, 8, 7},
                                {{"7.BBS", "7"},
                                 {"8.BBS", "8"},
                                 {"9.BBS", "9"},
                                 {"10.BBS", "10"},
                                 {"11.BBS", "11"},
                                 {"12.BBS", "12"}},
                                {{"12.BBS", "7"},
                                 {"11.BBS", "8"},
                                 {"10.BBS", "9"},
                                 {"9.BBS", "10"},
                                 {"8.BBS", "11"},
                                 {"7.BBS", "12"}}},
                      TableCase{"files outside the range and names that are not record numbers stay",
                                2,
                                {3, 2},
                                {{"1.BBS", "1"},
                                 {"2.BBS", "2"},
                                 {"3.BBS", "3"},
                                 {"4.BBS", "4"},
                                 {"02.BBS", "x"},
                                 {"2A.BBS", "y"}},
                                {{"1.BBS", "1"},
                                 {"3.BBS", "2"},
                                 {"2.BBS", "3"},
                                 {"4.BBS", "4"},
                                 {"02.BBS", "x"},
                                 {"2A.BBS", "y"}}},
                      TableCase{"a stale temporary file is replaced when a file is parked",
                                2,
                                {3, 2},
                                {{"2.BBS", "2"}, {"3.BBS", "3"}, {"BRAK$TMP.CWF", "stale"}},
                                {{"3.BBS", "2"}, {"2.BBS", "3"}}},
                      TableCase{
                          "no CWF files at all", 2, {3, 2}, {{"README.TXT", "r"}}, {{"README.TXT", "r"}}}),
    what_name<TableCase>);

}  // namespace
