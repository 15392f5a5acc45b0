// Runs a fuzz target without libFuzzer: a seeded stream of random inputs and
// of mutations of earlier ones, so every target runs under the sanitizers in
// the ordinary test command.  Argument: the number of inputs (default 10000).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  unsigned long count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  std::mt19937_64 rng(0xB4A417);
  std::vector<uint8_t> last;
  for (unsigned long i = 0; i < count; i++) {
    std::vector<uint8_t> input;
    if (!last.empty() && (rng() & 1)) {
      input = last;  // mutate the previous input: flip, insert, cut
      unsigned edits = 1 + rng() % 8;
      for (unsigned e = 0; e < edits && !input.empty(); e++) {
        size_t at = rng() % input.size();
        switch (rng() % 4) {
          case 0:
            input[at] ^= uint8_t(1u << (rng() % 8));
            break;
          case 1:
            input[at] = uint8_t(rng());
            break;
          case 2:
            input.insert(input.begin() + long(at), uint8_t(rng()));
            break;
          case 3:
            input.resize(at);
            break;
        }
      }
    } else {
      size_t size = rng() % 4096;
      input.resize(size);
      for (auto& b : input) b = uint8_t(rng());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    last = input;
  }
  std::printf("%lu inputs run\n", count);
  return 0;
}
