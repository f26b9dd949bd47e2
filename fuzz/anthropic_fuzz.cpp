// The streamed answer's reader on any body. Split into pieces at fuzzer-chosen points, the body
// must give the same text, notes, stop reason and end as in one piece, and a body cut after its
// first piece must give a start of that text and never a complete answer that the whole did not
// give. Notes and error messages never hold the key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anthropic/events.hpp"
#include "check.hpp"
#include "pieces.hpp"

namespace {

const std::string key = "sk-ant-fuzz-k3y";

struct Outcome {
  std::string text;
  std::vector<std::string> notes;
  anthropic::Step::Kind end = anthropic::Step::Kind::more;
  std::string error;
  bool end_seen = false;
  std::optional<std::string> stop_reason;

  bool operator==(const Outcome&) const = default;
};

Outcome read(const std::vector<std::string_view>& pieces) {
  anthropic::EventReader reader({key});
  Outcome out;
  const auto drain = [&] {
    for (;;) {
      anthropic::Step step = reader.next(out.text);
      if (step.kind == anthropic::Step::Kind::note) {
        out.notes.push_back(step.note);
        continue;
      }
      if (step.kind == anthropic::Step::Kind::more) return false;
      out.end = step.kind;
      if (step.kind == anthropic::Step::Kind::failed) out.error = step.error.to_string();
      return true;
    }
  };
  const auto done = [&] {
    out.end_seen = reader.end_seen();
    out.stop_reason = reader.stop_reason();
    return out;
  };
  for (std::string_view piece : pieces) {
    reader.feed(piece);
    if (drain()) return done();
  }
  reader.finish();
  FUZZ_CHECK(drain());
  return done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Split split = fuzz::split(data, size);
  const Outcome whole = read({split.body});
  const Outcome pieces = read(split.pieces);
  FUZZ_CHECK(pieces == whole);
  FUZZ_CHECK(whole.end != anthropic::Step::Kind::more);
  FUZZ_CHECK(!whole.end_seen || whole.end == anthropic::Step::Kind::end);

  FUZZ_CHECK(whole.error.find(key) == std::string::npos);
  for (const std::string& note : whole.notes) FUZZ_CHECK(note.find(key) == std::string::npos);

  // The body cut after its first piece: nothing invented.
  const Outcome cut = read({split.pieces.front()});
  FUZZ_CHECK(whole.text.starts_with(cut.text));
  FUZZ_CHECK(!cut.end_seen || whole.end_seen);
  return 0;
}
