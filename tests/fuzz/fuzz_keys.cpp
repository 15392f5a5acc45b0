// Fuzz target of the key decoder: any bytes a terminal or a file of keys may
// send.  The decoder must always make progress, never hand out more than it
// took, give extended keys as 0 + scan code, and decode bytes that trickle
// in one at a time exactly as it decodes them all at once.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/keys.h"

static std::string decode_whole(const uint8_t* data, size_t size, bool terminal) {
  std::string out;
  size_t at = 0;
  while (at < size) {
    DecodedKey k = decode_key(data + at, size - at, true, terminal);
    if (k.consumed == 0 || k.consumed > size - at) abort();  // complete input always moves on
    if (k.length < 0 || k.length > 2) abort();
    if (k.length == 2 && k.key[0] != 0) abort();
    out.append(reinterpret_cast<const char*>(k.key), size_t(k.length));
    at += k.consumed;
  }
  return out;
}

static std::string decode_trickled(const uint8_t* data, size_t size, bool terminal) {
  std::string pending, out;
  for (size_t i = 0; i < size; ++i) {
    pending += char(data[i]);
    for (;;) {
      DecodedKey k =
          decode_key(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), false, terminal);
      if (k.consumed == 0) {
        if (k.length != 0) abort();
        break;
      }
      if (k.consumed > pending.size()) abort();
      out.append(reinterpret_cast<const char*>(k.key), size_t(k.length));
      pending.erase(0, k.consumed);
    }
  }
  return out + decode_whole(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), terminal);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool terminal = (data[0] & 1) == 0;
  // Escape-heavy inputs find more: map some bytes onto ESC, '[' and 'O'.
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 2)
    for (char& c : input) {
      uint8_t b = uint8_t(c);
      if (b % 7 == 0)
        c = '\x1b';
      else if (b % 11 == 0)
        c = '[';
      else if (b % 13 == 0)
        c = 'O';
    }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input.data());
  std::string whole = decode_whole(bytes, input.size(), terminal);
  if (input.size() <= 512 && decode_trickled(bytes, input.size(), terminal) != whole) abort();
  return 0;
}
