// The pull reader. How it works: one pointer walks the text; white space is passed over before
// each token. Open arrays and objects are counted, and which of the two each level is is kept as
// one bit in a fixed array of max_depth bits, so that skip() passes over a value of any depth in
// a loop with no recursion and nothing allocated. A string is scanned eight bytes at a time for
// its quote, a backslash or a control byte; an unescaped string is written behind the read
// pointer (in place), appended to the caller's string, or only checked. UTF-8 is checked once for
// the whole text up front, so the scan of a string need not decode it.

#include "text/json_cursor.hpp"

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "text/decode.hpp"
#include "text/utf8.hpp"

namespace text::json {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// Whether a byte of `v` is zero (exact as to whether any is, not which).
constexpr std::uint64_t has_zero(std::uint64_t v) { return (v - ones) & ~v & highs; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `p` (which has at least four bytes), or -1.
long hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Where a string's plain run ends: the first quote, backslash or control byte at or after `r`.
// Sixteen bytes at a time where SSE2 is (every x86-64), then eight, then one.
const char* plain_run(const char* r, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1f);
  while (end - r >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    // A byte is a control byte when its unsigned minimum with 0x1f is itself.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return r + std::countr_zero(static_cast<unsigned>(mask));
    r += 16;
  }
#endif
  while (end - r >= 8) {
    std::uint64_t w;
    std::memcpy(&w, r, sizeof w);
    const std::uint64_t special =
        has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs);
    if (special) {
      if constexpr (std::endian::native == std::endian::little)
        return r + std::countr_zero(special) / 8;
      break;
    }
    r += 8;
  }
  while (r != end && *r != '"' && *r != '\\' && static_cast<unsigned char>(*r) >= 0x20) ++r;
  return r;
}

}  // namespace

std::string_view describe(Error error) {
  static const std::string depth = "nested deeper than " + std::to_string(max_depth) + " levels";
  switch (error) {
    case Error::none:
      return "no error";
    case Error::empty:
      return "no value";
    case Error::eof:
      return "the text ends inside a value";
    case Error::value:
      return "expected a value";
    case Error::syntax:
      return "unexpected character";
    case Error::literal:
      return "misspelt true, false or null";
    case Error::number:
      return "invalid number";
    case Error::string:
      return "invalid string";
    case Error::utf8:
      return "invalid UTF-8";
    case Error::depth:
      return depth;
  }
  return "invalid JSON";
}

Cursor::Cursor(char* data, std::size_t size) : begin_(data), p_(data), end_(data + size) {
  if (!simdjson::validate_utf8(data, size)) {
    const auto at = first_invalid_utf8(std::string_view(data, size)).value_or(size);
    fail(Error::utf8, data + at);
  }
}

bool Cursor::fail(Error error, const char* at) {
  if (error_ == Error::none) {
    error_ = error;
    p_ = begin_ + (at - begin_);
  }
  return false;
}

void Cursor::skip_space_slow() {
  while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
         (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
    ++p_;
}

std::size_t Cursor::offset() {
  if (!failed()) skip_space();
  return static_cast<std::size_t>(p_ - begin_);
}

bool Cursor::peek(Type& type) {
  if (failed()) return false;
  skip_space();
  if (p_ == end_) return fail(depth_ == 0 ? Error::empty : Error::eof, p_);
  switch (*p_) {
    case '{':
      type = Type::object;
      return true;
    case '[':
      type = Type::array;
      return true;
    case '"':
      type = Type::string;
      return true;
    case 't':
    case 'f':
      type = Type::boolean;
      return true;
    case 'n':
      type = Type::null;
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      type = Type::number;
      return true;
    default:
      return fail(Error::value, p_);
  }
}

bool Cursor::at_end() {
  if (failed()) return false;
  skip_space();
  return p_ == end_;
}

bool Cursor::string(std::string_view& out) {
  Type type;
  if (!peek(type) || type != Type::string) return false;
  return scan_string(p_ + 1, nullptr, &out);
}

bool Cursor::string_to(std::string& out) {
  Type type;
  if (!peek(type) || type != Type::string) return false;
  out.clear();
  return scan_string(nullptr, &out, nullptr);
}

// `into` set: unescaped in place, starting there, and `view` set to the result; `copy` set:
// appended to it; neither: only checked. p_ stands on the opening quote.
bool Cursor::scan_string(char* into, std::string* copy, std::string_view* view) {
  const char* r = p_ + 1;
  {
    // Most strings hold no escape: one run to the closing quote, nothing rewritten.
    const char* q = plain_run(r, end_);
    if (q != end_ && *q == '"') {
      const auto n = static_cast<std::size_t>(q - r);
      if (view) *view = std::string_view(into, n);
      if (copy) copy->append(r, n);
      p_ = begin_ + (q + 1 - begin_);
      return true;
    }
    // A copy is made at its final size at once: grown piece by piece, a large string would be
    // held twice while its buffer moves.
    if (copy) {
      while (q != end_ && *q != '"') {
        q += *q == '\\' && end_ - q >= 2 ? 2 : 1;
        q = plain_run(q, end_);
      }
      copy->reserve(copy->size() + static_cast<std::size_t>(q - r));
    }
  }
  char* w = into;
  const auto put = [&](const char* from, std::size_t n) {
    if (w) {
      if (w != from) std::memmove(w, from, n);
      w += n;
    } else if (copy) {
      copy->append(from, n);
    }
  };
  for (;;) {
    const char* run = r;
    r = plain_run(r, end_);
    put(run, static_cast<std::size_t>(r - run));
    if (r == end_) return fail(Error::eof, end_);
    const char c = *r;
    if (c == '"') {
      p_ = begin_ + (r + 1 - begin_);
      if (view) *view = std::string_view(into, static_cast<std::size_t>(w - into));
      return true;
    }
    if (c != '\\') return string_error(r + 1);  // a control byte
    if (end_ - r < 2) return fail(Error::eof, end_);
    char one = 0;
    switch (r[1]) {
      case '"':
        one = '"';
        break;
      case '\\':
        one = '\\';
        break;
      case '/':
        one = '/';
        break;
      case 'b':
        one = '\b';
        break;
      case 'f':
        one = '\f';
        break;
      case 'n':
        one = '\n';
        break;
      case 'r':
        one = '\r';
        break;
      case 't':
        one = '\t';
        break;
      case 'u':
        break;
      default:
        return string_error(r + 2);
    }
    if (r[1] != 'u') {
      r += 2;
      put(&one, 1);
      continue;
    }
    if (!complete_u(r)) return failed() ? false : string_error(r + 2);
    long cp = hex4(r + 2);
    if (cp < 0xd800 || cp > 0xdbff) {
      if (cp >= 0xdc00 && cp <= 0xdfff) return string_error(r + 6);
      r += 6;
    } else {
      r += 6;
      // A high surrogate must be followed by an escaped low one.
      if (r != end_ && *r != '\\') return string_error(r);
      if (end_ - r >= 2 && r[1] != 'u') return string_error(r);
      if (end_ - r < 2) return fail(Error::eof, end_);
      if (!complete_u(r)) return failed() ? false : string_error(r + 2);
      const long low = hex4(r + 2);
      if (low < 0xdc00 || low > 0xdfff) return string_error(r + 6);
      cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      r += 6;
    }
    char utf8[4];
    std::size_t n = 0;
    if (cp < 0x80) {
      utf8[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      utf8[n++] = static_cast<char>(0xc0 | (cp >> 6));
      utf8[n++] = static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      utf8[n++] = static_cast<char>(0xe0 | (cp >> 12));
      utf8[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      utf8[n++] = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      utf8[n++] = static_cast<char>(0xf0 | (cp >> 18));
      utf8[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      utf8[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      utf8[n++] = static_cast<char>(0x80 | (cp & 0x3f));
    }
    put(utf8, n);
  }
}

// Whether the \\u escape at `r` has its four hex digits (a failure when the text ends first).
bool Cursor::complete_u(const char* r) {
  const auto left = static_cast<std::size_t>(end_ - r - 2);
  for (std::size_t i = 0; i < 4 && i < left; ++i)
    if (hex_digit(r[2 + i]) < 0) return false;
  if (left < 4) return fail(Error::eof, end_);
  return true;
}

// A string found bad: the failure is placed after its closing quote (the next token), which is
// looked for from `from`, a byte not yet rewritten; a string that never closes is the end.
bool Cursor::string_error(const char* from) {
  for (const char* q = from; q < end_; ++q) {
    if (*q == '\\') {
      ++q;
    } else if (*q == '"') {
      p_ = begin_ + (q + 1 - begin_);
      skip_space();
      return fail(Error::string, p_);
    }
  }
  return fail(Error::eof, end_);
}

bool Cursor::number(std::string_view& token) {
  Type type;
  if (!peek(type) || type != Type::number) return false;
  const char* start = p_;
  const char* q = p_;
  if (*q == '-') ++q;
  if (q == end_) return fail(Error::eof, end_);
  if (*q == '0') {
    ++q;
  } else if (is_digit(*q)) {
    while (q != end_ && is_digit(*q)) ++q;
  } else {
    return fail(Error::number, start);
  }
  if (q != end_ && *q == '.') {
    ++q;
    if (q == end_ || !is_digit(*q)) return fail(Error::number, start);
    while (q != end_ && is_digit(*q)) ++q;
  }
  if (q != end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q != end_ && (*q == '+' || *q == '-')) ++q;
    if (q == end_ || !is_digit(*q)) return fail(Error::number, start);
    while (q != end_ && is_digit(*q)) ++q;
  }
  token = std::string_view(start, static_cast<std::size_t>(q - start));
  p_ = begin_ + (q - begin_);
  return true;
}

bool Cursor::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::memcmp(p_, word.data(), word.size()) != 0)
    return fail(Error::literal, p_);
  p_ += word.size();
  return true;
}

bool Cursor::boolean(bool& out) {
  Type type;
  if (!peek(type) || type != Type::boolean) return false;
  out = *p_ == 't';
  return literal(out ? "true" : "false");
}

bool Cursor::null() {
  Type type;
  if (!peek(type) || type != Type::null) return false;
  return literal("null");
}

bool Cursor::enter(bool object) {
  if (depth_ == max_depth) return fail(Error::depth, p_);
  const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
  if (object)
    kinds_[depth_ / 64] |= bit;
  else
    kinds_[depth_ / 64] &= ~bit;
  ++depth_;
  ++p_;
  first_ = true;
  return true;
}

bool Cursor::leave() {
  ++p_;
  --depth_;
  first_ = false;
  return false;
}

bool Cursor::object() {
  Type type;
  if (!peek(type) || type != Type::object) return false;
  return enter(true);
}

bool Cursor::array() {
  Type type;
  if (!peek(type) || type != Type::array) return false;
  return enter(false);
}

bool Cursor::member(std::string_view& name) { return next_member(&name); }

bool Cursor::next_member(std::string_view* name) {
  if (failed()) return false;
  skip_space();
  if (p_ == end_) return fail(Error::eof, end_);
  if (depth_ == 0 || !top_is_object()) return fail(Error::syntax, p_);
  if (*p_ == '}') return leave();
  if (!std::exchange(first_, false)) {
    if (*p_ != ',') return fail(Error::syntax, p_);
    ++p_;
    skip_space();
    if (p_ == end_) return fail(Error::eof, end_);
  }
  if (*p_ != '"') return fail(Error::syntax, p_);
  if (!scan_string(name ? p_ + 1 : nullptr, nullptr, name)) return false;
  skip_space();
  if (p_ == end_) return fail(Error::eof, end_);
  if (*p_ != ':') return fail(Error::syntax, p_);
  ++p_;
  return true;
}

bool Cursor::element() {
  if (failed()) return false;
  skip_space();
  if (p_ == end_) return fail(Error::eof, end_);
  if (depth_ == 0 || top_is_object()) return fail(Error::syntax, p_);
  if (*p_ == ']') return leave();
  if (!std::exchange(first_, false)) {
    if (*p_ != ',') return fail(Error::syntax, p_);
    ++p_;
  }
  return true;
}

bool Cursor::value_start() {
  Type type;
  if (!peek(type)) return false;
  switch (type) {
    case Type::object:
      return enter(true);
    case Type::array:
      return enter(false);
    case Type::string:
      return scan_string(nullptr, nullptr, nullptr);
    case Type::number: {
      std::string_view token;
      return number(token);
    }
    case Type::boolean: {
      bool b;
      return boolean(b);
    }
    case Type::null:
      return literal("null");
  }
  return false;
}

bool Cursor::close_to(std::size_t depth) {
  while (depth_ > depth) {
    const bool more = top_is_object() ? next_member(nullptr) : element();
    if (failed()) return false;
    if (more && !value_start()) return false;
  }
  return !failed();
}

bool Cursor::skip() {
  const std::size_t base = depth_;
  return value_start() && close_to(base);
}

bool to_u64(std::string_view token, std::uint64_t& out) {
  if (token.empty() || token.find_first_of("-.eE") != std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc() && end == token.data() + token.size();
}

bool to_i64(std::string_view token, std::int64_t& out) {
  if (token.empty() || token.find_first_of(".eE") != std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc() && end == token.data() + token.size();
}

}  // namespace text::json
