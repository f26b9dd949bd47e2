#pragma once
// The answer record of the generate endpoint, read strictly: required members with their
// types, optional members null or of their type, other members ignored, a member given twice or
// anything after the value makes the record unreadable.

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
  /// Bytes that must be allocated (with any content) after the text given to read_padded().
  static constexpr std::size_t padding = 64;

  ReplyReader();
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  /// Reads `text` (white space around the value allowed) into `reply`; copies it first into an
  /// internal padded buffer.
  ReplyStatus read(std::string_view text, Reply& reply);
  /// The same, in place: at least `padding` bytes must be allocated after `text`.
  ReplyStatus read_padded(std::string_view text, Reply& reply);
  /// After `error`: the server's message; after `unreadable`: what was wrong.
  const std::string& message() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ollama
