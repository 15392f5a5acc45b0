// Every pass against its floor, in one interleaved run over a host of 65,534
// users (a 64 MB USER.DAT; tools/mkbbs makes the host, its records are then
// rewritten to suit each pass).  Each round times every pass and its floor
// one after the other (floor, pass, floor, pass, ...); at the end it prints,
// per pass, the min/median/max of the pass and of its floor, the ratio of
// the medians, the bound and OK or OVER.  bench/floors.sh builds and runs it;
// what each row measures and how is said there.
//
//   floor_bench [--rounds N] [--each]        (default 7; --each prints
//                                            every round's figures too)
//   floor_bench --durable-copy FROM TO       the durable-copy floor alone
//
// Before every timing, of a pass or of a floor, the host's USER.DAT is the
// same: a fresh copy of the records that pass needs (when the last timing
// changed them or another pass needs other records), written, fdatasync'd
// and so in the page cache and clean, the outputs of earlier timings
// removed, the directory synced, and one durable copy made and thrown away
// (the first durable write after other work is the slower).  Nothing of
// that is timed.
//
// Exits 0 whatever the ratios (a row OVER its bound is a figure, not a
// failure); 1 when the host cannot be made or a pass did not do its work
// (then its figures would mean nothing).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_run.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "editor/editor_loop.h"
#include "editor/find.h"
#include "frame/option_file.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/user_record.h"
#include "utilities/add_user.h"
#include "utilities/global_change.h"
#include "utilities/report.h"
#include "utilities/sort.h"
#include "utilities/zap.h"

// The database the passes are handed, as start-up hands its own.
static Database database;
static EditorSession editor;

// ------------------------------------------------- bytes written to a file
//
// The sort's row counts the bytes the sort hands to the kernel for
// USER.DAT, whatever call it makes: this program's own write, pwrite,
// writev and pwritev stand in for the C library's (the program's code is
// linked in statically, so its calls come here) and add up what each call
// wrote while counting is on.  Writes through a memory map are not seen.

namespace {

struct WriteCount {
  bool on = false;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t file_bytes = 0;  // to the file counted
  uint64_t all_bytes = 0;   // to any file (the journal, the CWF renames, ...)
};
WriteCount write_count;

void count_written(int fd, long n) {
  if (!write_count.on || n <= 0) return;
  write_count.all_bytes += uint64_t(n);
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_dev == write_count.device && st.st_ino == write_count.inode)
    write_count.file_bytes += uint64_t(n);
}

}  // namespace

extern "C" {
ssize_t write(int fd, const void* buffer, size_t count) {
  long n = syscall(SYS_write, fd, buffer, count);
  count_written(fd, n);
  return ssize_t(n);
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  long n = syscall(SYS_pwrite64, fd, buffer, count, offset);
  count_written(fd, n);
  return ssize_t(n);
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  long n = syscall(SYS_pwrite64, fd, buffer, count, offset);
  count_written(fd, n);
  return ssize_t(n);
}
ssize_t writev(int fd, const struct iovec* pieces, int count) {
  long n = syscall(SYS_writev, fd, pieces, count);
  count_written(fd, n);
  return ssize_t(n);
}
ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  long n = syscall(SYS_pwritev, fd, pieces, count, offset, 0);
  count_written(fd, n);
  return ssize_t(n);
}
ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off64_t offset) {
  long n = syscall(SYS_pwritev, fd, pieces, count, offset, 0);
  count_written(fd, n);
  return ssize_t(n);
}
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ------------------------------------------------------ the durable copy

// FROM read and written to the new file TO in 8 MB pieces through user
// space, then fdatasync: the least a pass that rewrites the database and
// survives a power cut does.  0, or 1 on any failure.
int durable_copy(const char* from, const char* to) {
  constexpr size_t PIECE = 8u << 20;
  std::unique_ptr<char[]> buffer(new char[PIECE]);
  int in = open(from, O_RDONLY);
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  bool ok = in >= 0 && out >= 0;
  while (ok) {
    ssize_t n = read(in, buffer.get(), PIECE);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buffer.get() + done, size_t(n - done));
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  ok = ok && fdatasync(out) == 0;
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok ? 0 : 1;
}

// FROM copied to the new file TO as cat copies it (copy_file_range in the
// kernel), then fdatasync: the floor of an output file that must be on the
// disk before it takes its name.  0, or 1 on any failure.
int durable_cat(const char* from, const char* to) {
  int in = open(from, O_RDONLY);
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  bool ok = in >= 0 && out >= 0;
  while (ok) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
  }
  ok = ok && fdatasync(out) == 0;
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok ? 0 : 1;
}

// ------------------------------------------------------------- the host

constexpr unsigned USERS = 65534;
constexpr unsigned TINY_USERS = 10;
constexpr uint16_t SORT_END = 2340;         // records 2..2340: 2,339, the most one sort takes
constexpr uint32_t LAST_CALL = 1262304000;  // 1 January 2010, for a record with none

// The records a pass needs, made from the sample's.
enum Variant { SAMPLE, EXPIRING, ZAPPING, PLAIN, VARIANTS };
const char* const VARIANT_NAMES[VARIANTS] = {"SAMPLE", "EXPIRING", "ZAPPING", "PLAIN"};

void make_variant(Variant v, UserRecord& r, uint32_t n) {
  if (v == SAMPLE) return;
  // Nobody ReUse or Purge (the add-user scan then reads every record).
  r.user_status = STATUS_NORMAL;
  if (v == EXPIRING) {
    // Every record due: by date, with a date far from any renewal.
    r.expire_flags |= EXPIRE_BY_DATE;
    r.expire_date = 1;
    if (r.last_call == 0) r.last_call = LAST_CALL;
  } else if (v == ZAPPING) {
    if (n % 10 == 0) r.user_status = STATUS_PURGE;
  } else if (v == PLAIN) {
    r.credit_cents = 0;  // every record changes with any new credit
  }
}

bool write_whole(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

bool sync_directory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool read_file(const std::string& path, std::vector<char>* bytes) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bytes->clear();
  char piece[1 << 16];
  ssize_t n;
  while ((n = read(fd, piece, sizeof piece)) > 0) bytes->insert(bytes->end(), piece, piece + n);
  close(fd);
  return n == 0;
}

// from copied to to (replaced in place) through a 1 MB buffer, then
// fdatasync; with each record passed through change when one is given.
bool copy_records(const std::string& from, const std::string& to,
                  const std::function<void(UserRecord&, uint32_t)>& change = nullptr) {
  constexpr size_t PIECE = 1024 * RECORD_SIZE;
  std::unique_ptr<char[]> buffer(new char[PIECE]);
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = in >= 0 && out >= 0;
  uint32_t n = 0;
  while (ok) {
    size_t got = 0;
    ssize_t r = 1;
    while (got < PIECE && (r = read(in, buffer.get() + got, PIECE - got)) > 0) got += size_t(r);
    if (r < 0 || got % RECORD_SIZE != 0) ok = false;
    if (!ok || got == 0) break;
    for (size_t at = 0; change && at < got; at += RECORD_SIZE) {
      UserRecord record;
      std::memcpy(&record, buffer.get() + at, RECORD_SIZE);
      change(record, ++n);
      std::memcpy(buffer.get() + at, &record, RECORD_SIZE);
    }
    ok = write_whole(out, buffer.get(), got);
  }
  ok = ok && fdatasync(out) == 0;
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

// This program, which is also the durable-copy floor.
std::string self_path;

// A host directory (made by mkbbs) and the record sets its passes need,
// kept as files beside it (not in memory: this process's resident size is
// part of the peak a child's rusage reports).
struct Host {
  std::string dir;
  unsigned users = 0;
  int loaded = -1;  // the variant USER.DAT holds now, -1 when a pass changed it

  bool make(const std::string& path, unsigned count) {
    dir = path;
    users = count;
    if (!make_host(dir, users) || file_size(dir + "/USER.DAT") != long(users * RECORD_SIZE)) return false;
    for (int v = 0; v < VARIANTS; v++)
      if (!copy_records(dir + "/USER.DAT", variant_path(Variant(v)),
                        [v](UserRecord& r, uint32_t n) { make_variant(Variant(v), r, n); }))
        return false;
    return true;
  }

  std::string path(const char* name) const { return dir + "/" + name; }
  std::string variant_path(Variant v) const { return dir + "." + VARIANT_NAMES[v]; }

  // USER.DAT holding variant v, synced and cached; the outputs of earlier
  // timings gone; the directory synced.
  void prepare(Variant v) {
    for (const char* name :
         {"COPY.DAT", "USER.SAV", "USER.DEL", "REPORT.TXT", "EXPORT.OUT", "CAT.OUT", "OUT.TXT"})
      std::remove(path(name).c_str());
    if (loaded != int(v)) {
      if (!copy_records(variant_path(v), path("USER.DAT")))
        throw std::runtime_error("cannot write " + path("USER.DAT"));
      loaded = int(v);
    }
    if (!sync_directory(dir)) throw std::runtime_error("cannot sync " + dir);
    // A durable copy thrown away: the first durable write after a while
    // of other work is slower (by 100 ms and more here), and it would fall
    // on whichever of floor and pass came first.
    // (A child, as the floor is: this process stays small.)
    if (timed_run({self_path, "--durable-copy", path("USER.DAT"), path("SETTLE.DAT")}, {}, dir, "/dev/null")
            .exit_code != 0)
      throw std::runtime_error("cannot write " + path("SETTLE.DAT"));
    std::remove(path("SETTLE.DAT").c_str());
    if (!sync_directory(dir)) throw std::runtime_error("cannot sync " + dir);
  }
};

// ---------------------------------------------------------- the figures

struct Series {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double at(double quantile) const {
    std::vector<double> s = values;
    std::sort(s.begin(), s.end());
    if (s.empty()) return 0;
    if (quantile == 0.5 && s.size() % 2 == 0) return (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    return s[size_t(quantile * double(s.size() - 1) + 0.5)];
  }
  double min() const { return at(0); }
  double median() const { return at(0.5); }
  double max() const { return at(1); }
};

// What a pass run in a child process hands back.
struct Outcome {
  bool ok = false;
  double seconds = 0;
  uint64_t figures[4] = {};
  char note[160] = {};
};

// Runs pass in a child of this process (a fresh copy of the program's
// state each time, nothing left over from another pass) and returns what
// it reported; ok false when the child died.
Outcome in_child(const std::function<Outcome()>& pass) {
  std::fflush(stdout);
  std::fflush(stderr);
  int channel[2];
  if (pipe(channel) != 0) return Outcome{};
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    Outcome outcome = pass();
    bool sent = write_whole(channel[1], &outcome, sizeof outcome);
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  Outcome outcome;
  size_t got = 0;
  while (child > 0 && got < sizeof outcome) {
    ssize_t n = read(channel[0], reinterpret_cast<char*>(&outcome) + got, sizeof outcome - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(channel[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (got != sizeof outcome || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    outcome = Outcome{};
    std::snprintf(outcome.note, sizeof outcome.note, "the pass's process died (status %d)", status);
  }
  return outcome;
}

// --------------------------------------------------- the in-process passes

// Points the program at the host and opens its database shared.
bool open_host(const Host& host, bool defaults) {
  std::string dos_dir = dos_form(host.dir) + "\\";
  if (defaults)
    set_default_options();
  else
    std::memset(&options, 0, sizeof options);
  set_text_field(options.database_name, "USER.DAT");
  set_text_field(options.save_name, "USER.SAV");
  set_text_field(options.database_path, dos_dir.c_str());
  set_text_field(options.opus_path, dos_dir.c_str());
  set_text_field(options.status_path, (dos_dir + "STATUS\\").c_str());
  options.option_flags = uint16_t(options.option_flags & ~OPT_AUTO_SAVE);
  database.live = false;
  database.handle = open_database_file(SH_DENYNONE);
  if (database.handle < 0) return false;
  count_records_or_end(database);
  options.last_index_count = database.record_count;
  return true;
}

Outcome failed(const char* what) {
  Outcome o;
  std::snprintf(o.note, sizeof o.note, "%s", what);
  return o;
}

// The report, Normal layout (groups 1-4, formatted at 6 lines per inch,
// blank lines, passwords) into REPORT.TXT.
Outcome report_pass(const Host& host) {
  setenv("TZ", "UTC0", 1);
  tzset();
  std::string printed;
  console_capture(&printed);
  if (!open_host(host, false)) return failed("cannot open the database");
  ReportRun run;
  reset_report_options(database, run.options);
  run.options.destination = REPORT_FILE;
  set_text_field(run.options.output_name, (dos_form(host.dir) + "\\REPORT.TXT").c_str());
  run.options.page_length = REPORT_PAGE_6_LPI;
  run.options.formatted = true;
  run.options.blank_line = true;
  run.options.wide = false;
  run.options.groups = uint8_t(REPORT_GROUP_1 | REPORT_GROUP_2 | REPORT_GROUP_3 | REPORT_GROUP_4);
  run.options.include_passwords = true;
  run.options.password_level = PRIV_SYSOP;
  run_state.clock_now = int64_t(std::time(nullptr));
  Clock::time_point start = Clock::now();
  write_report(database, run);
  Outcome o;
  o.seconds = seconds_since(start);
  close_database(database);
  long bytes = file_size(host.path("REPORT.TXT"));
  o.ok = bytes > 0;
  o.figures[0] = uint64_t(bytes > 0 ? bytes : 0);
  if (!o.ok) std::snprintf(o.note, sizeof o.note, "no report written");
  return o;
}

// The sort of records 2..2340 by last name (descending), then calls; the
// bytes written to USER.DAT and to every file, the sort's own counters.
Outcome sort_pass(const Host& host) {
  std::string printed;
  console_capture(&printed);
  if (!open_host(host, false)) return failed("cannot open the database");
  batch_options = BatchOptions{};
  batch_options.batch_sort = true;
  const SortKeys keys{SORT_LAST_NAME | SORT_DESCENDING, SORT_CALLS, 2, SORT_END};
  SortFigures figures{};
  struct stat st {};
  if (stat(host.path("USER.DAT").c_str(), &st) != 0) return failed("cannot stat USER.DAT");
  write_count = WriteCount{};
  write_count.device = st.st_dev;
  write_count.inode = st.st_ino;
  write_count.on = true;
  Clock::time_point start = Clock::now();
  sort_users(database, &keys, &figures);
  Outcome o;
  o.seconds = seconds_since(start);
  write_count.on = false;
  close_database(database);
  o.figures[0] = write_count.file_bytes;
  o.figures[1] = write_count.all_bytes;
  o.figures[2] = figures.positions_displaced;
  o.figures[3] = figures.records_written;
  o.ok = figures.positions_displaced > 0;
  if (!o.ok) std::snprintf(o.note, sizeof o.note, "the sort displaced no record");
  return o;
}

// Add user's scan for a reusable record (there is none: all are read).
Outcome reuse_scan_pass(const Host& host) {
  std::string printed;
  console_capture(&printed);
  if (!open_host(host, true)) return failed("cannot open the database");
  options.option_flags = 0;
  Clock::time_point start = Clock::now();
  find_reusable_record(database);
  Outcome o;
  o.seconds = seconds_since(start);
  o.ok = database.current_record == database.record_count + 1;
  if (!o.ok)
    std::snprintf(o.note, sizeof o.note, "the scan stopped at record %u", unsigned(database.current_record));
  close_database(database);
  return o;
}

// Find's scan: a name search that matches nothing, records 2 to the last.
Outcome find_scan_floor(const Host& host) {
  std::string printed;
  console_capture(&printed);
  if (!open_host(host, true)) return failed("cannot open the database");
  options.option_flags = 0;
  if (!start_editor_state(database, editor)) return failed("no editor state");
  database.current_record = 1;
  editor.find.field = FIND_NAME;
  set_text_field(editor.find.text, "nobody by this name");
  Clock::time_point start = Clock::now();
  bool found = run_search(database, editor.find, false);
  Outcome o;
  o.seconds = seconds_since(start);
  o.ok = !found;
  if (found) std::snprintf(o.note, sizeof o.note, "find found a record");
  close_database(database);
  return o;
}

// The unattended zap (Purge status only) of every tenth user.
Outcome zap_pass(const Host& host) {
  std::string printed;
  console_capture(&printed);
  if (!open_host(host, true)) return failed("cannot open the database");
  batch_options = BatchOptions{};
  batch_options.batch_zap = true;
  const ZapCriteria criteria{};
  Clock::time_point start = Clock::now();
  zap_users(database, nullptr, &criteria);
  Outcome o;
  o.seconds = seconds_since(start);
  close_database(database);
  std::string wanted = " " + std::to_string(host.users / 10) + " Records Removed. ";
  o.ok = printed.find(wanted) != std::string::npos;
  if (!o.ok) std::snprintf(o.note, sizeof o.note, "not every tenth record removed");
  return o;
}

// A global change of the credit of every record, its answers as keys.
Outcome global_change_pass(const Host& host, int round) {
  std::string printed;
  console_capture(&printed);
  if (!open_host(host, true)) return failed("cannot open the database");
  if (!start_editor_state(database, editor)) return failed("no editor state");
  std::string keys(1, 'C');
  keys += std::to_string(500 + 100 * (round % 2));
  keys += "\rNN1\r\r";
  kbd_push_text(keys.c_str());
  Clock::time_point start = Clock::now();
  global_change(database);
  Outcome o;
  o.seconds = seconds_since(start);
  close_database(database);
  std::string wanted = " " + std::to_string(host.users) + " Records Changed. ";
  o.ok = printed.find(wanted) != std::string::npos;
  if (!o.ok) std::snprintf(o.note, sizeof o.note, "not every record changed");
  return o;
}

// ------------------------------------------------------------- the rows

struct Row {
  std::string name;
  std::string how;            // in process / whole program
  std::string unit;           // "ms" or "KB"
  Series pass, floor;         // floor empty: a single figure against the bound
  double bound = 0;           // on the ratio, or on the figure; 0 none, -1 no ratio either
  bool bound_on_max = false;  // the bound is on the pass's max, not a ratio
  std::string note;
};

double timed_durable_copy(Host& host) {
  TimedRun run = timed_run({self_path, "--durable-copy", host.path("USER.DAT"), host.path("COPY.DAT")}, {},
                           host.dir, "/dev/null");
  return run.exit_code == 0 ? run.seconds : -1;
}

// A whole run of brak17 with switches in the host's directory, its
// messages into OUT.TXT.
TimedRun run_brak17(Host& host, const std::string& switches) {
  return timed_run({BRAK17_BINARY, switches}, brak17_env(host.dir), host.dir, host.path("OUT.TXT"));
}

std::string slurp(const std::string& path) {
  std::vector<char> bytes;
  read_file(path, &bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string load_average() {
  std::string text = slurp("/proc/loadavg");
  size_t cut = 0;
  for (int fields = 0; cut < text.size() && fields < 3; cut++)
    if (text[cut] == ' ' && ++fields == 3) break;
  return text.substr(0, cut);
}

bool problem = false;

void fail_round(Row& row, const std::string& what) {
  if (row.note.empty()) row.note = what;
  problem = true;
}

void print_row(const Row& row) {
  auto cells = [&](const Series& s) {
    char text[64];
    if (s.values.empty())
      std::snprintf(text, sizeof text, "%9s %9s %9s", "", "-", "");
    else if (row.unit == "ms")
      std::snprintf(text, sizeof text, "%9.1f %9.1f %9.1f", s.min() * 1e3, s.median() * 1e3, s.max() * 1e3);
    else
      std::snprintf(text, sizeof text, "%9.0f %9.0f %9.0f", s.min(), s.median(), s.max());
    return std::string(text);
  };
  double measure = 0;
  char verdict_text[48];
  if (row.bound_on_max) {
    measure = row.pass.max();
    std::snprintf(verdict_text, sizeof verdict_text, "%8.0f %7.0f %s", measure, row.bound,
                  measure <= row.bound ? "OK" : "OVER");
  } else if (row.bound >= 0 && !row.floor.values.empty() && row.floor.median() > 0) {
    measure = row.pass.median() / row.floor.median();
    if (row.bound > 0)
      std::snprintf(verdict_text, sizeof verdict_text, "%7.2fx %6.2fx %s", measure, row.bound,
                    measure <= row.bound ? "OK" : "OVER");
    else
      std::snprintf(verdict_text, sizeof verdict_text, "%7.2fx %7s", measure, "-");
  } else {
    std::snprintf(verdict_text, sizeof verdict_text, "%8s %7s", "-", "-");
  }
  std::printf("%-36s %-5s %-2s %s   %s   %s%s%s\n", row.name.c_str(), row.how.c_str(), row.unit.c_str(),
              cells(row.pass).c_str(), cells(row.floor).c_str(), verdict_text, row.note.empty() ? "" : "  ",
              row.note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--durable-copy") == 0) return durable_copy(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--durable-cat") == 0) return durable_cat(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--make-host") == 0) {
    // A host to profile a pass on by hand: DIR, with its record sets
    // beside it as DIR.SAMPLE, DIR.EXPIRING, DIR.ZAPPING and DIR.PLAIN.
    Host host;
    return host.make(argv[2], USERS) ? 0 : 1;
  }
  int rounds = 7;
  bool each = false;
  std::string only;  // comma-separated passes; empty: every pass
  const std::string PASSES = ",expiration,export,report,sort,scan,zap,change,";
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--each") == 0) {
      each = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = std::string(",") + argv[++i] + ",";
    } else {
      std::fprintf(
          stderr,
          "usage: floor_bench [--rounds N] [--each] [--only PASS,...] | floor_bench --durable-copy FROM TO\n"
          "       floor_bench --durable-cat FROM TO | floor_bench --make-host DIR\n"
          "PASS: expiration export report sort scan zap change\n");
      return 2;
    }
  }
  // Whether a pass is timed this run.
  auto timed = [&](const char* pass) {
    return only.empty() || only.find(std::string(",") + pass + ",") != std::string::npos;
  };
  for (size_t start = 1; start < only.size();) {
    size_t end = only.find(',', start);
    std::string pass = only.substr(start, end - start);
    if (pass.empty() || PASSES.find("," + pass + ",") == std::string::npos) {
      std::fprintf(stderr,
                   "floor_bench: no pass \"%s\" (passes: expiration export report sort scan zap change)\n",
                   pass.c_str());
      return 2;
    }
    start = end + 1;
  }
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self_path.assign(self, size_t(length));

  std::printf("every pass against its floor: %d rounds over %u users (%.1f MB USER.DAT)\n", rounds, USERS,
              double(USERS) * RECORD_SIZE / 1e6);
  std::printf("load average at start: %s (%ld processors)\n", load_average().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  ScratchDir scratch;
  Host host, tiny;
  if (scratch.path.empty() || !host.make(scratch.path + "/BBS", USERS) ||
      !tiny.make(scratch.path + "/TINY", TINY_USERS)) {
    std::printf("cannot make the sample hosts\n");
    return 1;
  }
  // The expiration reset trusts what it remembers of the status directory
  // only once the directory has been left alone for more than 3 s (before
  // that it looks again at every record, as it must while a caller may be
  // logging in).  A running host's directory is older than that; the one
  // mkbbs has just made is not, so the first round waits until it is.
  sleep(4);
  platform_init_for_tests();  // the in-process passes: no terminal, no pauses

  Row fixed{"fixed cost, 10 users: /E | /Z", "whole", "ms", {}, {}, -1, false, ""};
  Row expiration{"expiration reset, net", "whole", "ms", {}, {}, 2.0, false, ""};
  Row export_rows[3] = {{"brakutil export csv", "whole", "ms", {}, {}, 3.0, false, ""},
                        {"brakutil export json", "whole", "ms", {}, {}, 4.0, false, ""},
                        {"brakutil export jsonl", "whole", "ms", {}, {}, 4.0, false, ""}};
  Row export_durable[3] = {{"export csv --output (durable)", "whole", "ms", {}, {}, 3.0, false, ""},
                           {"export json --output (durable)", "whole", "ms", {}, {}, 4.0, false, ""},
                           {"export jsonl --output (durable)", "whole", "ms", {}, {}, 4.0, false, ""}};
  Row export_peak{"brakutil export peak resident", "whole", "KB", {}, {}, 12 * 1024, true, ""};
  Row sort_bytes{"sort 2,339: KB written to USER.DAT", "in", "KB", {}, {}, 1.1, false, ""};
  Row sort_time{"sort 2,339: time (no floor)", "in", "ms", {}, {}, 0, false, ""};
  Row sort_all{"sort 2,339: KB written, all files", "in", "KB", {}, {}, 0, false, ""};
  Row report{"report, Normal, into a file", "in", "ms", {}, {}, 1.5, false, ""};
  Row scan{"add user's scan vs find's scan", "in", "ms", {}, {}, 1.1, false, ""};
  Row scan_cat{"add user's scan vs cat >/dev/null", "in", "ms", {}, {}, 0, false, ""};
  Row zap{"zap every tenth user, net", "whole", "ms", {}, {}, 1.5, false, ""};
  Row zap_in{"zap every tenth user", "in", "ms", {}, {}, 1.5, false, ""};
  Row change{"global change of every record", "in", "ms", {}, {}, 1.5, false, ""};
  Row* all_rows[] = {&fixed,
                     &expiration,
                     &export_rows[0],
                     &export_rows[1],
                     &export_rows[2],
                     &export_durable[0],
                     &export_durable[1],
                     &export_durable[2],
                     &export_peak,
                     &sort_bytes,
                     &sort_all,
                     &sort_time,
                     &report,
                     &scan,
                     &scan_cat,
                     &zap,
                     &zap_in,
                     &change};
  const char* const FORMATS[3] = {"csv", "json", "jsonl"};
  uint64_t sort_counted_bytes = 0;

  Clock::time_point began = Clock::now();
  try {
    for (int round = 0; round < rounds; round++) {
      Clock::time_point round_start = Clock::now();
      // Alternating day counts: every record is due every round even were
      // the copy not fresh.
      std::string expire_switch = round % 2 == 0 ? "/E30" : "/E31";

      double copy = 0;
      TimedRun tiny_run, run, cat;
      Outcome o, floor;

      // Expiration reset: the floor, the tiny host's run, the run.
      if (timed("expiration")) {
        host.prepare(EXPIRING);
        copy = timed_durable_copy(host);
        tiny.prepare(EXPIRING);
        tiny_run = run_brak17(tiny, expire_switch);
        tiny.loaded = -1;
        host.prepare(EXPIRING);
        run = run_brak17(host, expire_switch);
        host.loaded = -1;
        std::string wanted = std::to_string(USERS) + " records updated.";
        if (copy < 0 || tiny_run.exit_code != 0 || run.exit_code != 0 ||
            slurp(host.path("OUT.TXT")).find(wanted) == std::string::npos ||
            slurp(tiny.path("OUT.TXT")).find(std::to_string(TINY_USERS) + " records updated.") ==
                std::string::npos)
          fail_round(expiration, "a run failed or did not update every record (exit " +
                                     std::to_string(run.exit_code) + ")");
        fixed.pass.add(tiny_run.seconds);
        expiration.pass.add(run.seconds - tiny_run.seconds);
        expiration.floor.add(copy);
      }

      // Export in each format: cat into a file, then the export to its
      // standard output into a file; then cat into a file made durable,
      // then the export's own output file (written, synced, renamed).
      for (int f = 0; f < 3 && timed("export"); f++) {
        host.prepare(SAMPLE);
        TimedRun cat = timed_run({"/bin/cat", host.path("USER.DAT")}, {}, host.dir, host.path("CAT.OUT"));
        host.prepare(SAMPLE);
        TimedRun exported = timed_run({BRAKUTIL_BINARY, "export", "--format", FORMATS[f]},
                                      brak17_env(host.dir), host.dir, host.path("EXPORT.OUT"));
        if (cat.exit_code != 0 || exported.exit_code != 0 || file_size(host.path("EXPORT.OUT")) <= 0)
          fail_round(export_rows[f],
                     "cat or the export failed (exit " + std::to_string(exported.exit_code) + ")");
        export_rows[f].floor.add(cat.seconds);
        export_rows[f].pass.add(exported.seconds);
        export_peak.pass.add(double(exported.peak_kb));
        export_peak.floor.add(double(cat.peak_kb));

        host.prepare(SAMPLE);
        TimedRun durable_cat_run =
            timed_run({self_path, "--durable-cat", host.path("USER.DAT"), host.path("CAT.OUT")}, {}, host.dir,
                      "/dev/null");
        host.prepare(SAMPLE);
        TimedRun durable_export = timed_run(
            {BRAKUTIL_BINARY, "export", "--format", FORMATS[f], "--output", host.path("EXPORT.OUT")},
            brak17_env(host.dir), host.dir, host.path("OUT.TXT"));
        if (durable_cat_run.exit_code != 0 || durable_export.exit_code != 0 ||
            file_size(host.path("EXPORT.OUT")) <= 0)
          fail_round(export_durable[f],
                     "cat or the export failed (exit " + std::to_string(durable_export.exit_code) + ")");
        export_durable[f].floor.add(durable_cat_run.seconds);
        export_durable[f].pass.add(durable_export.seconds);
        export_peak.pass.add(double(durable_export.peak_kb));
      }

      // The report: the floor, then the report.
      if (timed("report")) {
        host.prepare(SAMPLE);
        copy = timed_durable_copy(host);
        host.prepare(SAMPLE);
        o = in_child([&] { return report_pass(host); });
        if (copy < 0 || !o.ok) fail_round(report, o.note);
        report.floor.add(copy);
        report.pass.add(o.seconds);
      }

      // The sort (its floor is its own count of displaced records).
      if (timed("sort")) {
        host.prepare(SAMPLE);
        o = in_child([&] { return sort_pass(host); });
        host.loaded = -1;
        if (!o.ok) fail_round(sort_bytes, o.note);
        sort_bytes.pass.add(double(o.figures[0]) / 1024);
        sort_bytes.floor.add(double(o.figures[2]) * RECORD_SIZE / 1024);
        sort_all.pass.add(double(o.figures[1]) / 1024);
        sort_time.pass.add(o.seconds);
        sort_counted_bytes = o.figures[3] * RECORD_SIZE;
      }

      // Add user's scan: find's scan, the scan, cat.
      if (timed("scan")) {
        host.prepare(PLAIN);
        floor = in_child([&] { return find_scan_floor(host); });
        host.prepare(PLAIN);
        o = in_child([&] { return reuse_scan_pass(host); });
        host.prepare(PLAIN);
        cat = timed_run({"/bin/cat", host.path("USER.DAT")}, {}, host.dir, "/dev/null");
        if (!floor.ok || !o.ok || cat.exit_code != 0) fail_round(scan, o.ok ? floor.note : o.note);
        scan.floor.add(floor.seconds);
        scan.pass.add(o.seconds);
        scan_cat.floor.add(cat.seconds);
        scan_cat.pass.add(o.seconds);
      }

      // Zap: the floor, the tiny host's run, the run.
      if (timed("zap")) {
        host.prepare(ZAPPING);
        copy = timed_durable_copy(host);
        tiny.prepare(ZAPPING);
        tiny_run = run_brak17(tiny, "/Z");
        tiny.loaded = -1;
        host.prepare(ZAPPING);
        run = run_brak17(host, "/Z");
        host.loaded = -1;
        long removed =
            (long(USERS) * long(RECORD_SIZE) - file_size(host.path("USER.DAT"))) / long(RECORD_SIZE);
        long tiny_removed =
            (long(TINY_USERS) * long(RECORD_SIZE) - file_size(tiny.path("USER.DAT"))) / long(RECORD_SIZE);
        if (copy < 0 || run.exit_code != 0 || tiny_run.exit_code != 0 || removed != USERS / 10 ||
            tiny_removed != TINY_USERS / 10)
          fail_round(zap, "a run failed or removed " + std::to_string(removed) + " records (exit " +
                              std::to_string(run.exit_code) + ")");
        fixed.floor.add(tiny_run.seconds);
        zap.pass.add(run.seconds - tiny_run.seconds);
        zap.floor.add(copy);

        // The same zap in process: the floor, then the zap.
        host.prepare(ZAPPING);
        copy = timed_durable_copy(host);
        host.prepare(ZAPPING);
        o = in_child([&] { return zap_pass(host); });
        host.loaded = -1;
        if (copy < 0 || !o.ok) fail_round(zap_in, o.note);
        zap_in.floor.add(copy);
        zap_in.pass.add(o.seconds);
      }

      // Global change: the floor, then the change.
      if (timed("change")) {
        host.prepare(PLAIN);
        copy = timed_durable_copy(host);
        host.prepare(PLAIN);
        o = in_child([&] { return global_change_pass(host, round); });
        host.loaded = -1;
        if (copy < 0 || !o.ok) fail_round(change, o.note);
        change.floor.add(copy);
        change.pass.add(o.seconds);
      }

      for (Row* row : all_rows) {
        if (!each) break;
        if (row->pass.values.empty()) continue;  // a pass not timed (--only)
        double scale = row->unit == "ms" ? 1e3 : 1;
        std::printf("  %-36s pass %9.1f", row->name.c_str(), row->pass.values.back() * scale);
        if (!row->floor.values.empty()) std::printf("  floor %9.1f", row->floor.values.back() * scale);
        std::printf("\n");
      }
      std::printf("round %d of %d: %.1f s\n", round + 1, rounds, seconds_since(round_start));
      std::fflush(stdout);
    }
  } catch (const std::runtime_error& error) {
    std::printf("%s\n", error.what());
    return 1;
  }

  std::printf("\n%-36s %-5s %-2s %29s   %29s   %8s %7s\n", "", "", "", "pass", "floor", "ratio", "");
  std::printf("%-36s %-5s %-2s %9s %9s %9s   %9s %9s %9s   %8s %7s\n", "row", "how", "", "min", "median",
              "max", "min", "median", "max", "medians", "bound");
  for (Row* row : all_rows)
    if (!row->pass.values.empty() || !row->floor.values.empty()) print_row(*row);
  std::printf(
      "\nfloors: expiration, report, zap, global change: the durable copy (8 MB reads and writes into a new\n"
      "file, then fdatasync, a program of its own); export: cat USER.DAT into a file in the same directory\n"
      "(--output: the same copy, then fdatasync, as the export syncs its file before it takes its name);\n"
      "the sort: the records it displaced x 1024 bytes; add user's scan: find's scan of the same file.\n"
      "net = the run less the same command's run on a 10-user host in the same round (the fixed-cost row:\n"
      "pass column /E, floor column /Z).  Export's peak is its largest resident size, bound 12 MB.\n"
      "The sort's counter of records written x 1024: %llu KB in the last round.\n"
      "how: whole = the program run as a child, timed from fork to exit; in = the pass's function in a\n"
      "forked child, the call alone timed.  OVER is a figure, not a failure: the exit status stays 0.\n",
      static_cast<unsigned long long>(sort_counted_bytes / 1024));
  std::printf("%.0f s in all; load average at end: %s\n", seconds_since(began), load_average().c_str());
  if (problem) std::printf("SOME PASS DID NOT DO ITS WORK: its figures mean nothing (see the notes)\n");
  return problem ? 1 : 0;
}
