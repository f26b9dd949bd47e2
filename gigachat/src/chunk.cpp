// The stream chunk's fast reader. How it works: first a match of the compact layout the service
// writes (literal runs compared whole, values read in between), then a recursive descent over the
// text that knows the one shape most chunks have in any layout; both read straight into the
// record, with no copy of the text and no tape. It only ever says "yes, this is the value" or "not
// sure": every rule of the general reader it does not check itself (the array form, unknown members
// and their skipping, keys with escapes, role objects, numbers outside the plain forms, duplicates,
// missing members) makes it decline, and the general reader then decides and words any error. What
// it accepts is valid JSON by construction: only the four white-space bytes between tokens, strings
// that are valid UTF-8 with no raw control bytes and only the standard escapes (a \u surrogate only
// as a whole pair), integers without leading zeros, and nothing after the closing brace. Its
// descent goes no deeper than the chunk's own shape (chunk, choices, choice, delta): anything
// nested further is an unknown member, declined, and the general reader (text/'s pull reader,
// with its depth bound) reads it.

#include "chunk.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/decode.hpp"

namespace gigachat {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// Whether a byte of `v` is zero (exact as to whether any is, not which).
constexpr std::uint64_t has_zero(std::uint64_t v) { return (v - ones) & ~v & highs; }

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// What may follow a number or a literal.
bool ends_value(char c) { return c == ',' || c == '}' || c == ']' || is_space(c); }

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The usual compact chunk, its members in the order the service writes them: literal runs
  // compared whole, the values read as below. False decides nothing (the text may still be a
  // chunk of another layout).
  bool compact(ChatCompletionStreamResponse& out) {
    out.choices.clear();
    if (!literal(R"({"choices":[{"delta":{"content":)")) return false;
    out.choices.reserve(1);  // allocated at its size, not through the growth path
    ChatStreamChoice& choice = out.choices.emplace_back();
    if (!read_string(choice.delta.content)) return false;
    if (literal(R"(,"role":"assistant"})"))
      choice.delta.role = Role::Assistant;
    else if (!literal("}"))
      return false;
    return literal(R"(,"index":)") && read_u32(choice.index) && literal(R"(}],"created":)") &&
           read_i64(out.created) && literal(R"(,"model":)") && read_string(out.model) &&
           literal(R"(,"object":)") && read_string(out.object) && literal("}") && p_ == end_;
  }

  bool chunk(ChatCompletionStreamResponse& out) {
    bool choices = false, created = false, model = false, object = false;
    if (!open('{')) return false;
    for (;;) {
      if (!at_key()) return false;
      bool ok = false;
      if (key("choices")) {
        ok = !std::exchange(choices, true) && read_choices(out.choices);
      } else if (key("created")) {
        ok = !std::exchange(created, true) && read_i64(out.created);
      } else if (key("model")) {
        ok = !std::exchange(model, true) && read_string(out.model);
      } else if (key("object")) {
        ok = !std::exchange(object, true) && read_string(out.object);
      }
      if (!ok) return false;
      const char c = after_member();
      if (c == '}') break;
      if (c != ',') return false;
    }
    skip_space();
    return p_ == end_ && choices && created && model && object;
  }

 private:
  const char* p_;
  const char* end_;

  // Whether the text goes on with `text` (a literal, so that the comparison is a few loads);
  // if so it is consumed.
  template <std::size_t N>
  [[gnu::always_inline]] bool literal(const char (&text)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, text, n) != 0) return false;
    p_ += n;
    return true;
  }

  void skip_space() {
    // Every byte above the space is not white space: the usual case costs one comparison.
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' && is_space(*p_)) ++p_;
  }

  // `c` (after white space), consumed.
  bool open(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // What follows a member or an element (after white space), consumed: ',', '}', ']' or 0.
  char after_member() {
    skip_space();
    if (p_ == end_) return 0;
    return *p_++;
  }

  // Whether the next token is the member name `name` (a literal, so the comparison is a load or
  // two); if so, it and its colon are consumed. Names with escapes never match.
  template <std::size_t N>
  bool key(const char (&name)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < n + 2 || p_[0] != '"' ||
        std::memcmp(p_ + 1, name, n) != 0 || p_[n + 1] != '"')
      return false;
    p_ += n + 2;
    return open(':');
  }

  // The opening quote of the next member's name (after white space), not consumed.
  bool at_key() {
    skip_space();
    return p_ != end_ && *p_ == '"';
  }

  // Passes over bytes that stand for themselves in a string, eight at a time while it can: the
  // lowest flagged byte of a word is the first quote, backslash, control or non-ASCII byte.
  void skip_plain() {
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, sizeof w);
      const std::uint64_t special = (w & highs) | has_zero(w ^ (ones * '"')) |
                                    has_zero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs);
      if (special) {
        if constexpr (std::endian::native == std::endian::little)
          p_ += std::countr_zero(special) / 8;
        return;
      }
      p_ += 8;
    }
  }

  bool read_string(std::string& out) {
    skip_space();
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    out.clear();
    const char* run = p_;
    for (;;) {
      skip_plain();
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c == '\\') {
        out.append(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        if (!escape(out)) return false;
        run = p_;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        const text::Utf8Step step =
            text::decode_utf8(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (!step.valid) return false;
        p_ += step.length;
      }
    }
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      out = out * 16 + d;
    }
    return true;
  }

  // The escape after a backslash.
  bool escape(std::string& out) {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        unsigned cp = 0;
        if (!hex4(cp) || (cp >= 0xdc00 && cp <= 0xdfff)) return false;
        if (cp >= 0xd800 && cp <= 0xdbff) {
          unsigned low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        text::append_utf8(out, static_cast<char32_t>(cp));
        return true;
      }
      default:
        return false;
    }
  }

  // A plain JSON integer of at most 18 digits (so it fits every width we read); "-0" and
  // longer numbers are declined.
  bool integer(std::uint64_t& magnitude, bool& negative) {
    skip_space();
    negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    const char* start = p_;
    magnitude = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (p_ - start == 18) return false;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p_ - '0');
      ++p_;
    }
    if (p_ == start || (*start == '0' && (p_ - start > 1 || negative))) return false;
    return p_ != end_ && ends_value(*p_);
  }

  bool read_i64(std::int64_t& out) {
    std::uint64_t m = 0;
    bool negative = false;
    if (!integer(m, negative)) return false;
    out = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
    return true;
  }

  bool read_u32(std::uint32_t& out) {
    std::uint64_t m = 0;
    bool negative = false;
    if (!integer(m, negative) || negative || m > std::numeric_limits<std::uint32_t>::max())
      return false;
    out = static_cast<std::uint32_t>(m);
    return true;
  }

  // `null` as a whole token.
  bool read_null() {
    skip_space();
    if (end_ - p_ < 5 || std::memcmp(p_, "null", 4) != 0 || !ends_value(p_[4])) return false;
    p_ += 4;
    return true;
  }

  bool at(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }

  // A role by its name (without escapes) or null.
  bool read_role(std::optional<Role>& out) {
    if (at('n')) {
      out.reset();
      return read_null();
    }
    if (!at('"')) return false;
    const std::size_t left = static_cast<std::size_t>(end_ - p_ - 1);
    for (auto [name, role] : {std::pair{std::string_view("assistant"), Role::Assistant},
                              std::pair{std::string_view("user"), Role::User},
                              std::pair{std::string_view("system"), Role::System}}) {
      if (left > name.size() && std::memcmp(p_ + 1, name.data(), name.size()) == 0 &&
          p_[1 + name.size()] == '"') {
        p_ += name.size() + 2;
        out = role;
        return true;
      }
    }
    return false;
  }

  bool read_delta(ChatMessage& m) {
    bool role = false, content = false;
    if (!open('{')) return false;
    for (;;) {
      if (!at_key()) return false;
      bool ok = false;
      if (key("content"))
        ok = !std::exchange(content, true) && read_string(m.content);
      else if (key("role"))
        ok = !std::exchange(role, true) && read_role(m.role);
      if (!ok) return false;
      const char c = after_member();
      if (c == '}') return content;
      if (c != ',') return false;
    }
  }

  bool read_choice(ChatStreamChoice& ch) {
    bool delta = false, index = false, finish = false;
    if (!open('{')) return false;
    for (;;) {
      if (!at_key()) return false;
      bool ok = false;
      if (key("delta")) {
        ok = !std::exchange(delta, true) && read_delta(ch.delta);
      } else if (key("index")) {
        ok = !std::exchange(index, true) && read_u32(ch.index);
      } else if (key("finish_reason") && !std::exchange(finish, true)) {
        if (at('n')) {
          ch.finish_reason.reset();
          ok = read_null();
        } else {
          ok = read_string(ch.finish_reason.emplace());
        }
      }
      if (!ok) return false;
      const char c = after_member();
      if (c == '}') return delta && index;
      if (c != ',') return false;
    }
  }

  bool read_choices(std::vector<ChatStreamChoice>& out) {
    out.clear();
    if (!open('[')) return false;
    if (at(']')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!read_choice(out.emplace_back())) return false;
      const char c = after_member();
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }
};

}  // namespace

bool read_chunk_fast(std::string_view text, ChatCompletionStreamResponse& out) {
  return Reader(text).compact(out) || Reader(text).chunk(out);
}

}  // namespace gigachat
