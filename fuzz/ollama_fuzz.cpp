// The Ollama stream reader on any body: the NDJSON cutter hands out lines and the record reader
// reads each in place, as the streamed cast does. The body split into pieces at fuzzer-chosen
// points must give the same lines and the same records (status, every member, the message) as
// the body in one piece; the lines and the rest put back together are the body; reading a line
// from a copy gives the same record as reading it in place.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "ollama/ndjson.hpp"
#include "ollama/reply.hpp"
#include "pieces.hpp"

namespace {

/// A record read, with its texts copied out of the reader.
struct Record {
  ollama::ReplyStatus status = ollama::ReplyStatus::unreadable;
  std::string message;
  std::string model, created_at, response;
  bool done = false;
  std::optional<std::vector<std::int32_t>> context;
  std::optional<std::uint64_t> total_duration, prompt_eval_count, prompt_eval_duration, eval_count,
      eval_duration;

  bool operator==(const Record&) const = default;
};

Record copy(ollama::ReplyStatus status, const ollama::Reply& r, const std::string& message) {
  Record out;
  out.status = status;
  // Which simdjson error an unreadable record reports may depend on the byte after the line
  // (the message of "{]}" followed by '}' differs); only the status is compared for those.
  if (status != ollama::ReplyStatus::unreadable) out.message = message;
  if (status != ollama::ReplyStatus::readable) return out;
  out.model = r.model;
  out.created_at = r.created_at;
  out.response = r.response;
  out.done = r.done;
  if (r.context) out.context.emplace(r.context->begin(), r.context->end());
  out.total_duration = r.total_duration;
  out.prompt_eval_count = r.prompt_eval_count;
  out.prompt_eval_duration = r.prompt_eval_duration;
  out.eval_count = r.eval_count;
  out.eval_duration = r.eval_duration;
  return out;
}

struct Outcome {
  std::vector<std::string> lines;  // the rest, if any, last
  std::vector<Record> records;
};

Outcome read(const std::vector<std::string_view>& pieces) {
  ollama::NdjsonCutter cutter;
  ollama::ReplyReader in_place, copying;
  ollama::Reply reply;
  Outcome out;
  const auto take = [&](std::string_view line) {
    out.lines.emplace_back(line);
    std::string held(line);  // read in place: the line is rewritten
    const auto status = in_place.read_in_place(held.data(), held.size(), reply);
    out.records.push_back(copy(status, reply, in_place.message()));
    const auto again = copying.read(line, reply);
    FUZZ_CHECK(copy(again, reply, copying.message()) == out.records.back());
  };
  for (std::string_view piece : pieces) {
    FUZZ_CHECK(cutter.feed(piece));  // no input here comes near the bound
    while (auto line = cutter.next()) take(*line);
  }
  if (auto line = cutter.rest()) take(*line);
  FUZZ_CHECK(!cutter.next() && !cutter.rest());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Split split = fuzz::split(data, size);
  const Outcome whole = read({split.body});
  const Outcome pieces = read(split.pieces);
  FUZZ_CHECK(pieces.lines == whole.lines);
  FUZZ_CHECK(pieces.records == whole.records);

  std::string joined;
  for (std::size_t i = 0; i < whole.lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += whole.lines[i];
  }
  if (!split.body.empty() && split.body.back() == '\n') joined += '\n';
  FUZZ_CHECK(joined == split.body);
  return 0;
}
