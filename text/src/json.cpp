// JSON writing. Strings are copied in runs of bytes that need no escape, so plain text costs one
// append per run. Floats take their shortest digits from std::to_chars in scientific form
// ("d.ddde±XX"), which round-trips by definition; the digits are then laid out in plain notation
// for magnitudes in [1e-6, 1e13) and in exponent notation ("1.5e-7", "1e20") outside it.

#include "text/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace text::json {

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void write_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  value = std::fabs(value);
  if (value == 0.0f) {
    out.append("0.0");
    return;
  }
  // Shortest round-trip digits: "d[.ddd]e±XX".
  std::array<char, 32> buf{};
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  (void)ec;  // 32 bytes always suffice for a float
  const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  const auto e_pos = sci.find('e');
  std::string_view mant = sci.substr(0, e_pos);
  std::array<char, 16> digits{};
  std::size_t n = 0;
  for (char c : mant)
    if (c != '.') digits[n++] = c;
  const long exp10 = std::strtol(sci.data() + e_pos + 1, nullptr, 10);  // value = d.ddd × 10^exp10
  const long point = exp10 + 1;  // digits before the decimal point

  if (point > 0 && point <= 13) {
    if (static_cast<long>(n) <= point) {  // integral: digits, zeros, ".0"
      out.append(digits.data(), n);
      out.append(static_cast<std::size_t>(point) - n, '0');
      out.append(".0");
    } else {
      out.append(digits.data(), static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits.data() + point, n - static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point > -6) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits.data(), n);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits.data() + 1, n - 1);
    }
    out.push_back('e');
    write_i64(out, exp10);
  }
}

void write_i64(std::string& out, std::int64_t value) {
  std::array<char, 24> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), r.ptr);
}

void write_u64(std::string& out, std::uint64_t value) {
  std::array<char, 24> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), r.ptr);
}

void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void write_null(std::string& out) { out.append("null"); }

}  // namespace text::json
