// The nesting pre-scan. How it works: one pass over the bytes with a small state machine per
// format, which skips quoted text and comments and keeps only counters (and, for YAML, the
// columns of the open block levels): its memory does not grow with the depth it finds beyond the
// bound, because it stops there.

#include "settings/nesting.hpp"

#include <vector>

namespace brolt::settings {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool done() const { return i_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool at(std::string_view what) const { return s_.substr(i_).starts_with(what); }
  void advance(std::size_t n = 1) {
    for (std::size_t k = 0; k < n && i_ < s_.size(); ++k)
      if (s_[i_++] == '\n') ++line_;
  }
  /// Past the end of the line (the line feed included).
  void skip_line() {
    while (!done() && peek() != '\n') advance();
    advance();
  }
  /// Past a quoted text that begins here: "…" with backslash escapes (when `escapes`), '…'
  /// without, or one spanning lines between `fence`s.
  void skip_quoted(char quote, bool escapes, bool one_line = true) {
    advance();
    while (!done()) {
      const char c = peek();
      if (escapes && c == '\\') {
        advance(2);
        continue;
      }
      if (c == quote) {
        advance();
        // YAML writes a single quote inside '…' as two.
        if (!escapes && quote == '\'' && one_line && peek() == '\'' && yaml_) {
          advance();
          continue;
        }
        return;
      }
      if (one_line && c == '\n' && !yaml_) return;  // an unclosed TOML string ends at the line
      advance();
    }
  }
  void skip_fenced(std::string_view fence, bool escapes) {
    advance(fence.size());
    while (!done() && !at(fence)) advance(escapes && peek() == '\\' ? 2 : 1);
    advance(fence.size());
  }
  std::size_t line() const { return line_; }
  bool yaml_ = false;

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
};

std::optional<Nesting> toml_depth(std::string_view bytes, int limit) {
  Scanner s(bytes);
  // An open array or inline table, and the dots of the key being defined inside it.
  struct Frame {
    char bracket;
    int key_parts;
  };
  std::vector<Frame> frames;
  int header = 0;     // parts of the current table header
  int top_parts = 0;  // dots of the key being defined at the top of the table
  bool in_key = true;
  bool line_start = true;
  // The depth of the value being read (or about to be): the table's, one for the key's last
  // part, one for each part before it; one for the items of each open array or inline table.
  const auto depth = [&] {
    int d = header + top_parts + 1;
    for (const Frame& f : frames) d += 1 + f.key_parts;
    return d;
  };
  const auto key_parts = [&]() -> int& {
    return frames.empty() ? top_parts : frames.back().key_parts;
  };
  while (!s.done()) {
    const char c = s.peek();
    if (c == ' ' || c == '\t' || c == '\r') {
      s.advance();
      continue;
    }
    if (c == '\n') {
      s.advance();
      if (frames.empty()) {
        in_key = true;
        line_start = true;
        top_parts = 0;
      }
      continue;
    }
    if (c == '#') {
      while (!s.done() && s.peek() != '\n') s.advance();
      continue;
    }
    if (line_start && frames.empty() && c == '[') {
      // A table header: its parts, one more for an array of tables.
      const bool array = s.peek(1) == '[';
      s.advance(array ? 2 : 1);
      header = 1 + (array ? 1 : 0);
      while (!s.done() && s.peek() != ']' && s.peek() != '\n') {
        const char h = s.peek();
        if (h == '"') {
          s.skip_quoted('"', true);
        } else if (h == '\'') {
          s.skip_quoted('\'', false);
        } else {
          if (h == '.' && ++header > limit) return Nesting{s.line()};
          s.advance();
        }
      }
      if (header > limit) return Nesting{s.line()};
      while (!s.done() && s.peek() != '\n') s.advance();  // the rest of the line
      continue;
    }
    line_start = false;
    if (c == '"' || c == '\'') {
      const std::string_view fence = c == '"' ? "\"\"\"" : "'''";
      if (!in_key && s.at(fence))
        s.skip_fenced(fence, c == '"');
      else
        s.skip_quoted(c, c == '"');
      continue;
    }
    if (in_key) {
      if (c == '.') {
        ++key_parts();
        if (depth() > limit) return Nesting{s.line()};
      } else if (c == '=') {
        in_key = false;
        if (depth() > limit) return Nesting{s.line()};
      }
      s.advance();
      continue;
    }
    if (c == '[' || c == '{') {
      frames.push_back({c, 0});
      if (depth() > limit) return Nesting{s.line()};
      in_key = c == '{';
    } else if ((c == ']' || c == '}') && !frames.empty()) {
      frames.pop_back();
      in_key = false;
    } else if (c == ',' && !frames.empty() && frames.back().bracket == '{') {
      frames.back().key_parts = 0;
      in_key = true;
    }
    s.advance();
  }
  return std::nullopt;
}

std::optional<Nesting> json_depth(std::string_view bytes, int limit) {
  Scanner s(bytes);
  int depth = 0;
  while (!s.done()) {
    const char c = s.peek();
    if (c == '"') {
      s.skip_quoted('"', true);
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > limit) return Nesting{s.line()};
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    s.advance();
  }
  return std::nullopt;
}

std::optional<Nesting> yaml_depth(std::string_view bytes, int limit) {
  Scanner s(bytes);
  s.yaml_ = true;
  std::vector<std::size_t> columns;  // the indentation of each open block level
  int flow = 0;                      // open flow collections
  while (!s.done()) {
    // A line: its indentation, then its content.
    std::size_t column = 0;
    while (s.peek() == ' ') {
      s.advance();
      ++column;
    }
    if (s.done()) break;
    if (flow == 0) {
      const char first = s.peek();
      if (first == '\n' || first == '\r' || first == '#') {
        s.skip_line();
        continue;
      }
      while (!columns.empty() && columns.back() > column) columns.pop_back();
      if (columns.empty() || columns.back() < column) columns.push_back(column);
    }
    int compact = 0;  // "- " and "? " entries on this line open levels of their own
    char previous = ' ';
    while (!s.done() && s.peek() != '\n') {
      const char c = s.peek();
      if ((c == '"' || c == '\'') && (previous == ' ' || previous == '[' || previous == '{' ||
                                      previous == ',' || previous == ':' || previous == '-')) {
        s.skip_quoted(c, c == '"');
        previous = 'a';
        continue;
      }
      if (c == '#' && previous == ' ') {
        while (!s.done() && s.peek() != '\n') s.advance();
        break;
      }
      const char next = s.peek(1);
      const bool spaced = next == ' ' || next == '\n' || next == '\r' || next == '\0';
      if (flow == 0 && (c == '-' || c == '?') && previous == ' ' && spaced) ++compact;
      char seen = c == '\t' ? ' ' : c;
      if (c == '[' || c == '{') {
        if (previous == ' ' || previous == '[' || previous == '{' || previous == ',' ||
            previous == ':' || previous == '-')
          ++flow;
        else
          seen = 'a';  // part of a plain word
      } else if ((c == ']' || c == '}') && flow > 0) {
        --flow;
      }
      if (static_cast<int>(columns.size()) + compact + flow > limit) return Nesting{s.line()};
      previous = seen;
      s.advance();
    }
    s.advance();
  }
  return std::nullopt;
}

}  // namespace

std::optional<Nesting> too_deep(std::string_view bytes, Format format, int limit) {
  switch (format) {
    case Format::toml:
      return toml_depth(bytes, limit);
    case Format::yaml:
      return yaml_depth(bytes, limit);
    case Format::json:
      return json_depth(bytes, limit);
  }
  return std::nullopt;
}

}  // namespace brolt::settings
