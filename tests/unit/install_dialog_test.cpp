// The installation dialog in process, for what single keys drive (the text
// items' line entry drops type-ahead and is driven end to end in
// tests/e2e/install_e2e.cpp): the inactivity range, the display modes, the
// two yes/no options, the menu painted in video memory, the option file made
// with the header in memory, ESC deleting only a file this start made, and
// the failure to create the file.
#include "frame/install_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/screen.h"
#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "frame/option_file.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/prm_file.h"

namespace {

constexpr const char* ESC = "\x1b";

uint16_t word_at(const std::string& bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
}

// In a death test's child: what is printed goes to standard error at the end.
void print_to_stderr() {
  static std::string printed_in_child;
  printed_in_child.clear();
  console_capture(&printed_in_child);
  std::atexit([] { std::fwrite(printed_in_child.data(), 1, printed_in_child.size(), stderr); });
}

// In a death test's child: at the end, standard error says whether `wanted`
// came out among what was printed, or else shows what was printed.
void report_at_exit_whether_printed(const std::string& wanted) {
  static std::string printed_in_child, wanted_in_child;
  printed_in_child.clear();
  wanted_in_child = wanted;
  console_capture(&printed_in_child);
  std::atexit([] {
    if (printed_in_child.find(wanted_in_child) != std::string::npos) {
      std::fputs("printed as expected", stderr);
    } else {
      std::fputs(("not printed; what was printed: " + printed_in_child).c_str(), stderr);
    }
  });
}

class InstallDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    kbd_clear();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    old_cwd = here;
    ASSERT_TRUE(make_dirs(root->host("PROG")));
    ASSERT_TRUE(make_dirs(root->host("CWD")));
    ASSERT_EQ(chdir(root->host("CWD").c_str()), 0);
    ASSERT_EQ(dos_chdir(root->dos("CWD").c_str()), 0);
    const char* path = std::getenv("PATH");
    old_path = path ? path : "";
    setenv("PATH", "/nonexistent", 1);

    options = make_options("D:\\OPUS\\", "D:\\DB\\", "D:\\STATUS\\");
    options.prm_name[0] = 0;  // no parameter file to read
    set_text_field(run_state.program_dir, (root->dos("PROG") + "\\").c_str());
    set_text_field(run_state.program_name, "BRAK17");
    std::memset(&option_header, 0, sizeof option_header);
    std::memset(host_prm.fixed_part, 0, sizeof host_prm.fixed_part);
    console_capture(&printed);
  }

  void TearDown() override {
    console_capture(nullptr);
    kbd_clear();
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(chdir(old_cwd.c_str()), 0);
  }

  std::string ini() const { return root->host("PROG/BRAK17.INI"); }

  // The dialog with these keys, ending with Enter at the menu (which saves).
  void run(const std::string& keys) {
    kbd_push_text((keys + "\r").c_str());
    printed.clear();
    result = install_dialog();
    EXPECT_FALSE(dos_key_waiting()) << "every key taken";
  }

  std::unique_ptr<TempDir> root;
  std::string old_cwd, old_path;
  std::string printed;
  int result = 1;  // what the last run's install_dialog returned
};

TEST_F(InstallDialog, InactivitySecondsOutsideTheRangeAreAskedAgain) {
  struct Case {
    const char* keys;
    uint16_t stored;
    int erased;  // how often the typed digits were taken back
  };
  const Case cases[] = {
      {"J15\r65000\r120\r", 120, 2}, {"J\r", 77, 0},         {"J0\r", 0, 0},
      {"J29\r30\r", 30, 1},          {"J64800\r", 64800, 0}, {"J64801\r99999\r0\r", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    options.inactivity_seconds = 77;
    run(c.keys);
    EXPECT_EQ(options.inactivity_seconds, c.stored);
    size_t erased = 0;
    const std::string erase = "\b\b\b\b\b\b\b       \b\b\b\b\b\b\b: ";
    for (size_t at = printed.find(erase); at != std::string::npos; at = printed.find(erase, at + 1)) ++erased;
    EXPECT_EQ(erased, size_t(c.erased));
    EXPECT_NE(printed.find("\nNumber of seconds of Inactivity before exiting (30-64800) (0 = OFF) [77]\n: "),
              std::string::npos);
    if (std::string(c.keys) == "J\r") {
      EXPECT_NE(printed.find("[77]\n: 77"), std::string::npos) << "Enter alone prints the value kept";
    }
  }
}

// Every item's question as it is printed: the letter echoed on the menu's
// line, in DOS-writes mode the hint about the []'s, then the prompt with the
// current value.  Nothing answers it, so the run ends at the first key the
// item waits for, as when the operator is gone (errorlevel 1).
TEST_F(InstallDialog, EveryItemAsksWithItsOwnPrompt) {
  set_text_field(options.prm_name, "OPUS.PRM");
  set_text_field(options.index_program_path, "D:\\NDX\\");
  options.inactivity_seconds = 300;
  struct Case {
    char item;
    const char* prompt;
  };
  const Case cases[] = {
      {'A', "\nOpus Path [D:\\OPUS\\]\n: "},
      {'B', "\nName of PRM File [OPUS.PRM]\n: "},
      {'C', "\nName of User Database [USER.DAT]\n: "},
      {'D', "\nName of Save File [USER.SAV]\n: "},
      {'E', "\nName of Indexing Program [USERNDX.EXE]\n: "},
      {'F', "\nUser Database Path [D:\\DB\\]\n: "},
      {'G', "\nOpus Status (STATUS_dir) Path [D:\\STATUS\\]\n: "},
      {'H', "\nPath for Index Program [D:\\NDX\\]\n: "},
      {'I', "\nTime Zone Setting [PST08]\n: "},
      {'J', "\nNumber of seconds of Inactivity before exiting (30-64800) (0 = OFF) [300]\n: "},
      {'K', "\nVideo mode? [Autodetect/Color/Mono/Bios/Dos] [%s]: "},
      {'L', "\nConvert IBM Graphics to ASCII characters? [Yes/No] [No]: "},
      {'M', "\nAutomatically save options when exiting program? [Yes/No] [No]: "},
  };
  for (bool dos_writes : {false, true}) {
    options.option_flags = dos_writes ? OPT_FORCED_VIDEO | OPT_DOS_WRITES : 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(1, c.item) + (dos_writes ? " in DOS-writes mode" : ""));
      std::string prompt = c.prompt;
      if (c.item == 'K') prompt.replace(prompt.find("%s"), 2, dos_writes ? "DOS" : "Autodetect");
      const std::string wanted = "\nChange which item? [A-M, <cr> = Accept]: " + std::string(1, c.item) +
                                 "\n" + (dos_writes ? "\nPress ENTER to Accept Value in []'s." : "") + prompt;
      EXPECT_EXIT(
          {
            report_at_exit_whether_printed(wanted);
            kbd_push(uint8_t(c.item));
            install_dialog();
          },
          ::testing::ExitedWithCode(1), "printed as expected");
    }
  }
}

TEST_F(InstallDialog, DisplayModesAndTheYesNoOptions) {
  const uint16_t kept = OPT_TRANSLATE_GRAPHICS | OPT_AUTO_SAVE;
  struct Case {
    const char* keys;
    uint16_t before, after;
    const char* echoed;
  };
  const Case cases[] = {
      {"KC", kept | OPT_FORCED_VIDEO | OPT_MONO, kept | OPT_FORCED_VIDEO | OPT_COLOR, "[Mono]: C"},
      {"Km", kept, kept | OPT_FORCED_VIDEO | OPT_MONO, "[Autodetect]: M"},
      {"KB", kept, kept | OPT_FORCED_VIDEO | OPT_BIOS_WRITES, "[Autodetect]: B"},
      {"KD", kept | OPT_FORCED_VIDEO | OPT_COLOR, kept | OPT_FORCED_VIDEO | OPT_DOS_WRITES, "[Color]: D"},
      {"KA", kept | OPT_FORCED_VIDEO | OPT_DOS_STYLE, kept, "[DOS]: A"},
      {"K\r", kept | OPT_FORCED_VIDEO | OPT_BIOS_WRITES, kept | OPT_FORCED_VIDEO | OPT_BIOS_WRITES,
       "[BIOS]: BIOS"},
      {"KXA", kept | OPT_FORCED_VIDEO, kept, "[?]: A"},
      {"LN", kept, OPT_AUTO_SAVE, "[Yes/No] [Yes]: N"},
      {"LY", OPT_AUTO_SAVE, kept, "[Yes/No] [No]: Y"},
      {"L\r", OPT_AUTO_SAVE, OPT_AUTO_SAVE, "[Yes/No] [No]: No"},
      {"MN", kept, OPT_TRANSLATE_GRAPHICS, "[Yes/No] [Yes]: N"},
      {"M\r", kept, kept, "[Yes/No] [Yes]: Yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    options.option_flags = c.before;
    run(c.keys);
    EXPECT_EQ(options.option_flags, c.after);
    EXPECT_NE(printed.find(c.echoed), std::string::npos) << printed;
  }
}

TEST_F(InstallDialog, MenuIsPaintedInVideoMemoryUnlessInDosWritesMode) {
  for (bool dos_writes : {false, true}) {
    SCOPED_TRACE(dos_writes);
    options.option_flags = dos_writes ? OPT_FORCED_VIDEO | OPT_DOS_WRITES : OPT_AUTO_SAVE;
    options.inactivity_seconds = 300;
    kbd_push_text("\r");
    install_dialog();
    const uint8_t* video = video_memory(VIDEO_COLOR_SEGMENT);
    const int columns = bios_columns();
    auto cell = [&](int column, int row) { return video + ((row - 1) * columns + column - 1) * 2; };
    std::string title;
    for (int c = 1; c <= 32; ++c) title += char(cell(c, 4)[0]);
    EXPECT_EQ(title, " --=={ BRAK17 Installation }==--");
    // Row 6 is item A, row 15 item J.
    EXPECT_EQ(cell(1, 6)[0], 'A');
    EXPECT_EQ(cell(1, 15)[0], 'J');
    const uint8_t letter = dos_writes ? 0x07 : 0x0F;
    const uint8_t value = dos_writes ? 0x07 : 0x0A;
    for (int row = 6; row <= 18; ++row) {
      EXPECT_EQ(cell(1, row)[1], letter) << row;
      EXPECT_EQ(cell(2, row)[1], letter) << row;
      EXPECT_EQ(cell(3, row)[1], 0x07) << row;
    }
    // "A: Opus Path: D:\OPUS\" -- the value from column 15 for 8 cells.
    EXPECT_EQ(cell(14, 6)[1], 0x07);
    for (int c = 15; c < 23; ++c) EXPECT_EQ(cell(c, 6)[1], value) << c;
    EXPECT_EQ(cell(23, 6)[1], 0x07);
    // J: the 5 cells after its label, whatever the number's length.
    for (int c = 62; c < 67; ++c) EXPECT_EQ(cell(c, 15)[1], value) << c;
    EXPECT_EQ(cell(67, 15)[1], 0x07);
  }
}

TEST_F(InstallDialog, MakesTheOptionFileWithTheHeaderInMemoryAndSavesIt) {
  ASSERT_FALSE(file_exists(ini()));
  // During a version 1 conversion the old header is in memory.
  std::memcpy(option_header.signature, "BRAK", 4);
  option_header.version = 1;
  options.inactivity_seconds = 45;
  run("");
  const std::string saved = read_file(ini());
  ASSERT_GE(saved.size(), 120u);
  EXPECT_EQ(saved.substr(0, 4), "BRAK");
  EXPECT_EQ(word_at(saved, 4), 2) << "the save at Enter wrote version 2";
  EXPECT_EQ(word_at(saved, 18), 45);
  EXPECT_EQ(result, 0) << "the save's result";
  EXPECT_NE(printed.find("\nSaving Options... "), std::string::npos);
  EXPECT_TRUE(option_header_is_v2());
}

TEST_F(InstallDialog, EscDeletesOnlyAFileThisStartMade) {
  struct Case {
    const char* what;
    bool file_before;  // a version 2 file is there before the dialog
    uint16_t header_version;
    bool file_after;
  };
  const Case cases[] = {
      {"first start: the new file goes", false, 0, false},
      {"version 1 conversion: the new file goes", false, 1, false},
      {"existing version 2 file stays", true, 2, true},
      {"existing file stays although no version 2 header was read", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(ini().c_str());
    options.option_flags = 0;  // no auto-save: the ending writes nothing
    if (c.file_before) {
      ASSERT_TRUE(write_option_file(ini(), options));
    }
    std::memset(&option_header, 0, sizeof option_header);
    if (c.header_version != 0) {
      std::memcpy(option_header.signature, "BRAK", 4);
      option_header.version = c.header_version;
    }
    const std::string before = read_file(ini());
    EXPECT_EXIT(
        {
          print_to_stderr();
          kbd_push_text(ESC);
          install_dialog();
        },
        ::testing::ExitedWithCode(1), "Errorlevel: 1");
    EXPECT_EQ(file_exists(ini()), c.file_after);
    if (c.file_after) {
      EXPECT_EQ(read_file(ini()), before);
    }
  }
}

TEST_F(InstallDialog, OptionFileThatCannotBeMadeEndsWithSix) {
  set_text_field(run_state.program_dir, (root->dos("MISSING") + "\\").c_str());
  EXPECT_EXIT(
      {
        print_to_stderr();
        install_dialog();
      },
      ::testing::ExitedWithCode(6), "Error: Creating .*MISSING.BRAK17\\.INI ");
}

TEST_F(InstallDialog, AFileAlongPathIsUsedAndBecomesTheProgramDirectory) {
  ASSERT_TRUE(make_dirs(root->host("ELSEWHERE")));
  ASSERT_TRUE(write_option_file(root->host("ELSEWHERE/BRAK17.INI"), options));
  setenv("PATH", ("/nonexistent:" + root->host("ELSEWHERE")).c_str(), 1);
  options.inactivity_seconds = 600;
  run("");
  EXPECT_EQ(std::string(run_state.program_dir), root->dos("ELSEWHERE") + "\\");
  EXPECT_FALSE(file_exists(ini())) << "nothing made beside the program";
  EXPECT_EQ(word_at(read_file(root->host("ELSEWHERE/BRAK17.INI")), 18), 600);
}

}  // namespace
