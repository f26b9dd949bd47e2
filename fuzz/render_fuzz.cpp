// The Markdown renderer on any answer cut into pieces at fuzzer-chosen points: without drafts, the
// rows written for the pieces must be byte for byte those of the whole answer rendered at once;
// with drafts, the only escape sequences written are the renderer's own (styles, cursor up, erase
// below) and no other control character but line feed and carriage return gets out.

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "pieces.hpp"
#include "render/renderer.hpp"

namespace {

bool only_own_sequences(const std::string& out) {
  for (std::size_t at = 0; at < out.size(); ++at) {
    const auto c = static_cast<unsigned char>(out[at]);
    if (c == 0xC2 && at + 1 < out.size() && static_cast<unsigned char>(out[at + 1]) >= 0x80 &&
        static_cast<unsigned char>(out[at + 1]) < 0xA0)
      return false;  // a C1 control
    if (c == 0x7F) return false;
    if (c >= 0x20 || c == '\n' || c == '\r') continue;
    if (c != 0x1B || at + 1 >= out.size() || out[at + 1] != '[') return false;
    std::size_t end = at + 2;
    while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';')) ++end;
    if (end >= out.size() || (out[end] != 'm' && out[end] != 'A' && out[end] != 'J')) return false;
    at = end;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Split s = fuzz::split(data, size);
  const unsigned width = 10 + static_cast<unsigned>(size % 70);
  const render::Options rows_only{width, 8, size % 2 == 0, false};
  const std::string whole = render::render_whole(s.body, rows_only);

  render::Renderer plain(rows_only);
  render::Renderer drafted(render::Options{width, 8, true, true});
  std::string streamed, drafts;
  for (const std::string_view piece : s.pieces) {
    plain.feed(piece, streamed);
    drafted.feed(piece, drafts);
  }
  plain.finish(streamed);
  drafted.finish(drafts);
  FUZZ_CHECK(streamed == whole);
  FUZZ_CHECK(only_own_sequences(drafts));
  return 0;
}
