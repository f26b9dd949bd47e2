// The pull reader on any text. Properties: it never crashes nor reads outside the text; within
// the nesting bound it takes exactly what a second, independent parser accepts as one JSON value;
// past the bound it refuses with the depth error; every string read in place equals the same
// string read into a copy, and a copy leaves the text as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "text/json_cursor.hpp"
#include "text/utf8.hpp"

namespace {

using text::json::Cursor;
using text::json::Error;
using text::json::Type;

// The text with every run of digits outside strings cut to its first two. The second parser
// refuses a number past a double's range; the grammar, and so this reader, does not. Two digits
// keep every verdict of the grammar ("01" stays a leading zero) and the nesting, and no number
// overflows.
std::string digits_cut(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < s.size())
        out += s[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    run = digit ? run + 1 : 0;
    if (digit && run > 2) continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

// The deepest nesting of brackets outside strings (a bracket in a string does not count).
std::size_t depth_of(std::string_view s) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Validity, against an independent parser, within the bound.
  std::string text = input;
  Cursor c(text.data(), text.size());
  const bool valid = c.skip() && c.at_end();
  FUZZ_CHECK(text == input);  // skipping rewrites nothing
  const bool deep = depth_of(input) > text::json::max_depth;
  // (The second parser passes over a byte-order mark at the start; this reader does not.)
  const bool marked = input.starts_with("\xEF\xBB\xBF");
  // (It also takes a NUL byte for the end of its input; a raw NUL is never valid JSON.)
  const bool nul = input.find('\0') != std::string::npos;
  if (nul) {
    FUZZ_CHECK(!valid);
  } else if (!deep && !marked) {
    FUZZ_CHECK(valid == nlohmann::json::accept(digits_cut(input)));
  } else if (deep && !valid && nlohmann::json::accept(digits_cut(input))) {
    FUZZ_CHECK(c.error() == Error::depth);
  }
  if (valid) FUZZ_CHECK(!deep);

  // Strings: in place and copied give the same text.
  text = input;
  Cursor strings(text.data(), text.size());
  std::string copy;
  std::vector<char> open;  // the kinds entered, to step through members or elements
  for (;;) {
    Type type;
    if (!open.empty()) {
      std::string_view name;
      const bool more = open.back() == '{' ? strings.member(name) : strings.element();
      if (strings.failed()) break;
      if (!more) {
        open.pop_back();
        continue;
      }
    }
    if (!strings.peek(type)) break;
    if (type == Type::object) {
      strings.object();
      open.push_back('{');
    } else if (type == Type::array) {
      strings.array();
      open.push_back('[');
    } else if (type == Type::string) {
      const std::string before = text;
      Cursor probe = strings;
      const bool copied = probe.string_to(copy);
      FUZZ_CHECK(text == before);
      std::string_view view;
      const bool in_place = strings.string(view);
      FUZZ_CHECK(copied == in_place);
      if (!in_place) break;
      FUZZ_CHECK(view == copy);
    } else if (!strings.skip()) {
      break;
    }
    if (open.empty()) break;
  }
  return 0;
}
