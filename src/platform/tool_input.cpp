// The input of a companion command-line tool (brakutil import): a file or
// standard input read whole, and UTF-8 text turned back into code page 437
// as the keyboard turns typed text.
//
// A named file must be a regular file: it is opened without blocking and
// without becoming the controlling terminal, so a FIFO or a device planted
// under the name never holds the tool up; a pipe is read through "-".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/host_calls.h"
#include "platform/keys.h"

bool utf8_to_cp437(const std::string& text, std::string* out, size_t* bad) {
  out->clear();
  out->reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const uint8_t lead = bytes[i];
    uint32_t code = 0;
    size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      length = 4;
    }
    bool valid = length != 0 && i + length <= size;
    for (size_t k = 1; valid && k < length; k++) {
      valid = (bytes[i + k] & 0xC0) == 0x80;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms and surrogates are no UTF-8.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= least[length] && !(code >= 0xD800 && code < 0xE000) && code <= 0x10FFFF;
    const int character = valid ? unicode_to_cp437(code) : -1;
    if (character < 0) {
      *bad = i;
      return false;
    }
    out->push_back(char(uint8_t(character)));
    i += length;
  }
  return true;
}

static bool read_all(int fd, const std::string& name, std::string* data, std::string* error) {
  char buffer[1 << 16];
  for (;;) {
    long got = host_read_full(fd, buffer, sizeof buffer);
    if (got < 0) {
      *error = name + ": " + std::strerror(errno);
      return false;
    }
    data->append(buffer, size_t(got));
    if (size_t(got) < sizeof buffer) return true;
  }
}

bool tool_input_read(const char* host_path, std::string* data, std::string* error) {
  data->clear();
  if (std::strcmp(host_path, "-") == 0) return read_all(STDIN_FILENO, "standard input", data, error);
  const std::string name = host_path;
  int fd = host_open(host_path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    host_close(fd);
    *error = name + ": not a regular file (use - to read a pipe)";
    return false;
  }
  // A regular file never blocks; the flag goes so reads behave plainly.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  data->reserve(size_t(info.st_size));
  bool ok = read_all(fd, name, data, error);
  host_close(fd);
  return ok;
}
