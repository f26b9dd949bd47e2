// Body decoding. Valid UTF-8 (the usual case) is copied as it is after one SIMD validation, and
// invalid UTF-8 has each maximal ill-formed subpart replaced by U+FFFD, once the size of the
// repaired text is known to be within the limit. Every other charset goes through an ICU
// converter (loaded on first use: converters.hpp) whose to-Unicode callback writes U+FFFD for
// each malformed or unmappable sequence, a piece at a time through a small UTF-16 buffer and
// back to UTF-8, so that what is held is the body and the text, and the text stops at the limit.
// Labels that browsers treat as windows-1252 (ascii, latin1, iso-8859-1) are read as windows-1252.
// When ICU cannot be loaded, a body in another charset is read as UTF-8.

#include "charset.hpp"

#include <simdjson.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>

#include "converters.hpp"
#include "text/decode.hpp"
#include "text/utf8.hpp"

namespace gigachat {
namespace {

/// The to-Unicode callback; its context is the IcuConverters in use.
void replace_with_fffd(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  static_cast<const IcuConverters*>(context)->callback_write_uchars(args, &fffd, 1, 0, err);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string canonical(std::string label) {
  static constexpr std::array<std::string_view, 12> latin1 = {
      "ascii", "us-ascii", "iso-8859-1",   "iso8859-1", "iso_8859-1", "latin1",
      "l1",    "cp1252",   "windows-1252", "x-cp1252",  "cp819",      "ibm819"};
  if (std::find(latin1.begin(), latin1.end(), label) != latin1.end()) return "windows-1252";
  if (label == "utf-16") return "utf-16le";
  if (label == "utf8" || label == "unicode-1-1-utf-8") return "utf-8";
  return label;
}

/// The length of text::lossy_utf8(body), worked out without making it.
std::size_t lossy_length(std::string_view body) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < body.size();) {
    const text::Utf8Step step = text::decode_utf8(body, i);
    length += step.valid ? step.length : 3;
    i += step.length;
  }
  return length;
}

/// `body` with invalid UTF-8 repaired; nothing when that is longer than `limit`.
std::optional<std::string> lossy(std::string_view body, std::size_t limit) {
  if (lossy_length(body) > limit) return std::nullopt;
  return text::lossy_utf8(body);
}

/// `body` read in `encoding`, a name the converters know; nothing when the text would be longer
/// than `limit`.
std::optional<std::string> convert(const IcuConverters& icu, std::string_view body,
                                   const char* encoding, std::size_t limit) {
  struct Closer {
    const IcuConverters& icu;
    void operator()(UConverter* c) const { icu.close(c); }
  };
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, Closer> conv(icu.open(encoding, &err), Closer{icu});
  if (U_FAILURE(err)) return lossy(body, limit);
  icu.set_to_unicode_callback(conv.get(), replace_with_fffd, &icu, nullptr, nullptr, &err);
  std::string out;
  std::array<UChar, 8192> wide;
  std::size_t held = 0;  // a high surrogate carried over from the last piece
  const char* source = body.data();
  const char* const source_end = body.data() + body.size();
  for (;;) {
    UChar* target = wide.data() + held;
    err = U_ZERO_ERROR;
    icu.to_unicode(conv.get(), &target, wide.data() + wide.size(), &source, source_end, nullptr,
                   true, &err);
    const bool more = err == U_BUFFER_OVERFLOW_ERROR;
    if (U_FAILURE(err) && !more) break;
    auto n = static_cast<std::size_t>(target - wide.data());
    // A pair split between two pieces is converted with the next one.
    held = more && n > 0 && U16_IS_LEAD(wide[n - 1]) ? 1 : 0;
    n -= held;
    const std::size_t at = out.size();
    if (at + n > limit) return std::nullopt;
    out.resize(at + n * 3);
    int32_t length = 0;
    err = U_ZERO_ERROR;
    icu.to_utf8(out.data() + at, static_cast<int32_t>(n * 3), &length, wide.data(),
                static_cast<int32_t>(n), 0xFFFD, nullptr, &err);
    out.resize(at + static_cast<std::size_t>(std::max<int32_t>(length, 0)));
    if (out.size() > limit) return std::nullopt;
    if (held) wide[0] = wide[n];
    if (!more) break;
  }
  return out;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = rest.substr(0, next);
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = param.substr(0, eq), value = param.substr(eq + 1);
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    name = trim(name);
    value = trim(value);
    if (lower(name) != "charset") continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return lower(value);
  }
  return std::nullopt;
}

std::optional<std::string> decode_body(std::string_view body,
                                       std::optional<std::string_view> content_type,
                                       std::size_t limit) {
  std::string encoding = "utf-8";
  const IcuConverters* icu = nullptr;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    body.remove_prefix(3);
  } else if (body.substr(0, 2) == "\xFE\xFF") {
    body.remove_prefix(2);
    encoding = "utf-16be";
  } else if (body.substr(0, 2) == "\xFF\xFE") {
    body.remove_prefix(2);
    encoding = "utf-16le";
  } else if (content_type) {
    if (auto label = charset_of(*content_type)) {
      std::string name = canonical(*label);
      if (!name.empty() && name != "utf-8" && (icu = icu_converters()) != nullptr) {
        UErrorCode err = U_ZERO_ERROR;
        if (UConverter* probe = icu->open(name.c_str(), &err); probe != nullptr) {
          icu->close(probe);
          if (U_SUCCESS(err)) encoding = std::move(name);
        }
      }
    }
  }
  if (encoding == "utf-8") {
    if (simdjson::validate_utf8(body.data(), body.size()))
      return body.size() > limit ? std::nullopt : std::optional<std::string>(body);
    return lossy(body, limit);
  }
  if (icu == nullptr) icu = icu_converters();
  if (icu == nullptr) return lossy(body, limit);
  return convert(*icu, body, encoding.c_str(), limit);
}

std::optional<std::string> decode_body(std::string&& body,
                                       std::optional<std::string_view> content_type,
                                       std::size_t limit) {
  const std::string_view view = body;
  const bool marked = view.substr(0, 3) == "\xEF\xBB\xBF" || view.substr(0, 2) == "\xFE\xFF" ||
                      view.substr(0, 2) == "\xFF\xFE";
  const auto label = content_type ? charset_of(*content_type) : std::nullopt;
  const bool utf8_label = !label || canonical(*label) == "utf-8" || canonical(*label).empty();
  if (!marked && utf8_label && body.size() <= limit &&
      simdjson::validate_utf8(body.data(), body.size()))
    return std::move(body);
  return decode_body(view, content_type, limit);
}

}  // namespace gigachat
