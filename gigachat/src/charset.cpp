// Body decoding. Valid UTF-8 (the usual case) is copied as it is after one SIMD validation, and
// invalid UTF-8 has each maximal ill-formed subpart replaced by U+FFFD. Every other charset goes
// through an ICU converter (loaded on first use: converters.hpp) whose to-Unicode callback writes
// U+FFFD for each malformed or unmappable sequence, then back to UTF-8. Labels that browsers
// treat as windows-1252 (ascii, latin1, iso-8859-1) are read as windows-1252. When ICU cannot be
// loaded, a body in another charset is read as UTF-8.

#include "charset.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <memory>

#include "converters.hpp"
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

/// `body` read in `encoding`, a name the converters know.
std::string convert(const IcuConverters& icu, std::string_view body, const char* encoding) {
  struct Closer {
    const IcuConverters& icu;
    void operator()(UConverter* c) const { icu.close(c); }
  };
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, Closer> conv(icu.open(encoding, &err), Closer{icu});
  if (U_FAILURE(err)) return text::lossy_utf8(body);
  icu.set_to_unicode_callback(conv.get(), replace_with_fffd, &icu, nullptr, nullptr, &err);
  std::u16string wide(body.size() + 16, u'\0');
  err = U_ZERO_ERROR;
  auto n = icu.to_uchars(conv.get(), reinterpret_cast<UChar*>(wide.data()),
                         static_cast<int32_t>(wide.size()), body.data(),
                         static_cast<int32_t>(body.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    wide.assign(static_cast<std::size_t>(n) + 1, u'\0');
    err = U_ZERO_ERROR;
    icu.reset_to_unicode(conv.get());
    n = icu.to_uchars(conv.get(), reinterpret_cast<UChar*>(wide.data()),
                      static_cast<int32_t>(wide.size()), body.data(),
                      static_cast<int32_t>(body.size()), &err);
  }
  wide.resize(static_cast<std::size_t>(std::max<int32_t>(n, 0)));
  std::string out(wide.size() * 3, '\0');
  int32_t length = 0;
  err = U_ZERO_ERROR;
  icu.to_utf8(out.data(), static_cast<int32_t>(out.size()), &length,
              reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
              0xFFFD, nullptr, &err);
  out.resize(static_cast<std::size_t>(std::max<int32_t>(length, 0)));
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

std::string decode_body(std::string_view body, std::optional<std::string_view> content_type) {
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
    if (simdjson::validate_utf8(body.data(), body.size())) return std::string(body);
    return text::lossy_utf8(body);
  }
  if (icu == nullptr) icu = icu_converters();
  if (icu == nullptr) return text::lossy_utf8(body);
  return convert(*icu, body, encoding.c_str());
}

std::string decode_body(std::string&& body, std::optional<std::string_view> content_type) {
  const std::string_view view = body;
  const bool marked = view.substr(0, 3) == "\xEF\xBB\xBF" || view.substr(0, 2) == "\xFE\xFF" ||
                      view.substr(0, 2) == "\xFF\xFE";
  const auto label = content_type ? charset_of(*content_type) : std::nullopt;
  const bool utf8_label = !label || canonical(*label) == "utf-8" || canonical(*label).empty();
  if (!marked && utf8_label && simdjson::validate_utf8(body.data(), body.size()))
    return std::move(body);
  return decode_body(view, content_type);
}

}  // namespace gigachat
