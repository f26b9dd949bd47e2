// Body decoding. Valid UTF-8 (the usual case) is copied as it is after one SIMD validation; every
// other case goes through an ICU converter whose to-Unicode callback writes U+FFFD for each
// malformed or unmappable sequence, then back to UTF-8. Labels that browsers treat as
// windows-1252 (ascii, latin1, iso-8859-1) are read as windows-1252.

#include "charset.hpp"

#include <simdjson.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>

namespace gigachat {
namespace {

void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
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

struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string convert(std::string_view body, const char* encoding) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterDeleter> conv(ucnv_open(encoding, &err));
  if (U_FAILURE(err)) {
    err = U_ZERO_ERROR;
    conv.reset(ucnv_open("utf-8", &err));
  }
  ucnv_setToUCallBack(conv.get(), replace_with_fffd, nullptr, nullptr, nullptr, &err);
  std::u16string wide(body.size() + 16, u'\0');
  err = U_ZERO_ERROR;
  auto n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(wide.data()),
                         static_cast<int32_t>(wide.size()), body.data(),
                         static_cast<int32_t>(body.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    wide.assign(static_cast<std::size_t>(n) + 1, u'\0');
    err = U_ZERO_ERROR;
    ucnv_resetToUnicode(conv.get());
    n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(wide.data()),
                      static_cast<int32_t>(wide.size()), body.data(),
                      static_cast<int32_t>(body.size()), &err);
  }
  wide.resize(static_cast<std::size_t>(std::max<int32_t>(n, 0)));
  std::string out(wide.size() * 3, '\0');
  int32_t length = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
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
      UErrorCode err = U_ZERO_ERROR;
      if (UConverter* probe = name.empty() ? nullptr : ucnv_open(name.c_str(), &err);
          probe != nullptr && U_SUCCESS(err)) {
        ucnv_close(probe);
        encoding = std::move(name);
      }
    }
  }
  if (encoding == "utf-8" && simdjson::validate_utf8(body.data(), body.size()))
    return std::string(body);
  return convert(body, encoding.c_str());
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
