// brakutil check: reads the whole database and says what is wrong with it,
// changing nothing, each finding weighed as damage, a repair the editor
// makes by itself, or a note: the editor's repairs, text without terminators, values
// without a name, duplicate user ids and names, ReUse and Purge records, a
// trailing partial record, an interrupted pass's journal, a stale host
// index, and the users on line now.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/online_guard.h"

// The journal an interrupted whole-database pass leaves beside the
// database: the database's name with the extension BRJ.
static std::string journal_path() {
  std::string path = database_file_path();
  size_t cut = path.find_last_of("\\:");
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && (cut == std::string::npos || dot > cut)) path.resize(dot);
  return path + ".BRJ";
}

// The host's index file: the database's name with its last three
// characters replaced by NDX, as brak17 tests it.
static std::string index_path() {
  std::string path = database_file_path();
  path.resize(path.size() >= 3 ? path.size() - 3 : 0);
  return path + "NDX";
}

// A name as a key for the duplicate test: DOS upper case, as the host's
// index folds it.
static std::string name_key(const UserRecord& r) {
  std::string key(r.name, text_field_length(r.name, sizeof r.name));
  dos_upper_case(key);
  return key;
}

static void database_findings(Database& db, const RecordFile& file, std::vector<Finding>* out) {
  std::map<uint32_t, uint32_t> ids;
  std::map<std::string, uint32_t> names;
  for (size_t n = 0; n < file.records.size(); n++) {
    uint32_t number = uint32_t(n + 1);
    const UserRecord& stored = file.records[n];
    record_findings(stored, number, out);
    const UserRecord r = shown_record(stored);
    if (r.user_status == STATUS_REUSE)
      out->push_back(Finding{number, "reuse", "user_status", "ReUse: the record is free for a new user"});
    if (r.user_status == STATUS_PURGE)
      out->push_back(Finding{number, "purge", "user_status", "Purge: the next zap removes it"});
    if (r.user_id != 0) {
      auto [at, fresh] = ids.emplace(r.user_id, number);
      if (!fresh)
        out->push_back(Finding{
            number, "duplicate_user_id", "user_id",
            "user_id " + std::to_string(r.user_id) + " is also record " + std::to_string(at->second)});
    }
    std::string key = name_key(r);
    if (!key.empty()) {
      auto [at, fresh] = names.emplace(key, number);
      if (!fresh)
        out->push_back(Finding{
            number, "duplicate_name", "name",
            "name " + record_text(r.name, sizeof r.name) + " is also record " + std::to_string(at->second)});
    }
  }
  if (file.trailing_bytes)
    out->push_back(Finding{0, "partial_record", "",
                           std::to_string(file.trailing_bytes) + " bytes after record " +
                               std::to_string(file.records.size()) + " are no whole record"});
  std::string journal = journal_path();
  if (dos_exists(journal.c_str()))
    out->push_back(
        Finding{0, "journal", "",
                host_path_text(journal.c_str()) + " is there: a whole-database pass was interrupted"});
  size_t count = file.records.size();
  if (index_count_differs(count))
    out->push_back(Finding{0, "stale_index", "",
                           "the host's index was built for " + std::to_string(options.last_index_count) +
                               " records, the database holds " + std::to_string(count)});
  std::string index = index_path();
  if (!dos_exists(index.c_str()))
    out->push_back(Finding{0, "stale_index", "", host_path_text(index.c_str()) + " is missing"});

  int tasks[ONLINE_MAX_TASKS];
  int active = collect_active_tasks(tasks);
  for (int i = 0; i < active; i++) {
    char path[DOS_MAX_PATH + 16];
    std::snprintf(path, sizeof path, "%sLASTUS%2.2d.DAT", options.status_path, tasks[i]);
    std::string who = "a user is on line on task " + std::to_string(tasks[i]);
    RecordFile lastus;
    uint32_t number = 0;
    if (dos_exists(path) && read_record_file(path, &lastus) && !lastus.records.empty()) {
      const UserRecord& on_line = lastus.records[0];
      who += ": " + record_text(on_line.name, sizeof on_line.name);
      for (size_t n = 0; n < file.records.size() && number == 0; n++)
        if (file.records[n].user_id == on_line.user_id) number = uint32_t(n + 1);
    } else {
      who += " (" + host_path_text(path) + " cannot be read)";
    }
    if (!db.live) who += " (of the host's own database; this one is a copy)";
    out->push_back(Finding{number, "online", "", who});
  }
}

// How much a finding weighs: damage (the exit status says so), a repair
// the editor makes by itself when it loads a record or ends (counted only
// with --strict), or a note (a value without a name, kept as it is; the
// state of a record or of the host).
static const char* severity_of(const std::string& kind) {
  if (kind == "repair" || kind == "stale_index") return "repair";
  if (kind == "out_of_range" || kind == "reuse" || kind == "purge" || kind == "online") return "note";
  return "damage";
}

static void check_usage() {
  say("usage: brakutil check [--json] [--strict] [--database PATH]\n");
}

int run_check(Database& db, int argc, char** argv, HostRequest* host) {
  static const option long_options[] = {
      {"json", no_argument, nullptr, 'j'},
      {"strict", no_argument, nullptr, 's'},
      {"database", required_argument, nullptr, 'd'},
      {nullptr, 0, nullptr, 0},
  };
  bool json = false, strict = false;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "jsd:", long_options, nullptr)) != -1) {
    switch (c) {
      case 'j':
        json = true;
        break;
      case 's':
        strict = true;
        break;
      case 'd':
        host->database = optarg;
        break;
      default:
        check_usage();
        return EXIT_USAGE;
    }
  }
  if (optind < argc) {
    say("check takes no argument '%s'\n", argv[optind]);
    check_usage();
    return EXIT_USAGE;
  }
  if (!find_host(*host)) return EXIT_UNREADABLE;
  if (!find_host_database(db)) {
    say("%s not found\n", database_path_text(*host).c_str());
    return EXIT_UNREADABLE;
  }
  RecordFile file;
  if (!read_record_file(database_file_path(), &file)) return EXIT_UNREADABLE;
  std::vector<Finding> findings;
  database_findings(db, file, &findings);

  size_t damage = 0, repairs = 0, notes = 0;
  std::string out;
  nlohmann::json list = nlohmann::json::array();
  for (const Finding& f : findings) {
    const char* severity = severity_of(f.kind);
    damage += severity[0] == 'd';
    repairs += severity[0] == 'r';
    notes += severity[0] == 'n';
    if (json) {
      nlohmann::json item = {
          {"kind", f.kind}, {"severity", severity}, {"field", f.field}, {"detail", f.detail}};
      item["record"] = f.record ? nlohmann::json(f.record) : nlohmann::json(nullptr);
      list.push_back(item);
    } else {
      out += f.record ? "record " + std::to_string(f.record) : host_path_text(file.dos_path.c_str());
      out += std::string(": ") + severity + ": " + f.kind + ": " + f.detail + "\n";
    }
  }
  if (json) out = list.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::string error;
  bool written = tool_output_open(nullptr, &error) && tool_output_write(out.data(), out.size());
  if (!tool_output_close(&error) || !written) {
    if (!tool_output_broken_pipe()) say("%s\n", error.c_str());
    return EXIT_UNREADABLE;
  }
  say("%s: %zu records: %zu damaged, %zu repair%s the editor makes, %zu note%s%s\n",
      host_path_text(file.dos_path.c_str()).c_str(), file.records.size(), damage, repairs,
      repairs == 1 ? "" : "s", notes, notes == 1 ? "" : "s",
      strict ? " (--strict: repairs count as damage)" : "");
  if (strict) damage += repairs;
  return damage == 0 ? EXIT_CLEAN : EXIT_FOUND;
}
