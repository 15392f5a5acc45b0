// brakutil export: every record of the database (or of the save file) with
// its record number and every field, as CSV (RFC 4180, one header line),
// one JSON array, or JSON Lines.  Damaged records are exported as the editor
// shows them; with -v, what the editor would repair is said on standard
// error.
//
// The file is read a run of records at a time, shared as the host holds it,
// and each record is written straight into a large output buffer: the
// text through tables of each code page 437 byte's UTF-8 form, numbers with
// to_chars, times by day arithmetic from the clock's answer for the day.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "brakutil/brakutil.h"
#include "brakutil/export_fields.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

namespace {
enum Format { FORMAT_CSV, FORMAT_JSON, FORMAT_JSONL };
}

static std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ------------------------------------------------------- the text forms

// A byte's form in the output: up to 8 bytes (6 at most: "\u001f"), always
// copied 8 at a time (the buffer keeps the room) and then counted by its
// length.
namespace {
struct Form {
  char bytes[8];
  uint8_t length;
};
// What a byte asks of the field that holds it.
enum ByteKind : uint8_t {
  CSV_QUOTES = 1,        // record text: the CSV field is quoted
  JSON_ESCAPES = 2,      // record text: the JSON string needs the escaped forms
  CONVERTED = 4,         // record text: its UTF-8 is not the byte itself
  RAW_CSV_QUOTES = 8,    // a name or a letter: the CSV field is quoted
  RAW_JSON_ESCAPES = 16  // a name or a letter: the JSON string is escaped
};
struct TextForms {
  Form plain[256];             // record text: the byte's UTF-8 (its glyph), as cp437_to_utf8 writes it
  Form csv_quoted[256];        // within a quoted CSV field (quotes doubled)
  Form json_escaped[256];      // within a JSON string (escaped as the JSON library escapes)
  Form raw_json_escaped[128];  // a name's or a letter's ASCII byte, escaped
  uint8_t kind[256];           // ByteKind bits
  char key_letters[32];        // key_set_letter of each bit
};
}  // namespace

static Form form_of(const std::string& text) {
  Form form{};
  std::memcpy(form.bytes, text.data(), text.size() < 8 ? text.size() : 8);
  form.length = uint8_t(text.size() < 8 ? text.size() : 8);
  return form;
}

// RFC 4180: a field holding a comma, a quote or a line end is quoted, its
// quotes doubled.
static bool csv_needs_quotes(const std::string& text) {
  return text.find_first_of(",\"\r\n") != std::string::npos;
}
static std::string csv_doubled(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out;
}
// A JSON string's text without its quotes.
static std::string json_inner(const std::string& text) {
  std::string quoted = json_string(text);
  return quoted.substr(1, quoted.size() - 2);
}
static bool json_needs_escapes(const std::string& text) {
  for (char c : text)
    if (c == '"' || c == '\\' || uint8_t(c) < 0x20) return true;
  return false;
}

// Made from the conversion and the quoting rules themselves, byte by byte
// (each of them works on one character at a time).
static const TextForms& text_forms() {
  static const TextForms* forms = [] {
    auto* t = new TextForms{};
    for (int c = 1; c < 256; c++) {
      const char byte = char(c);
      const std::string utf8 = cp437_to_utf8(&byte, 1);
      t->plain[c] = form_of(utf8);
      t->csv_quoted[c] = form_of(csv_doubled(utf8));
      t->json_escaped[c] = form_of(json_inner(utf8));
      const std::string raw(1, byte);
      if (c < 128) t->raw_json_escaped[c] = form_of(json_inner(raw));
      t->kind[c] =
          uint8_t((csv_needs_quotes(utf8) ? CSV_QUOTES : 0) | (json_needs_escapes(utf8) ? JSON_ESCAPES : 0) |
                  (utf8 != raw ? CONVERTED : 0) | (csv_needs_quotes(raw) ? RAW_CSV_QUOTES : 0) |
                  (c >= 128 || json_needs_escapes(raw) ? RAW_JSON_ESCAPES : 0));
    }
    for (int bit = 0; bit < 32; bit++) t->key_letters[bit] = key_set_letter(bit);
    return t;
  }();
  return *forms;
}

// What comes before each value: a comma (CSV), or the key and the comma
// before it (JSON: '{"record":' first, then ',"name":').
namespace {
struct FieldPrefix {
  char bytes[32];
  uint8_t length;
};
}  // namespace

static const FieldPrefix* json_prefixes() {
  static const std::vector<FieldPrefix> prefixes = [] {
    std::vector<FieldPrefix> out;
    const std::vector<const char*>& names = export_field_names();
    for (size_t i = 0; i < names.size(); i++) {
      std::string text(i == 0 ? "{" : ",");
      text += json_string(names[i]);
      text += ':';
      FieldPrefix p{};
      std::memcpy(p.bytes, text.data(), text.size() < sizeof p.bytes ? text.size() : sizeof p.bytes);
      p.length = uint8_t(text.size());
      out.push_back(p);
    }
    return out;
  }();
  return prefixes.data();
}

// ---------------------------------------------------- a record written

// The most one record takes in either form, with the room of the last
// 8-byte copy: every text byte in its longest form, every other value at
// its longest, every key.
constexpr size_t RECORD_ROOM = 16384;

// Eight bytes at a time (the text of a record, within its 1024 bytes).
constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGHS = 0x8080808080808080ULL;
// The high bit of each byte that is 0: exact up to the first such byte.
static inline uint64_t zero_bytes(uint64_t x) {
  return (x - ONES) & ~x & HIGHS;
}
// Nonzero when a byte is below n (n up to 128).
static inline uint64_t bytes_below(uint64_t x, uint8_t n) {
  return (x - ONES * n) & ~x & HIGHS;
}
static inline uint64_t bytes_equal(uint64_t x, uint8_t c) {
  return zero_bytes(x ^ (ONES * c));
}
constexpr bool LITTLE_ENDIAN_WORDS = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// "00" to "99".
static const char* digit_pairs() {
  static const char pairs[201] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  return pairs;
}

// A number in decimal, as to_chars writes it (the output keeps 24 bytes
// of room).
static inline char* write_number(char* o, long long value) {
  if (value < 0) return std::to_chars(o, o + 24, value).ptr;
  uint64_t v = uint64_t(value);
  if (v < 10) {
    *o = char('0' + v);
    return o + 1;
  }
  if (v < 100) {
    std::memcpy(o, digit_pairs() + 2 * v, 2);
    return o + 2;
  }
  // The count of digits from the bit length, then from the last digit back.
  static const uint64_t powers[20] = {1ULL,
                                      10ULL,
                                      100ULL,
                                      1000ULL,
                                      10000ULL,
                                      100000ULL,
                                      1000000ULL,
                                      10000000ULL,
                                      100000000ULL,
                                      1000000000ULL,
                                      10000000000ULL,
                                      100000000000ULL,
                                      1000000000000ULL,
                                      10000000000000ULL,
                                      100000000000000ULL,
                                      1000000000000000ULL,
                                      10000000000000000ULL,
                                      100000000000000000ULL,
                                      1000000000000000000ULL,
                                      10000000000000000000ULL};
  const unsigned estimate = (unsigned(64 - __builtin_clzll(v)) * 1233) >> 12;  // log10, or one more
  const unsigned digits = estimate - (v < powers[estimate]) + 1;
  char* const end = o + digits;
  char* at = end;
  while (v >= 100) {
    at -= 2;
    std::memcpy(at, digit_pairs() + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10)
    std::memcpy(at - 2, digit_pairs() + 2 * v, 2);
  else
    at[-1] = char('0' + v);
  return end;
}

// A value's name as it is written in one format: names come from a few
// fixed tables, so each is made once and then copied.
namespace {
struct NameForm {
  const char* name;
  char bytes[32];
  uint8_t length;
};
struct NameForms {
  NameForm slots[128];
};
}  // namespace

namespace {
// Writes the fields of visit_export_fields at out, in CSV (each value and a
// comma after it) or as one JSON object's members (each key before its
// value).  Each call takes out into a local and gives it back, so that the
// loops keep it in a register.
template <bool JSON>
struct RecordWriter {
  char* out;
  const TextForms& forms;
  const FieldPrefix* prefixes;
  RecordTimes* times;
  NameForms* names;
  const char* record_end;  // text may be read 8 bytes at a time up to here
  unsigned field;

  char* begin() {
    char* o = out;
    if constexpr (JSON) {
      std::memcpy(o, prefixes[field].bytes, sizeof prefixes[field].bytes);
      o += prefixes[field].length;
      field++;
    }
    return o;
  }
  void end(char* o) {
    if (!JSON) *o++ = ',';
    out = o;
  }
  static char* put(char* o, const char* text, size_t length) {
    std::memcpy(o, text, length);
    return o + length;
  }
  static char* put_forms(char* o, const Form* table, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; i++) {
      const Form& form = table[bytes[i]];
      std::memcpy(o, form.bytes, 8);
      o += form.length;
    }
    return o;
  }

  void number(long long value) { end(write_number(begin(), value)); }

  // The text's length up to its terminator and whether a byte of it needs
  // more than a copy (CONVERTED, or the format's escapes); eight bytes at a
  // time where the record holds them.
  size_t scan(const uint8_t* bytes, size_t size, bool* plain) const {
    if (LITTLE_ENDIAN_WORDS &&
        reinterpret_cast<const char*>(bytes) + ((size + 7) & ~size_t(7)) <= record_end) {
      uint64_t odd = 0;
      for (size_t i = 0; i < size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        uint64_t ends = zero_bytes(word);
        if (size - i < 8) ends |= HIGHS << (8 * (size - i));
        const unsigned text = ends ? unsigned(__builtin_ctzll(ends)) / 8 : 8;
        // The bytes after the text count as 'A'.
        const uint64_t keep = text == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * text)) - 1;
        const uint64_t t = (word & keep) | (ONES * 'A' & ~keep);
        odd |= bytes_below(t, 0x20) | (t & HIGHS) | bytes_equal(t, 0x7F);
        odd |= JSON ? bytes_equal(t, '"') | bytes_equal(t, '\\') : bytes_equal(t, ',') | bytes_equal(t, '"');
        if (text < 8) {
          *plain = odd == 0;
          return i + text;
        }
      }
      *plain = odd == 0;
      return size;
    }
    size_t length = 0;
    unsigned kinds = 0;
    while (length < size && bytes[length] != 0) kinds |= forms.kind[bytes[length++]];
    *plain = (kinds & (CONVERTED | (JSON ? JSON_ESCAPES : CSV_QUOTES))) == 0;
    return length;
  }

  void text(const char* field_text, size_t size) {
    char* o = begin();
    const auto* bytes = reinterpret_cast<const uint8_t*>(field_text);
    bool plain = false;
    const size_t length = scan(bytes, size, &plain);
    if (plain) {
      // Printable ASCII without a mark to quote or escape: as it is, eight
      // bytes at a time (scan read them so).
      if (JSON) *o++ = '"';
      if (LITTLE_ENDIAN_WORDS && field_text + ((length + 7) & ~size_t(7)) <= record_end) {
        for (size_t i = 0; i < length; i += 8) std::memcpy(o + i, field_text + i, 8);
        o += length;
      } else {
        o = put(o, field_text, length);
      }
      if (JSON) *o++ = '"';
      end(o);
      return;
    }
    unsigned kinds = 0;
    for (size_t i = 0; i < length; i++) kinds |= forms.kind[bytes[i]];
    const unsigned escapes = JSON ? JSON_ESCAPES : CSV_QUOTES;
    const bool quoted = JSON || (kinds & CSV_QUOTES);
    if (quoted) *o++ = '"';
    if (kinds & escapes)
      o = put_forms(o, JSON ? forms.json_escaped : forms.csv_quoted, bytes, length);
    else
      o = put_forms(o, forms.plain, bytes, length);
    if (quoted) *o++ = '"';
    end(o);
  }
  // Text written as it is: a value's name, the protocol letter.
  void raw(const char* text, size_t length) { end(write_raw(begin(), text, length)); }
  char* write_raw(char* o, const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    unsigned kinds = 0;
    for (size_t i = 0; i < length; i++) kinds |= forms.kind[bytes[i]];
    if constexpr (JSON) {
      if (!(kinds & RAW_JSON_ESCAPES)) {
        *o++ = '"';
        o = put(o, text, length);
        *o++ = '"';
      } else {
        bool ascii = true;
        for (size_t i = 0; i < length; i++) ascii = ascii && bytes[i] < 128;
        if (ascii) {
          *o++ = '"';
          o = put_forms(o, forms.raw_json_escaped, bytes, length);
          *o++ = '"';
        } else {
          const std::string quoted = json_string(std::string(text, length));
          o = put(o, quoted.data(), quoted.size());
        }
      }
    } else {
      if (!(kinds & RAW_CSV_QUOTES)) {
        o = put(o, text, length);
      } else {
        *o++ = '"';
        for (size_t i = 0; i < length; i++) {
          if (text[i] == '"') *o++ = '"';
          *o++ = text[i];
        }
        *o++ = '"';
      }
    }
    return o;
  }
  void name(const char* value) {
    NameForm& form = names->slots[(reinterpret_cast<uintptr_t>(value) >> 2) % 128];
    if (form.name != value) {
      char made[RECORD_ROOM / 16];
      const size_t length = std::strlen(value);
      if (length > 32) {
        raw(value, length);
        return;
      }
      form.length = uint8_t(write_raw(made, value, length) - made);
      if (form.length > sizeof form.bytes) {
        form.name = nullptr;
        raw(value, length);
        return;
      }
      std::memcpy(form.bytes, made, form.length);
      form.name = value;
    }
    char* o = begin();
    std::memcpy(o, form.bytes, sizeof form.bytes);
    end(o + form.length);
  }
  void letter(char value) { raw(&value, 1); }
  void flag(bool value) {
    char* o = begin();
    std::memcpy(o, value ? "true\0\0\0\0" : "false\0\0\0", 8);
    end(o + (value ? 4 : 5));
  }
  void null() {
    char* o = begin();
    end(JSON ? put(o, "null", 4) : o);
  }
  void time(uint32_t value) {
    char* o = begin();
    char* text_end = write_iso_time(JSON ? o + 1 : o, value, times);
    if (text_end == nullptr) {
      end(JSON ? put(o, "null", 4) : o);
      return;
    }
    if (JSON) {
      *o = '"';
      *text_end++ = '"';
    }
    end(text_end);
  }
  void money(uint16_t cents) {
    char* o = write_number(begin(), cents / 100);
    *o++ = '.';
    std::memcpy(o, digit_pairs() + 2 * (cents % 100), 2);
    end(o + 2);
  }
  void keys(uint32_t bits) {
    char* o = begin();
    if (JSON) *o++ = '"';
    for (; bits; bits &= bits - 1) *o++ = forms.key_letters[__builtin_ctz(bits)];
    if (JSON) *o++ = '"';
    end(o);
  }
  void date(int year, unsigned month, unsigned day) {
    char* o = begin();
    if (JSON) *o++ = '"';
    // "%04d-%02u-%02u"
    char digits[24];
    const size_t length = size_t(write_number(digits, year) - digits);
    for (size_t i = length; i < 4; i++) *o++ = '0';
    o = put(o, digits, length);
    *o++ = '-';
    std::memcpy(o, digit_pairs() + 2 * (month % 100), 2);
    o[2] = '-';
    std::memcpy(o + 3, digit_pairs() + 2 * (day % 100), 2);
    o += 5;
    if (JSON) *o++ = '"';
    end(o);
  }
};
}  // namespace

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

// ------------------------------------------------------------ the run

// The records read at a time, and the output written at a time.
constexpr size_t RECORDS_PER_READ = 256;
constexpr size_t OUTPUT_BLOCK = 1 << 19;

// The records are written by a few formatting threads, each a chunk of
// chunk_records at a time (the next one not taken yet): it reads the
// chunk's records itself, at their place in the file, and writes them into
// a part of its own.  Each thread has two parts, one it writes while the
// other waits to be written out.  A chunk whose records do not fit in a
// part (records of many escaped bytes) goes on in the thread's other part.
// A file of one chunk, or one where no thread can be had, is written by
// the main thread alone, the same way.
//
// The main thread takes the parts in the file's order and writes the
// output in blocks of about OUTPUT_BLOCK, each with the -v lines of its
// records: a block ends before the first record that finds it OUTPUT_BLOCK
// long or more.  Each block goes out as one gathered write of the pieces of
// parts it is made of, its lines before it, and after a write that failed
// nothing more goes out, not even the lines of a later block.  A block is
// written only once it is whole, so the parts it is made of wait in it; when
// a thread can go no further for want of a part the block holds, the block
// takes a copy of their bytes and lets the parts go.
//
// No thread waits on a later chunk than its own: the main thread waits for
// the earliest part not taken, and the thread that writes it waits at most
// for its own earlier part, which the main thread has then taken (and lets
// go, if the block being made holds it).
constexpr size_t CHUNK_RECORDS = 2 * RECORDS_PER_READ;  // the most a chunk takes
constexpr size_t PART_LIMIT = OUTPUT_BLOCK;  // a record is begun below this, with RECORD_ROOM after it
constexpr unsigned FORMATTING_THREADS = 4;

// The records of a chunk: about what fills a part, written in one go (a
// block of the CSV's short lines is otherwise made of more parts than the
// threads have, and waits for them).
static size_t chunk_records(Format format) {
  return format == FORMAT_CSV ? CHUNK_RECORDS : RECORDS_PER_READ;
}

namespace {
// A thread that takes no signal meant for the process (a hang-up, a
// break); those its own calls raise (a fault of its own) it takes as the
// process would.  Not joinable when none can be had.
template <typename Work>
std::thread start_quiet_thread(Work work) {
  sigset_t all, old;
  sigfillset(&all);
  for (int raised : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ})
    sigdelset(&all, raised);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread thread;
  try {
    thread = std::thread(work);
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

// How a chunk's reading ended.
enum ChunkEnd : uint8_t {
  CHUNK_READ,    // every record of it was read
  CHUNK_SHORT,   // fewer (the host shortened the file): the last chunk
  CHUNK_FAILED,  // a read failed: the records before it stand, then the export fails
};

struct Part {
  std::unique_ptr<char[]> bytes{new char[PART_LIMIT + RECORD_ROOM]};
  size_t size = 0;
  std::string messages;
  size_t records = 0;
  uint32_t ends[CHUNK_RECORDS];          // where each record's bytes end
  uint32_t message_ends[CHUNK_RECORDS];  // and its -v lines
  size_t chunk = 0;
  unsigned index = 0;  // the part of its chunk, from 0
  bool last = false;   // the chunk's last part
  ChunkEnd end = CHUNK_READ;
  // Under the pool's lock: given back, being written by its thread, written
  // (not taken yet), taken by the main thread (and perhaps held by a block).
  enum State : uint8_t { FREE, WRITING, DONE, TAKEN } state = FREE;

  void begin(size_t of_chunk, unsigned number) {
    chunk = of_chunk;
    index = number;
    size = 0;
    records = 0;
    messages.clear();
    last = false;
    end = CHUNK_READ;
  }
};

// -v: the lines said of a record, added to text.
struct Messages {
  std::string prefix;  // "brakutil: /srv/bbs/USER.DAT record "
  std::vector<Finding> findings;
  void record(const UserRecord& stored, uint32_t number, std::string* text) {
    findings.clear();
    record_findings(stored, number, &findings);
    for (const Finding& f : findings) {
      *text += prefix;
      char digits[16];
      text->append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
      *text += ": ";
      *text += f.detail;
      *text += '\n';
    }
  }
};

// The record times of a record's fields, gathered for
// record_times_prepare.
struct TimesGathered {
  std::vector<uint32_t> times;
  void number(long long) {}
  void text(const char*, size_t) {}
  void name(const char*) {}
  void letter(char) {}
  void flag(bool) {}
  void time(uint32_t value) { times.push_back(value); }
  void money(uint16_t) {}
  void keys(uint32_t) {}
  void date(int, unsigned, unsigned) {}
  void null() {}
};

// What one thread writes with: the file, the record times all threads
// share, and its own records, names and -v lines.
struct Formatter {
  int handle;
  size_t count;  // records in the file
  Format format;
  bool verbose;
  RecordTimes* times;
  Messages messages;
  NameForms names{};
  std::unique_ptr<UserRecord[]> records;  // a chunk's, once it writes
  TimesGathered times_gathered;
  bool preparing = true;  // the times of each chunk are asked before it is written
};
}  // namespace

static const char* record_end(const UserRecord& record) {
  return reinterpret_cast<const char*>(&record) + sizeof record;
}

// One record (as the editor shows it) as one CSV line or one JSON object,
// written at o (RECORD_ROOM bytes); n counts the records before it.  The
// end of what it wrote.
static char* write_export_record(char* o, Format format, const UserRecord& shown, uint32_t number, size_t n,
                                 RecordTimes* times, NameForms* names) {
  if (format == FORMAT_CSV) {
    RecordWriter<false> writer{o, text_forms(), nullptr, times, names, record_end(shown), 0};
    visit_export_fields(shown, number, writer);
    // The comma after the last value becomes the line's end.
    std::memcpy(writer.out - 1, "\r\n", 2);
    return writer.out + 1;
  }
  if (format == FORMAT_JSON) {
    if (n) *o++ = ',';
    *o++ = '\n';
  }
  RecordWriter<true> writer{o, text_forms(), json_prefixes(), times, names, record_end(shown), 0};
  visit_export_fields(shown, number, writer);
  o = writer.out;
  *o++ = '}';
  if (format == FORMAT_JSONL) *o++ = '\n';
  return o;
}

// Reads chunk and writes its records into part and the parts hand_over
// gives back for the rest; hand_over takes a part written (the last one
// with last set) and returns the part to go on in, or nullptr to stop.
template <typename HandOver>
static void write_chunk(Formatter* f, size_t chunk, Part* part, HandOver hand_over) {
  const size_t first = chunk * chunk_records(f->format);
  const size_t want = std::min(chunk_records(f->format), f->count - first);
  if (!f->records) f->records.reset(new UserRecord[chunk_records(f->format)]);
  // In runs of RECORDS_PER_READ, as a reader from the start would read
  // them: a run that cannot be read at all fails, one read in part is the
  // file's new end.
  size_t got = 0;
  ChunkEnd end = CHUNK_READ;
  while (got < want) {
    const size_t run = std::min(RECORDS_PER_READ, want - got);
    const long n =
        dos_read_at(f->handle, long(first + got) * long(RECORD_SIZE), &f->records[got], run * RECORD_SIZE);
    if (n < 0) {
      end = CHUNK_FAILED;
      break;
    }
    got += size_t(n) / RECORD_SIZE;
    if (size_t(n) < run * RECORD_SIZE) {
      end = CHUNK_SHORT;
      break;
    }
  }
  // The clock's answers for the chunk's times, asked at once, until a
  // chunk finds them all known (the days of the rest are mostly known too;
  // one that is not is asked when it comes).
  if (f->preparing) {
    f->times_gathered.times.clear();
    for (size_t i = 0; i < got; i++) visit_export_fields(f->records[i], 0, f->times_gathered);
    f->preparing =
        record_times_prepare(f->times, f->times_gathered.times.data(), f->times_gathered.times.size());
  }
  unsigned number = 0;
  part->begin(chunk, number);
  for (size_t i = 0; i < got; i++) {
    if (part->size >= PART_LIMIT) {
      part = hand_over(part);
      if (part == nullptr) return;
      part->begin(chunk, ++number);
    }
    UserRecord& record = f->records[i];
    const uint32_t record_number = uint32_t(first + i + 1);
    if (f->verbose) {
      f->messages.record(record, record_number, &part->messages);
      part->message_ends[part->records] = uint32_t(part->messages.size());
    }
    // As the editor shows it (shown_record), in place.
    repair_record(&record);
    repair_expire_mode(&record);
    char* at = part->bytes.get() + part->size;
    part->size += size_t(
        write_export_record(at, f->format, record, record_number, first + i, f->times, &f->names) - at);
    part->ends[part->records++] = uint32_t(part->size);
  }
  part->last = true;
  part->end = end;
  hand_over(part);
}

namespace {
// The parts of the formatting threads and the threads themselves.
class FormattingPool {
 public:
  FormattingPool(const Formatter& model, unsigned threads)
      : chunks_((model.count + chunk_records(model.format) - 1) / chunk_records(model.format)) {
    workers_.reserve(threads);
    for (unsigned t = 0; t < threads; t++) {
      auto worker = std::make_unique<Worker>(model);
      Worker* w = worker.get();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.push_back(std::move(worker));
      }
      w->thread = start_quiet_thread([this, w] { work(w); });
      if (!w->thread.joinable()) {
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.pop_back();
        break;
      }
    }
  }
  ~FormattingPool() { stop(); }
  FormattingPool(const FormattingPool&) = delete;

  bool running() const { return !workers_.empty(); }
  // The part index of chunk, once it is written; nullptr when the caller
  // holds parts (holding) and a thread can go no further without one, so
  // that it lets them go and asks again.
  Part* take(size_t chunk, unsigned index, bool holding) {
    std::unique_lock<std::mutex> lock(mutex_);
    Part* found = nullptr;
    waiting_ = true;
    done_.wait(lock, [&] {
      for (auto& w : workers_)
        for (Part& p : w->parts)
          if (p.state == Part::DONE && p.chunk == chunk && p.index == index) found = &p;
      return found != nullptr || (holding && stuck(chunk));
    });
    waiting_ = false;
    if (found) found->state = Part::TAKEN;
    return found;
  }
  // A part taken goes back to its thread.
  void give_back(Part* part) {
    std::lock_guard<std::mutex> lock(mutex_);
    part->state = Part::FREE;
    for (auto& w : workers_)
      if (part == &w->parts[0] || part == &w->parts[1]) w->part_free.notify_one();
  }
  // The threads stop where they are and are gone; the parts stay.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (auto& w : workers_) w->part_free.notify_one();
    }
    for (auto& w : workers_)
      if (w->thread.joinable()) w->thread.join();
  }

 private:
  static constexpr size_t NO_CHUNK = SIZE_MAX;
  struct Worker {
    explicit Worker(const Formatter& model)
        : formatter{model.handle, model.count, model.format, model.verbose, model.times, model.messages,
                    {},           nullptr,     {},           true} {}
    Formatter formatter;
    Part parts[2];
    size_t chunk = NO_CHUNK;  // the chunk it writes
    bool waiting = false;     // for a part of its own to be given back
    std::condition_variable part_free;
    std::thread thread;
  };
  size_t chunks_;
  size_t next_chunk_ = 0;
  bool stopping_ = false;
  bool waiting_ = false;  // the main thread waits in take
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::unique_ptr<Worker>> workers_;

  // Whether chunk cannot be written until the main thread lets go of the
  // parts it holds: its thread waits for a part of its own, or, not taken
  // yet, no thread has a part to take it with.  Under the lock.
  bool stuck(size_t chunk) const {
    for (auto& w : workers_)
      if (w->chunk == chunk) return w->waiting;
    for (auto& w : workers_)
      for (const Part& p : w->parts)
        if (p.state == Part::FREE) return false;
    return true;
  }

  // A part of w's that the main thread has given back, or nullptr when
  // the pool stops.  Under the lock.
  Part* free_part(Worker* w, std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (stopping_) return nullptr;
      for (Part& p : w->parts)
        if (p.state == Part::FREE) {
          p.state = Part::WRITING;
          return &p;
        }
      w->waiting = true;
      if (waiting_) done_.notify_one();
      w->part_free.wait(lock);
      w->waiting = false;
    }
  }

  void work(Worker* w) {
    for (;;) {
      Part* part;
      size_t chunk;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        part = free_part(w, lock);
        if (part == nullptr || next_chunk_ >= chunks_) {
          if (part) part->state = Part::FREE;
          return;
        }
        chunk = next_chunk_++;
        w->chunk = chunk;
      }
      bool ended = false;
      write_chunk(&w->formatter, chunk, part, [&](Part* written) -> Part* {
        std::unique_lock<std::mutex> lock(mutex_);
        written->state = Part::DONE;
        done_.notify_one();
        if (written->last) {
          w->chunk = NO_CHUNK;
          if (written->end != CHUNK_READ) {
            next_chunk_ = chunks_;  // nothing after it is read
            ended = true;
          }
          return nullptr;
        }
        return free_part(w, lock);
      });
      if (ended) return;
    }
  }
};

// The block being made, of the parts' bytes and of bytes of its own (the
// CSV header or the JSON array's brackets, and copies of parts let go).
// Its own bytes are always its first piece.
class BlockOutput {
 public:
  explicit BlockOutput(FormattingPool* pool) : pool_(pool) {}
  BlockOutput(const BlockOutput&) = delete;

  bool written() const { return !failed_; }
  bool holds_parts() const { return !held_.empty(); }
  // Bytes of its own, after what the block holds (which then becomes its
  // own too: this is for the CSV header or the JSON array's opening).
  void add(const char* text, size_t length) {
    copy_held();
    if (!own_) own_.reset(new char[OUTPUT_BLOCK + RECORD_ROOM]);
    std::memcpy(own_.get() + own_size_, text, length);
    own_size_ += length;
    size_ += length;
    pieces_.assign(1, DosPiece{own_.get(), own_size_});
  }
  // Text that stays where it is (a literal), after what the block holds.
  void add_fixed(const char* text, size_t length) {
    pieces_.push_back(DosPiece{text, length});
    size_ += length;
  }
  // The records of a part, each with its -v lines, each in the block
  // that is being made when it comes: the block is written before the
  // first record that finds it OUTPUT_BLOCK long.  False once a write
  // failed.  The part goes back to its thread, unless the block holds it.
  bool take(Part* part, bool verbose) {
    size_t from = 0, start = 0, said = 0;
    bool going = written();
    for (size_t i = 0; i < part->records && going; i++) {
      if (size_ >= OUTPUT_BLOCK) {
        if (from > start) pieces_.push_back(DosPiece{part->bytes.get() + start, from - start});
        start = from;
        write_block();
        going = written();
        if (!going) break;
      }
      if (verbose) {
        messages_.append(part->messages, said, part->message_ends[i] - said);
        said = part->message_ends[i];
      }
      size_ += part->ends[i] - from;
      from = part->ends[i];
    }
    if (going && from > start) {
      pieces_.push_back(DosPiece{part->bytes.get() + start, from - start});
      held_.push_back(part);
    } else {
      let_go(part);
    }
    return going;
  }
  // The bytes of the parts the block holds become its own; the parts go.
  void copy_held() {
    const size_t first = own_size_ ? 1 : 0;  // the pieces after its own bytes
    if (pieces_.size() <= first) return;
    if (!own_) own_.reset(new char[OUTPUT_BLOCK + RECORD_ROOM]);
    for (size_t p = first; p < pieces_.size(); p++) {
      std::memcpy(own_.get() + own_size_, pieces_[p].data, pieces_[p].count);
      own_size_ += pieces_[p].count;
    }
    pieces_.assign(1, DosPiece{own_.get(), own_size_});
    release_held();
  }
  // The lines of the block being made, unless a write failed.
  void write_messages() {
    if (written() && !messages_.empty()) tool_messages_write(messages_.data(), messages_.size());
    messages_.clear();
  }
  // Room for bytes of its own: a block OUTPUT_BLOCK long or more is written
  // first.  False once a write failed.
  bool make_room() {
    if (size_ >= OUTPUT_BLOCK) write_block();
    return written();
  }
  // The block made so far goes out (its lines first) and a new one is
  // begun.
  void write_block() {
    if (written()) {
      if (!messages_.empty()) tool_messages_write(messages_.data(), messages_.size());
      if (size_ && !tool_output_write_pieces(pieces_.data(), pieces_.size())) failed_ = true;
    }
    messages_.clear();
    pieces_.clear();
    size_ = 0;
    own_size_ = 0;
    release_held();
  }

 private:
  FormattingPool* pool_;  // where parts go back to (nullptr: the main thread's own)
  std::vector<DosPiece> pieces_;
  size_t size_ = 0;
  std::string messages_;
  std::vector<Part*> held_;
  std::unique_ptr<char[]> own_;  // OUTPUT_BLOCK + RECORD_ROOM, once needed
  size_t own_size_ = 0;
  bool failed_ = false;

  void let_go(Part* part) {
    if (pool_) pool_->give_back(part);
  }
  void release_held() {
    for (Part* part : held_) let_go(part);
    held_.clear();
  }
};
}  // namespace

// The CSV header line or the JSON array's opening.
static void write_export_start(BlockOutput* out, Format format) {
  const std::vector<const char*>& names = export_field_names();
  std::string start;
  if (format == FORMAT_CSV) {
    for (size_t i = 0; i < names.size(); i++) {
      if (i) start.push_back(',');
      start += names[i];
    }
    start += "\r\n";
  } else if (format == FORMAT_JSON) {
    start += "[";
  }
  if (!start.empty()) out->add(start.data(), start.size());
}

int run_export(Database& db, int argc, char** argv, HostRequest* host) {
  ExportRequest request;
  if (!parse_export_switches(argc, argv, host, &request)) return EXIT_USAGE;
  const Format format = request.format;

  if (!find_host(*host)) return EXIT_UNREADABLE;
  if (!find_host_database(db)) {
    say("%s not found\n", database_path_text(*host).c_str());
    return EXIT_UNREADABLE;
  }
  std::string path =
      request.save_file ? std::string(options.database_path) + options.save_name : database_file_path();
  const std::string shown_path = host_path_text(path.c_str());

  // Opened shared, as the host opens it, and held until the last record is
  // read: no pass that takes the file for itself (a sort, a zap) can run
  // between two runs of records.  The records are those of the length the
  // file had when it was opened, whole records only.
  int handle = open_with_retries(path.c_str(), DOS_READ, SH_DENYNONE, 3);
  if (handle < 0) {
    say("cannot open %s\n", shown_path.c_str());
    return EXIT_UNREADABLE;
  }
  const long length = dos_filelength(handle);
  if (length < 0) {
    say("cannot measure %s\n", shown_path.c_str());
    dos_close(handle);
    return EXIT_UNREADABLE;
  }
  const size_t count = size_t(length) / RECORD_SIZE;
  if (count > MAX_RECORDS) {
    say("%s holds more than 65534 records\n", shown_path.c_str());
    dos_close(handle);
    return EXIT_UNREADABLE;
  }
  const size_t trailing_bytes = size_t(length) - count * RECORD_SIZE;
  if (trailing_bytes)
    say("%s: %u bytes after the last whole record are no record and are not exported\n", shown_path.c_str(),
        unsigned(trailing_bytes));

  std::string error;
  if (!tool_output_open(request.output, &error)) {
    say("%s\n", error.c_str());
    dos_close(handle);
    return EXIT_UNREADABLE;
  }
  // The tables every thread reads are made before any starts.
  text_forms();
  json_prefixes();
  auto times = std::make_unique<RecordTimes>();
  Formatter model{handle, count, format, host->verbose, times.get(), Messages{}, {}, nullptr, {}, true};
  model.messages.prefix = "brakutil: " + shown_path + " record ";
  const size_t chunks = (count + chunk_records(format) - 1) / chunk_records(format);
  size_t done = 0;
  bool read_failed = false, shortened = false;
  // Whether the records after a chunk taken are to be taken too.
  auto chunk_taken = [&](const Part& part) {
    done += part.records;
    if (!part.last) return true;
    read_failed = part.end == CHUNK_FAILED;
    shortened = part.end == CHUNK_SHORT;
    return part.end == CHUNK_READ;
  };
  // A thread for each processor the process may use, up to four.
  const size_t threads = std::min<size_t>(std::min(FORMATTING_THREADS, dos_processors()), chunks);
  FormattingPool pool(model, chunks > 1 ? unsigned(threads) : 0);
  BlockOutput out(pool.running() ? &pool : nullptr);
  write_export_start(&out, format);
  if (pool.running()) {
    for (size_t chunk = 0, index = 0; chunk < chunks;) {
      Part* part = pool.take(chunk, unsigned(index), out.holds_parts());
      if (part == nullptr) {
        out.copy_held();
        continue;
      }
      const bool last = part->last;
      if (!out.take(part, host->verbose) || !chunk_taken(*part)) break;
      if (last) {
        chunk++;
        index = 0;
      } else {
        index++;
      }
    }
  } else {
    // No threads: each part is taken, and its bytes copied, as it is written.
    Formatter formatter{handle, count,   format, host->verbose, times.get(), model.messages,
                        {},     nullptr, {},     true};
    Part part;
    bool going = true;
    for (size_t chunk = 0; chunk < chunks && going; chunk++)
      write_chunk(&formatter, chunk, &part, [&](Part* written) -> Part* {
        going = out.take(written, host->verbose) && chunk_taken(*written);
        out.copy_held();
        return going ? written : nullptr;
      });
  }
  pool.stop();  // the formatting threads are done with the file
  dos_close(handle);
  // The lines of the block being made go out now, its bytes last.
  out.write_messages();
  if (read_failed) {
    tool_output_abandon();
    say("cannot read %s\n", shown_path.c_str());
    return EXIT_UNREADABLE;
  }
  if (shortened && out.written())
    say("%s changed while it was read: %zu records read\n", shown_path.c_str(), done);

  if (format == FORMAT_JSON && out.make_room()) {
    if (done == 0)
      out.add_fixed("]\n", 2);
    else
      out.add_fixed("\n]\n", 3);
  }
  out.write_block();
  const bool written = out.written();
  if (!tool_output_close(&error) || !written) {
    if (!tool_output_broken_pipe())
      say("%s\n", error.empty() ? "the output could not be written" : error.c_str());
    return EXIT_UNREADABLE;
  }
  return EXIT_CLEAN;
}
