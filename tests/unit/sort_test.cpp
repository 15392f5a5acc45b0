// The sort: the orders of every key (as a table over small databases), the
// name split, the default second key, the range and size checks, the batch
// header and progress, the online guard, the failed exclusive reopen, an
// abort in the middle of Updating, the interactive dialog -- and after each
// sort the database holds exactly the records it held before.
#include "utilities/sort.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "console/line_input.h"
#include "fixtures/case_names.h"
#include "unit/utility_db.h"
#include "utilities/pass_status.h"

namespace {

// Runs sort_users on a small database file and checks what it leaves behind. A test opens the
// database with chosen records, starts the sort through batch_sort or, for the dialog, with keys
// pushed beforehand, then looks at the text collected in printed, the records reread through db()
// or names(), and the counts in figures. The database has to be open before batch_sort, which
// takes its default end from the record count. Two parameterized fixtures derive from this one and
// feed it tables of orders and of dialog answers. The comparison, the key names and the shell sort
// are called directly, with no database.
class Sort : public UtilityDb {
 protected:
  // An unattended sort of start..end (0: the defaults).
  void batch_sort(uint16_t key_1, uint16_t key_2, uint16_t start = 1, uint16_t end = 0) {
    // This flag together with a non-null key structure selects the unattended run; the dialog
    // tests clear the flag and pass nullptr.
    batch_options.batch_sort = true;
    // Only an end of 0 is replaced here. A start of 0 goes through unchanged, because sort_users
    // itself turns it into record 2.
    const SortKeys keys{key_1, key_2, start, end != 0 ? end : database.record_count};
    sort_users(database, &keys, &figures);
  }

  // Sorts and checks that no record was lost, doubled or changed.
  void sort_keeping_records(uint16_t key_1, uint16_t key_2, uint16_t start = 1, uint16_t end = 0) {
    // The snapshot must be taken before the sort, which rewrites the file in place.
    std::vector<UserRecord> before = db();
    batch_sort(key_1, key_2, start, end);
    std::string why;
    // The comparison has to ignore the order of the records, since a successful sort moves them.
    // It therefore proves nothing about the order, and callers check that separately.
    EXPECT_TRUE(same_records(before, db(), &why)) << why;
    // The exact byte length catches what a comparison of records could miss, such as a partial
    // record left at the end of the file.
    EXPECT_EQ(read_file(db_file()).size(), before.size() * RECORD_SIZE);
  }

  // What the last sort did.
  SortFigures figures{};
};

// Short form for the table rows. The bit is combined with a key by OR; a key without it is sorted
// ascending.
constexpr uint16_t D = SORT_DESCENDING;

// ------------------------------------------------------------ the orders

struct OrderCase {
  // Names the case: it is printed when the order is wrong, and the case type is also handed to
  // what_name for the test names.
  const char* what;
  std::vector<RecordSpec> records;
  uint16_t key_1;
  // 0 asks for the default second key, which depends on the first: Last Name after Privilege,
  // Privilege after another key, both descending.
  uint16_t key_2;
  std::vector<const char*> expected;  // names in file order afterwards
  // Being last with a default, it can be left out of a row; only the final row sets it.
  bool alias_mode = false;
};

class SortOrders : public Sort, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SortOrders, PutsTheRecordsInTheKeysOrder) {
  const OrderCase& c = GetParam();
  // Set before the sort runs, so that the name keys are already taken from the alias field when
  // the records are read.
  if (c.alias_mode) options.option_flags |= OPT_ALIAS_MODE;
  std::vector<UserRecord> records;
  for (const RecordSpec& fields : c.records) records.push_back(make_record(fields));
  open_db(records);

  // With the default range the sort starts at record 1, so the first record moves like the others.
  // The unattended default start of 2 does not apply here.
  sort_keeping_records(c.key_1, c.key_2);

  // Converted to strings so that the comparison is by text and not by pointer.
  std::vector<std::string> expected(c.expected.begin(), c.expected.end());
  EXPECT_EQ(names(), expected) << c.what;
}

// Descending means the natural reading order: highest number, latest date, but A to Z for text.
// Ascending is the reverse, blanks and missing years included. Some values are picked to expose a
// wrong type: 40000 calls read as a signed 16-bit number would be -25536 and fall below 100, and a
// last call of 3000000000 does not fit a signed 32-bit number. Year -1 sorts below 1980 yet above
// year 0, which is treated as missing. The city with a leading space lands among the blanks, after
// Zurich.
INSTANTIATE_TEST_SUITE_P(
    Keys, SortOrders,
    ::testing::Values(
        OrderCase{"privilege descending: highest first, Hidden after Twit",
                  {{.name = "Hid Den", .priv = PRIV_HIDDEN},
                   {.name = "Twi T", .priv = PRIV_TWIT},
                   {.name = "Sys Op", .priv = PRIV_SYSOP},
                   {.name = "Nor Mal", .priv = PRIV_NORMAL},
                   {.name = "Cle Rk", .priv = PRIV_CLERK}},
                  SORT_PRIVILEGE | D,
                  0,
                  {"Sys Op", "Cle Rk", "Nor Mal", "Twi T", "Hid Den"}},
        OrderCase{"privilege ascending: Hidden first, then lowest to highest",
                  {{.name = "Sys Op", .priv = PRIV_SYSOP},
                   {.name = "Twi T", .priv = PRIV_TWIT},
                   {.name = "Hid Den", .priv = PRIV_HIDDEN},
                   {.name = "Nor Mal", .priv = PRIV_NORMAL}},
                  SORT_PRIVILEGE,
                  0,
                  {"Hid Den", "Twi T", "Nor Mal", "Sys Op"}},
        OrderCase{"calls descending, counts above 32,767 as unsigned",
                  {{.name = "C100", .calls = 100},
                   {.name = "C40000", .calls = 40000},
                   {.name = "C200", .calls = 200},
                   {.name = "C32768", .calls = 32768},
                   {.name = "C65535", .calls = 65535}},
                  SORT_CALLS | D,
                  0,
                  {"C65535", "C40000", "C32768", "C200", "C100"}},
        OrderCase{"calls ascending",
                  {{.name = "C40000", .calls = 40000},
                   {.name = "C100", .calls = 100},
                   {.name = "C32767", .calls = 32767}},
                  SORT_CALLS,
                  0,
                  {"C100", "C32767", "C40000"}},
        OrderCase{"birthday descending: latest first, no year last",
                  {{.name = "B1965-03-01", .birth_month = 3, .birth_day = 1, .birth_year = 1965},
                   {.name = "NoYear", .birth_month = 5, .birth_day = 5, .birth_year = 0},
                   {.name = "B1980-01-01", .birth_month = 1, .birth_day = 1, .birth_year = 1980},
                   {.name = "B1965-12-31", .birth_month = 12, .birth_day = 31, .birth_year = 1965},
                   {.name = "B1965-03-02", .birth_month = 3, .birth_day = 2, .birth_year = 1965}},
                  SORT_BIRTHDAY | D,
                  0,
                  {"B1980-01-01", "B1965-12-31", "B1965-03-02", "B1965-03-01", "NoYear"}},
        OrderCase{"birthday ascending: no year first, then earliest",
                  {{.name = "B1980", .birth_month = 1, .birth_day = 1, .birth_year = 1980},
                   {.name = "B1901", .birth_month = 6, .birth_day = 1, .birth_year = 1901},
                   {.name = "NoYear", .birth_month = 5, .birth_day = 5, .birth_year = 0},
                   {.name = "B2010", .birth_month = 1, .birth_day = 1, .birth_year = 2010}},
                  SORT_BIRTHDAY,
                  0,
                  {"NoYear", "B1901", "B1980", "B2010"}},
        OrderCase{"birthday: only year 0 counts as no year, a negative year is compared as a number",
                  {{.name = "NoYear", .birth_month = 1, .birth_day = 1, .birth_year = 0},
                   {.name = "Minus", .birth_month = 1, .birth_day = 1, .birth_year = -1},
                   {.name = "B1980", .birth_month = 1, .birth_day = 1, .birth_year = 1980}},
                  SORT_BIRTHDAY | D,
                  0,
                  {"B1980", "Minus", "NoYear"}},
        OrderCase{"last call descending: most recent first",
                  {{.name = "T1", .last_call = 1000000000u},
                   {.name = "T3", .last_call = 3000000000u},
                   {.name = "T2", .last_call = 2000000000u}},
                  SORT_LAST_CALL | D,
                  0,
                  {"T3", "T2", "T1"}},
        OrderCase{"city descending: alphabetical, blank last",
                  {{.name = "Z", .city = "Zurich"},
                   {.name = "Blank", .city = ""},
                   {.name = "A", .city = "Aachen"},
                   {.name = "Space", .city = " Bonn"},
                   {.name = "M", .city = "Munich"}},
                  SORT_CITY | D,
                  SORT_CALLS | D,
                  {"A", "M", "Z", "Blank", "Space"}},
        OrderCase{
            "city ascending: blank first, then Z to A",
            {{.name = "A", .city = "Aachen"}, {.name = "Blank", .city = ""}, {.name = "Z", .city = "Zurich"}},
            SORT_CITY,
            0,
            {"Blank", "Z", "A"}},
        OrderCase{"telephone descending",
                  {{.name = "P3", .phone = "(303) 555-0100"},
                   {.name = "P1", .phone = "(101) 555-0100"},
                   {.name = "P2", .phone = "(202) 555-0100"}},
                  SORT_PHONE | D,
                  0,
                  {"P1", "P2", "P3"}},
        OrderCase{"a one-word name under Last Name alone is keyed by the whole word",
                  {{.name = "Ann Young"}, {.name = "Cher"}, {.name = "Bob Adams"}, {.name = "Dan Miller"}},
                  SORT_LAST_NAME | D,
                  0,
                  {"Bob Adams", "Cher", "Dan Miller", "Ann Young"}},
        OrderCase{"a one-word name under Last then First Name has a blank key and goes last",
                  {{.name = "Ann Young"}, {.name = "Cher"}, {.name = "Bob Adams"}, {.name = "Dan Miller"}},
                  SORT_LAST_NAME | D,
                  SORT_FIRST_NAME | D,
                  {"Bob Adams", "Dan Miller", "Ann Young", "Cher"}},
        OrderCase{"a three-word name: the last word is its last name",
                  {{.name = "Mary Ann Zeta"}, {.name = "Bob Young"}, {.name = "Al Xeno"}},
                  SORT_LAST_NAME | D,
                  0,
                  {"Al Xeno", "Bob Young", "Mary Ann Zeta"}},
        OrderCase{"a three-word name: the first two words are its first part",
                  // Under a split at the first space both Marys would tie and
                  // the SysOp would come first by the second key.
                  {{.name = "Mary Zoe Cole", .priv = PRIV_SYSOP},
                   {.name = "Mary Ann Zeta"},
                   {.name = "Abe Lincoln"}},
                  SORT_FIRST_NAME | D,
                  SORT_PRIVILEGE | D,
                  {"Abe Lincoln", "Mary Ann Zeta", "Mary Zoe Cole"}},
        OrderCase{"the default second key after Privilege is Last Name, descending",
                  {{.name = "Carl Zorn"},
                   {.name = "Amy Xu", .priv = PRIV_SYSOP},
                   {.name = "Bea Baker"},
                   {.name = "Al Moss"}},
                  SORT_PRIVILEGE | D,
                  0,
                  {"Amy Xu", "Bea Baker", "Al Moss", "Carl Zorn"}},
        OrderCase{"the default second key after another key is Privilege, descending",
                  {{.name = "Twit", .city = "Rome", .priv = PRIV_TWIT},
                   {.name = "Sysop", .city = "Rome", .priv = PRIV_SYSOP},
                   {.name = "Normal", .city = "Rome", .priv = PRIV_NORMAL}},
                  SORT_CITY | D,
                  0,
                  {"Sysop", "Normal", "Twit"}},
        OrderCase{"alias keys read the alias field",
                  {{.name = "N1", .alias = "Red Zebra"},
                   {.name = "N2", .alias = "Blue Aardvark"},
                   {.name = "N3", .alias = "Green Moose"}},
                  SORT_ALIAS_LAST | D,
                  0,
                  {"N2", "N3", "N1"}},
        OrderCase{"in alias mode the name keys read the alias field",
                  {{.name = "Al Aaa", .alias = "Real Zed"}, {.name = "Bo Bbb", .alias = "Real Abe"}},
                  SORT_LAST_NAME | D,
                  0,
                  {"Bo Bbb", "Al Aaa"},
                  true}),
    what_name<OrderCase>);

// ------------------------------------------------ compare and shell_sort

TEST(SortCompare, AscendingTurnsTheRawValueIntoItsOppositeSign) {
  SortEntry a{}, b{};
  // The privilege sits in the first byte of the key, so setting that byte is enough; the rest of
  // both entries is zero and compares equal.
  a.key_1[0] = PRIV_NORMAL;
  b.key_1[0] = PRIV_SYSOP;
  SortKeys keys{SORT_PRIVILEGE | SORT_DESCENDING, 0, 0, 0};
  // The raw value is b minus a. It is positive here, which places a after b, so the higher
  // privilege comes first.
  EXPECT_EQ(compare_sort_entries(&a, &b, &keys), PRIV_SYSOP - PRIV_NORMAL);  // L - E
  keys.key_1 = SORT_PRIVILEGE;
  // Ascending gives only the sign, reversed: the positive difference above becomes -1, and Normal
  // now goes before SysOp. Callers may rely on the sign but not on the size of the result.
  EXPECT_EQ(compare_sort_entries(&a, &b, &keys), -1);
  EXPECT_EQ(compare_sort_entries(&b, &a, &keys), 1);
  // An entry compared with itself must give 0 in ascending order too; the reversal must not turn a
  // tie into an order.
  EXPECT_EQ(compare_sort_entries(&a, &a, &keys), 0);
}

TEST(SortCompare, KeyNamesFollowTheBitOrder) {
  // The descending bit is not part of the key's name and must be ignored in the lookup.
  EXPECT_STREQ(sort_key_name(SORT_PRIVILEGE | SORT_DESCENDING), "Privilege");
  EXPECT_STREQ(sort_key_name(SORT_LAST_NAME), "Last Name");
  EXPECT_STREQ(sort_key_name(SORT_FIRST_NAME), "First Name");
  EXPECT_STREQ(sort_key_name(0x0010), "Address");
  EXPECT_STREQ(sort_key_name(0x0020), "Password");
  EXPECT_STREQ(sort_key_name(0x0400), "Answer");
  EXPECT_STREQ(sort_key_name(SORT_ALIAS_FIRST), "First Alias Name");
  EXPECT_STREQ(sort_key_name(SORT_LAST_CALL), "Last Call");
  // With two key bits set, the one that comes first in bit order gives the name.
  EXPECT_STREQ(sort_key_name(SORT_FIRST_NAME | SORT_LAST_NAME), "Last Name");
  // With no key bit, or an unknown one, the result is still a printable string, not a null
  // pointer.
  EXPECT_STREQ(sort_key_name(0), "?");
  EXPECT_STREQ(sort_key_name(0x2000), "?");
}

// The third parameter is the context that shell_sort passes through, nullptr in these tests. The
// subtraction cannot overflow with the values used here, which lie between 0 and 100.
int compare_ints(const void* a, const void* b, const void*) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST(SortShell, OrdersEveryCountAndNeverExchangesEqualEntries) {
  // 0 and 1 are the counts with nothing to exchange; for 0 the vector's data pointer may even be
  // null. 2 is the smallest count that can be out of order.
  for (size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 13u, 14u, 41u, 500u}) {
    std::vector<int> values(count);
    // Repeatable mixed values: 7919 leaves 41 when divided by 101, so the row starts 0, 41, 82,
    // 22. It repeats after 101 items, so the count of 500 holds every value four or five times and
    // tests duplicates as well.
    for (size_t i = 0; i < count; i++) values[i] = int((i * 7919u) % 101u);
    // std::sort on a copy supplies the expected result. Equal ints cannot be told apart, so its
    // lack of stability does not matter.
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    shell_sort(values.data(), count, sizeof(int), compare_ints, nullptr);
    EXPECT_EQ(values, sorted) << count;
  }
  // Entries that compare equal keep their order (the tie-break byte is not
  // compared).
  struct Pair {
    // The key must stay the first member: compare_ints reads an int at the start of the element,
    // whatever its type.
    int key;
    int tag;
  };
  // The tags number the pairs in their starting order, so an exchange of two equal entries would
  // show up as a tag out of place.
  std::vector<Pair> pairs = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}};
  shell_sort(pairs.data(), pairs.size(), sizeof(Pair), compare_ints, nullptr);
  for (int i = 0; i < 5; i++) EXPECT_EQ(pairs[size_t(i)].tag, i);
}

// ------------------------------------------------------ range and size

TEST_F(Sort, ARangeOfTwoSortsAndLeavesTheRestAlone) {
  // By last name Zed Zulu belongs at the end and Bea Baker near the front. Both must stay, because
  // they lie outside records 2 to 3; only the two in the middle change places.
  open_db(named_records({"Zed Zulu", "Yan Young", "Abe Adams", "Bea Baker"}));
  // Start and end are record numbers from 1, both included. Two records are the smallest range
  // that is accepted.
  sort_keeping_records(SORT_LAST_NAME | D, 0, 2, 3);
  EXPECT_EQ(names(), (std::vector<std::string>{"Zed Zulu", "Abe Adams", "Yan Young", "Bea Baker"}));
  EXPECT_NE(printed.find("Done."), std::string::npos);
}

TEST_F(Sort, StartEqualToEndIsARangeError) {
  open_db(named_records({"Zed Zulu", "Yan Young", "Abe Adams"}));
  std::vector<UserRecord> before = db();
  // Clears any earlier failure, so that the level checked below can only come from this sort.
  pass_status_reset();
  batch_sort(SORT_LAST_NAME | D, 0, 2, 2);
  EXPECT_NE(printed.find("\nSort range error."), std::string::npos);
  // The unattended run ends with it, as with a bad switch.
  EXPECT_EQ(pass_failure(), IMPOSSIBLE_REQUEST_ERRORLEVEL);
  // No reading message means the range was refused before any record was read.
  EXPECT_EQ(printed.find("Reading"), std::string::npos);
  EXPECT_TRUE(same_records(before, db()));
  // Needed besides the check above, which ignores order and would not notice records that had
  // moved.
  EXPECT_EQ(names(), (std::vector<std::string>{"Zed Zulu", "Yan Young", "Abe Adams"}));
}

TEST_F(Sort, StartAfterEndIsARangeError) {
  open_db(named_records({"Zed Zulu", "Yan Young", "Abe Adams"}));
  batch_sort(SORT_LAST_NAME | D, 0, 3, 2);
  EXPECT_NE(printed.find("Sort range error."), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"Zed Zulu", "Yan Young", "Abe Adams"}));
}

// Records numbered in reverse of the order they must take: user n of count
// calls n times, so Calls ascending reverses the file.
std::vector<UserRecord> reversed_by_calls(int count) {
  std::vector<UserRecord> records;
  // Counts down, so a count of 3 gives calls 3, 2, 1 in file order.
  for (int n = count; n >= 1; --n) {
    RecordSpec fields;
    fields.name = "Some User";
    fields.calls = uint16_t(n);
    // The names are all alike; the user id gives each record an identity of its own, so that a
    // lost or doubled one can be noticed.
    fields.user_id = uint32_t(n);
    records.push_back(make_record(fields));
  }
  return records;
}

TEST_F(Sort, TwoThousandThreeHundredThirtyNineRecordsSort) {
  // 2339 is the largest range that is sorted; the next test shows that one record more is refused.
  open_db(reversed_by_calls(2339));
  sort_keeping_records(SORT_CALLS, 0, 1, 2339);
  EXPECT_EQ(printed.find("Too Many"), std::string::npos);
  std::vector<UserRecord> after = db();
  // Index i counts from 0 and calls from 1, hence i + 1. ASSERT stops at the first wrong record,
  // so a bad order does not print thousands of failures.
  for (size_t i = 0; i < after.size(); i++) ASSERT_EQ(after[i].calls, i + 1) << i;
  // Reversing an odd number of records leaves one in place: position 1170 holds the record with
  // 2339 - 1169 = 1170 calls, which already belongs there.
  EXPECT_EQ(figures.positions_displaced, 2338u);  // every record but the middle one
}

TEST_F(Sort, TwoThousandThreeHundredFortyRecordsAreTooMany) {
  open_db(reversed_by_calls(2340));
  std::vector<UserRecord> before = db();
  batch_sort(SORT_CALLS, 0, 1, 2340);
  EXPECT_NE(printed.find("Too Many Records to Sort. "), std::string::npos);
  EXPECT_EQ(printed.find("Reading"), std::string::npos);
  std::vector<UserRecord> after = db();
  // Must stop the test on a mismatch, because memcmp below reads the same number of bytes from
  // both vectors.
  ASSERT_EQ(after.size(), before.size());
  // Compares bytes in file order, so it also proves that nothing moved.
  EXPECT_EQ(memcmp(after.data(), before.data(), after.size() * RECORD_SIZE), 0);
}

// --------------------------------------------------- the unattended road

TEST_F(Sort, TheBatchHeaderNamesRangeKeysAndOrders) {
  open_db(named_records({"Sys Op", "Zed Zulu", "Abe Adams", "Mo Moss", "Bo Bell", "Cy Cole"}));
  batch_options.batch_sort = true;
  const SortKeys keys{SORT_LAST_NAME | D, SORT_CALLS, 0, 5};  // start 0: 2 by default
  // The figures are left out here: that argument is optional.
  sort_users(database, &keys);
  // rfind with position 0 matches only at the very start, so the header must be the first thing
  // printed. It shows the resolved start 2, not the 0 that was passed.
  EXPECT_EQ(
      printed.rfind("\nSorting Records 2 to 5 by Descending Last Name, Ascending Calls\nReading... ", 0), 0u)
      << printed;
  EXPECT_NE(printed.find("Sorting... Updating... "), std::string::npos);
  // The figure is four characters wide and followed by four backspaces, so that the next one is
  // written over it.
  EXPECT_NE(printed.find("100%\b\b\b\b"), std::string::npos);
  EXPECT_NE(printed.find("Done."), std::string::npos);
  // Records 1 and 6 lie outside the range and keep their places, although Cy Cole would sort
  // between Bell and Moss.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"Sys Op", "Abe Adams", "Bo Bell", "Mo Moss", "Zed Zulu", "Cy Cole"}));
  // The sort works with exclusive access; other programs must be able to open the file again once
  // it returns.
  EXPECT_TRUE(shared_open_possible());
  EXPECT_EQ(database.current_record, 1);
  // Seven bytes take in the terminating zero, so a longer name starting the same way would fail.
  EXPECT_EQ(memcmp(database.record.name, "Sys Op", 7), 0);
  // Moved records have new positions, so an index made before the sort no longer fits the file.
  EXPECT_TRUE(run_state.index_stale);
}

TEST_F(Sort, TheBatchHeaderDoesNotShowTheDefaultSecondKey) {
  open_db(named_records({"Sys Op", "Zed Zulu", "Abe Adams"}));
  // Both limits are 0 here: batch_sort fills in the end, 3, and sort_users the start, 2.
  batch_sort(SORT_PRIVILEGE | D, 0, 0, 0);
  EXPECT_EQ(printed.rfind("\nSorting Records 2 to 3 by Descending Privilege\nReading... ", 0), 0u) << printed;
  // figures.keys holds the keys really used, including the default that the header leaves out.
  EXPECT_EQ(figures.keys.key_2, SORT_LAST_NAME | D);
  EXPECT_EQ(names(), (std::vector<std::string>{"Sys Op", "Abe Adams", "Zed Zulu"}));
}

TEST_F(Sort, TheProgressFigureFollowsItsStepTable) {
  // Records 2 to 51: d = 49 < 100, a step of 20; the figure appears for the
  // first record and whenever (end - r) * 100 / d crosses a multiple of 20.
  open_db(reversed_by_calls(51));
  // Here (end - r) * 100 / d starts at 100 and falls; the figure printed is 100 minus it. Record 3
  // gives 48 * 100 / 49 = 97, which leaves 100 and prints 3%. The next multiples are passed at
  // record 12 (79, 21%), record 22 (59, 41%), record 32 (38, 62%) and record 42 (18, 82%). With
  // the 0% of record 2 that makes six figures.
  batch_sort(SORT_CALLS, 0, 2, 51);
  // Cut out so that the figures printed while updating are not counted as well.
  std::string reading =
      printed.substr(printed.find("Reading... "), printed.find("Sorting... ") - printed.find("Reading... "));
  EXPECT_EQ(count_of(reading, "%\b\b\b\b"), 6u) << reading;
  for (const char* figure : {"  0%", "  3%", " 21%", " 41%", " 62%", " 82%"})
    EXPECT_NE(reading.find(figure), std::string::npos) << figure;
}

TEST_F(Sort, AnAlreadySortedRangeMovesNothing) {
  open_db(named_records({"Sys Op", "Abe Adams", "Mo Moss", "Zed Zulu"}));
  std::string before = read_file(db_file());
  // Cleared first, so that the last check shows whether the sort set it.
  run_state.index_stale = false;
  batch_sort(SORT_LAST_NAME | D, 0, 2, 4);
  EXPECT_NE(printed.find(" No Records Moved. "), std::string::npos);
  EXPECT_EQ(printed.find("Done."), std::string::npos);
  // Comparing the raw file contents covers the order as well as the records.
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_EQ(figures.records_written, 0u);
  EXPECT_FALSE(run_state.index_stale);
}

TEST_F(Sort, RefusesTheLiveDatabaseWhileATaskIsActive) {
  open_db(named_records({"Sys Op", "Zed Zulu", "Abe Adams"}));
  std::string before = read_file(db_file());
  // The guard applies to the live database only; the test after this one sorts with the same
  // active task but live off.
  database.live = true;
  ASSERT_TRUE(write_active(host("STATUS"), 3));
  batch_sort(SORT_LAST_NAME | D, 0, 2, 3);
  EXPECT_NE(printed.find("User Currently Online"), std::string::npos);
  EXPECT_EQ(printed.find("Reading"), std::string::npos);
  // A refused sort must leave the file byte for byte as it was.
  EXPECT_EQ(read_file(db_file()), before);
}

TEST_F(Sort, SortsACopyWhileATaskIsActive) {
  open_db(named_records({"Sys Op", "Zed Zulu", "Abe Adams"}));
  database.live = false;
  set_text_field(host_prm.user_file, "C:\\HOST\\USER.DAT");  // the host's own file is another one
  // The task is as active as in the test above, so only the choice of database can explain the
  // different outcome.
  ASSERT_TRUE(write_active(host("STATUS"), 3));
  sort_keeping_records(SORT_LAST_NAME | D, 0, 2, 3);
  // Cleared again so that the path set above does not outlast this test.
  host_prm.user_file[0] = 0;
  EXPECT_EQ(names(), (std::vector<std::string>{"Sys Op", "Abe Adams", "Zed Zulu"}));
}

TEST_F(Sort, AFailedExclusiveReopenSortsNothingAndReopensShared) {
  open_db(named_records({"Sys Op", "Zed Zulu", "Abe Adams"}));
  std::string before = read_file(db_file());
  // Another program holds the file open: exclusive access is refused.
  std::string path = std::string(options.database_path) + options.database_name;
  // This open denies nothing to others, yet the open handle alone is enough to make an exclusive
  // open fail.
  int other = dos_open(path.c_str(), DOS_READ, SH_DENYNONE);
  // If this open failed, nothing would stand in the way of the sort and the rest would test the
  // wrong case.
  ASSERT_GE(other, 0);
  batch_sort(SORT_LAST_NAME | D, 0, 2, 3);
  // Closed only after the sort; before it, the exclusive open would succeed.
  dos_close(other);
  EXPECT_NE(printed.find("Could NOT Re-Open "), std::string::npos);
  EXPECT_EQ(printed.find("Reading"), std::string::npos);
  EXPECT_EQ(read_file(db_file()), before);
  // The failed attempt has already given up the first handle's access, so the sort must end with
  // an open database, record 1 and the right count, ready for its caller.
  EXPECT_GE(database.handle, 0);
  EXPECT_EQ(database.current_record, 1);
  EXPECT_EQ(database.record_count, 3);
}

// An abort from the pause check in the middle of Updating leaves every
// exchange complete: the records are all there, partly sorted, and the file
// is the host's again at once (open shared, record 1 loaded).
TEST_F(Sort, AnAbortInUpdatingLosesNoRecord) {
  const int count = 10;
  open_db(reversed_by_calls(count));
  std::vector<UserRecord> before = db();
  // The check reads one waiting key per record: count keys for Reading,
  // three for the first three positions of Updating, then Esc and Y.
  for (int i = 0; i < count + 3; i++) kbd_push('X');
  kbd_push(KEY_ESC);
  // Answers the abort question, whose default is No; without this key the sort would not be told
  // to stop.
  kbd_push('Y');
  batch_sort(SORT_CALLS, 0, 1, count);

  EXPECT_NE(printed.find("Updating... "), std::string::npos);
  EXPECT_NE(printed.find("--> Abort? [y,N] "), std::string::npos);
  EXPECT_EQ(printed.find("Done."), std::string::npos);
  EXPECT_TRUE(shared_open_possible());
  // This file must not remain after an abort that left the exchanges complete.
  EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));
  std::vector<UserRecord> after = db();
  std::string why;
  EXPECT_TRUE(same_records(before, after, &why)) << why;
  // Positions 1 to 3 hold their records, the rest does not yet.
  ASSERT_EQ(after.size(), size_t(count));
  for (int p = 0; p < 3; p++) EXPECT_EQ(after[size_t(p)].calls, p + 1);
  // With three pairwise exchanges made, the calls run 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, so position 4
  // holds 7. This proves that the abort really came partway.
  EXPECT_NE(after[3].calls, 4);
  EXPECT_EQ(database.current_record, 1);
  // Record 1 had 10 calls before the sort. A 1 here shows it was loaded again from the changed
  // file and is not the old copy.
  EXPECT_EQ(database.record.calls, 1);
}

// Records whose calls are given, in file order.
std::vector<UserRecord> records_by_calls(const std::vector<uint16_t>& calls) {
  std::vector<UserRecord> records;
  // The user id follows the calls, so records stay distinguishable as long as the calls given are
  // all different.
  for (uint16_t n : calls) records.push_back(make_record({.name = "Some User", .calls = n, .user_id = n}));
  return records;
}

std::vector<uint16_t> calls_in_file(const std::vector<UserRecord>& records) {
  std::vector<uint16_t> calls;
  for (const UserRecord& r : records) calls.push_back(r.calls);
  return calls;
}

// Only the positions whose record changes are written, each once, with one
// write for each run of them: here 1-2, 4-6 and 8-10 (3 and 7 keep theirs).
TEST_F(Sort, WritesEachDisplacedRecordOnceInRuns) {
  // Sorted, position p must hold p calls. Positions 3 and 7 already do, which splits the other
  // eight into runs of 2, 3 and 3.
  open_db(records_by_calls({2, 1, 3, 10, 9, 8, 7, 6, 5, 4}));
  sort_keeping_records(SORT_CALLS, 0, 1, 10);
  EXPECT_EQ(calls_in_file(db()), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(figures.positions_displaced, 8u);
  EXPECT_EQ(figures.records_written, 8u);
  EXPECT_EQ(figures.bytes_written, 8u * RECORD_SIZE);
  // Three calls for eight records: neighbours are written together, and the unmoved positions 3
  // and 7 are not written just to join two runs.
  EXPECT_EQ(figures.write_calls, 3u);
  // Ten reads for ten records: the figure leaves no room for reading a record a second time while
  // updating.
  EXPECT_EQ(figures.records_read, 10u);
}

// An abort after a run was written and in the middle of the next one
// leaves the records exactly as the pairwise exchanges up to there would
// have: positions 1 to 4 sorted, the record that lay at 4 where the one
// for 4 was, the rest untouched.
TEST_F(Sort, AnAbortAfterAWrittenRunLeavesTheExchangesMade) {
  open_db(records_by_calls({2, 1, 3, 10, 9, 8, 7, 6, 5, 4}));
  std::vector<UserRecord> before = db();
  // Ten keys are used up by Reading and four by the first four positions of Updating, so Esc
  // arrives at position 5, inside the run 4 to 6.
  for (int i = 0; i < 10 + 4; i++) kbd_push('X');
  kbd_push(KEY_ESC);
  kbd_push('Y');
  batch_sort(SORT_CALLS, 0, 1, 10);
  ASSERT_NE(printed.find("--> Abort? [y,N] "), std::string::npos);
  EXPECT_EQ(printed.find("Done."), std::string::npos);
  std::string why;
  EXPECT_TRUE(same_records(before, db(), &why)) << why;
  // The record with 10 calls lay at position 4 and the one with 4 calls at position 10; they have
  // changed places. Positions 5 to 9 still read 9, 8, 7, 6, 5. Writing the started run without its
  // partner at position 10 would lose the record with 10 calls.
  EXPECT_EQ(calls_in_file(db()), (std::vector<uint16_t>{1, 2, 3, 4, 9, 8, 7, 6, 5, 10}));
  EXPECT_FALSE(file_exists(host("DB/USER.BRJ")));
  EXPECT_TRUE(shared_open_possible());
}

TEST_F(Sort, AnAbortInReadingChangesNothing) {
  open_db(reversed_by_calls(6));
  std::string before = read_file(db_file());
  kbd_push('X');
  kbd_push('X');
  // The two keys before it serve the first two records, so the abort comes at the third of six,
  // before the sort has anything to write.
  kbd_push(KEY_ESC);
  kbd_push('Y');
  batch_sort(SORT_CALLS, 0, 1, 6);
  EXPECT_EQ(printed.find("Sorting... "), std::string::npos);
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_TRUE(shared_open_possible());
  EXPECT_EQ(database.current_record, 1);
}

// ------------------------------------------------------------ the dialog

struct DialogCase {
  const char* what;
  // Typed in one go before the dialog starts, so the string must hold the answers in the order the
  // questions come; \r takes the default offered.
  const char* keys;
  // False for a cancelled dialog: the two keys are then not compared, and expected repeats the
  // order the file started with.
  bool sorts;
  uint16_t key_1;
  uint16_t key_2;
  std::vector<const char*> expected;
  const char* shown;  // a text the dialog must print, or nullptr
};

class SortDialog : public Sort, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(SortDialog, ChoosesKeysOrdersAndRange) {
  const DialogCase& c = GetParam();
  open_db(named_records({"Zed Zulu", "Mo Moss", "Abe Adams", "Cy Cole"}));
  std::vector<UserRecord> before = db();
  // Without the flag and without keys, sort_users has to ask for them.
  batch_options.batch_sort = false;
  kbd_push_text(c.keys);
  sort_users(database, nullptr, &figures);
  std::string why;
  // Checked for cancelled cases too: a dialog that is left early must not change a record either.
  EXPECT_TRUE(same_records(before, db(), &why)) << why;
  std::vector<std::string> expected(c.expected.begin(), c.expected.end());
  EXPECT_EQ(names(), expected) << c.what;
  // The chosen keys are meaningful only when a sort took place.
  if (c.sorts) {
    EXPECT_EQ(figures.keys.key_1, c.key_1) << c.what;
    EXPECT_EQ(figures.keys.key_2, c.key_2) << c.what;
  }
  if (c.shown) {
    EXPECT_NE(printed.find(c.shown), std::string::npos) << c.what << "\n" << printed;
  }
}

// The answers run: first key, its order, second key, its order if one was chosen, start, end. N
// asks a further question, L or F for last or first name. So "NFA#\r2\r3\r" is first name,
// ascending, then calls in the default order, records 2 to 3; Mo Moss and Abe Adams already stand
// that way, as ascending runs Z to A. In "NL\r\r1\r\r" the Enter for the second key takes the
// default and brings no order question. A start of 4 with four records leaves nothing to sort and
// cancels.
INSTANTIATE_TEST_SUITE_P(
    Keys, SortDialog,
    ::testing::Values(DialogCase{"Enter everywhere: privilege, descending, records 2 to the last",
                                 "\r\r\r\r\r",
                                 true,
                                 SORT_PRIVILEGE | D,
                                 SORT_LAST_NAME | D,
                                 {"Zed Zulu", "Abe Adams", "Cy Cole", "Mo Moss"},
                                 "Starting Record [2]:   Ending Record [4]: "},
                      DialogCase{"last name descending from record 1",
                                 "NL\r\r1\r\r",
                                 true,
                                 SORT_LAST_NAME | D,
                                 SORT_PRIVILEGE | D,
                                 {"Abe Adams", "Cy Cole", "Mo Moss", "Zed Zulu"},
                                 "'Real Name'"},
                      DialogCase{"first name ascending, second key calls, end 3",
                                 "NFA#\r2\r3\r",
                                 true,
                                 SORT_FIRST_NAME,
                                 SORT_CALLS | D,
                                 {"Zed Zulu", "Mo Moss", "Abe Adams", "Cy Cole"},
                                 nullptr},
                      DialogCase{"start equal to the record count cancels",
                                 "P\r\r4\r",
                                 false,
                                 0,
                                 0,
                                 {"Zed Zulu", "Mo Moss", "Abe Adams", "Cy Cole"},
                                 nullptr},
                      DialogCase{"an end beyond the record count cancels",
                                 "P\r\r\r5\r",
                                 false,
                                 0,
                                 0,
                                 {"Zed Zulu", "Mo Moss", "Abe Adams", "Cy Cole"},
                                 nullptr},
                      DialogCase{"equal keys cancel with a message",
                                 "C\rC",
                                 false,
                                 0,
                                 0,
                                 {"Zed Zulu", "Mo Moss", "Abe Adams", "Cy Cole"},
                                 "Primary and Secondary Sort Keys CANNOT Match! "},
                      DialogCase{"Esc at the first-or-last question cancels",
                                 "N\x1b",
                                 false,
                                 0,
                                 0,
                                 {"Zed Zulu", "Mo Moss", "Abe Adams", "Cy Cole"},
                                 nullptr},
                      DialogCase{"keys that answer nothing are ignored",
                                 "QZ9NL\r\r\r\r",
                                 true,
                                 SORT_LAST_NAME | D,
                                 SORT_PRIVILEGE | D,
                                 {"Zed Zulu", "Abe Adams", "Cy Cole", "Mo Moss"},
                                 nullptr}),
    what_name<DialogCase>);

}  // namespace
