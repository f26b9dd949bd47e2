// The chunk reader. How it works: one pass of text/'s pull reader over the event's data through
// its strict record reader, the three records of a chunk (the chunk, its first choice, the
// choice's delta) each a table of the members read; everything else is skipped, every byte of it
// checked. The texts are unescaped where they lie in the event's data; nothing is allocated.

#include "openai/chunk.hpp"

#include <utility>

#include "json.hpp"

namespace openai {

using text::json::Cursor;

struct ChunkReader::Impl {
  text::json::RecordReader records;
};

ChunkReader::ChunkReader() : impl_(std::make_unique<Impl>()) {}
ChunkReader::ChunkReader(ChunkReader&&) noexcept = default;
ChunkReader& ChunkReader::operator=(ChunkReader&&) noexcept = default;
ChunkReader::~ChunkReader() = default;

namespace {

constexpr text::json::Record<2> chunk_shape{{"choices", "error"}, {false, false}};
constexpr text::json::Record<2> choice_shape{{"delta", "finish_reason"}, {false, false}};
constexpr text::json::Record<2> delta_shape{{"content", "refusal"}, {false, false}};

}  // namespace

void ChunkReader::read(std::string& data, Chunk& out) {
  Impl& impl = *impl_;
  out.kind = Chunk::Kind::chunk;
  out.content = {};
  out.refusal = {};
  out.finished = false;
  out.has_content = false;
  out.message.clear();
  const auto unreadable = [&out](std::string why) {
    out.kind = Chunk::Kind::unreadable;
    out.content = out.refusal = {};
    out.finished = out.has_content = false;
    out.message = std::move(why);
  };

  Cursor doc(data.data(), data.size());

  std::string why;  // the first fault's words, from the reader that found it
  bool error = false;
  std::optional<std::string_view> error_message;
  std::optional<std::string_view> text;

  // A record inside the chunk: a fault of its own is worded here, a member's by the member.
  const auto nested = [&](Cursor& v, const auto& shape, auto&& member, std::string_view at) {
    const auto f = impl.records.read(v, shape, member);
    if (f && why.empty()) why = json::fault_text(f, at);
    return !f;
  };
  const auto read_delta = [&](std::size_t i, Cursor& v) {
    if (json::nullable_string(v, text)) {
      if (text) (i == 0 ? out.content : out.refusal) = *text;
      if (text && i == 0) out.has_content = true;
      return true;
    }
    why = i == 0 ? "choices[0].delta.content is not a string or null"
                 : "choices[0].delta.refusal is not a string or null";
    return false;
  };
  const auto read_choice = [&](std::size_t i, Cursor& v) {
    if (v.null()) return true;
    if (i == 0) return nested(v, delta_shape, read_delta, "choices[0].delta");
    std::string_view reason;
    if (!v.string(reason)) {
      why = "choices[0].finish_reason is not a string or null";
      return false;
    }
    out.finished = true;
    return true;
  };
  const auto read_chunk = [&](std::size_t i, Cursor& v) {
    if (v.null()) return true;
    if (i == 1) {
      error = true;
      error_message = json::error_value_message(v);
      return true;
    }
    const auto text_fault = [&] {
      why =
          json::fault_text(text::json::Fault(text::json::Fault::Kind::json, v.error()), "choices");
      return false;
    };
    if (!v.array()) {
      if (v.failed()) return text_fault();
      why = "choices is not an array or null";
      return false;
    }
    bool first = true;
    while (v.element()) {
      // Later choices are not read, only checked.
      if (!std::exchange(first, false) ? !v.skip()
                                       : !nested(v, choice_shape, read_choice, "choices[0]"))
        return v.failed() && why.empty() ? text_fault() : false;
    }
    if (v.failed()) return text_fault();
    return true;
  };

  const auto fault = impl.records.read(doc, chunk_shape, read_chunk);
  if (fault) {
    if (fault.kind == text::json::Fault::Kind::not_record && !doc.skip())
      return unreadable(json::json_fault_text(doc.error()));
    return unreadable(why.empty() ? json::fault_text(fault, "") : std::move(why));
  }
  if (!doc.at_end()) return unreadable("text after the JSON value");
  if (error) {
    out.kind = Chunk::Kind::error;
    out.content = out.refusal = {};
    out.finished = out.has_content = false;
    if (error_message) out.message.assign(*error_message);
  }
}

}  // namespace openai
