// The editor and a host that writes the database while a record is open.
//
// The editor loads record 3 and the operator retypes its name; then a second
// process, opening the database shared as the host does, changes record 3's
// call count and last call, or its name, or nothing, cuts the file below
// record 3, or appends a user.  The operator moves on with "+".  The stored
// bytes, the notice on the prompt line and (for the appended user) End are
// checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/mkbbs_host.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/user_record.h"

namespace {

// What the host does to the database: runs on a handle of a shared open.
using HostChange = std::function<bool(int handle)>;

// Runs change in a second process on the database opened shared, as the
// host opens it; true when the open and the change succeeded.
bool as_host(const std::string& dos_path, const HostChange& change) {
  pid_t pid = fork();
  if (pid == 0) {
    int handle = dos_open(dos_path.c_str(), DOS_RDWR, SH_DENYNONE);
    bool ok = handle >= 0 && change(handle);
    if (handle >= 0) dos_close(handle);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool write_record(int handle, uint16_t n, const UserRecord& r) {
  long at = long(n - 1) * 1024;
  return dos_seek(handle, at, 0) == at && dos_write(handle, &r, sizeof r) == long(sizeof r);
}

std::string describe(const std::vector<UserRecord>& a, const std::vector<UserRecord>& b) {
  std::string text;
  if (a.size() != b.size())
    text += std::to_string(a.size()) + " against " + std::to_string(b.size()) + " records; ";
  for (size_t n = 0; n < std::min(a.size(), b.size()); ++n) {
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(&a[n]);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(&b[n]);
    for (size_t i = 0; i < sizeof(UserRecord); ++i) {
      if (pa[i] != pb[i]) text += "record " + std::to_string(n + 1) + " byte " + std::to_string(i) + "; ";
    }
  }
  return text;
}

const char* const OPERATOR_NAME = "Zed Operator";
const char* const MERGED = "Record Changed by Host Meanwhile: Changes Merged.";
const char* const GONE = "Changes Ignored!  Record 3 No Longer in Database.";

struct HostCase {
  const char* what;
  // The host's change, given the records as mkbbs made them; it also
  // returns the records as the host leaves the file.
  std::function<std::vector<UserRecord>(std::vector<UserRecord>)> host_records;
  const char* notice;         // on the prompt line after "+", or nullptr
  const char* after_move;     // the record line after "+"
  std::vector<int> shown;     // the records the editor showed (from 1)
  bool operator_name_stored;  // record 3 holds the operator's name
};

const HostCase host_cases[] = {
    {"a: the host counts a call",
     [](std::vector<UserRecord> r) {
       r[2].calls = static_cast<uint16_t>(r[2].calls + 1);
       r[2].last_call = 1766188800;  // 20 Dec 2025
       return r;
     },
     MERGED,
     "Record:     4 of 20",
     {1, 3, 4},
     true},
    {"b: the host renames the user",
     [](std::vector<UserRecord> r) {
       set_text_field(r[2].name, "Host Chose This Longer Name");
       return r;
     },
     MERGED,
     "Record:     4 of 20",
     {1, 3, 4},
     true},
    {"c: the host leaves the record alone",
     [](std::vector<UserRecord> r) { return r; },
     nullptr,
     "Record:     4 of 20",
     {1, 3, 4},
     true},
    {"d: the host packs the database to two records",
     [](std::vector<UserRecord> r) {
       r.resize(2);
       return r;
     },
     GONE,
     "Record:     2 of 2",
     {1, 2},
     false},
    {"e: the host appends a user",
     [](std::vector<UserRecord> r) {
       r.push_back(make_record("Newest Caller", PRIV_NORMAL, 1766188800));
       return r;
     },
     nullptr,
     "Record:     4 of 21",
     {1, 3, 4, 21},
     true},
};

// Starts the editor on host, goes to record 3 and retypes its name as the
// operator would.
void open_record_3_and_rename(E2eTerminal& term, const MkbbsHost& host) {
  ASSERT_TRUE(term.start(host.options())) << term.error;
  ASSERT_TRUE(term.wait_for_text("Record:     1 of 20")) << term.screen_text();
  term.send_text("R3");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text("Record:     3 of 20")) << term.screen_text();
  term.send_text("N");
  ASSERT_TRUE(term.wait_for_text("Real Name:")) << term.screen_text();
  term.send_function(6);
  term.send_text("zed operator");
  term.send_enter();
  ASSERT_TRUE(term.wait_for_text(std::string("N)ame : ") + OPERATOR_NAME)) << term.screen_text();
}

class HostChanges : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostChanges, WhileRecord3IsOpen) {
  const HostCase& c = GetParam();
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(7));

  E2eTerminal term;
  open_record_3_and_rename(term, host);
  if (HasFatalFailure()) return;

  // The host writes while the record is open.
  const std::vector<UserRecord> host_state = c.host_records(host.original);
  ASSERT_TRUE(as_host(host.dos_database(), [&](int handle) {
    if (host_state.size() < host.original.size())
      return dos_chsize(handle, long(host_state.size()) * 1024) == 0;
    for (size_t n = 0; n < host_state.size(); ++n) {
      if (n >= host.original.size() ||
          std::memcmp(&host_state[n], &host.original[n], sizeof(UserRecord)) != 0) {
        if (!write_record(handle, static_cast<uint16_t>(n + 1), host_state[n])) return false;
      }
    }
    return true;
  }));

  term.send_text("+");
  if (c.notice != nullptr) {
    EXPECT_TRUE(term.wait_for_text(c.notice)) << term.screen_text();
  }
  ASSERT_TRUE(term.wait_for_text(c.after_move)) << term.screen_text();
  if (c.notice == nullptr) {
    EXPECT_FALSE(term.screen_contains(MERGED));
    EXPECT_FALSE(term.screen_contains("No Longer in Database"));
  }
  if (host_state.size() == 21) {
    term.send_end();
    ASSERT_TRUE(term.wait_for_text("Record:    21 of 21")) << term.screen_text();
    EXPECT_TRUE(term.wait_for_text("N)ame : Newest Caller")) << term.screen_text();
  }

  // The record on screen when quitting is modified when showing it repaired
  // something: the save question comes first.
  const UserRecord& last_shown = host_state[c.shown.back() - 1];
  const UserRecord shown_repaired = as_shown(last_shown);
  term.send_escape();
  if (std::memcmp(&last_shown, &shown_repaired, sizeof last_shown) != 0) {
    ASSERT_TRUE(term.wait_for_text("Save User Before Exiting? [Y/n]")) << term.screen_text();
    term.send_text("Y");
  }
  ASSERT_TRUE(term.wait_for_text("Update User Index? [Y,n]")) << term.screen_text();
  term.send_text("N");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  // The file: the host's records, each record the editor showed as showing
  // leaves it, and the operator's name in record 3.
  std::vector<UserRecord> expected = host_state;
  for (int n : c.shown) expected[n - 1] = as_shown(expected[n - 1]);
  if (c.operator_name_stored) set_text_field(expected[2].name, OPERATOR_NAME);
  std::vector<UserRecord> after = read_database(host.database());
  EXPECT_EQ(expected.size(), after.size());
  EXPECT_EQ("", describe(expected, after));
  if (c.operator_name_stored && c.notice == nullptr && host_state.size() == 20) {
    // Nothing of record 3 but its name changed: the bytes after the new name
    // are cleared, the rest is as loaded.
    UserRecord only_name = as_shown(host.original[2]);
    set_text_field(only_name.name, OPERATOR_NAME);
    EXPECT_EQ(0, std::memcmp(&only_name, &after[2], sizeof only_name));
  }
}

// SIGTERM (the system shutting down) ends the editor as after the
// inactivity timeout: its write-back merges like every other.
TEST(HostChangesOnEnding, SigtermMergesTheOpenRecord) {
  platform_init_for_tests();
  MkbbsHost host;
  ASSERT_TRUE(host.make(7));
  E2eTerminal term;
  open_record_3_and_rename(term, host);
  if (HasFatalFailure()) return;

  UserRecord host_record = host.original[2];
  host_record.calls = static_cast<uint16_t>(host_record.calls + 1);
  host_record.last_call = 1766188800;
  ASSERT_TRUE(as_host(host.dos_database(), [&](int handle) { return write_record(handle, 3, host_record); }));

  term.signal(SIGTERM);
  EXPECT_EQ(term.wait_exit(), 1) << term.screen_text();
  UserRecord expected = as_shown(host_record);
  set_text_field(expected.name, OPERATOR_NAME);
  std::vector<UserRecord> after = read_database(host.database());
  ASSERT_EQ(20u, after.size());
  std::vector<UserRecord> expected_all = host.original;
  expected_all[0] = as_shown(expected_all[0]);
  expected_all[2] = expected;
  EXPECT_EQ("", describe(expected_all, after));
}

INSTANTIATE_TEST_SUITE_P(Editor, HostChanges, ::testing::ValuesIn(host_cases),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p && *p != ':'; ++p) name += *p;
                           return std::string("case_") + name;
                         });

}  // namespace
