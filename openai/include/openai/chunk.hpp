#pragma once
// Reading one chunk of a streamed answer: the data of one event.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace openai {

/// What one chunk says. Views lie in the data read, valid while it is.
struct Chunk {
  enum class Kind {
    chunk,       ///< a chunk: its text, refusal text and whether it finished the answer
    error,       ///< the server's error report ({"error": ...}): `message`
    unreadable,  ///< not a chunk: `message` says why
  };
  Kind kind = Kind::chunk;
  std::string_view content;  ///< choices[0].delta.content, empty when null or absent
  std::string_view refusal;  ///< choices[0].delta.refusal, empty when null or absent
  bool finished = false;     ///< choices[0].finish_reason is a string
  bool has_content = false;  ///< choices[0].delta.content is a string (empty text too)
  /// For error: the report's message (error.message, a string error, or a top-level message),
  /// empty when it has none. For unreadable: why, in words.
  std::string message;
};

/// Reads chunks: an object whose "choices" is an array, null or absent (usage-only chunks), whose
/// first element holds "delta" (an object, null or absent) and "finish_reason" (a string, null or
/// absent), whose delta holds "content" and "refusal" (each a string, null or absent). Unknown
/// members (role, reasoning, usage, logprobs, ...) are skipped; later choices are not read; a
/// member given twice, text after the value, invalid JSON anywhere (in skipped members and later
/// choices too) or nesting deeper than text::json::max_depth makes the chunk unreadable. A chunk
/// with a non-null "error" member is the server's error report. It allocates nothing.
class ChunkReader {
 public:
  ChunkReader();
  ChunkReader(ChunkReader&&) noexcept;
  ChunkReader& operator=(ChunkReader&&) noexcept;
  ~ChunkReader();

  /// Reads `data` into `out`, in place: its strings are unescaped where they lie, and the
  /// chunk's views point there.
  void read(std::string& data, Chunk& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace openai
