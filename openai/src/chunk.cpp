// The chunk reader. How it works: one pass of simdjson On Demand over the event's data through the
// strict record reader of text/, the three records of a chunk (the chunk, its first choice, the
// choice's delta) each a table of the members read; everything else is skipped by the iterator.
// The texts are views into the parser's string buffer; nothing is allocated per chunk once the
// parser has grown to the largest chunk.

#include "openai/chunk.hpp"

#include <simdjson.h>

#include "json.hpp"

namespace openai {

namespace od = simdjson::ondemand;

struct ChunkReader::Impl {
  od::parser parser;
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

bool is_null(od::value& v) {
  bool null = false;
  return !v.is_null().get(null) && null;
}

}  // namespace

void ChunkReader::read(std::string& data, Chunk& out) {
  const std::size_t size = data.size();
  if (data.capacity() < size + padding) data.reserve(size + padding);
  read(std::string_view(data.data(), size), data.capacity(), out);
}

void ChunkReader::read(std::string_view data, std::size_t capacity, Chunk& out) {
  static_assert(padding >= simdjson::SIMDJSON_PADDING);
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

  od::document doc;
  if (auto err = impl.parser.iterate(data.data(), data.size(), capacity).get(doc))
    return unreadable(std::string("not valid JSON (") + simdjson::error_message(err) + ")");

  std::string why;  // the first fault's words, from the reader that found it
  bool error = false;
  std::optional<std::string_view> error_message;
  std::optional<std::string_view> text;

  // A record inside the chunk: a fault of its own is worded here, a member's by the member.
  const auto nested = [&](od::value& v, const auto& shape, auto&& member, std::string_view at) {
    const auto f = impl.records.read(v, shape, member);
    if (f && why.empty()) why = json::fault_text(f, at);
    return !f;
  };
  const auto read_delta = [&](std::size_t i, od::value& v) {
    if (json::nullable_string(v, text)) {
      if (text) (i == 0 ? out.content : out.refusal) = *text;
      if (text && i == 0) out.has_content = true;
      return true;
    }
    why = i == 0 ? "choices[0].delta.content is not a string or null"
                 : "choices[0].delta.refusal is not a string or null";
    return false;
  };
  const auto read_choice = [&](std::size_t i, od::value& v) {
    if (is_null(v)) return true;
    if (i == 0) return nested(v, delta_shape, read_delta, "choices[0].delta");
    std::string_view reason;
    if (v.get_string().get(reason)) {
      why = "choices[0].finish_reason is not a string or null";
      return false;
    }
    out.finished = true;
    return true;
  };
  const auto read_chunk = [&](std::size_t i, od::value& v) {
    if (is_null(v)) return true;
    if (i == 1) {
      error = true;
      error_message = json::error_value_message(v);
      return true;
    }
    od::array choices;
    if (v.get_array().get(choices)) {
      why = "choices is not an array or null";
      return false;
    }
    bool first = true;
    for (auto element : choices) {
      od::value choice;
      if (auto err = element.get(choice)) {
        why = json::fault_text(text::json::Fault(text::json::Fault::Kind::json, err), "choices");
        return false;
      }
      if (!first) continue;  // later choices are not read
      first = false;
      if (!nested(choice, choice_shape, read_choice, "choices[0]")) return false;
    }
    return true;
  };

  const auto fault = impl.records.read(doc, chunk_shape, read_chunk);
  if (fault)
    return unreadable(why.empty() ? json::document_fault_text(doc, fault) : std::move(why));
  if (!json::at_end(doc)) return unreadable("text after the JSON value");
  if (error) {
    out.kind = Chunk::Kind::error;
    out.content = out.refusal = {};
    out.finished = out.has_content = false;
    if (error_message) out.message.assign(*error_message);
  }
}

}  // namespace openai
