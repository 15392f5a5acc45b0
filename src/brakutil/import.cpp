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
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <cstring>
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
static void parse_csv(const std::string& text, ImportPlanner* planner) {
  // The list belongs to the plan and is shared with plan_row. A bad row adds to it and reading
  // goes on, so one run can name several problems. Even one entry makes carry_out refuse the whole
  // import.
  std::vector<std::string>& problems = planner->plan->problems;
  ImportRow row;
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
      // The end of the text closes the last row, so a final line end is not required.
      if (at >= text.size()) {
        end_of_row = true;
        break;
      }
      char c = text[at];
      // A quote opens a quoted field only as the first character of a cell. In ab"c it is plain
      // data, and text after a closing quote is appended: "ab"c gives abc.
      if (c == '"' && cell.empty() && !quoted_cell) {
        quoted_cell = true;
        at++;
        // Reads up to the closing quote. A doubled quote stands for one, so "a""b" gives a"b,
        // while commas and line ends are taken as data.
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
        // CR LF is consumed as one line end. A CR with no LF after it does not reach this branch
        // and stays in the cell as data.
        if (c == '\r') at++;
        line++;
        end_of_row = true;
      } else {
        cell.push_back(c);
      }
    }
    // The last cell of a row has no comma after it and is added here, so a line of "a," gives two
    // cells, the second empty.
    cells.push_back(cell);
    if (bad_quote) {
      problems.push_back(planner->label + line_label(row_line) + ": a quoted field is not closed");
      return;
    }
    // This comes before the header test, so empty lines may precede the header. A line holding
    // just "" has quoted_cell set and counts as a row with one empty field.
    if (cells.size() == 1 && cells[0].empty() && !quoted_cell) continue;  // an empty line
    if (header) {
      header = false;
      for (const std::string& name : cells) {
        int field = export_field_index(name);
        if (field < 0)
          problems.push_back(planner->label + line_label(row_line) + ": " + name + ": no such field");
        columns.push_back(field);
      }
      // Unknown names are gathered over the whole header before stopping. Past this point each
      // entry of columns is a valid field index, which plan_row relies on when it indexes the
      // shown values.
      if (!problems.empty()) return;
      continue;
    }
    // Cells are matched to fields by position alone, so a row with too few or too many cannot be
    // assigned. It is reported and the next row is read.
    if (cells.size() != columns.size()) {
      problems.push_back(planner->label + line_label(row_line) + ": " + std::to_string(cells.size()) +
                         " fields, the header has " + std::to_string(columns.size()));
      continue;
    }
    row.where = planner->label + line_label(row_line);
    row.fields.resize(cells.size());
    for (size_t i = 0; i < cells.size(); i++) {
      row.fields[i].field = columns[i];
      row.fields[i].value.kind = VALUE_TEXT;
      row.fields[i].value.text.swap(cells[i]);
    }
    plan_row(row, planner);
  }
  // The flag is still set when the text was empty or held nothing but empty lines.
  if (header) problems.push_back(planner->label + "line 1: no header line");
}

// JSON and JSON Lines, read as a stream of events (rapidjson's SAX
// reader): rows are flat objects, and numbers keep the literal text they
// were written in, so an unchanged value compares with export's text.
namespace {
// The reader calls one method per JSON event. Scalars gather in row through value(), and EndObject
// hands the finished row to plan_row, so the rows are never all held at once. A method that
// returns false stops the reader, and problem then holds the reason. The caller sets planner and
// array, and for JSON Lines where, before reading.
struct JsonRows : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonRows> {
  ImportPlanner* planner;
  bool array;         // a JSON array of objects (else one object)
  std::string where;  // "line N" for JSON Lines
  // Counts the open containers. In an array file 1 is inside the array and 2 inside a row's
  // object; for a JSON Lines row 1 is inside the object.
  int depth = 0;
  size_t index = 0;  // of the next object in the array
  ImportRow row;
  size_t used = 0;  // cells of row in use
  int field = -1;   // of the key just read; -2 for an unknown key
  std::string key;
  std::string problem;  // why the reading stopped

  bool value(ValueKind kind, const char* text, size_t length) {
    // A scalar is accepted only directly inside a row's object. Elsewhere, as the 5 in [5], it
    // ends the reading.
    if (depth != (array ? 2 : 1)) return top_level_value();
    if (field == -2) return true;  // said at the key
    // The cells of the row before keep their room.
    if (used == row.fields.size()) row.fields.emplace_back();
    ImportCell& cell = row.fields[used++];
    cell.field = field;
    cell.value.kind = kind;
    cell.value.text.assign(text, length);
    return true;
  }
  // Sets the reason by where the stray value stood. In an array file [5] gives "not an object" and
  // a bare 5 gives "the file is no JSON array of objects"; a JSON Lines row of 5 gives "no JSON
  // object".
  bool top_level_value() {
    problem = array && depth == 1 ? "not an object"
              : array             ? "the file is no JSON array of objects"
                                  : "no JSON object";
    return false;
  }
  bool Null() { return value(VALUE_NULL, "", 0); }
  bool Bool(bool b) { return b ? value(VALUE_BOOL, "true", 4) : value(VALUE_BOOL, "false", 5); }
  // JSON_FLAGS makes the reader deliver numbers here as text instead of converting them, so 1.50
  // stays "1.50".
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return value(VALUE_NUMBER, text, length);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) { return value(VALUE_TEXT, text, length); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key.assign(text, length);
    field = export_field_index(key);
    if (field < 0) {
      // An unknown key is noted without stopping the reader, so later keys and rows are still
      // checked. The -2 makes value() drop the scalar that follows.
      planner->plan->problems.push_back(row_place() + ": " + key + ": no such field");
      field = -2;
    }
    return true;
  }
  std::string row_place() const {
    return planner->label + (array ? "index " + std::to_string(index) : where);
  }
  bool StartObject() {
    // A row may open inside the outer array, or at the top level for JSON Lines. An object inside
    // a row is turned away below with the name of its key.
    if (depth == (array ? 1 : 0)) {
      used = 0;
      row.where = row_place();
      depth++;
      return true;
    }
    if (depth == 0 && array) return top_level_value();
    problem = key + ": an array or object is no value";
    return false;
  }
  bool EndObject(rapidjson::SizeType) {
    depth--;
    // Cells beyond used are left from an earlier, longer row. They must go before planning, or
    // their values would be taken as part of this row.
    row.fields.resize(used);
    plan_row(row, planner);
    // Moves on after plan_row, so the row's own messages carry its index and a later syntax error
    // is placed at the object that comes next.
    index++;
    return true;
  }
  bool StartArray() {
    if (array && depth == 0) {
      depth++;
      return true;
    }
    // Here the array stands where a row was expected, as in [[1]]. Past this test it is the value
    // of a key inside a row.
    if (depth == (array ? 1 : 0)) return top_level_value();
    problem = key + ": an array or object is no value";
    return false;
  }
  bool EndArray(rapidjson::SizeType) {
    depth--;
    return true;
  }
};
}  // namespace

// Numbers as strings route to RawNumber, validation turns malformed UTF-8 into a parse error, and
// stopping when done returns after the first value. That last flag is why read_json must check the
// rest of the text itself.
constexpr unsigned JSON_FLAGS = rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag;

// Reads one JSON value of text into rows; false with the problem said.
static bool read_json(const char* text, size_t length, JsonRows* rows) {
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text, length);
  rapidjson::ParseResult result = reader.Parse<JSON_FLAGS>(stream, *rows);
  // Taken after parsing, so it names where the reading stopped. An array that breaks after two
  // complete objects is reported at index 2.
  std::string place = rows->row_place();
  if (!result) {
    // When a method of rows stopped the reader, rapidjson knows only that it was terminated, so
    // the reason kept in problem goes first. Offsets count from 0 and are shown from 1, within the
    // line for JSON Lines.
    std::string why = !rows->problem.empty() ? rows->problem
                                             : std::string(rapidjson::GetParseError_En(result.Code())) +
                                                   " (byte " + std::to_string(result.Offset() + 1) + ")";
    rows->planner->plan->problems.push_back(place + ": " + why);
    return false;
  }
  // Nothing but white space may follow the value.
  for (size_t at = stream.Tell(); at < length; at++)
    if (!std::strchr(" \t\r\n", text[at])) {
      // The value's rows are planned by now, but this entry still makes carry_out refuse them all.
      rows->planner->plan->problems.push_back(place + ": more after the " +
                                              std::string(rows->array ? "array" : "object") + " (byte " +
                                              std::to_string(at + 1) + ")");
      return false;
    }
  return true;
}

static void parse_json(const std::string& text, ImportPlanner* planner) {
  JsonRows rows;
  rows.planner = planner;
  rows.array = true;
  // The result can be ignored because a failure is already in the plan's problems.
  read_json(text.data(), text.size(), &rows);
}

// One JsonRows serves all lines, so the cells of row are reused. A line that fails is reported and
// the next one is still read.
static void parse_jsonl(const std::string& text, ImportPlanner* planner) {
  JsonRows rows;
  rows.planner = planner;
  rows.array = false;
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Blank lines are counted before they are skipped, so line numbers match those of an editor.
    line++;
    const char* start = text.data() + at;
    const size_t length = end - at;
    at = end + 1;
    bool blank = true;
    for (size_t i = 0; i < length && blank; i++) blank = std::strchr(" \t\r", start[i]) != nullptr;
    if (blank) continue;
    rows.where = line_label(line);
    // A line that failed inside its object leaves depth above 0 and may leave a reason in problem.
    // Without these two resets the next line would be misread or blamed for the old fault.
    rows.depth = 0;
    rows.problem.clear();
    read_json(start, length, &rows);
  }
}

void parse_import(ImportFormat format, const std::string& text, ImportPlanner* planner) {
  if (format == IMPORT_CSV)
    parse_csv(text, planner);
  else if (format == IMPORT_JSON)
    parse_json(text, planner);
  else
    parse_jsonl(text, planner);
}

// ------------------------------------------------------- 2. planning

// Whether the input's value is the one export shows (then nothing is read:
// an unchanged field is never judged, nor changed).
static bool shows_as(const FieldValue& given, const FieldValue& shown) {
  // The comparison is by text, not by number: 10.0 given where export shows 10 counts as different
  // and goes on to import_value.
  if (given.text != shown.text) return false;
  // CSV has only text; JSON must give the value's own kind.
  return given.kind == VALUE_TEXT || given.kind == shown.kind;
}

// Returns the first cell when a field is given twice, and null when the row lacks it. The pointer
// leads into row and lasts no longer than its cells.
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
  if (identity && name == nullptr)
    refuse(plan, row.where, "name", "missing: each row carries the user's name");
  // Tested after all three messages, so a row that lacks several of these fields has each of them
  // reported.
  if (record == nullptr || id == nullptr || (identity && name == nullptr)) return false;
  char* end = nullptr;
  unsigned long n = std::strtoul(record->text.c_str(), &end, 10);
  // Numbers run from 1. Text such as 12x fails because end stops at the x, and a number too large
  // for strtoul comes back as ULONG_MAX and fails the upper bound.
  if (record->text.empty() || *end != 0 || n < 1 || n > records.size()) {
    refuse(
        plan, row.where, "record",
        "'" + record->text + "' is no record of the database (1 to " + std::to_string(records.size()) + ")");
    return false;
  }
  const UserRecord& stored = records[n - 1];
  unsigned long long given_id = std::strtoull(id->text.c_str(), &end, 10);
  // A record number alone does not identify a user, since the host can give the record to someone
  // else after the export. The user_id ties the row to the person it was exported for.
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
    // A wrong user_id does not return early, so a mismatch in the name is reported beside it.
    ok = false;
  }
  *number = uint32_t(n);
  return ok;
}

ImportPlanner make_planner(const std::vector<UserRecord>& records, bool identity, const std::string& label,
                           ImportPlan* plan) {
  // The planner keeps pointers to records and plan, so both must outlive it, and records must not
  // change size while rows are planned.
  ImportPlanner planner{&records, identity, plan, label, {}, {}, {}};
  // One entry per record, empty until a row claims that record; it then holds the row's place for
  // the message about a second row.
  planner.placed.resize(records.size());
  return planner;
}

// Places the row, applies its differing cells to a copy of the record as export shows it, then
// carries the edits over to the stored bytes. A row with any problem adds no change. The value
// vectors are the planner's, so their room is reused from row to row.
void plan_row(const ImportRow& row, ImportPlanner* planner) {
  const std::vector<UserRecord>& records = *planner->records;
  ImportPlan* plan = planner->plan;
  const bool identity = planner->identity;
  std::vector<std::string>& placed = planner->placed;
  std::vector<FieldValue>& shown_values = planner->shown_values;
  std::vector<FieldValue>& edited_values = planner->edited_values;
  const std::vector<const char*>& names = export_field_names();
  uint32_t n = 0;
  if (!place_row(row, records, identity, &n, plan)) return;
  // A second row for a record would be worked out from the same stored bytes and know nothing of
  // the first one's edits, so it is refused.
  if (!placed[n - 1].empty()) {
    refuse(plan, row.where, "record", "record " + std::to_string(n) + " is also on " + placed[n - 1]);
    return;
  }
  // Claimed before the values are checked, so a repeat is reported even when the first row is then
  // refused.
  placed[n - 1] = row.where;
  const UserRecord& stored = records[n - 1];
  const UserRecord shown = shown_record(stored);
  export_values(shown, n, &shown_values);
  // Edits start from the shown record, not the stored one. Whatever differs between shown and
  // edited afterwards is therefore the row's doing and not a repair.
  UserRecord edited = shown;
  bool row_ok = true;
  for (const ImportCell& cell : row.fields) {
    if (cell.field == FIELD_RECORD || cell.field == FIELD_USER_ID) continue;
    // With identity on, the name has served as a check in place_row and matches the stored one.
    // With identity off it is a field like the others and can be edited.
    if (identity && cell.field == FIELD_NAME) continue;
    if (shows_as(cell.value, shown_values[size_t(cell.field)])) continue;
    std::string why;
    if (!import_value(cell.field, cell.value, &edited, &why)) {
      refuse(plan, row.where, names[size_t(cell.field)], why);
      // The loop goes on, so all of the row's bad values are reported at once.
      row_ok = false;
    }
  }
  if (!row_ok) return;
  RecordChange change;
  change.number = n;
  change.where = row.where;
  // loaded keeps the exact bytes the plan was made from. write_import compares them with the
  // record as it is then, to notice what the host changed in between.
  change.loaded = stored;
  change.result = stored;
  // result starts as the stored bytes and takes on what differs between shown and edited. When the
  // call returns false the row leaves neither a change nor a problem.
  if (!apply_changed_values(shown, edited, &change.result)) return;
  // What the change shows as: each field whose exported value differs.
  export_values(edited, n, &edited_values);
  // The listing compares exported values, not the input's text, so it shows each new value as a
  // later export would give it.
  for (size_t f = 0; f < edited_values.size(); f++)
    if (edited_values[f].text != shown_values[f].text || edited_values[f].kind != shown_values[f].kind)
      change.fields.push_back(ChangedField{names[f], shown_values[f].text, edited_values[f].text});
  plan->changes.push_back(std::move(change));
}

void plan_import(const std::vector<ImportRow>& rows, const std::vector<UserRecord>& records, bool identity,
                 ImportPlan* plan) {
  // The label is empty because the rows arrive with their places already filled in.
  ImportPlanner planner = make_planner(records, identity, "", plan);
  for (const ImportRow& row : rows) plan_row(row, &planner);
}

// ------------------------------ 3. the guard, the dry run and the pass

int guard_import(const ImportPlan& plan) {
  int result = EXIT_CLEAN;
  UserRecord scratch;
  // Goes through all changes instead of stopping at the first hit, so each user who blocks the
  // import is named in one run.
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

// Gives one tab-separated line per changed field: record number, name, field, old value, new
// value. A record with three changed fields gives three lines.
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
  // The database handle is left open here; write_import closes it once its loops are done.
  bool undone = journal_rollback();
  say("%s: %s; %s\n", host_path_text(database_file_path()).c_str(), what,
      undone ? "nothing written"
             : "the journal is left and brak17 puts the database back when it next starts");
  return EXIT_UNREADABLE;
}

int write_import(const ImportPlan& plan, unsigned* written) {
  *written = 0;
  // Nothing to change means the database is not opened for writing and no journal is begun.
  if (plan.changes.empty()) return EXIT_CLEAN;
  int handle = open_database_file(SH_DENYNONE);
  if (handle < 0) {
    say("%s: cannot be opened for writing: nothing written\n", host_path_text(database_file_path()).c_str());
    return EXIT_UNREADABLE;
  }
  // The journal must exist before the first record is written. A failure here leaves the database
  // untouched, so closing the handle is all the cleanup needed.
  if (!journal_begin(JOURNAL_IMPORT, handle, nullptr, nullptr)) {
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
  // With phase_records at 100, for example, 250 changes would go in phases of 0 to 99, 100 to 199
  // and 200 to 249. The status test ends the outer loop after a failure in either inner loop.
  for (size_t first = 0; first < plan.changes.size() && status == EXIT_CLEAN; first += phase_records) {
    size_t last = std::min(plan.changes.size(), first + phase_records);
    for (size_t i = first; i < last && status == EXIT_CLEAN; i++) {
      const RecordChange& change = plan.changes[i];
      const long offset = long(change.number - 1) * long(RECORD_SIZE);
      // Record 1 lies at offset 0. A short read counts as a failure too, as when the file has been
      // shortened since the check.
      if (dos_seek(handle, offset, 0) != offset ||
          dos_read(handle, &now[i], RECORD_SIZE) != long(RECORD_SIZE)) {
        status = failed_pass(("record " + std::to_string(change.number) + " cannot be read").c_str());
        break;
      }
      if (now[i].user_id != change.loaded.user_id) {
        // Rolls back because earlier phases may already have written their records; the import
        // must not stay half done.
        journal_rollback();
        say("%s: record %u: the host gave the record to another user meanwhile: nothing written\n",
            change.where.c_str(), unsigned(change.number));
        status = EXIT_REFUSED;
        break;
      }
      UserRecord merged = change.result;
      // Unchanged bytes mean the planned result still holds. Otherwise the merge gets the bytes
      // planned from, the bytes just read and the planned result, so that changes the host made
      // meanwhile are taken into account.
      if (std::memcmp(&now[i], &change.loaded, RECORD_SIZE) != 0)
        merge_records(change.loaded, now[i], &merged);
      // Must come before the slot is overwritten, because now[i] is still the old record that a
      // rollback needs.
      journal_keep_record_change(change.number, &now[i], &merged);
      now[i] = merged;
    }
    if (status != EXIT_CLEAN) break;
    // The old records must be in the journal before the loop below overwrites them. In the other
    // order, an interruption could leave a changed record with nothing to restore it from.
    if (!journal_flush()) {
      status = failed_pass("the journal cannot be written");
      break;
    }
    for (size_t i = first; i < last; i++) {
      const long offset = long(plan.changes[i].number - 1) * long(RECORD_SIZE);
      if (dos_seek(handle, offset, 0) != offset ||
          dos_write(handle, &now[i], RECORD_SIZE) != long(RECORD_SIZE)) {
        status =
            failed_pass(("record " + std::to_string(plan.changes[i].number) + " cannot be written").c_str());
        break;
      }
      (*written)++;
    }
  }
  // Until the commit succeeds the pass can still be undone. If it fails, journal_active tells
  // whether a journal remains for the next start, and the message follows from that.
  if (status == EXIT_CLEAN && !journal_commit()) {
    say("%s: the changes could not be committed to the disk: %s\n",
        host_path_text(database_file_path()).c_str(),
        journal_active() ? "the journal is left and brak17 puts the database back when it next starts"
                         : "nothing written");
    status = EXIT_UNREADABLE;
  }
  // The count rose as records were written, but a failed pass is not reported as having changed
  // any.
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
  // Runs for a dry run as well, so a trial reports users on line and returns the same exit code as
  // the real import would.
  int guard = guard_import(plan);
  size_t fields = 0;
  for (const RecordChange& change : plan.changes) fields += change.fields.size();
  if (dry_run || verbose) {
    std::string lines = change_lines(plan);
    std::string error;
    bool ok = tool_output_open(nullptr, &error) && tool_output_write(lines.data(), lines.size());
    // The close is called even if opening or writing failed. A broken pipe is not reported, since
    // the reader has simply gone away. Either way the import ends here, before anything is written
    // to the database.
    if (!tool_output_close(&error) || !ok) {
      if (!tool_output_broken_pipe()) say("%s\n", error.c_str());
      return EXIT_UNREADABLE;
    }
  }
  // Tested after the listing, so with a dry run or -v the planned changes are shown even when a
  // user on line blocks them.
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
  // No journal means no pass was interrupted, so there is nothing to recover.
  if (!dos_exists(journal.c_str())) return true;
  RecoveryReport report = recover_journal(database_file_path());
  switch (report.result) {
    case RECOVERY_NONE:
      return true;
    case RECOVERY_UNDONE:
    case RECOVERY_COMPLETED:
      // Whether the old pass was undone or completed, the database is whole again and the import
      // may go on.
      say("%s\n", recovery_line(report).c_str());
      return true;
    case RECOVERY_BUSY:
      say("%s is held by a pass of brak17 running now: nothing written\n",
          host_path_text(journal.c_str()).c_str());
      return false;
    case RECOVERY_REFUSED:
      say("%s is refused (%s): nothing written\n", host_path_text(journal.c_str()).c_str(),
          report.reason != nullptr ? report.reason : "not this database's journal");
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

// Serves both --format and the file's extension. Case matters, so CSV is not accepted, and on
// false *format is left as it was.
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

int run_import(Database& db, int argc, char** argv, HostRequest* host) {
  static const option long_options[] = {
      {"format", required_argument, nullptr, 'f'},
      {"dry-run", no_argument, nullptr, 'n'},
      {"verbose", no_argument, nullptr, 'v'},
      {"database", required_argument, nullptr, 'd'},
      {nullptr, 0, nullptr, 0},
  };
  const char* format_text = nullptr;
  bool dry_run = false, verbose = false;
  // getopt keeps its position in a global, so it is set back in case options were parsed before.
  // Parsing starts at argv[1].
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
  // Exactly one operand must remain. A lone - is an operand to getopt, not an option, so it can be
  // given as the file.
  if (optind + 1 != argc) {
    say(optind == argc ? "import needs the file to read (- for standard input)\n"
                       : "import reads one file\n");
    import_usage();
    return EXIT_USAGE;
  }
  const char* path = argv[optind];
  ImportFormat format = IMPORT_CSV;
  if (format_text == nullptr) {
    // The last dot of the whole path is used, so data.d/rows yields "d/rows", which names no
    // format. A path of - has no dot and always needs --format.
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
  if (!find_host_database(db)) {
    say("%s not found\n", database_path_text(*host).c_str());
    return EXIT_UNREADABLE;
  }
  std::string text, error;
  // The input is read before recovery, so a file that cannot be read ends the command with any old
  // journal still untouched.
  if (!tool_input_read(path, &text, &error)) {
    say("%s\n", error.c_str());
    return EXIT_UNREADABLE;
  }
  // Must come before the database is read, since putting a journal back can alter the very records
  // the rows are checked against. A dry run skips it and plans from the database as it stands.
  if (!dry_run && !recover_before_writing()) return EXIT_UNREADABLE;
  RecordFile file;
  if (!read_record_file(database_file_path(), &file)) return EXIT_UNREADABLE;
  ImportPlan plan;
  // Identity is on, so each row must carry the stored name and this command cannot change it. file
  // and plan are locals that live until carry_out returns, as the planner's pointers need.
  ImportPlanner planner = make_planner(
      file.records, true, std::string(strcmp(path, "-") == 0 ? "standard input" : path) + ": ", &plan);
  parse_import(format, text, &planner);
  return carry_out(plan, dry_run, verbose);
}
