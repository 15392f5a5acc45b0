// Fuzz target: the option-file reader over arbitrary files.  The signature
// and version are forced to "BRAK" 2 (the other versions end the program or
// start the installation dialog, and have their own unit tests); everything
// after them is the input.  Each input is written to one temporary file that
// is reused, and the options are reset before each read.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "frame/option_file.h"
#include "platform/dos.h"

namespace {

struct Setup {
  std::unique_ptr<TempDir> dir;
  std::string file;
  Setup() {
    platform_init_for_tests();
    dir = std::make_unique<TempDir>();
    file = dir->host("BRAK17.INI");
    set_text_field(run_state.program_dir, dir->dos_dir().c_str());
    set_text_field(run_state.program_name, "BRAK17");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static std::string sink;
  std::vector<uint8_t> image = {'B', 'R', 'A', 'K', 0x02, 0x00};
  image.insert(image.end(), data, data + size);
  // Inputs with a whole header usually have their pool offsets inside the
  // pool (or just past it), so the strings themselves get read.
  if (image.size() > 120 && (image[6] & 3) != 0) {
    size_t pool = image.size() - 120;
    for (size_t at = 80; at < 100; at += 2) {
      uint16_t offset = uint16_t((image[at] | (image[at + 1] << 8)) % (pool + 2));
      image[at] = uint8_t(offset);
      image[at + 1] = uint8_t(offset >> 8);
    }
  }
  if (!write_file(setup.file, image.data(), image.size())) return 0;

  options = make_options("D:\\OPUS\\", "D:\\DB\\", "D:\\STATUS\\");
  sink.clear();
  console_capture(&sink);
  load_options();
  console_capture(nullptr);

  // Whatever was read, every field is still a terminated string.
  const IniOptions& o = options;
  const char* fields[] = {o.prm_name,  o.database_name, o.save_name,   o.index_program_name, o.time_zone,
                          o.opus_path, o.database_path, o.status_path, o.index_program_path};
  const size_t sizes[] = {sizeof o.prm_name,           sizeof o.database_name, sizeof o.save_name,
                          sizeof o.index_program_name, sizeof o.time_zone,     sizeof o.opus_path,
                          sizeof o.database_path,      sizeof o.status_path,   sizeof o.index_program_path};
  for (size_t i = 0; i < 9; i++)
    if (memchr(fields[i], 0, sizes[i]) == nullptr) std::abort();
  return 0;
}
