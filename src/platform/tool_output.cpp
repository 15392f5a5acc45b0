// The data output of a companion command-line tool (brakutil): standard
// output, or a file that appears under its name only when it is complete,
// and the code page 437 text of the records as UTF-8.
//
// A file is written under a temporary name in its own directory (created
// exclusively and readable by its owner only, so nothing there is
// overwritten and no one else reads the users' passwords), flushed to the disk and
// then renamed over the name asked for: a tool that dies half way, or a
// write that fails, leaves the old file (or none) and never half of one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host_calls.h"
#include "platform/terminal.h"

std::string cp437_to_utf8(const char* text, size_t length) {
  std::string out;
  out.reserve(length + length / 2);
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    uint8_t c = uint8_t(text[i]);
    if (c < 0x80 && c >= 0x20 && c != 0x7F)
      out.push_back(char(c));
    else
      out += cp437_glyph_utf8(c);
  }
  return out;
}

static int output_fd = -1;
static bool output_is_file = false;    // written under a temporary name
static bool output_is_device = false;  // opened here, written in place
static bool output_failed = false;
static int output_errno = 0;
static std::string output_path;     // the name asked for
static std::string temporary_path;  // the name written
static std::string output_buffer;
// A file's bytes are sent on their way to the disk every few megabytes
// as they are written, so that the sync at the end has little left to
// wait for.
constexpr uint64_t WRITEBACK_STEP = uint64_t(4) << 20;
static uint64_t output_written = 0;   // bytes written to the file
static uint64_t writeback_start = 0;  // the first not yet sent on

constexpr size_t OUTPUT_CHUNK = 1 << 16;

static std::string error_text(const std::string& path, int number) {
  return path + ": " + std::strerror(number);
}

bool tool_output_open(const char* host_path, std::string* error) {
  output_buffer.clear();
  output_written = writeback_start = 0;
  output_failed = false;
  output_errno = 0;
  output_is_device = false;
  if (host_path == nullptr || std::strcmp(host_path, "-") == 0) {
    output_fd = STDOUT_FILENO;
    output_is_file = false;
    return true;
  }
  output_path = host_path;
  size_t slash = output_path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : output_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
  if (name.empty() || host_is_directory(output_path)) {
    *error = output_path + ": names a directory";
    return false;
  }
  struct stat link;
  if (lstat(output_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != geteuid() &&
      link.st_uid != 0) {
    // Another user's link: not followed, not replaced.
    *error = output_path + ": a link owned by another user, not followed";
    return false;
  }
  struct stat place;
  if (geteuid() == 0 && stat(directory.c_str(), &place) == 0 && !(place.st_mode & S_ISVTX) &&
      (place.st_uid != 0 || (place.st_mode & S_IWOTH) || ((place.st_mode & S_IWGRP) && place.st_gid != 0))) {
    *error = directory + ": a directory other users may write in, refused for root";
    return false;
  }
  if (host_name_exists(output_path) && !host_is_regular_file(output_path)) {
    // A device or a pipe (/dev/null, a FIFO) is written as it is: it cannot
    // be replaced by a rename, and must not be.  A pipe no one reads fails
    // at once instead of blocking.
    output_fd = host_open(output_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    int flags = output_fd >= 0 ? fcntl(output_fd, F_GETFL) : -1;
    if (output_fd < 0 || flags < 0 || fcntl(output_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      *error = error_text(output_path, errno == ENXIO ? EPIPE : errno);
      if (output_fd >= 0) host_close(output_fd);
      output_fd = -1;
      return false;
    }
    output_is_file = false;
    output_is_device = true;
    return true;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%ld.%d.tmp", long(getpid()), attempt);
    temporary_path = host_join(directory, "." + name + suffix);
    // Owner only: an export holds every field, passwords among them.
    output_fd = host_open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (output_fd >= 0 || errno != EEXIST) break;
  }
  if (output_fd < 0) {
    *error = error_text(output_path, errno);
    return false;
  }
  output_is_file = true;
  return true;
}

// The bytes written went out: the step of the write-back.
static void note_written(size_t size) {
  output_written += size;
  if (output_is_file && output_written - writeback_start >= WRITEBACK_STEP) {
    sync_file_range(output_fd, off64_t(writeback_start), off64_t(output_written - writeback_start),
                    SYNC_FILE_RANGE_WRITE);
    writeback_start = output_written;
  }
}

static bool write_output(const void* data, size_t size) {
  if (host_write_full(output_fd, data, size) != long(size)) {
    output_failed = true;
    output_errno = errno ? errno : EIO;
    return false;
  }
  note_written(size);
  return true;
}

// The pieces, size bytes in all, as write_output writes their bytes one
// after the other, in gathered writes.
static bool write_output_pieces(const DosPiece* pieces, size_t count, size_t size) {
  std::vector<iovec> vector(count);
  for (size_t i = 0; i < count; i++) vector[i] = iovec{const_cast<void*>(pieces[i].data), pieces[i].count};
  if (host_write_pieces_full(output_fd, vector.data(), count, -1) != long(size)) {
    output_failed = true;
    output_errno = errno ? errno : EIO;
    return false;
  }
  note_written(size);
  return true;
}

static void flush_buffer() {
  if (output_buffer.empty() || output_failed) return;
  write_output(output_buffer.data(), output_buffer.size());
  output_buffer.clear();
}

bool tool_output_write(const void* data, size_t size) {
  if (output_failed) return false;
  if (output_buffer.empty() && size >= OUTPUT_CHUNK) {
    // A large block (the caller buffers already) goes out as it is.
    write_output(data, size);
    return !output_failed;
  }
  output_buffer.append(static_cast<const char*>(data), size);
  if (output_buffer.size() >= OUTPUT_CHUNK) flush_buffer();
  return !output_failed;
}

bool tool_output_write_pieces(const DosPiece* pieces, size_t count) {
  if (output_failed) return false;
  size_t size = 0;
  for (size_t i = 0; i < count; i++) size += pieces[i].count;
  if (output_buffer.empty() && size >= OUTPUT_CHUNK) return write_output_pieces(pieces, count, size);
  for (size_t i = 0; i < count; i++)
    output_buffer.append(static_cast<const char*>(pieces[i].data), pieces[i].count);
  if (output_buffer.size() >= OUTPUT_CHUNK) flush_buffer();
  return !output_failed;
}

void tool_output_abandon() {
  output_buffer.clear();
  if (output_is_file) {
    host_close(output_fd);
    unlink(temporary_path.c_str());
  } else if (output_is_device) {
    host_close(output_fd);
  }
  output_fd = -1;
  output_is_file = false;
  output_is_device = false;
}

bool tool_messages_write(const char* text, size_t size) {
  terminal_stream_flush();  // what the console holds goes first
  return host_write_full(STDERR_FILENO, text, size) == long(size);
}

bool tool_output_close(std::string* error) {
  flush_buffer();
  if (!output_is_file) {
    if (output_is_device) {
      host_close(output_fd);
      output_fd = -1;
    }
    if (output_failed) *error = error_text(output_is_device ? output_path : "standard output", output_errno);
    return !output_failed;
  }
  if (!output_failed && fsync(output_fd) != 0) {
    output_failed = true;
    output_errno = errno;
  }
  if (host_close(output_fd) != 0 && !output_failed) {
    output_failed = true;
    output_errno = errno;
  }
  output_fd = -1;
  output_is_file = false;
  if (!output_failed && rename(temporary_path.c_str(), output_path.c_str()) != 0) {
    output_failed = true;
    output_errno = errno;
  }
  if (output_failed) {
    unlink(temporary_path.c_str());
    *error = error_text(output_path, output_errno);
    return false;
  }
  return true;
}

bool tool_output_broken_pipe() {
  return output_failed && output_errno == EPIPE;
}
