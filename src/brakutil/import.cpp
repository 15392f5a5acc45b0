// brakutil import: the rows of an export (CSV, JSON or JSON Lines), edited
// by a script or a spreadsheet, written back to the database.
//
// Divisions:
//   1. reading the input into rows
//   2. planning: every row checked against the stored record
//   3. the guard, the dry run and the journaled pass
//   4. the command
//
// All or nothing: every row is checked before anything is written, and the
// changes are written as one journaled pass.  A row changes only the
// fields whose value differs from what export shows; every other byte of
// the record stays, the load-time repairs included.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"
#include "userdb/online_guard.h"
#include "userdb/record_merge.h"

// ------------------------------------------------ 1. reading the input

static std::string line_label(size_t n) {
  return "line " + std::to_string(n);
}

// RFC 4180, as export writes it and spreadsheets save it: quoted fields
// may hold commas, quotes and line ends; lines end in CR LF or LF.  A row's
// place is the line it starts on.
static void parse_csv(const std::string& text, ImportInput* input) {
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a spreadsheet's byte order mark
  size_t line = 1;
  std::vector<int> columns;
  bool header = true;
  std::vector<std::string> cells;
  while (at < text.size()) {
    const size_t row_line = line;
    cells.clear();
    std::string cell;
    bool quoted_cell = false, end_of_row = false, bad_quote = false;
    while (!end_of_row) {
      if (at >= text.size()) {
        end_of_row = true;
        break;
      }
      char c = text[at];
      if (c == '"' && cell.empty() && !quoted_cell) {
        quoted_cell = true;
        at++;
        for (;;) {
          if (at >= text.size()) {
            bad_quote = true;
            break;
          }
          char q = text[at++];
          if (q == '\n') line++;
          if (q != '"') {
            cell.push_back(q);
          } else if (at < text.size() && text[at] == '"') {
            cell.push_back('"');
            at++;
          } else {
            break;
          }
        }
        if (bad_quote) break;
        continue;
      }
      at++;
      if (c == ',') {
        cells.push_back(cell);
        cell.clear();
        quoted_cell = false;
      } else if (c == '\n' || (c == '\r' && at < text.size() && text[at] == '\n')) {
        if (c == '\r') at++;
        line++;
        end_of_row = true;
      } else {
        cell.push_back(c);
      }
    }
    cells.push_back(cell);
    if (bad_quote) {
      input->problems.push_back(line_label(row_line) + ": a quoted field is not closed");
      return;
    }
    if (cells.size() == 1 && cells[0].empty() && !quoted_cell) continue;  // an empty line
    if (header) {
      header = false;
      for (const std::string& name : cells) {
        int field = export_field_index(name);
        if (field < 0) input->problems.push_back(line_label(row_line) + ": " + name + ": no such field");
        columns.push_back(field);
      }
      if (!input->problems.empty()) return;
      continue;
    }
    if (cells.size() != columns.size()) {
      input->problems.push_back(line_label(row_line) + ": " + std::to_string(cells.size()) + " fields, the header has " +
                                std::to_string(columns.size()));
      continue;
    }
    ImportRow row;
    row.where = line_label(row_line);
    row.fields.reserve(cells.size());
    for (size_t i = 0; i < cells.size(); i++)
      row.fields.push_back(ImportCell{columns[i], FieldValue{VALUE_TEXT, std::move(cells[i])}});
    input->rows.push_back(std::move(row));
  }
  if (header) input->problems.push_back("line 1: no header line");
}

// One JSON object as a row.
static void json_row(const nlohmann::json& object, const std::string& where, ImportInput* input) {
  if (!object.is_object()) {
    input->problems.push_back(where + ": not an object");
    return;
  }
  ImportRow row;
  row.where = where;
  row.fields.reserve(object.size());
  for (const auto& [key, value] : object.items()) {
    int field = export_field_index(key);
    if (field < 0) {
      input->problems.push_back(where + ": " + key + ": no such field");
      continue;
    }
    FieldValue v;
    if (value.is_string()) {
      v = FieldValue{VALUE_TEXT, value.get<std::string>()};
    } else if (value.is_boolean()) {
      v = FieldValue{VALUE_BOOL, value.get<bool>() ? "true" : "false"};
    } else if (value.is_null()) {
      v = FieldValue{VALUE_NULL, ""};
    } else if (value.is_number()) {
      v = FieldValue{VALUE_NUMBER, value.dump()};
    } else {
      input->problems.push_back(where + ": " + key + ": an array or object is no value");
      continue;
    }
    row.fields.push_back(ImportCell{field, std::move(v)});
  }
  input->rows.push_back(std::move(row));
}

static void parse_json(const std::string& text, ImportInput* input) {
  nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    input->problems.push_back("index 0: the file is no JSON array of objects");
    return;
  }
  for (size_t i = 0; i < list.size(); i++) json_row(list[i], "index " + std::to_string(i), input);
}

static void parse_jsonl(const std::string& text, ImportInput* input) {
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line++;
    std::string_view one(text.data() + at, end - at);
    at = end + 1;
    if (one.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    nlohmann::json object = nlohmann::json::parse(one, nullptr, false);
    if (object.is_discarded()) {
      input->problems.push_back(line_label(line) + ": no JSON object");
      continue;
    }
    json_row(object, line_label(line), input);
  }
}

void parse_import(ImportFormat format, const std::string& text, ImportInput* input) {
  if (format == IMPORT_CSV)
    parse_csv(text, input);
  else if (format == IMPORT_JSON)
    parse_json(text, input);
  else
    parse_jsonl(text, input);
}

// ------------------------------------------------------- 2. planning

// Whether the input's value is the one export shows (then nothing is read:
// an unchanged field is never judged, nor changed).
static bool shows_as(const FieldValue& given, const FieldValue& shown) {
  if (given.text != shown.text) return false;
  // CSV has only text; JSON must give the value's own kind.
  return given.kind == VALUE_TEXT || given.kind == shown.kind;
}

static const FieldValue* cell_of(const ImportRow& row, int field) {
  for (const ImportCell& cell : row.fields)
    if (cell.field == field) return &cell.value;
  return nullptr;
}

static void refuse(ImportPlan* plan, const std::string& where, const char* field, const std::string& why) {
  plan->problems.push_back(where + ": " + field + ": " + why);
}

// The row's record number, user_id and name against the stored record;
// false (said) when the row cannot be placed or names another user.
static bool place_row(const ImportRow& row, const std::vector<UserRecord>& records, bool identity,
                      uint32_t* number, ImportPlan* plan) {
  const FieldValue* record = cell_of(row, FIELD_RECORD);
  const FieldValue* id = cell_of(row, FIELD_USER_ID);
  const FieldValue* name = cell_of(row, FIELD_NAME);
  bool ok = true;
  if (record == nullptr) refuse(plan, row.where, "record", "missing: each row names its record");
  if (id == nullptr) refuse(plan, row.where, "user_id", "missing: each row carries the user's user_id");
  if (identity && name == nullptr) refuse(plan, row.where, "name", "missing: each row carries the user's name");
  if (record == nullptr || id == nullptr || (identity && name == nullptr)) return false;
  char* end = nullptr;
  unsigned long n = std::strtoul(record->text.c_str(), &end, 10);
  if (record->text.empty() || *end != 0 || n < 1 || n > records.size()) {
    refuse(plan, row.where, "record",
           "'" + record->text + "' is no record of the database (1 to " + std::to_string(records.size()) + ")");
    return false;
  }
  const UserRecord& stored = records[n - 1];
  unsigned long long given_id = std::strtoull(id->text.c_str(), &end, 10);
  if (id->text.empty() || *end != 0 || given_id != stored.user_id) {
    refuse(plan, row.where, "user_id",
           "record " + std::to_string(n) + " holds user_id " + std::to_string(stored.user_id) + ", not " +
               id->text + ": the record now holds another user");
    ok = false;
  }
  const std::string stored_name = record_text(stored.name, sizeof stored.name);
  if (identity && name->text != stored_name) {
    refuse(plan, row.where, "name",
           "record " + std::to_string(n) + " holds " + stored_name + ", not " + name->text +
               ": the record now holds another user");
    ok = false;
  }
  *number = uint32_t(n);
  return ok;
}

void plan_import(const std::vector<ImportRow>& rows, const std::vector<UserRecord>& records, bool identity,
                 ImportPlan* plan) {
  std::vector<std::string> placed(records.size());  // where each record was named
  std::vector<FieldValue> shown_values, edited_values;
  const std::vector<const char*>& names = export_field_names();
  for (const ImportRow& row : rows) {
    uint32_t n = 0;
    if (!place_row(row, records, identity, &n, plan)) continue;
    if (!placed[n - 1].empty()) {
      refuse(plan, row.where, "record", "record " + std::to_string(n) + " is also on " + placed[n - 1]);
      continue;
    }
    placed[n - 1] = row.where;
    const UserRecord& stored = records[n - 1];
    const UserRecord shown = shown_record(stored);
    export_values(shown, n, &shown_values);
    UserRecord edited = shown;
    bool row_ok = true;
    for (const ImportCell& cell : row.fields) {
      if (cell.field == FIELD_RECORD || cell.field == FIELD_USER_ID) continue;
      if (identity && cell.field == FIELD_NAME) continue;
      if (shows_as(cell.value, shown_values[size_t(cell.field)])) continue;
      std::string why;
      if (!import_value(cell.field, cell.value, &edited, &why)) {
        refuse(plan, row.where, names[size_t(cell.field)], why);
        row_ok = false;
      }
    }
    if (!row_ok) continue;
    RecordChange change;
    change.number = n;
    change.where = row.where;
    change.loaded = stored;
    change.result = stored;
    if (!apply_changed_values(shown, edited, &change.result)) continue;
    // What the change shows as: each field whose exported value differs.
    export_values(edited, n, &edited_values);
    for (size_t f = 0; f < edited_values.size(); f++)
      if (edited_values[f].text != shown_values[f].text || edited_values[f].kind != shown_values[f].kind)
        change.fields.push_back(
            ChangedField{names[f], shown_values[f].text, edited_values[f].text});
    plan->changes.push_back(std::move(change));
  }
}

// ------------------------------ 3. the guard, the dry run and the pass

int guard_import(const ImportPlan& plan) {
  int result = EXIT_CLEAN;
  UserRecord scratch;
  for (const RecordChange& change : plan.changes) {
    int task = 0;
    char path[DOS_MAX_PATH + 16];
    const std::string name = record_text(change.loaded.name, sizeof change.loaded.name);
    switch (user_on_line(change.loaded.user_id, &scratch, &task, path)) {
      case ONLINE_NOT:
        break;
      case ONLINE_YES:
        say("%s: record %u: %s is on line on task %d: nothing written\n", change.where.c_str(),
            unsigned(change.number), name.c_str(), task);
        result = EXIT_ONLINE;
        break;
      case ONLINE_NO_LASTUS:
      case ONLINE_UNOPENABLE:
      case ONLINE_UNREADABLE:
        // The guard cannot tell who is on that task: it refuses, as the
        // editor's does.
        say("%s: record %u: task %d is active and %s cannot be read: nothing written\n", change.where.c_str(),
            unsigned(change.number), task, host_path_text(path).c_str());
        result = EXIT_ONLINE;
        break;
    }
  }
  return result;
}

std::string change_lines(const ImportPlan& plan) {
  std::string out;
  for (const RecordChange& change : plan.changes) {
    const std::string name = record_text(change.loaded.name, sizeof change.loaded.name);
    for (const ChangedField& f : change.fields)
      out += std::to_string(change.number) + "\t" + name + "\t" + f.name + "\t" + f.old_value + "\t" +
             f.new_value + "\n";
  }
  return out;
}

// The pass's failure: everything put back (or the journal left for the
// next start when even that fails), said, and the exit code.
static int failed_pass(const char* what) {
  bool undone = journal_rollback();
  say("%s: %s; %s\n", host_path_text(database_file_path()).c_str(), what,
      undone ? "nothing written"
             : "the journal is left and brak17 puts the database back when it next starts");
  return EXIT_UNREADABLE;
}

int write_import(const ImportPlan& plan, unsigned* written) {
  *written = 0;
  if (plan.changes.empty()) return EXIT_CLEAN;
  int handle = open_database_file(SH_DENYNONE);
  if (handle < 0) {
    say("%s: cannot be opened for writing: nothing written\n", host_path_text(database_file_path()).c_str());
    return EXIT_UNREADABLE;
  }
  if (!journal_begin(JOURNAL_GLOBAL_CHANGE, handle, nullptr, nullptr)) {
    const char* name = journal_failed_name();
    say("%s: the journal cannot be written: nothing written\n", host_path_text(name ? name : "").c_str());
    dos_close(handle);
    return EXIT_UNREADABLE;
  }
  // Phases of records as the database's passes have them: the stored
  // records read again (the host may have changed them since they were
  // checked), merged, their changes in the journal with one flush, then
  // written.
  std::vector<UserRecord> now(plan.changes.size());
  int status = EXIT_CLEAN;
  for (size_t first = 0; first < plan.changes.size() && status == EXIT_CLEAN; first += phase_records) {
    size_t last = std::min(plan.changes.size(), first + phase_records);
    for (size_t i = first; i < last && status == EXIT_CLEAN; i++) {
      const RecordChange& change = plan.changes[i];
      const long offset = long(change.number - 1) * long(RECORD_SIZE);
      if (dos_seek(handle, offset, 0) != offset || dos_read(handle, &now[i], RECORD_SIZE) != long(RECORD_SIZE)) {
        status = failed_pass(("record " + std::to_string(change.number) + " cannot be read").c_str());
        break;
      }
      if (now[i].user_id != change.loaded.user_id) {
        journal_rollback();
        say("%s: record %u: the host gave the record to another user meanwhile: nothing written\n",
            change.where.c_str(), unsigned(change.number));
        status = EXIT_REFUSED;
        break;
      }
      UserRecord merged = change.result;
      if (std::memcmp(&now[i], &change.loaded, RECORD_SIZE) != 0)
        merge_records(change.loaded, now[i], &merged);
      journal_keep_record_change(change.number, &now[i], &merged);
      now[i] = merged;
    }
    if (status != EXIT_CLEAN) break;
    if (!journal_flush()) {
      status = failed_pass("the journal cannot be written");
      break;
    }
    for (size_t i = first; i < last; i++) {
      const long offset = long(plan.changes[i].number - 1) * long(RECORD_SIZE);
      if (dos_seek(handle, offset, 0) != offset || dos_write(handle, &now[i], RECORD_SIZE) != long(RECORD_SIZE)) {
        status = failed_pass(("record " + std::to_string(plan.changes[i].number) + " cannot be written").c_str());
        break;
      }
      (*written)++;
    }
  }
  if (status == EXIT_CLEAN && !journal_commit()) {
    say("%s: the changes could not be committed to the disk: %s\n", host_path_text(database_file_path()).c_str(),
        journal_active() ? "the journal is left and brak17 puts the database back when it next starts"
                         : "nothing written");
    status = EXIT_UNREADABLE;
  }
  if (status != EXIT_CLEAN) *written = 0;
  dos_close(handle);
  return status;
}

int carry_out(const ImportPlan& plan, bool dry_run, bool verbose) {
  if (!plan.problems.empty()) {
    for (const std::string& problem : plan.problems) say("%s\n", problem.c_str());
    say("%zu problem%s: nothing written\n", plan.problems.size(), plan.problems.size() == 1 ? "" : "s");
    return EXIT_REFUSED;
  }
  int guard = guard_import(plan);
  size_t fields = 0;
  for (const RecordChange& change : plan.changes) fields += change.fields.size();
  if (dry_run || verbose) {
    std::string lines = change_lines(plan);
    std::string error;
    bool ok = tool_output_open(nullptr, &error) && tool_output_write(lines.data(), lines.size());
    if (!tool_output_close(&error) || !ok) {
      if (!tool_output_broken_pipe()) say("%s\n", error.c_str());
      return EXIT_UNREADABLE;
    }
  }
  if (guard != EXIT_CLEAN) return guard;
  if (dry_run) {
    say("%zu record%s, %zu field%s would change (dry run: nothing written)\n", plan.changes.size(),
        plan.changes.size() == 1 ? "" : "s", fields, fields == 1 ? "" : "s");
    return EXIT_CLEAN;
  }
  unsigned written = 0;
  int status = write_import(plan, &written);
  if (status == EXIT_CLEAN && verbose)
    say("%s: %u record%s changed\n", host_path_text(database_file_path()).c_str(), written,
        written == 1 ? "" : "s");
  return status;
}

// Before the database is read: an interrupted pass's journal is put back
// first, as brak17's start-up does.  False (said) when it cannot be.
bool recover_before_writing() {
  std::string journal = journal_path_for(database_file_path());
  if (!dos_exists(journal.c_str())) return true;
  RecoveryReport report = recover_journal(database_file_path());
  switch (report.result) {
    case RECOVERY_NONE:
      return true;
    case RECOVERY_UNDONE:
    case RECOVERY_COMPLETED:
      say("%s\n", recovery_line(report).c_str());
      return true;
    case RECOVERY_BUSY:
      say("%s is held by a pass of brak17 running now: nothing written\n", host_path_text(journal.c_str()).c_str());
      return false;
    case RECOVERY_DAMAGED:
    case RECOVERY_FAILED:
      break;
  }
  say("%s: an interrupted pass's journal cannot be put back: nothing written (start brak17 to see why)\n",
      host_path_text(journal.c_str()).c_str());
  return false;
}

// ------------------------------------------------------------ 4. the command

static void import_usage() {
  say("usage: brakutil import [--database PATH] [--format csv|json|jsonl] [--dry-run] [-v] FILE|-\n");
}

static bool format_of(const char* text, ImportFormat* format) {
  if (strcmp(text, "csv") == 0)
    *format = IMPORT_CSV;
  else if (strcmp(text, "json") == 0)
    *format = IMPORT_JSON;
  else if (strcmp(text, "jsonl") == 0)
    *format = IMPORT_JSONL;
  else
    return false;
  return true;
}

int run_import(int argc, char** argv, HostRequest* host) {
  static const option long_options[] = {
      {"format", required_argument, nullptr, 'f'}, {"dry-run", no_argument, nullptr, 'n'},
      {"verbose", no_argument, nullptr, 'v'},      {"database", required_argument, nullptr, 'd'},
      {nullptr, 0, nullptr, 0},
  };
  const char* format_text = nullptr;
  bool dry_run = false, verbose = false;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "f:nvd:", long_options, nullptr)) != -1) {
    switch (c) {
      case 'f':
        format_text = optarg;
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
        import_usage();
        return EXIT_USAGE;
    }
  }
  if (optind + 1 != argc) {
    say(optind == argc ? "import needs the file to read (- for standard input)\n"
                       : "import reads one file\n");
    import_usage();
    return EXIT_USAGE;
  }
  const char* path = argv[optind];
  ImportFormat format = IMPORT_CSV;
  if (format_text == nullptr) {
    const char* dot = strrchr(path, '.');
    if (dot == nullptr || !format_of(dot + 1, &format)) {
      if (strcmp(path, "-") == 0 || dot == nullptr) {
        say("%s: give --format (csv, json or jsonl): the name has no such extension\n", path);
        return EXIT_USAGE;
      }
      say("%s: the extension names no format: give --format (csv, json or jsonl)\n", path);
      return EXIT_USAGE;
    }
  } else if (!format_of(format_text, &format)) {
    say("unknown format '%s' (csv, json or jsonl)\n", format_text);
    return EXIT_USAGE;
  }

  if (!find_host(*host)) return EXIT_UNREADABLE;
  if (!find_host_database()) {
    say("%s not found\n", database_path_text().c_str());
    return EXIT_UNREADABLE;
  }
  std::string text, error;
  if (!tool_input_read(path, &text, &error)) {
    say("%s\n", error.c_str());
    return EXIT_UNREADABLE;
  }
  if (!dry_run && !recover_before_writing()) return EXIT_UNREADABLE;
  ImportInput input;
  parse_import(format, text, &input);
  const std::string label = strcmp(path, "-") == 0 ? "standard input" : path;
  for (std::string& problem : input.problems) problem = label + ": " + problem;
  for (ImportRow& row : input.rows) row.where = label + ": " + row.where;

  RecordFile file;
  if (!read_record_file(database_file_path(), &file)) return EXIT_UNREADABLE;
  ImportPlan plan;
  plan.problems = std::move(input.problems);
  plan_import(input.rows, file.records, true, &plan);
  return carry_out(plan, dry_run, verbose);
}
