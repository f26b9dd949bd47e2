// The event-stream parser on any body. Split into pieces at fuzzer-chosen points, the body must
// give the same events, the same UTF-8 error and the same retry time as in one piece. Events
// hold only valid UTF-8 with no line breaks but the LFs that join data lines; a body that is
// valid UTF-8 gives no error, and any other names the offset of its first bad byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "net/sse.hpp"
#include "pieces.hpp"
#include "text/utf8.hpp"

namespace {

struct Outcome {
  std::vector<net::sse::Event> events;
  std::optional<std::string> error;
  std::optional<std::uint64_t> retry;

  bool operator==(const Outcome&) const = default;
};

Outcome parse(const std::vector<std::string_view>& pieces) {
  net::sse::Parser parser;
  Outcome out;
  net::sse::Event event;
  for (std::string_view piece : pieces) {
    out.error = parser.feed(piece);
    while (parser.next(event)) out.events.push_back(event);
    if (out.error) break;
  }
  if (!out.error) {
    out.error = parser.finish();
    FUZZ_CHECK(!parser.next(event));
  }
  out.retry = parser.retry();
  return out;
}

bool no_line_break(std::string_view s) { return s.find_first_of("\r\n") == s.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Split split = fuzz::split(data, size);
  const Outcome whole = parse({split.body});
  const Outcome pieces = parse(split.pieces);
  FUZZ_CHECK(pieces == whole);

  for (const net::sse::Event& e : whole.events) {
    FUZZ_CHECK(text::is_valid_utf8(e.type) && text::is_valid_utf8(e.data) &&
               text::is_valid_utf8(e.id));
    FUZZ_CHECK(!e.type.empty() && no_line_break(e.type) && no_line_break(e.id));
    FUZZ_CHECK(e.data.find('\r') == std::string::npos);
    FUZZ_CHECK(e.retry == std::nullopt || whole.retry != std::nullopt);
  }
  const auto bad = text::first_invalid_utf8(split.body);
  if (!bad) {
    FUZZ_CHECK(!whole.error);
  } else {
    FUZZ_CHECK(whole.error ==
               "invalid UTF-8 in the event stream at byte offset " + std::to_string(*bad));
  }
  return 0;
}
