// The streamed answer's reader on any body. Split into pieces at fuzzer-chosen points, the body
// must give the same text, the same notes and the same end as in one piece, and a body cut
// anywhere must give a start of that text. What is handed out is valid UTF-8 and never holds the
// key, whole or across pieces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "openai/events.hpp"
#include "pieces.hpp"
#include "text/utf8.hpp"

namespace {

const std::string key = "sk-fuzz-k3y";

struct Outcome {
  std::string text;
  std::vector<std::string> notes;
  openai::Step::Kind end = openai::Step::Kind::more;
  std::string error;

  bool operator==(const Outcome&) const = default;
};

Outcome read(const std::vector<std::string_view>& pieces) {
  openai::EventReader reader(key);
  Outcome out;
  const auto drain = [&] {
    for (;;) {
      openai::Step step = reader.next(out.text);
      if (step.kind == openai::Step::Kind::note) {
        out.notes.push_back(step.note);
        continue;
      }
      if (step.kind == openai::Step::Kind::more) return false;
      out.end = step.kind;
      if (step.kind == openai::Step::Kind::failed) out.error = step.error.to_string();
      return true;
    }
  };
  for (std::string_view piece : pieces) {
    reader.feed(piece);
    if (drain()) return out;
  }
  reader.end();
  FUZZ_CHECK(drain());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Split split = fuzz::split(data, size);
  const Outcome whole = read({split.body});
  const Outcome pieces = read(split.pieces);
  FUZZ_CHECK(pieces == whole);
  FUZZ_CHECK(whole.end != openai::Step::Kind::more);

  FUZZ_CHECK(text::is_valid_utf8(whole.text));
  FUZZ_CHECK(whole.text.find(key) == std::string::npos);
  FUZZ_CHECK(whole.error.find(key) == std::string::npos);
  for (const std::string& note : whole.notes) FUZZ_CHECK(note.find(key) == std::string::npos);

  // The body cut after its first piece: nothing invented.
  const Outcome cut = read({split.pieces.front()});
  FUZZ_CHECK(whole.text.starts_with(cut.text));
  return 0;
}
