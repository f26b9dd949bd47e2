#pragma once
// Keeping the key out of what is shown. Some servers echo the key they were sent (in an error
// message, or anywhere in an answer); every text of the server's that brolt prints or logs goes
// through one of these first.

#include <cstddef>
#include <string>
#include <string_view>

namespace openai {

/// What stands in the key's place.
inline constexpr std::string_view redacted = "<redacted>";

/// `text` with every occurrence of `key` replaced by "<redacted>"; unchanged for an empty key.
std::string redact(std::string_view text, std::string_view key);

/// The same over a text that arrives in pieces: a key split across two pieces is caught too.
/// The end of a piece that could be the start of the key is held back until the next piece (or
/// finish()) shows whether it is; everything else goes out at once.
class Redactor {
 public:
  explicit Redactor(std::string key = {}) : key_(std::move(key)) {}

  /// Appends to `out` what of `piece` (after what was held back) can be shown now.
  void feed(std::string_view piece, std::string& out);
  /// Appends what is still held back: the text has ended.
  void finish(std::string& out);
  /// Bytes held back.
  std::size_t held() const { return held_.size(); }

 private:
  void pass(std::string_view text, std::string& out);

  std::string key_;
  std::string held_;
};

}  // namespace openai
