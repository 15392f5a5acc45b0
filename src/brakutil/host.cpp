// Finding the host and reading its record files, for every brakutil
// command.  The host is found by brak17's own start-up code in its
// read-only form, and the database by brak17's own search; files are opened
// shared, as the host opens them, and only ever read.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "core/file_rules.h"
#include "core/locations.h"
#include "core/text_rules.h"
#include "frame/host_settings.h"
#include "frame/option_file.h"
#include "frame/switches.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

void say(const char* format, ...) {
  char buffer[2048];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  dos_puts("brakutil: ");
  dos_write_console(buffer, size_t(length) < sizeof buffer ? size_t(length) : sizeof buffer - 1);
}

std::string host_path_text(const char* dos_path) {
  std::string host;
  if (dos_path != nullptr && dos_path[0] && dos_to_host_path(dos_path, host)) return host;
  return dos_path ? dos_path : "";
}

std::string database_path_text(const HostRequest& request) {
  std::string host = host_path_text(database_file_path());
  // A name given with --database that does not exist keeps the case it was
  // given in (a host path as typed).
  if (request.database != nullptr) {
    if (dos_exists(database_file_path())) return host;
    return request.database[0] == '/' ? request.database : host;
  }
  if (host == database_file_path()) return host;
  return host + " (" + database_file_path() + ")";
}

bool find_host(const HostRequest& request) {
  derive_program_identity(dos_program_path());
  // The option file is brak17's, beside brakutil as beside brak17.
  set_text_field(run_state.program_name, "BRAK17");
  if (take_host_settings(true) == HOST_SETTINGS_UNREADABLE) {
    say("the option file %s could not be read\n", host_path_text(option_file_path()).c_str());
    return false;
  }
  if (request.database != nullptr) {
    std::string location;
    if (!outside_location(request.database, &location)) {
      say("--database %s: not on any drive (see BRAK_DRIVES)\n", request.database);
      return false;
    }
    // Taken exactly as brak17 takes /U.
    std::string argument = "/U" + std::string(request.database);
    std::vector<char> text(argument.begin(), argument.end());
    text.push_back(0);
    if (!parse_switch(text.data())) {
      say("--database: no location given\n");
      return false;
    }
    // brak17 falls back to the host's own user file when /U names none; a
    // database asked for by name is that file or nothing.
    if (!dos_exists(database_file_path())) {
      say("%s not found\n", database_path_text(request).c_str());
      return false;
    }
  }
  return true;
}

bool find_host_database(Database& db) {
  return find_database(db);
}

bool read_record_file(const std::string& dos_path, RecordFile* file) {
  file->dos_path = dos_path;
  file->records.clear();
  file->trailing_bytes = 0;
  int handle = open_with_retries(dos_path.c_str(), DOS_READ, SH_DENYNONE, 3);
  if (handle < 0) {
    say("cannot open %s\n", host_path_text(dos_path.c_str()).c_str());
    return false;
  }
  long length = dos_filelength(handle);
  if (length < 0) {
    say("cannot measure %s\n", host_path_text(dos_path.c_str()).c_str());
    dos_close(handle);
    return false;
  }
  size_t count = size_t(length) / RECORD_SIZE;
  if (count > MAX_RECORDS) {
    say("%s holds more than 65534 records\n", host_path_text(dos_path.c_str()).c_str());
    dos_close(handle);
    return false;
  }
  file->records.resize(count);
  size_t bytes = count * RECORD_SIZE;
  long got = bytes ? dos_read(handle, file->records.data(), bytes) : 0;
  dos_close(handle);
  if (got != long(bytes)) {
    // The host may have shortened the file meanwhile: what was read stands.
    if (got < 0) {
      say("cannot read %s\n", host_path_text(dos_path.c_str()).c_str());
      return false;
    }
    file->records.resize(size_t(got) / RECORD_SIZE);
    say("%s changed while it was read: %zu records read\n", host_path_text(dos_path.c_str()).c_str(),
        file->records.size());
  }
  file->trailing_bytes = uint32_t(size_t(length) - count * RECORD_SIZE);
  return true;
}
