// brakutil preview: what an unattended brak17 run with these switches would
// do now, writing nothing.  The switches are read by brak17's own parser;
// the database is read once into memory and the expiration reset, the zap
// and the sort are played over that copy in brak17's order, each record
// judged by the same functions the passes themselves call
// (expiry_renewal, judge_zap_record, demoted_privilege, the sort's entries
// and compare), so the preview names exactly what the run then does.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brakutil/brakutil.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "frame/switches.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/online_guard.h"
#include "userdb/prm_file.h"
#include "utilities/expiration.h"
#include "utilities/pass_rules.h"
#include "utilities/sort.h"

namespace {
// The state handed from pass to pass: the lines gather in out while db changes in step, so a later
// pass works on what the earlier ones left. Nothing reaches standard output before finish.
struct Preview {
  std::string out;             // the lines for standard output
  // Record n sits at index n - 1. The zap closes the gaps, so the numbers in the sort's lines
  // count the records that are left, not those in the file.
  std::vector<UserRecord> db;  // the database as the passes would leave it
  // Taken once, after the file is read, so the zap judges each record against the same moment
  // however long the loop takes.
  int64_t now;
};
}  // namespace

static std::string name_of(const UserRecord& r) {
  return record_text(r.name, sizeof r.name);
}

static void line(Preview* p, const std::string& text) {
  p->out += text;
  p->out.push_back('\n');
}

// False when the run ends here (errorlevel in *errorlevel).
static bool preview_expiration(Preview* p, const ExpirationRule& rule, int* errorlevel) {
  // Zero and negative counts end here too, before a record is looked at. The text goes out through
  // say; the caller still writes the errorlevel line.
  if (rule.expire_days < 5) {
    say("/E: No Expiration Day Count! (the run ends with errorlevel 1)\n");
    *errorlevel = 1;
    return false;
  }
  // Days to seconds, widened before the multiplication: 30 days give 2592000.
  uint32_t period = uint32_t(rule.expire_days) * 86400u;
  unsigned updated = 0;
  for (size_t n = 0; n < p->db.size(); n++) {
    // A reference, not a copy: the renewed date has to stay in db, because the zap that may follow
    // judges the record by it.
    UserRecord& r = p->db[n];
    if (outside_priv_range(r.priv, rule.range_level, rule.range_mode)) continue;
    uint32_t renewed;
    if (!expiry_renewal(r, period, &renewed)) continue;
    line(p, "expire\t" + std::to_string(n + 1) + "\t" + name_of(r) + "\t" + iso_time(r.expire_date) + "\t" +
                iso_time(renewed));
    // Overwritten only after the line above has printed the old date beside the new one.
    r.expire_date = renewed;
    updated++;
  }
  say("/E%d: %u record%s would be updated\n", rule.expire_days, updated, updated == 1 ? "" : "s");
  return true;
}

// The purge log's reasons without their leading arrow: "Expired Inactive".
static std::string reason_words(const char* reasons) {
  // For example " -> Expired  Inactive " loses its first four characters, then a space is copied
  // only after a character that is not one, and the last space is dropped, which gives "Expired
  // Inactive". Empty text stays empty.
  std::string text = reasons;
  if (text.compare(0, 4, " -> ") == 0) text.erase(0, 4);
  std::string out;
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] != ' ' || (!out.empty() && out.back() != ' ')) out.push_back(text[i]);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// False when the run ends here (errorlevel in *errorlevel).
static bool preview_zap(Database& db, Preview* p, const ZapCriteria& asked, int* errorlevel) {
  // Both must hold: with a database that is not the host's own, an active task does not stop the
  // zap.
  if (db.live && any_task_active()) {
    say("/Z: a user is on line on the host's own database: the zap ends the run with errorlevel 8\n");
    *errorlevel = 8;
    return false;
  }
  // The zap alone is given up here. Returning true leaves the errorlevel and the records as they
  // are, and a sort asked for on the same line still runs.
  if (same_file_name(options.save_name, options.database_name)) {
    say("/Z: Save File and Database Names Match!  Aborting Purge.\n");
    return true;
  }
  std::string save_path = std::string(options.database_path) + options.save_name;
  // The place the next removed record would take in the save file, counted from 1. It stays 1 when
  // the file is missing, empty or cannot be opened.
  uint32_t save_position = 1;
  int handle =
      dos_exists(save_path.c_str()) ? open_with_retries(save_path.c_str(), DOS_READ, SH_DENYNONE, 3) : -1;
  if (handle >= 0) {
    long length = dos_filelength(handle);
    dos_close(handle);
    // Whole records only: a file of three records and some odd bytes gives 3 + 1 = 4.
    save_position = uint32_t(length > 0 ? length / long(RECORD_SIZE) + 1 : 1);
  }
  // The range in force, as the zap's header leaves it.
  ZapCriteria criteria = asked;
  criteria.range_level = zap_range_level(asked.range_level, asked.range_mode);
  std::vector<UserRecord> kept;
  kept.reserve(p->db.size());
  unsigned removed = 0, demoted = 0;
  for (size_t n = 0; n < p->db.size(); n++) {
    // A copy, so a demotion reaches the database only through kept. The number is the one the
    // record has before the zap closes the gaps.
    UserRecord r = p->db[n];
    uint32_t number = uint32_t(n + 1);
    ZapVerdict verdict = judge_zap_record(r, number, p->now, criteria);
    if (verdict.demote) {
      uint8_t priv = demoted_privilege(r.priv, prm_demote_level());
      // A demotion that leaves the privilege as it was is neither listed nor counted.
      if (priv != r.priv) {
        line(p, "demote\t" + std::to_string(number) + "\t" + name_of(r) + "\t" + privilege_name(r.priv) +
                    "\t" + privilege_name(priv));
        r.priv = priv;
        demoted++;
      }
    }
    // A record marked for removal is kept when the save file has no room for it. The position
    // moves on with each removal, so an early record can go while a later one with the same
    // verdict stays.
    bool remove = verdict.remove && save_file_has_room(save_position);
    if (remove) {
      line(p, "remove\t" + std::to_string(number) + "\t" + name_of(r) + "\t" + reason_words(verdict.reasons));
      save_position++;
      removed++;
    } else {
      kept.push_back(r);
    }
  }
  // With record 3 of 5 removed, the old record 4 is now number 3, and the sort's range is measured
  // against the four left.
  p->db.swap(kept);
  say("/Z: %u record%s would be removed, %u demoted, %zu kept\n", removed, removed == 1 ? "" : "s", demoted,
      p->db.size());
  return true;
}

// False when the run ends here.
static bool preview_sort(Database& db, Preview* p, SortKeys keys, int* errorlevel) {
  uint16_t count = uint16_t(p->db.size());
  if (keys.end == 0) keys.end = count;  // as start-up sets it before the sort
  // Unlike the zap, this does not end the run: true is returned and the errorlevel stays as it
  // was.
  if (db.live && any_task_active()) {
    say("/O: a user is on line on the host's own database: the sort warns and does nothing\n");
    return true;
  }
  // With no start given the sort begins at record 2, so record 1 keeps its place unless the range
  // names it.
  uint16_t start = keys.start != 0 ? keys.start : 2;
  uint16_t end = keys.end != 0 ? keys.end : count;
  // Both ends count: 2 to 10 is 9 entries. With the end below the start the unsigned result could
  // wrap to a huge number, so the range is judged before the table is sized by it.
  uint32_t entries = uint32_t(end) - start + 1;
  switch (sort_range_verdict(start, end)) {
    case SORT_RANGE_ERROR:
      say("/O: Sort range error. (records %u to %u: the run ends with errorlevel 1)\n", unsigned(start),
          unsigned(end));
      *errorlevel = 1;
      return false;
    case SORT_RANGE_TOO_MANY:
      say("/O: Too Many Records to Sort. (%u records: the run ends with errorlevel 1)\n", unsigned(entries));
      *errorlevel = 1;
      return false;
    case SORT_RANGE_OK:
      break;
  }
  // Must come before the table is filled, which would otherwise read past the end of db: a range
  // to record 50 in a database of 40, for example.
  if (end > count) {
    say("/O: the range ends at record %u but the database holds %u: reading it ends the run with errorlevel "
        "2\n",
        unsigned(end), unsigned(count));
    *errorlevel = 2;
    return false;
  }
  if (keys.key_2 == 0) keys.key_2 = default_sort_key_2(keys.key_1);
  std::vector<SortEntry> table(entries);
  // The counter is wider than the 16-bit end, so the loop still finishes when the range ends at
  // 65535.
  for (uint32_t r = start; r <= end; r++)
    build_sort_entry(&table[r - start], uint16_t(r), &p->db[r - 1], keys);
  // Only the table is put in order; the records in db stay where they are, since no pass follows
  // that would read them.
  shell_sort(table.data(), entries, sizeof(SortEntry), compare_sort_entries, &keys);
  // An entry has moved when its old number is not that of the place it now holds: old numbers 2,
  // 4, 3 in places 2, 3, 4 count as two.
  unsigned moved = 0;
  for (uint32_t k = 0; k < entries; k++)
    if (table[k].old_number != start + k) moved++;
  char named[80];
  std::snprintf(named, sizeof named, "%s %s, %s %s",
                (keys.key_1 & SORT_DESCENDING) ? "Descending" : "Ascending",
                sort_key_name(uint16_t(keys.key_1 & 0x7FFF)),
                (keys.key_2 & SORT_DESCENDING) ? "Descending" : "Ascending",
                sort_key_name(uint16_t(keys.key_2 & 0x7FFF)));
  line(p, "sort\t" + std::to_string(moved) + "\t" + std::to_string(start) + "\t" + std::to_string(end) +
              "\t" + named);
  say("/O: records %u to %u by %s: %u record%s would move\n", unsigned(start), unsigned(end), named, moved,
      moved == 1 ? "" : "s");
  return true;
}

static void preview_usage() {
  say("usage: brakutil preview [--database PATH] SWITCH...   (brak17's /E /Z /P /O /U)\n");
}

// Writes the lines and the errorlevel line; returns the errorlevel.
static int finish(Preview* p, int errorlevel) {
  // Put last on every path that comes here, so a reader of the output finds the errorlevel even
  // when the run stops early.
  line(p, "errorlevel\t" + std::to_string(errorlevel));
  std::string error;
  bool written = tool_output_open(nullptr, &error) && tool_output_write(p->out.data(), p->out.size());
  // Close comes first in the condition so that it is called even after a failed open or write, and
  // its own failure counts as well.
  if (!tool_output_close(&error) || !written) {
    // A reader that closed the pipe gets no message, but the status below still replaces the run's
    // errorlevel, because the output is not complete.
    if (!tool_output_broken_pipe()) say("%s\n", error.c_str());
    return EXIT_UNREADABLE;
  }
  return errorlevel;
}

int run_preview(Database& db, int argc, char** argv, HostRequest* host) {
  static const option long_options[] = {
      {"database", required_argument, nullptr, 'd'},
      {nullptr, 0, nullptr, 0},
  };
  // main has already moved optind past the options before the command. Here argv[0] is the
  // command's name, so the scan has to start again at 1.
  optind = 1;
  int c;
  // "+": the switches begin at the first argument that is no option.
  while ((c = getopt_long(argc, argv, "+d:", long_options, nullptr)) != -1) {
    if (c != 'd') {
      preview_usage();
      return EXIT_USAGE;
    }
    // Replaces a path given before the command.
    host->database = optarg;
  }
  if (optind >= argc) {
    say("preview needs the switches of an unattended run (/E, /Z, /O)\n");
    preview_usage();
    return EXIT_USAGE;
  }
  // All the arguments are looked at before the host is searched for or a switch parsed. One
  // leading slash or dash is skipped, so /I and /i are both caught wherever they stand.
  for (int i = optind; i < argc; i++) {
    const char* s = argv[i];
    if (*s == '/' || *s == '-') s++;
    if (*s == 'I' || *s == 'i') {
      say("%s runs the installation dialog: it cannot be previewed\n", argv[i]);
      return EXIT_USAGE;
    }
  }

  Preview p;
  if (!find_host(*host)) return EXIT_UNREADABLE;
  for (int i = optind; i < argc; i++) {
    // The parser takes writable text, so it gets a copy with the closing zero (hence + 1), and
    // argv stays whole for the message.
    std::vector<char> argument(argv[i], argv[i] + strlen(argv[i]) + 1);
    if (!parse_switch(argument.data())) {
      say("%s is no brak17 switch: brak17 prints its usage text and ends with errorlevel 1\n", argv[i]);
      return finish(&p, 1);
    }
  }
  const BatchOptions& b = batch_options;
  if (!unattended_run(b)) {
    say("no /E, /Z or valid /O: brak17 would start the interactive editor\n");
    line(&p, "interactive");
    return finish(&p, 0);
  }
  if (!find_host_database(db)) {
    say("%s not found: the run ends with errorlevel 4\n", database_path_text(*host).c_str());
    return finish(&p, 4);
  }
  RecordFile file;
  if (!read_record_file(database_file_path(), &file)) return finish(&p, 5);
  p.db = std::move(file.records);
  // The passes see every record as read_user_record gives it: repaired.
  for (UserRecord& r : p.db) repair_record(&r);
  p.now = current_time();

  int errorlevel = 0;
  // The order matters: a date renewed here can change the zap's verdict, and the zap decides which
  // records the sort sees. A pass not asked for is skipped, and one that returns false ends the
  // preview with the errorlevel it set.
  if (b.batch_expire && !preview_expiration(&p, expiration_rule_of(b), &errorlevel))
    return finish(&p, errorlevel);
  if (b.batch_zap && !preview_zap(db, &p, zap_criteria_of(b), &errorlevel)) return finish(&p, errorlevel);
  if (b.batch_sort && !preview_sort(db, &p, sort_keys_of(b), &errorlevel)) return finish(&p, errorlevel);
  return finish(&p, errorlevel);
}
