// A host directory for the tests of the whole-database utilities (sort, CWF
// renumbering, zap, expiration reset): DB (the user database and the save
// file), OPUS (the host directory with the CWF files) and STATUS, the
// program-wide state reset, the database opened shared as start-up leaves
// it, and what the program prints captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/prm_file.h"

class UtilityDb : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    kbd_clear();
    root = std::make_unique<TempDir>();
    ASSERT_FALSE(root->dos_path.empty());
    for (const char* d : {"DB", "OPUS", "STATUS"}) ASSERT_TRUE(make_dirs(root->host(d)));
    options = make_options(dir("OPUS"), dir("DB"), dir("STATUS"));
    batch_options = BatchOptions{};
    std::memset(host_prm.fixed_part, 0, sizeof host_prm.fixed_part);
    console_capture(&printed);
  }

  void TearDown() override {
    console_capture(nullptr);
    close_database(database);
    kbd_clear();
  }

  // The DOS form of a directory below the test root, ending in a backslash.
  std::string dir(const char* name) const { return root->dos(name) + "\\"; }
  std::string host(const std::string& name) const { return root->host(name); }
  std::string db_file() const { return host("DB/USER.DAT"); }
  std::string save_file() const { return host("DB/USER.SAV"); }
  std::string log_file() const { return host("DB/USER.DEL"); }

  // Writes the database and opens it shared, as start-up leaves it.
  void open_db(const std::vector<UserRecord>& records) {
    ASSERT_TRUE(write_database(db_file(), records));
    database.handle = open_database_file(SH_DENYNONE);
    ASSERT_GE(database.handle, 0);
    count_records_or_end(database);
    options.last_index_count = database.record_count;
    database.current_record = 1;
  }

  std::vector<UserRecord> db() const { return read_database(db_file()); }

  // The names of the database's records in file order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const UserRecord& r : db())
      out.push_back(std::string(r.name, text_field_length(r.name, sizeof r.name)));
    return out;
  }

  // True when a second, shared open of the database succeeds now (false
  // while the program holds it exclusively).
  bool shared_open_possible() const {
    std::string path = std::string(options.database_path) + options.database_name;
    int h = dos_open(path.c_str(), DOS_READ, SH_DENYNONE);
    if (h < 0) return false;
    dos_close(h);
    return true;
  }

  std::unique_ptr<TempDir> root;
  std::string printed;
};

// Records named in order, otherwise as make_record makes them.
inline std::vector<UserRecord> named_records(const std::vector<const char*>& list) {
  std::vector<UserRecord> out;
  for (const char* n : list) out.push_back(make_record(n));
  return out;
}

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}
