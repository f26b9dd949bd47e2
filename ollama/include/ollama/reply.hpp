#pragma once
// The answer record of the generate endpoint, read strictly: required members with their
// types, optional members null or of their type, other members ignored, a member given twice or
// anything after the value makes the record unreadable. Every byte is checked, the
// ignored members' included, and nesting is bounded (text/json_cursor.hpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ollama {

/// One answer record. Its texts and context point into the ReplyReader that read it and stay
/// valid until that reader reads again.
struct Reply {
  std::string_view model;
  std::string_view created_at;
  std::string_view response;  ///< the text that is printed
  bool done = false;
  std::optional<std::span<const std::int32_t>> context;
  std::optional<std::uint64_t> total_duration;
  std::optional<std::uint64_t> prompt_eval_count;
  std::optional<std::uint64_t> prompt_eval_duration;
  std::optional<std::uint64_t> eval_count;
  std::optional<std::uint64_t> eval_duration;
};

/// What reading one value gave.
enum class ReplyStatus {
  readable,    ///< a whole Reply
  unreadable,  ///< not a record: bad JSON, a missing or mistyped member, a duplicate, trailing text
  error,       ///< not a record, but the server's {"error": "..."} report
};

/// Reads records one after another, reusing its buffers: no allocation per record once warm.
class ReplyReader {
 public:
  ReplyReader();
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  /// Reads `text` (white space around the value allowed) into `reply`; copies it first into an
  /// internal buffer.
  ReplyStatus read(std::string_view text, Reply& reply);
  /// The same, in place: the strings are unescaped where they lie, in [text, text + size), and
  /// the reply's texts point there.
  ReplyStatus read_in_place(char* text, std::size_t size, Reply& reply);
  /// The first value of [text, text + size), which anything may follow, read in place as
  /// read_in_place() reads a record. `end` is set to where that value ends when the text is
  /// JSON through it, else to 0: where an unreadable value ends is then the caller's to find.
  ReplyStatus read_first(char* text, std::size_t size, Reply& reply, std::size_t& end);
  /// After `error`: the server's message; after `unreadable`: what was wrong.
  const std::string& message() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ollama
