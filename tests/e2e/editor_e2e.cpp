// The record editor in a real terminal, on host directories made by
// tools/mkbbs: a privilege changed with R, V and L and saved on quitting
// changes that byte of the file and nothing the editor did not touch; the
// same change to a user on line is refused; text fields typed in the line
// editor reach the file, and a name change brings the index question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/mkbbs_host.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

std::string text_of(const char* field, size_t size) {
  return std::string(field, text_field_length(field, size));
}

// Every byte offset at which two files of records differ.
std::vector<size_t> differences(const std::vector<UserRecord>& a, const std::vector<UserRecord>& b) {
  std::vector<size_t> out;
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a.data());
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b.data());
  size_t bytes = std::min(a.size(), b.size()) * sizeof(UserRecord);
  for (size_t i = 0; i < bytes; ++i) {
    if (pa[i] != pb[i]) out.push_back(i);
  }
  return out;
}

std::string describe(const std::vector<size_t>& offsets) {
  std::string text;
  for (size_t offset : offsets) {
    text += "record " + std::to_string(offset / 1024 + 1) + " byte " + std::to_string(offset % 1024) + "; ";
  }
  return text;
}

// Goes to record 5 with R and makes it Limited with V and L.
void limit_record_5(E2eTerminal& term) {
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_text("R");
  ASSERT_TRUE(term.wait_for_text("Enter Record Number To Edit [1 thru 20]:")) << term.screen_text();
  term.send_text("5");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:     5 of 20")) << term.screen_text();
  term.send_text("V");
  ASSERT_TRUE(
      term.wait_for_text("Access: [Sysop/AsstOp/Clerk/Extra/Favor/Priv/Worth/Norm/Limit/Disgr/Twit/H]"))
      << term.screen_text();
  term.send_text("L");
  ASSERT_TRUE(term.wait_for_text("V)Priv: Limited")) << term.screen_text();
  EXPECT_EQ(term.cell(1, 78).text, "*") << "the modified mark";
}

TEST(EditorE2e, PrivilegeChangeIsTheOnlyEditInTheFile) {
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(5));
  ASSERT_NE(host.original[4].priv, PRIV_LIMITED);

  E2eTerminal term;
  ASSERT_TRUE(term.start(host.options())) << term.error;
  limit_record_5(term);
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
  term.send_enter();
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_TRUE(term.screen_contains(" Done: [" + host.dir.dos("BBS\\USER.DAT") + "]")) << term.screen_text();
  EXPECT_TRUE(term.modes_restored());

  std::vector<UserRecord> expected = host.original;
  expected[0] = as_shown(expected[0]);
  expected[4] = as_shown(expected[4]);
  expected[4].priv = PRIV_LIMITED;
  std::vector<UserRecord> after = read_database(host.database());
  ASSERT_EQ(after.size(), expected.size());
  EXPECT_TRUE(differences(expected, after).empty()) << describe(differences(expected, after));

  // Spelled out: byte 138 of record 5, and no byte of the 18 records the
  // editor never showed.
  std::vector<size_t> changed = differences(host.original, after);
  EXPECT_NE(std::find(changed.begin(), changed.end(), 4 * 1024 + 138), changed.end());
  for (size_t offset : changed) {
    EXPECT_TRUE(offset / 1024 == 0 || offset / 1024 == 4) << describe({offset});
  }
}

TEST(EditorE2e, ChangeToAUserOnLineIsIgnored) {
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(5, {"--active", "5"}));
  // Record 1 as start-up leaves it (the repairs may write it back).
  std::vector<UserRecord> expected = host.original;
  expected[0] = as_shown(expected[0]);

  E2eTerminal term;
  ASSERT_TRUE(term.start(host.options())) << term.error;
  limit_record_5(term);
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
  term.send_enter();
  std::string name = text_of(host.original[4].name, sizeof host.original[4].name);
  ASSERT_TRUE(term.wait_for_text("Changes Ignored!  " + name + " Online on Task 1.")) << term.screen_text();
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  std::vector<UserRecord> after = read_database(host.database());
  ASSERT_EQ(after.size(), expected.size());
  EXPECT_TRUE(differences(expected, after).empty()) << describe(differences(expected, after));
  EXPECT_EQ(after[4].priv, host.original[4].priv);
}

// The text fields, typed in the full-screen line editor (a prompt is waited
// for without its trailing space: the screen's rows are read trimmed): F6 cuts the old
// text, the new one is typed, Enter stores it.
void retype(E2eTerminal& term, const char* hot_key, const std::string& prompt, const std::string& text) {
  term.send_text(hot_key);
  ASSERT_TRUE(term.wait_for_text(prompt)) << term.screen_text();
  term.send_function(6);
  term.send_text(text);
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text_gone(prompt)) << term.screen_text();
}

TEST(EditorE2e, TextFieldsAndTheIndexQuestion) {
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(5));
  E2eTerminal term;
  ASSERT_TRUE(term.start(host.options())) << term.error;
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_text("+");
  ASSERT_TRUE(term.wait_for_text("Record:     2 of 20")) << term.screen_text();

  retype(term, "N", "Real Name:", "zed zebra");
  ASSERT_TRUE(term.wait_for_text("N)ame : Zed Zebra")) << term.screen_text();
  retype(term, "P", "Password: [", "Se cret");
  // ESC in the line editor leaves the field.
  term.send_text("C");
  ASSERT_TRUE(term.wait_for_text("City, St:")) << term.screen_text();
  term.send_function(6);
  term.send_text("Nowhere");
  term.send_escape();
  ASSERT_TRUE(term.wait_for_text_gone("City, St:")) << term.screen_text();

  term.send_down();
  ASSERT_TRUE(term.wait_for_text("ScrnSect: ▒2▒")) << term.screen_text();
  retype(term, "S", "Special OEC Filename:", "ABCDEFGHI");  // the 9th is refused
  ASSERT_TRUE(term.wait_for_text("S)pOec: ABCDEFGH")) << term.screen_text();
  retype(term, "X", "Comment:", "owes us a modem");

  term.send_escape();
  ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
  term.send_text("Y");
  // The name changed: the host's index must be rebuilt.
  ASSERT_TRUE(term.wait_for_text("Update User Index? [Y,n]")) << term.screen_text();
  term.send_text("N");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  std::vector<UserRecord> after = read_database(host.database());
  ASSERT_EQ(after.size(), 20u);
  const UserRecord& r = after[1];
  EXPECT_EQ(text_of(r.name, sizeof r.name), "Zed Zebra");
  EXPECT_EQ(text_of(r.password, sizeof r.password), "Se cret");
  EXPECT_EQ(text_of(r.city, sizeof r.city), text_of(host.original[1].city, sizeof r.city));
  EXPECT_EQ(std::string(r.oec_file, 8), "ABCDEFGH");
  EXPECT_EQ(0, std::memcmp(r.spann, host.original[1].spann, sizeof r.spann))
      << "the counters after the OEC name";
  EXPECT_EQ(text_of(r.comment, sizeof r.comment), "Owes us a modem");
}

}  // namespace
