// Sixteen random bytes with the version (4) and variant (10xx) bits set, written in hex.

#include "uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace gigachat {

std::optional<std::string> uuid_v4() {
  std::array<unsigned char, 16> b{};
  // The kernel's generator: a request of 16 bytes is served whole once it is seeded (it blocks
  // until then); only a signal can cut it short.
  ssize_t got;
  do {
    got = getrandom(b.data(), b.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(b.size())) return std::nullopt;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace gigachat
