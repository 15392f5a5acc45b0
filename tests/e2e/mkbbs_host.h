// A host directory of 20 users made by tools/mkbbs, for the editor's e2e
// tests, and what showing and leaving a record does to it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "userdb/user_record.h"

struct MkbbsHost {
  TempDir dir;
  std::string bbs;
  std::vector<UserRecord> original;

  // Writes the host with mkbbs's seed and extra arguments; false (with a
  // test failure) when mkbbs failed.
  bool make(unsigned seed, const std::vector<std::string>& extra = {}) {
    bbs = dir.host("BBS");
    std::vector<std::string> args = {bbs, "--users", "20", "--seed", std::to_string(seed)};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult made = run_program(MKBBS_BINARY, args);
    if (made.exit_code != 0) {
      ADD_FAILURE() << made.output << made.errors;
      return false;
    }
    original = read_database(database());
    return original.size() == 20;
  }
  std::string database() const { return bbs + "/USER.DAT"; }
  std::string dos_database() const { return dir.dos("BBS\\USER.DAT"); }
  E2eOptions options() const {
    E2eOptions o;
    o.cwd = bbs;
    o.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0"};
    return o;
  }
};

// What showing and leaving a record does to it when nothing is typed: the
// record repairs and the expiry-date bit that the screen's expiry text sets.
inline UserRecord as_shown(UserRecord record) {
  repair_record(&record);
  if (static_cast<int32_t>(record.expire_date) > 0 && !(record.expire_flags & EXPIRE_BY_DATE)) {
    record.expire_flags |= EXPIRE_BY_DATE;
  }
  return record;
}
