// The URL normalisation on any text, with a port from the input's last two bytes. Beyond not
// crashing: what with_port() and parse_target() write is printable ASCII and normalised, so it
// reads back to itself (with_port of its output is the output; parse_target of its href is the
// same target); and both agree: the target's href is with_port() of the text at the target's port.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.hpp"
#include "net/url.hpp"

namespace {

bool printable_ascii(std::string_view s) {
  for (char c : s)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

bool same(const net::Target& a, const net::Target& b) {
  return a.tls == b.tls && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.host_header == b.host_header && a.ip == b.ip && a.href == b.href;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto port = static_cast<std::uint16_t>(data[size - 2] << 8 | data[size - 1]);
  const std::string_view text(reinterpret_cast<const char*>(data), size - 2);

  if (const auto url = net::with_port(text, port)) {
    FUZZ_CHECK(printable_ascii(*url));
    const auto again = net::with_port(*url, port);
    FUZZ_CHECK(again.has_value() && *again == *url);
  } else {
    FUZZ_CHECK(!url.error().message.empty());
  }

  const auto target = net::parse_target(text);
  if (!target) {
    FUZZ_CHECK(!target.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(printable_ascii(target->href) && printable_ascii(target->host_header));
  FUZZ_CHECK(!target->host.empty() && target->path.starts_with('/'));
  FUZZ_CHECK(target->href.starts_with(target->tls ? "https://" : "http://"));
  const auto again = net::parse_target(target->href);
  FUZZ_CHECK(again.has_value() && same(*again, *target));
  const auto written = net::with_port(text, target->port);
  FUZZ_CHECK(written.has_value() && *written == target->href);
  return 0;
}
