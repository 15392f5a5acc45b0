// The log of an unattended run (standard output a file, as cron or a batch
// file keeps it): each line as the screen shows it, the progress figures'
// backspaces applied, and no control byte but the line feed.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

TEST(BatchLog, LinesAsTheScreenShowsThemWithoutBackspaces) {
  platform_init_for_tests();
  TempDir dir;
  const std::string bbs = dir.host("BBS");
  RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "300", "--seed", "7"});
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;

  const std::string log = dir.host("brak17.log");
  RunResult run = run_program("/bin/sh", {"-c", "exec \"$0\" /E10 /OP >\"$1\" 2>&1", BRAK17_BINARY, log},
                              {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"}, bbs);
  ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
  const std::string text = read_file(log);

  for (unsigned char c : text) ASSERT_TRUE(c == '\n' || c >= 0x20) << "byte " << int(c) << " in\n" << text;
  // The figures were there and were overwritten, on the screen as here.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\nChecking Expiration Dates\\.\\.\\. ?[0-9]+ records updated\\. \n")))
      << text;
  EXPECT_NE(text.find("\nSorting Records 2 to 300 by Descending Privilege\n"
                      "Reading... Sorting... Updating... Updating CWF's... Done.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nSaving Options... Optimization Saved "), std::string::npos) << text;
}

}  // namespace
