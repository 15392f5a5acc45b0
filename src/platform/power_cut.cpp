// The power-cut model: see power_cut.h.  Only the tests and the kill-loop
// benchmark turn it on (platform_power_cut_dump); a normal run never keeps
// anything here.
//
// Divisions:
//   1. the model (files, directories, name changes)
//   2. the notes of the file calls
//   3. the dump at the cut
//   4. a crash state from a dump (platform_power_cut_state)
#include "platform/power_cut.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "platform/dos.h"
#include "platform/host_calls.h"

// ------------------------------------------------------------ 1. the model

namespace {
using FileKey = std::pair<uint64_t, uint64_t>;  // device, inode

// One noted change not yet known to be on disk. A resize uses length and leaves offset at 0 and
// bytes empty; a write uses offset and bytes and leaves length at 0. The order in the pending list
// is the order of the calls, and replay relies on it.
struct PendingChange {
  uint64_t sequence;
  bool resize;        // a size change to length, else a write at offset
  uint64_t offset;    // of the write
  uint64_t length;    // the new size
  std::string bytes;  // written
};

// The file's present contents are durable with every pending change applied in order. An empty
// name means no path leads to the file any more, so the rebuilding of a crash state writes nothing
// for it.
struct TrackedFile {
  std::string name;     // host path now ("" when unlinked)
  std::string durable;  // what a power cut leaves at least
  std::vector<PendingChange> pending;
};

enum NameChange : uint8_t { NAME_CREATE = 1, NAME_RENAME = 2, NAME_UNLINK = 3 };

// One logged name change. The sequence runs across all directories, so changes taken from several
// logs can be sorted back into one history.
struct NameOp {
  uint64_t sequence;
  uint8_t kind;
  std::string from, to;  // create and unlink: from
  FileKey file;
};

struct DirectoryLog {
  std::vector<NameOp> ops;  // since the directory's last sync
};

// Files and directories are keyed by device and inode, not by path, so a renamed file keeps its
// durable image and pending changes. File changes and name changes draw from the one sequence
// counter.
struct PowerModel {
  bool on = false;
  std::string dump_path;
  uint64_t sequence = 0;
  std::map<FileKey, TrackedFile> files;
  std::map<FileKey, DirectoryLog> directories;
};
}  // namespace

static PowerModel model;

bool power_model_on() {
  return model.on;
}

static bool key_of_fd(int fd, FileKey* key) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *key = FileKey{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

// lstat keys a symbolic link as itself, not as the file it points to.
static bool key_of_path(const std::string& path, FileKey* key) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *key = FileKey{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
static std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Reads with pread, so the descriptor's position stays where the caller had it. A read error ends
// the loop just as end of file does, and what was read so far is returned.
static std::string whole_file(int fd) {
  std::string bytes;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
    at += n;
  }
  return bytes;
}

// The file behind a descriptor, kept from its first change on with what it
// held then as its durable image.
static TrackedFile* track_fd(int fd) {
  FileKey key;
  if (!key_of_fd(fd, &key)) return nullptr;
  // A file already tracked must not be read again: its contents now include unsynced writes, which
  // would then pass for durable ones.
  auto found = model.files.find(key);
  if (found != model.files.end()) return &found->second;
  TrackedFile& file = model.files[key];
  char self[64], target[4096];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // A handle open for reading is read itself: a second open of a file this
  // process holds a write lease on would break the lease.  A write-only
  // handle (never leased) is read through a description of its own.
  int access = fcntl(fd, F_GETFL);
  if (access >= 0 && (access & O_ACCMODE) != O_WRONLY) {
    file.durable = whole_file(fd);
  } else {
    int reader = host_open(self, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (reader >= 0) {
      file.durable = whole_file(reader);
      host_close(reader);
    }
  }
  // readlink adds no terminating zero, so the name is built from the returned length.
  ssize_t n = readlink(self, target, sizeof target - 1);
  if (n > 0) file.name.assign(target, size_t(n));
  return &file;
}

// Logs the change under the directory that holds path and gives it its sequence number; the 0 the
// callers put there is only a filler. Nothing is logged when that directory cannot be examined.
static void add_name_op(const std::string& path, NameOp op) {
  FileKey directory;
  if (!key_of_path(directory_of(path), &directory)) return;
  op.sequence = ++model.sequence;
  model.directories[directory].ops.push_back(std::move(op));
}

// ----------------------------------------------------------- 2. the notes

void power_note_write(int fd, const void* data, size_t count) {
  if (!model.on) return;
  // A seek of 0 from the current position only asks for the position. A descriptor that cannot
  // seek, such as a pipe, gives -1 and is not noted.
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at >= 0) power_note_write_at(fd, static_cast<unsigned long long>(at), data, count);
}

void power_note_write_at(int fd, unsigned long long at, const void* data, size_t count) {
  if (!model.on) return;
  // On the first change this reads the file for its durable image, which is why the note has to
  // come before the write itself. The written bytes are copied, so the caller may reuse its
  // buffer.
  TrackedFile* file = track_fd(fd);
  if (file == nullptr) return;
  file->pending.push_back(PendingChange{++model.sequence, false, uint64_t(at), 0,
                                        std::string(static_cast<const char*>(data), count)});
}

void power_note_resize(int fd, long length) {
  if (!model.on) return;
  TrackedFile* file = track_fd(fd);
  if (file == nullptr) return;
  file->pending.push_back(PendingChange{++model.sequence, true, 0, uint64_t(length), std::string()});
}

// Applies one change to an image in memory. A write past the end first grows the image with zeros,
// as a sparse file reads: 2 bytes at offset 5 of a 3-byte image give 7 bytes, with bytes 3 and 4
// zero.
static void apply_change(std::string* image, const PendingChange& c) {
  if (c.resize) {
    image->resize(size_t(c.length), '\0');
    return;
  }
  if (image->size() < c.offset + c.bytes.size()) image->resize(size_t(c.offset + c.bytes.size()), '\0');
  image->replace(size_t(c.offset), c.bytes.size(), c.bytes);
}

void power_note_file_synced(int fd) {
  if (!model.on) return;
  FileKey key;
  if (!key_of_fd(fd, &key)) return;
  auto found = model.files.find(key);
  if (found == model.files.end()) return;
  // The sync makes all earlier changes permanent, so they are folded into the durable image oldest
  // first. A file with no entry has had no change noted and needs none.
  for (const PendingChange& c : found->second.pending) apply_change(&found->second.durable, c);
  found->second.pending.clear();
}

void power_note_directory_synced(const std::string& host_directory) {
  if (!model.on) return;
  FileKey key;
  if (key_of_path(host_directory, &key)) model.directories[key].ops.clear();
}

void power_note_created(const std::string& host_path) {
  if (!model.on) return;
  FileKey key;
  if (!key_of_path(host_path, &key)) return;
  // A new entry starts with an empty durable image, and later writes find this entry instead of
  // reading the file. So a cut before the first sync can leave the new file empty.
  TrackedFile& file = model.files[key];
  file.name = host_path;
  add_name_op(host_path, NameOp{0, NAME_CREATE, host_path, std::string(), key});
}

void power_note_renamed(const std::string& from, const std::string& to) {
  if (!model.on) return;
  FileKey key;
  // The file is looked up under its new name, since the old one is gone once the rename is done.
  if (!key_of_path(to, &key)) return;
  auto found = model.files.find(key);
  if (found != model.files.end()) found->second.name = to;
  add_name_op(to, NameOp{0, NAME_RENAME, from, to, key});
}

void power_prepare_unlink(const std::string& host_path) {
  if (!model.on) return;
  int fd = host_open(host_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  TrackedFile* file = track_fd(fd);
  // power_note_unlinked finds the file by comparing names, so the name is set to the very spelling
  // the caller uses, which may differ from the one the descriptor's link gave.
  if (file != nullptr) file->name = host_path;
  host_close(fd);
}

void power_note_unlinked(const std::string& host_path) {
  if (!model.on) return;
  // The path has no inode to look up any more, so the search goes by name. The entry stays, with
  // its name cleared, because undoing the unlink needs its contents.
  for (auto& [key, file] : model.files)
    if (file.name == host_path) {
      file.name.clear();
      add_name_op(host_path, NameOp{0, NAME_UNLINK, host_path, std::string(), key});
      return;
    }
}

// ------------------------------------------------------------- 3. the dump

static void put_u64(std::string* out, uint64_t v) {
  // Numbers go out as 8 raw bytes in the host's byte order, which Reader::u64 takes back the same
  // way.
  out->append(reinterpret_cast<const char*>(&v), sizeof v);
}
static void put_text(std::string* out, const std::string& text) {
  put_u64(out, text.size());
  out->append(text);
}

// Drops whatever was kept before; null leaves the model off. The dump file itself is opened only
// at the cut.
void platform_power_cut_dump(const char* host_path) {
  model = PowerModel{};
  if (host_path == nullptr) return;
  model.on = true;
  model.dump_path = host_path;
}

// The field order here must match the reads in platform_power_cut_state. Directory keys are left
// out: replay needs only where one directory's list ends and the next begins.
void power_cut_now() {
  std::string out;
  put_u64(&out, model.files.size());
  for (const auto& [key, file] : model.files) {
    put_u64(&out, key.first);
    put_u64(&out, key.second);
    put_text(&out, file.name);
    put_text(&out, file.durable);
    put_u64(&out, file.pending.size());
    for (const PendingChange& c : file.pending) {
      put_u64(&out, c.sequence);
      put_u64(&out, c.resize ? 1 : 0);
      put_u64(&out, c.offset);
      put_u64(&out, c.length);
      put_text(&out, c.bytes);
    }
  }
  put_u64(&out, model.directories.size());
  for (const auto& [key, directory] : model.directories) {
    put_u64(&out, directory.ops.size());
    for (const NameOp& op : directory.ops) {
      put_u64(&out, op.sequence);
      put_u64(&out, op.kind);
      put_text(&out, op.from);
      put_text(&out, op.to);
      put_u64(&out, op.file.first);
      put_u64(&out, op.file.second);
    }
  }
  int fd = ::open(model.dump_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    host_write_full(fd, out.data(), out.size());
    ::close(fd);
  }
  // SIGKILL cannot be caught, so no handler, exit function or stream flush runs, much as in a real
  // power cut. 137 is 128 + 9, the status a shell reports for that signal.
  kill(getpid(), SIGKILL);
  _exit(137);
}

// ------------------------------------------------ 4. a crash state from a dump

namespace {
// Walks the dump by position. A failed read clears ok, which stays false, so callers can read
// several fields and test once. It holds a reference, so the bytes must outlive it.
struct Reader {
  const std::string& bytes;
  size_t at = 0;
  bool ok = true;
  uint64_t u64() {
    uint64_t v = 0;
    if (at + sizeof v > bytes.size()) {
      ok = false;
      return 0;
    }
    std::memcpy(&v, bytes.data() + at, sizeof v);
    at += sizeof v;
    return v;
  }
  std::string text() {
    uint64_t n = u64();
    // Comparing with the bytes that remain, rather than adding n to at, keeps a huge damaged
    // length from wrapping round.
    if (!ok || n > bytes.size() - at) {
      ok = false;
      return std::string();
    }
    std::string t = bytes.substr(at, size_t(n));
    at += size_t(n);
    return t;
  }
};
}  // namespace

static bool write_whole(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = host_write_full(fd, bytes.data(), bytes.size()) == long(bytes.size()) || bytes.empty();
  return ::close(fd) == 0 && ok;
}

// Works on the real files the killed process left: it takes back the lost name changes, then
// rewrites each named file. Random draws follow the dump's order, so the same dump, kind and seed
// choose the same state.
bool platform_power_cut_state(const char* dump_path, PowerCutModel kind, uint32_t seed,
                              const char* prefix_file_name) {
  int fd = ::open(dump_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes = whole_file(fd);
  ::close(fd);
  Reader in{bytes};
  std::map<FileKey, TrackedFile> files;
  uint64_t file_count = in.u64();
  for (uint64_t i = 0; in.ok && i < file_count; i++) {
    FileKey key;
    key.first = in.u64();
    key.second = in.u64();
    TrackedFile& file = files[key];
    file.name = in.text();
    file.durable = in.text();
    uint64_t pending = in.u64();
    for (uint64_t k = 0; in.ok && k < pending; k++) {
      PendingChange c;
      c.sequence = in.u64();
      c.resize = in.u64() != 0;
      c.offset = in.u64();
      c.length = in.u64();
      c.bytes = in.text();
      file.pending.push_back(std::move(c));
    }
  }
  std::mt19937 random(seed);
  // The name changes that the cut loses: after the persisting prefix of
  // each directory's list.
  std::vector<NameOp> lost;
  uint64_t directory_count = in.u64();
  for (uint64_t d = 0; in.ok && d < directory_count; d++) {
    std::vector<NameOp> ops;
    uint64_t count = in.u64();
    for (uint64_t k = 0; in.ok && k < count; k++) {
      NameOp op;
      op.sequence = in.u64();
      op.kind = uint8_t(in.u64());
      op.from = in.text();
      op.to = in.text();
      op.file.first = in.u64();
      op.file.second = in.u64();
      ops.push_back(std::move(op));
    }
    // With three changes the random case keeps 0 to 3 of them, always the oldest, so a directory
    // never keeps a later change while losing an earlier one.
    size_t kept = kind == POWER_SYNCED_ONLY ? 0
                  : kind == POWER_PREFIX    ? ops.size()
                                            : size_t(random() % (ops.size() + 1));
    lost.insert(lost.end(), ops.begin() + long(kept), ops.end());
  }
  // Up to here nothing on disk was touched, so a damaged dump changes nothing.
  if (!in.ok) return false;
  // Newest first, because each undo expects the names as that change left them. For create A, then
  // rename A to B, the rename goes back first and A is then removed; the other way round, A would
  // come back.
  std::sort(lost.begin(), lost.end(),
            [](const NameOp& a, const NameOp& b) { return a.sequence > b.sequence; });
  for (const NameOp& op : lost) {
    auto found = files.find(op.file);
    TrackedFile* file = found == files.end() ? nullptr : &found->second;
    switch (op.kind) {
      case NAME_RENAME:
        if (::rename(op.to.c_str(), op.from.c_str()) != 0) return false;
        if (file != nullptr) file->name = op.from;
        break;
      case NAME_UNLINK:
        // Only an empty file is put back here; the loop over the files fills it in, which is why
        // the file must be in the dump.
        if (file == nullptr || !write_whole(op.from, std::string())) return false;
        file->name = op.from;
        break;
      case NAME_CREATE:
        // A name already gone is as good as removed. Clearing the entry's name below keeps the
        // later loop from creating the file again.
        if (::unlink(op.from.c_str()) != 0 && errno != ENOENT) return false;
        if (file != nullptr) file->name.clear();
        break;
    }
  }
  // The files' bytes: the durable image and the changes that survive.
  for (auto& [key, file] : files) {
    if (file.name.empty()) continue;
    std::string image = file.durable;
    bool prefix_only = kind == POWER_PREFIX && prefix_file_name != nullptr &&
                       file.name.size() >= std::strlen(prefix_file_name) &&
                       ascii_equal_nocase(file.name.substr(file.name.size() - std::strlen(prefix_file_name)),
                                          prefix_file_name);
    // The budget counts how many bytes of the pending changes reach the disk, a resize counting as
    // 1. Writes of 10 and 4 bytes give a draw from 0 to 14; with 12, the first write survives
    // whole and the second keeps 2 bytes.
    uint64_t budget = 0;
    if (prefix_only) {
      uint64_t total = 0;
      for (const PendingChange& c : file.pending) total += c.resize ? 1 : c.bytes.size();
      budget = total == 0 ? 0 : random() % (total + 1);
    }
    for (const PendingChange& c : file.pending) {
      // In a random subset each change has its own even chance, so a later write can survive an
      // earlier one that is lost; any gap this leaves past the end reads as zeros.
      bool survives = kind == POWER_PREFIX ? true : kind == POWER_RANDOM_SUBSET ? (random() & 1) != 0 : false;
      if (prefix_only) {
        uint64_t size = c.resize ? 1 : c.bytes.size();
        if (budget == 0) break;
        if (size > budget) {
          PendingChange torn = c;
          torn.bytes.resize(size_t(budget));
          if (!c.resize) apply_change(&image, torn);
          break;
        }
        budget -= size;
      }
      if (survives) apply_change(&image, c);
    }
    if (!write_whole(file.name, image)) return false;
  }
  return true;
}
