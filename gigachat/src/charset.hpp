#pragma once
// Decoding of a response body to UTF-8 text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gigachat {

/// `body` as UTF-8: a UTF-8 or UTF-16 byte-order mark decides the encoding (and is dropped),
/// else the "charset" of `content_type` when the converters know it, else UTF-8; malformed
/// sequences become U+FFFD. Nothing when the text would be longer than `limit` bytes (it is
/// never made whole then).
std::optional<std::string> decode_body(std::string_view body,
                                       std::optional<std::string_view> content_type,
                                       std::size_t limit);
/// The same, handing `body` itself back when it is UTF-8 already (its allocation kept): a
/// large answer is not copied.
std::optional<std::string> decode_body(std::string&& body,
                                       std::optional<std::string_view> content_type,
                                       std::size_t limit);

/// The "charset" parameter of a Content-Type value, lower-cased, without quotes.
std::optional<std::string> charset_of(std::string_view content_type);

}  // namespace gigachat
