// Fuzz target: the host parameter-file reader over arbitrary files.  Most
// inputs get the version byte 18 so that the heap strings are reached; each
// input is written to one temporary file that is reused, and the fields are
// reset before each read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/prm_file.h"

namespace {

struct Setup {
  std::unique_ptr<TempDir> dir;
  std::string file;
  Setup() {
    platform_init_for_tests();
    dir = std::make_unique<TempDir>();
    file = dir->host("OPUS.PRM");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static std::string sink;
  std::vector<uint8_t> image(data, data + size);
  // Inputs long enough for a fixed part usually carry the right version,
  // and their three string offsets usually point into the heap.
  if (image.size() > PRM_FIXED_SIZE && (image[1] & 7) != 0) {
    image[0] = PRM_VERSION;
    size_t heap = image.size() - PRM_FIXED_SIZE;
    for (unsigned at : {PRM_USER_FILE_OFFSET, PRM_STATUS_PATH_OFFSET, PRM_INDEX_PATH_OFFSET}) {
      if (image[2] & 1) continue;  // sometimes leave them wild
      uint16_t offset = uint16_t((image[at] | (image[at + 1] << 8)) % (heap + 2));
      image[at] = uint8_t(offset);
      image[at + 1] = uint8_t(offset >> 8);
    }
  }
  if (!write_file(setup.file, image.data(), image.size())) return 0;

  options = make_options(setup.dir->dos_dir(), "D:\\DB\\", "D:\\STATUS\\");
  set_text_field(options.prm_name, "OPUS.PRM");
  batch_options = BatchOptions{};
  sink.clear();
  console_capture(&sink);
  read_prm();
  console_capture(nullptr);

  const IniOptions& o = options;
  if (!memchr(o.database_name, 0, sizeof o.database_name) ||
      !memchr(o.database_path, 0, sizeof o.database_path) ||
      !memchr(o.status_path, 0, sizeof o.status_path) ||
      !memchr(o.index_program_path, 0, sizeof o.index_program_path) ||
      !memchr(host_prm.user_file, 0, sizeof host_prm.user_file))
    std::abort();
  return 0;
}
