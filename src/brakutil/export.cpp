// brakutil export: every record of the database (or of the save file) with
// its record number and every field, as CSV (RFC 4180, one header line),
// one JSON array, or JSON Lines.  Damaged records are exported as the editor
// shows them; with -v, what the editor would repair is said on standard
// error.
#include <getopt.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

namespace {
enum Format { FORMAT_CSV, FORMAT_JSON, FORMAT_JSONL };
}

// RFC 4180: a field holding a comma, a quote or a line end is quoted, its
// quotes doubled.
static void csv_field(std::string& out, const std::string& text) {
  bool quote = false;
  for (char c : text) quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
  if (!quote) {
    out += text;
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

static std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A string value: most record text needs no escape at all (the code page
// conversion leaves no control characters), and is copied between quotes;
// the rest goes through the JSON library.
static void json_value_string(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '"' || c == '\\' || uint8_t(c) < 0x20) {
      out += json_string(text);
      return;
    }
  }
  out.push_back('"');
  out += text;
  out.push_back('"');
}

static void json_object(std::string& out, const std::vector<std::string>& keys,
                        const std::vector<FieldValue>& values) {
  out.push_back('{');
  for (size_t i = 0; i < values.size(); i++) {
    if (i) out.push_back(',');
    out += keys[i];
    out.push_back(':');
    const FieldValue& v = values[i];
    switch (v.kind) {
      case VALUE_TEXT:
        json_value_string(out, v.text);
        break;
      case VALUE_NULL:
        out += "null";
        break;
      default:
        out += v.text;
        break;
    }
  }
  out.push_back('}');
}

static void export_usage() {
  say("usage: brakutil export [--format csv|json|jsonl] [--output FILE] [--save-file] [-v] [--database "
      "PATH]\n");
}

// What the command line asks for.
struct ExportRequest {
  Format format = FORMAT_CSV;
  const char* output = nullptr;  // standard output when none
  bool save_file = false;
};

// The switches; false (usage said) when one is wrong or an argument is left.
static bool parse_export_switches(int argc, char** argv, HostRequest* host, ExportRequest* request) {
  static const option long_options[] = {
      {"format", required_argument, nullptr, 'f'}, {"output", required_argument, nullptr, 'o'},
      {"save-file", no_argument, nullptr, 's'},    {"database", required_argument, nullptr, 'd'},
      {"verbose", no_argument, nullptr, 'v'},      {nullptr, 0, nullptr, 0},
  };
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "f:o:sd:v", long_options, nullptr)) != -1) {
    switch (c) {
      case 'f':
        if (strcmp(optarg, "csv") == 0)
          request->format = FORMAT_CSV;
        else if (strcmp(optarg, "json") == 0)
          request->format = FORMAT_JSON;
        else if (strcmp(optarg, "jsonl") == 0)
          request->format = FORMAT_JSONL;
        else {
          say("unknown format '%s' (csv, json or jsonl)\n", optarg);
          return false;
        }
        break;
      case 'o':
        request->output = optarg;
        break;
      case 's':
        request->save_file = true;
        break;
      case 'd':
        host->database = optarg;
        break;
      case 'v':
        host->verbose = true;
        break;
      default:
        export_usage();
        return false;
    }
  }
  if (optind < argc) {
    say("export takes no argument '%s'\n", argv[optind]);
    export_usage();
    return false;
  }
  return true;
}

// The CSV header line or the JSON array's opening.
static void append_export_start(std::string& out, Format format, const std::vector<const char*>& names) {
  if (format == FORMAT_CSV) {
    for (size_t i = 0; i < names.size(); i++) {
      if (i) out.push_back(',');
      out += names[i];
    }
    out += "\r\n";
  } else if (format == FORMAT_JSON) {
    out += "[";
  }
}

// Record n (0-based) of the file as one CSV line or one JSON object.
static void append_export_record(std::string& out, Format format, const std::vector<std::string>& keys,
                                 const std::vector<FieldValue>& values, size_t n) {
  if (format == FORMAT_CSV) {
    for (size_t i = 0; i < values.size(); i++) {
      if (i) out.push_back(',');
      csv_field(out, values[i].text);
    }
    out += "\r\n";
  } else {
    if (format == FORMAT_JSON) out += n ? ",\n" : "\n";
    json_object(out, keys, values);
    if (format == FORMAT_JSONL) out.push_back('\n');
  }
}

int run_export(int argc, char** argv, HostRequest* host) {
  ExportRequest request;
  if (!parse_export_switches(argc, argv, host, &request)) return EXIT_USAGE;
  const Format format = request.format;

  if (!find_host(*host)) return EXIT_UNREADABLE;
  if (!find_host_database()) {
    say("%s not found\n", database_path_text().c_str());
    return EXIT_UNREADABLE;
  }
  std::string path =
      request.save_file ? std::string(options.database_path) + options.save_name : database_file_path();
  RecordFile file;
  if (!read_record_file(path, &file)) return EXIT_UNREADABLE;
  const std::string shown_path = host_path_text(path.c_str());
  if (file.trailing_bytes)
    say("%s: %u bytes after the last whole record are no record and are not exported\n", shown_path.c_str(),
        unsigned(file.trailing_bytes));

  std::string error;
  if (!tool_output_open(request.output, &error)) {
    say("%s\n", error.c_str());
    return EXIT_UNREADABLE;
  }
  const std::vector<const char*>& names = export_field_names();
  std::vector<std::string> keys;
  for (const char* name : names) keys.push_back(json_string(name));

  std::string out;
  append_export_start(out, format, names);
  std::vector<FieldValue> values;
  std::vector<Finding> findings;
  bool written = true;
  for (size_t n = 0; n < file.records.size() && written; n++) {
    uint32_t number = uint32_t(n + 1);
    if (host->verbose) {
      findings.clear();
      record_findings(file.records[n], number, &findings);
      for (const Finding& f : findings)
        say("%s record %u: %s\n", shown_path.c_str(), unsigned(number), f.detail.c_str());
    }
    export_values(shown_record(file.records[n]), number, &values);
    append_export_record(out, format, keys, values, n);
    if (out.size() >= 1 << 16) {
      written = tool_output_write(out.data(), out.size());
      out.clear();
    }
  }
  if (format == FORMAT_JSON) out += file.records.empty() ? "]\n" : "\n]\n";
  if (written) written = tool_output_write(out.data(), out.size());
  if (!tool_output_close(&error) || !written) {
    if (!tool_output_broken_pipe())
      say("%s\n", error.empty() ? "the output could not be written" : error.c_str());
    return EXIT_UNREADABLE;
  }
  return EXIT_CLEAN;
}
