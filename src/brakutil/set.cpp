// brakutil set: one record changed from the command line, FIELD=VALUE with
// each value as export writes it ("priv=Favored", "city=Zürich").  The
// record is named by its number, or found by --id or --name; the change is
// checked, guarded and written exactly as one row of an import.
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

static void set_usage() {
  say("usage: brakutil set [--database PATH] [--dry-run] [-v] RECORD|--id N|--name TEXT FIELD=VALUE...\n");
}

// The record a --name names: its exact text, else the one name equal in
// DOS upper case.  0 (said) when none or several match.
static uint32_t record_named(const std::vector<UserRecord>& records, const std::string& name) {
  // The numbers count from 1, which leaves 0 free to mean that no single record was found.
  std::vector<uint32_t> exact, folded;
  std::string key = name;
  dos_upper_case(key);
  for (size_t i = 0; i < records.size(); i++) {
    std::string stored = record_text(records[i].name, sizeof records[i].name);
    if (stored == name) exact.push_back(uint32_t(i + 1));
    dos_upper_case(stored);
    if (stored == key) folded.push_back(uint32_t(i + 1));
  }
  // With "Ann Lee" and "ANN LEE" both stored, --name "Ann Lee" takes the first by its exact text.
  // --name "ann lee" has no exact match, finds both in upper case and is refused with their
  // numbers listed.
  const std::vector<uint32_t>& found = exact.empty() ? folded : exact;
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    say("--name %s: no record holds that name\n", name.c_str());
  } else {
    std::string list;
    for (uint32_t n : found) list += (list.empty() ? "" : ", ") + std::to_string(n);
    say("--name %s: records %s hold that name: give the record number\n", name.c_str(), list.c_str());
  }
  return 0;
}

// Returns the record's number, or 0 once the reason has been said. An id held by several records
// is refused rather than settled by taking the first.
static uint32_t record_with_id(const std::vector<UserRecord>& records, const char* text) {
  char* end = nullptr;
  unsigned long long id = std::strtoull(text, &end, 10);
  // The whole text must be a number: empty text and "12x" fail. The wide type lets 4294967296 be
  // seen as too large, where 32 bits would turn it into 0 and could match a record.
  if (*text == 0 || *end != 0 || id > UINT32_MAX) {
    say("--id %s: no user_id\n", text);
    return 0;
  }
  std::vector<uint32_t> found;
  for (size_t i = 0; i < records.size(); i++)
    if (records[i].user_id == id) found.push_back(uint32_t(i + 1));
  if (found.size() == 1) return found[0];
  if (found.empty())
    say("--id %s: no record holds that user_id\n", text);
  else
    say("--id %s: %zu records hold that user_id: give the record number\n", text, found.size());
  return 0;
}

// The whole command line is read into one row before the host is looked for, so a mistyped field
// costs nothing. Then the record is found in the file as read, its identity is put in front of the
// fields, and the plan made from that row is carried out.
int run_set(Database& db, int argc, char** argv, HostRequest* host) {
  static const option long_options[] = {
      {"id", required_argument, nullptr, 'i'},       {"name", required_argument, nullptr, 'N'},
      {"dry-run", no_argument, nullptr, 'n'},        {"verbose", no_argument, nullptr, 'v'},
      {"database", required_argument, nullptr, 'd'}, {nullptr, 0, nullptr, 0},
  };
  const char* by_id = nullptr;
  const char* by_name = nullptr;
  bool dry_run = false, verbose = false;
  // Starts the scan afresh after main's own; argv[0] is the command's name.
  optind = 1;
  int c;
  // Without the leading "+" that preview uses, options are also found after the record and the
  // fields, so "set 12 priv=Favored -n" is a dry run.
  while ((c = getopt_long(argc, argv, "i:N:nvd:", long_options, nullptr)) != -1) {
    switch (c) {
      case 'i':
        by_id = optarg;
        break;
      case 'N':
        by_name = optarg;
        break;
      case 'n':
        dry_run = true;
        break;
      case 'v':
        verbose = true;
        break;
      case 'd':
        host->database = optarg;
        break;
      default:
        set_usage();
        return EXIT_USAGE;
    }
  }
  const char* number_text = nullptr;
  if (by_id == nullptr && by_name == nullptr) {
    if (optind >= argc) {
      say("set needs the record: its number, --id N or --name TEXT\n");
      set_usage();
      return EXIT_USAGE;
    }
    // Steps past the number so that the fields start at optind. With --id or --name nothing is
    // taken here, and a stray number is then refused as not FIELD=VALUE.
    number_text = argv[optind++];
  } else if (by_id != nullptr && by_name != nullptr) {
    say("set takes --id or --name, not both\n");
    return EXIT_USAGE;
  }
  if (optind >= argc) {
    say("set needs at least one FIELD=VALUE\n");
    set_usage();
    return EXIT_USAGE;
  }
  ImportRow row;
  row.where = "set";
  for (int i = optind; i < argc; i++) {
    // The first equals sign divides the argument, so "city=a=b" sets city to "a=b", and "city="
    // passes on an empty value.
    const char* equals = strchr(argv[i], '=');
    int field = equals ? export_field_index(std::string(argv[i], size_t(equals - argv[i]))) : -1;
    if (field < 0) {
      say("%s: %s\n", argv[i], equals ? "no such field (the names are export's)" : "not FIELD=VALUE");
      return EXIT_USAGE;
    }
    // Refused because the row gets its own record cell further down, from the record named on the
    // command line.
    if (field == FIELD_RECORD) {
      say("%s: the record is named before the fields\n", argv[i]);
      return EXIT_USAGE;
    }
    row.fields.push_back(ImportCell{field, FieldValue{VALUE_TEXT, equals + 1}});
  }

  if (!find_host(*host)) return EXIT_UNREADABLE;
  if (!find_host_database(db)) {
    say("%s not found\n", database_path_text(*host).c_str());
    return EXIT_UNREADABLE;
  }
  // Comes before the file is read, so that the plan is made from the records as they stand after
  // any recovery. A dry run leaves this step out.
  if (!dry_run && !recover_before_writing()) return EXIT_UNREADABLE;
  RecordFile file;
  if (!read_record_file(database_file_path(), &file)) return EXIT_UNREADABLE;
  uint32_t number = 0;
  if (by_name != nullptr) {
    number = record_named(file.records, by_name);
  } else if (by_id != nullptr) {
    number = record_with_id(file.records, by_id);
  } else {
    char* end = nullptr;
    unsigned long n = std::strtoul(number_text, &end, 10);
    // The range is checked before the number is narrowed to 32 bits. "0", "12a" and empty text are
    // all refused, and number stays 0.
    if (*number_text == 0 || *end != 0 || n < 1 || n > file.records.size())
      say("record %s: the database holds records 1 to %zu\n", number_text, file.records.size());
    else
      number = uint32_t(n);
  }
  // The reason has been said by then, whichever way the record was looked for.
  if (number == 0) return EXIT_REFUSED;
  // The record's number and user_id place the row; a name among the
  // fields is a change like any other.
  const UserRecord& stored = file.records[number - 1];
  for (const ImportCell& cell : row.fields)
    if (cell.field == FIELD_USER_ID) {
      say("user_id is the host's and is not changed\n");
      return EXIT_REFUSED;
    }
  // Each insertion goes to the front, so the row ends up as record, user_id, then the fields in
  // the order typed. The id is the stored one, so the two cells agree on the same record.
  row.fields.insert(row.fields.begin(),
                    ImportCell{FIELD_USER_ID, {VALUE_TEXT, std::to_string(stored.user_id)}});
  row.fields.insert(row.fields.begin(), ImportCell{FIELD_RECORD, {VALUE_TEXT, std::to_string(number)}});
  ImportPlan plan;
  // The plan is made against the same records the number was looked up in. Reading the file again
  // in between could let the number point to another user.
  plan_import({row}, file.records, false, &plan);
  return carry_out(plan, dry_run, verbose);
}
