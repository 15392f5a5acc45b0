// Find in a real terminal, where the search texts are typed into the line
// entry: Comment and Answer take at most 35 characters; a name typed in
// lower case finds the name in any case, inside a longer one; Enter at the
// entry repeats the last search text; an empty text or one beginning with a
// space ends the dialog with no find active.
//
// The host is made from the layouts in a temporary directory, which is the
// program's working directory and holds its option file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

namespace {

constexpr int PROMPT_ROW = 24;  // row 25 counting from 0
// Forty characters: what is typed at the text entries, and what record 2
// holds in Comment and Answer.
const std::string FORTY = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";

struct Host {
  TempDir root;

  // alias_mode: the host's parameter file says users log in by alias.
  bool make(bool alias_mode = false) {
    std::vector<UserRecord> records = {make_record("Sysop One", PRIV_SYSOP), make_record("Hollis GREYWATER"),
                                       make_record("Mary McDONALD-Smith"), make_record("Dee Dunn")};
    set_text_field(records[1].comment, FORTY.c_str());
    set_text_field(records[1].answer, FORTY.c_str());
    // The same 34 characters and another 35th: no match for a text of 35.
    set_text_field(records[3].comment, (FORTY.substr(0, 34) + "!").c_str());
    set_text_field(records[3].answer, (FORTY.substr(0, 34) + "!").c_str());
    if (!write_database(root.host("USER.DAT"), records)) return false;
    if (!make_dirs(root.host("STATUS")) || !write_file(root.host("USER.NDX"), "")) return false;
    PrmFields prm;
    prm.alias_mode = alias_mode;
    prm.index_program_dir = root.dos_dir();
    prm.user_file = root.dos("USER.DAT");
    prm.status_dir = root.dos("STATUS") + "\\";
    if (!write_prm_file(root.host("OPUS.PRM"), prm)) return false;
    IniOptions settings = make_options(root.dos_dir(), root.dos_dir(), root.dos("STATUS") + "\\");
    settings.option_flags = 0;  // no auto-save
    settings.last_index_count = uint16_t(records.size());
    return write_option_file(root.host("BRAK17.INI"), settings);
  }

  E2eOptions options() const {
    E2eOptions o;
    o.cwd = root.path;
    o.env = {"OPUS=" + root.dos("OPUS.PRM"), "TZ=UTC0"};
    return o;
  }
};

class FindE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    ASSERT_FALSE(host.root.dos_path.empty());
    ASSERT_TRUE(host.make());
    ASSERT_TRUE(term.start(host.options())) << term.error;
    ASSERT_TRUE(term.wait_for_text("Record:     1 of 4")) << term.screen_text();
  }

  void TearDown() override {
    if (term.running()) {
      term.send_escape();
      term.wait_exit();
    }
  }

  // "*", F, the kind's letter; waits for its prompt (the line entry drops
  // keys typed before it appears).
  void open_find(char kind, const std::string& prompt) {
    term.send_text("*");
    ASSERT_TRUE(term.wait_for_text("[Adduser/rEstore/Find/Global/sOrt/Report/User_status/sWap_records/Zap]:"))
        << term.screen_text();
    term.send_text("f");
    ASSERT_TRUE(term.wait_for_text("Find [Alias/City/Key/Name/cOmnt/Pwd/#phone/addresS/Tagged/priV/ansWer]:"))
        << term.screen_text();
    term.send_text(std::string(1, kind));
    ASSERT_TRUE(term.wait_for_text(prompt)) << term.screen_text();
  }

  // Enter at the entry, Enter (no tagging) at the question; waits for the
  // record screen of the result.
  void search_and_wait_for(int record) {
    term.send_enter();
    ASSERT_TRUE(term.wait_for_text("Automatically Tag Matching Records? [y,N]:")) << term.screen_text();
    term.send_enter();
    ASSERT_TRUE(term.wait_for_text("Record:     " + std::to_string(record) + " of 4")) << term.screen_text();
  }

  void go_to(int record) {
    term.send_text("r");
    ASSERT_TRUE(term.wait_for_text("Enter Record Number To Edit [1 thru 4]:")) << term.screen_text();
    term.send_text(std::to_string(record));
    term.send_enter();
    ASSERT_TRUE(term.wait_for_text("Record:     " + std::to_string(record) + " of 4")) << term.screen_text();
  }

  Host host;
  E2eTerminal term;
};

TEST_F(FindE2e, CommentAndAnswerTakeAtMost35Characters) {
  struct Case {
    char kind;
    const char* prompt;
  };
  for (const Case c : {Case{'o', "Comment:"}, Case{'w', "Answer:"}}) {
    SCOPED_TRACE(c.prompt);
    go_to(3);
    open_find(c.kind, c.prompt);
    term.send_text(FORTY);
    const std::string kept = std::string(c.prompt) + " " + FORTY.substr(0, 35);
    ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, kept)) << term.screen_text();
    // Found in record 2, whose field begins with those 35 characters; not
    // in record 4, which differs in the 35th.
    search_and_wait_for(2);
    EXPECT_TRUE(term.screen_contains("0)Search->")) << term.screen_text();
  }
}

TEST_F(FindE2e, LowerCaseFindsAnyCaseAnywhereAndEnterRepeatsTheText) {
  go_to(4);
  open_find('n', "Real Name:");
  term.send_text("greywater");
  search_and_wait_for(2);
  EXPECT_TRUE(term.screen_contains("Hollis GREYWATER")) << term.screen_text();

  // Enter repeats the last text, which stays upper case.
  go_to(4);
  open_find('n', "Real Name:");
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, "Real Name: GREYWATER")) << term.screen_text();
  search_and_wait_for(2);

  // A family name inside a longer name, typed in lower case.
  open_find('n', "Real Name:");
  term.send_function(6);  // cuts the last text off
  term.send_text("mcdonald");
  ASSERT_TRUE(term.wait_for_row(PROMPT_ROW, "Real Name: Mcdonald")) << term.screen_text();
  search_and_wait_for(3);
  EXPECT_TRUE(term.screen_contains("Mary McDONALD-Smith")) << term.screen_text();
}

TEST_F(FindE2e, EmptyOrBlankTextEndsTheDialog) {
  for (const char* typed : {"", " Dunn"}) {
    SCOPED_TRACE(std::string("[") + typed + "]");
    open_find('n', "Real Name:");
    term.send_text(typed);
    term.send_enter();
    // No question follows: the editor is back, with no find active.
    go_to(3);
    EXPECT_FALSE(term.screen_contains("0)Search->")) << term.screen_text();
    EXPECT_EQ(term.output.find("  Searching... "), std::string::npos);
    EXPECT_EQ(term.output.find("Automatically Tag"), std::string::npos);
  }
}

// Every text kind: its prompt, and how many of forty typed characters its
// entry takes (the field's size less the terminator; Name and Alias trade
// sizes in alias mode).  The text is accepted and the tagging question
// abandoned with ESC, which ends the dialog with no find active.
TEST_F(FindE2e, EveryTextKindHasItsPromptAndEntryWidth) {
  struct Kind {
    char key;
    const char* prompt;
    size_t width, alias_mode_width;
  };
  const Kind kinds[] = {
      {'a', "Alias:", 31, 35},   {'c', "City:", 35, 35},     {'n', "Real Name:", 35, 31},
      {'o', "Comment:", 35, 35}, {'p', "Password:", 15, 15}, {'#', "Telephone:", 15, 15},
      {'s', "Address:", 31, 31}, {'w', "Answer:", 35, 35},
  };
  Host alias_host;
  ASSERT_TRUE(alias_host.make(true));
  E2eTerminal alias_term;
  for (bool alias_mode : {false, true}) {
    E2eTerminal& t = alias_mode ? alias_term : term;
    if (alias_mode) {
      ASSERT_TRUE(t.start(alias_host.options())) << t.error;
      ASSERT_TRUE(t.wait_for_text("Record:     1 of 4")) << t.screen_text();
    }
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(k.prompt) + (alias_mode ? " in alias mode" : ""));
      t.send_text("*");
      ASSERT_TRUE(t.wait_for_text("[Adduser/rEstore/Find/Global/sOrt/Report/User_status/sWap_records/Zap]:"))
          << t.screen_text();
      t.send_text("f");
      ASSERT_TRUE(t.wait_for_text("Find [Alias/City/Key/Name/cOmnt/Pwd/#phone/addresS/Tagged/priV/ansWer]:"))
          << t.screen_text();
      t.send_text(std::string(1, k.key));
      ASSERT_TRUE(t.wait_for_text(k.prompt)) << t.screen_text();
      t.send_text(FORTY);
      // The prompt, one space, and as much of the text as the entry takes.
      const size_t width = alias_mode ? k.alias_mode_width : k.width;
      ASSERT_TRUE(t.wait_for_row(PROMPT_ROW, std::string(k.prompt) + " " + FORTY.substr(0, width)))
          << t.screen_text();
      t.send_enter();
      ASSERT_TRUE(t.wait_for_row(PROMPT_ROW, "Automatically Tag Matching Records? [y,N]:"))
          << t.screen_text();
      t.send_escape();
      ASSERT_TRUE(t.wait_for_row(PROMPT_ROW, "")) << t.screen_text();
      EXPECT_FALSE(t.screen_contains("0)Search->")) << t.screen_text();
    }
  }
  alias_term.send_escape();
  alias_term.wait_exit();
}

}  // namespace
