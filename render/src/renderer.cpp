// The streaming renderer: which part of the answer is final, and the draft of the rest.
//
// How it works: the text not yet rendered is kept from the start of the open block (`base`). Each
// complete line is looked at once, with the start of the line after it: a block ends where the
// next line cannot belong to it (after a blank line, a line that begins at the margin; a heading,
// a fence, a quote or a list item that begins at the margin after other text). The block before
// that line is then rendered whole (blocks.cpp) and forgotten, so the cost of a piece is the cost
// of its own bytes and of the open block, never of the answer before it. An ATX heading is final
// at its line feed. A fenced code block that begins at the margin is written a line at a time, as
// each line completes. A block longer than `max_block` is rendered at its next line end whatever
// follows, which bounds the memory held.
// Every decision depends on the text alone (at most `lookahead` bytes of the next line, or all of
// it when shorter), never on where a piece ended, so the rendered rows are the same however the
// answer was cut.
// The draft: the open block's text is written as it came (control characters escaped) after the
// rendered rows. Before rendered rows are written, the draft is taken off: carriage return, up by
// the rows it took (counted as the terminal wraps them), erase to the end of the screen. A draft
// stops growing one row short of the screen's height, so that it can always be reached again.

#include "render/renderer.hpp"

#include <algorithm>

#include "blocks.hpp"
#include "render/width.hpp"
#include "text/quote.hpp"

namespace render {
namespace {

constexpr std::size_t max_block = 64 * 1024;
constexpr std::size_t lookahead = 32;

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

/// Leading spaces of `line`, counted up to 4.
std::size_t indent(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && n < 4 && line[n] == ' ') ++n;
  return n;
}

/// An ATX heading at the margin: 1 to 6 '#', then a space, a tab or the end of the line.
bool atx_heading(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  return n >= 1 && n <= 6 && (n == line.size() || line[n] == ' ' || line[n] == '\t');
}

/// A fence that opens a code block at the margin: its character and length, or 0.
std::size_t fence_open(std::string_view line, char& fence) {
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return 0;
  std::size_t n = 0;
  while (n < line.size() && line[n] == line[0]) ++n;
  if (n < 3) return 0;
  if (line[0] == '`' && line.find('`', n) != std::string_view::npos) return 0;
  fence = line[0];
  return n;
}

/// Whether `line` closes a fence of `length` characters `fence`.
bool fence_close(std::string_view line, char fence, std::size_t length) {
  std::size_t at = indent(line);
  if (at > 3) return false;
  std::size_t n = 0;
  while (at + n < line.size() && line[at + n] == fence) ++n;
  return n >= length && blank(line.substr(at + n));
}

/// A list marker at the margin: "- ", "* ", "+ " or 1 to 9 digits then "." or ")" and a space.
/// `number` is the ordered item's number (0 for a bullet).
bool list_marker(std::string_view line, std::size_t& after, unsigned long& number) {
  number = 0;
  if (line.empty()) return false;
  std::size_t n = 0;
  if (line[0] == '-' || line[0] == '*' || line[0] == '+') {
    n = 1;
  } else {
    while (n < line.size() && n < 10 && line[n] >= '0' && line[n] <= '9')
      number = number * 10 + static_cast<unsigned long>(line[n++] - '0');
    if (n == 0 || n > 9 || n >= line.size() || (line[n] != '.' && line[n] != ')')) return false;
    ++n;
  }
  if (n < line.size() && line[n] != ' ' && line[n] != '\t') return false;
  after = n;
  return true;
}

enum class Cut { yes, no, unknown };

}  // namespace

struct Renderer::State {
  Options options;
  detail::Look look;
  detail::Blocks blocks;
  std::string rows_out;  ///< the rows of the block being rendered (its room kept)

  std::string buf;       ///< text not yet rendered, from `base`
  std::size_t base = 0;  ///< where the open block begins
  std::size_t line = 0;  ///< where the line being read begins
  std::size_t scan = 0;  ///< where the search for the next line feed goes on

  // The open block.
  bool prev_blank = false;  ///< its last complete line is blank
  bool prev_quote = false;  ///< its last complete line is in a block quote
  bool list = false;        ///< it begins with a list item

  // An open fenced code block at the margin.
  bool fenced = false;
  char fence = '`';
  std::size_t fence_length = 0;

  // The screen.
  bool rendered = false;  ///< rows have been written
  bool gap = false;       ///< the last row written is the empty row between blocks

  // The draft.
  std::size_t shown = 0;  ///< the draft shows `buf` up to here
  std::size_t rows = 0, col = 0;
  bool drafted = false;  ///< a draft is on the screen
  bool full = false;     ///< the draft has reached its last row

  explicit State(Options o) : options(o), look{std::max(o.width, 1U), o.style}, blocks(look) {}

  // ---- the decisions

  /// Whether the open block ends before the line at `at` (its text so far `next`, complete or not).
  Cut cut_before(std::string_view next, bool complete) const {
    if (next.empty()) return complete ? Cut::no : Cut::unknown;
    const char c = next[0];
    if (c == ' ' || c == '\t') return Cut::no;
    if (c == '\r' || c == '\n') return Cut::no;
    if (prev_blank) return Cut::yes;
    // The longest look needed; past it, the line is read as the block's own text.
    const bool whole = complete || next.size() >= lookahead;
    const std::string_view look = next.substr(0, std::min(next.size(), lookahead));
    switch (c) {
      case '>':
        return prev_quote ? Cut::no : Cut::yes;
      case '#': {
        std::size_t n = 0;
        while (n < look.size() && look[n] == '#') ++n;
        if (n > 6) return Cut::no;
        if (n < look.size()) return look[n] == ' ' || look[n] == '\t' ? Cut::yes : Cut::no;
        return complete ? Cut::yes : Cut::unknown;
      }
      case '`':
      case '~':
        if (look.size() < 3) return whole ? Cut::no : Cut::unknown;
        return look[1] == c && look[2] == c ? Cut::yes : Cut::no;
      case '-':
      case '*':
      case '+':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        // A list item with text after its marker starts a block; a marker alone may underline
        // the text before it as a heading, so it does not.
        std::size_t after = 0;
        unsigned long number = 0;
        const bool digits_only = look.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits_only && !whole) return Cut::unknown;
        if (look.size() == 1 && !whole) return Cut::unknown;
        if (!list_marker(look, after, number)) return Cut::no;
        const std::size_t text = look.find_first_not_of(" \t", after);
        if (text == std::string_view::npos) return whole ? Cut::no : Cut::unknown;
        if (c >= '0' && c <= '9' && number != 1 && !list) return Cut::no;
        return Cut::yes;
      }
      default:
        return Cut::no;
    }
  }

  // ---- the screen

  void erase_draft(std::string& out) {
    if (drafted) {
      out += '\r';
      if (rows > 0) out += "\x1b[" + std::to_string(rows) + "A";
      out += "\x1b[J";
    }
    drafted = false;
    full = false;
    rows = col = 0;
  }

  /// Writes rendered rows: the draft goes first, and what it showed is shown again afterwards.
  void write_rows(const std::string& rendered_rows, std::string& out) {
    erase_draft(out);
    out += rendered_rows;
    shown = base;
  }

  void add_gap(std::string& out) {
    if (!rendered || gap) return;
    erase_draft(out);
    out += '\n';
    gap = true;
    shown = base;
  }

  /// Renders the block `buf[from, to)`, which ends at a line end (or the answer's end).
  void commit(std::size_t from, std::size_t to, std::string& out) {
    const std::string_view block(buf.data() + from, to - from);
    base = to;
    rows_out.clear();
    if (!blank(block)) {
      blocks.render(block, rows_out);
      if (!rows_out.empty()) {
        write_rows(rows_out, out);
        rendered = true;
        gap = false;
      }
    }
    // A blank line at the end of the block: the empty row that sets the next block apart.
    std::string_view tail = block;
    if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
    const std::size_t lf = tail.rfind('\n');
    const bool ends_blank =
        blank(block) || (lf != std::string_view::npos && blank(tail.substr(lf + 1)));
    if (ends_blank) add_gap(out);
  }

  void code_line(std::string_view text, std::string& out) {
    std::string row;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    detail::code_row(text, look, row);
    write_rows(row, out);
    rendered = true;
    gap = false;
  }

  void begin_block() { prev_blank = prev_quote = list = false; }

  /// Reads every complete line there is, rendering what has become final.
  void run(std::string& out) {
    while (true) {
      const std::size_t lf = buf.find('\n', scan);
      const bool complete = lf != std::string::npos;
      const std::size_t end = complete ? lf : buf.size();
      const std::string_view current(buf.data() + line, end - line);
      if (fenced) {
        if (!complete) {
          scan = buf.size();
          return;
        }
        if (fence_close(current, fence, fence_length)) {
          fenced = false;
        } else {
          code_line(current, out);
        }
        base = line = scan = lf + 1;
        shown = std::max(shown, base);
        begin_block();
        continue;
      }
      if (line > base) {
        const Cut cut = cut_before(current, complete);
        if (cut == Cut::unknown) {
          scan = buf.size();
          return;
        }
        if (cut == Cut::yes) {
          commit(base, line, out);
          begin_block();
          continue;
        }
      }
      if (!complete) {
        scan = buf.size();
        return;
      }
      const std::size_t next = lf + 1;
      if (line == base) {
        std::size_t after = 0;
        unsigned long number = 0;
        list = list_marker(current, after, number);
        char f = '`';
        if (const std::size_t n = fence_open(current, f)) {
          std::string info;
          detail::info_row(current.substr(n), look, info);
          base = next;
          if (!info.empty()) {
            write_rows(info, out);
            rendered = true;
            gap = false;
          }
          fenced = true;
          fence = f;
          fence_length = n;
          line = scan = next;
          shown = std::max(shown, base);
          continue;
        }
        if (atx_heading(current)) {
          commit(base, next, out);
          line = scan = next;
          begin_block();
          continue;
        }
      }
      prev_blank = blank(current);
      prev_quote = indent(current) < 4 && current.substr(indent(current)).starts_with('>');
      line = scan = next;
      if (line - base >= max_block) {
        commit(base, line, out);
        begin_block();
      }
    }
  }

  /// Shows the text received since the draft was last written, as it came.
  void draft(std::string& out) {
    if (!options.drafts || full) return;
    // Only whole characters: a character cut between pieces waits for its end.
    std::size_t end = buf.size();
    for (std::size_t back = 1; back <= 3 && back <= end - shown; ++back) {
      const auto b = static_cast<unsigned char>(buf[end - back]);
      if ((b & 0xC0) == 0x80) continue;
      const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (need > back) end -= back;
      break;
    }
    if (end <= shown) return;
    const std::string_view taken = std::string_view(buf).substr(shown, end - shown);
    shown = end;
    // Printable ASCII is shown as it is; anything else passes the rows' escaping.
    const bool plain = std::all_of(taken.begin(), taken.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\t';
    });
    std::string escaped;
    if (!plain) escaped = text::without_controls(taken);
    const std::string_view text = plain ? taken : std::string_view(escaped);
    const std::size_t width = look.width;
    const std::size_t last_row = options.height > 2 ? options.height - 2 : 0;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto b = static_cast<unsigned char>(text[at]);
      if (b >= 0x20 && b < 0x7F) {
        // A run of printable ASCII, a column per byte, written a row's room at a time.
        std::size_t run = at;
        while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x20 &&
               static_cast<unsigned char>(text[run]) < 0x7F)
          ++run;
        while (at < run) {
          if (col + 1 > width) {
            if (rows >= last_row) {
              full = true;
              return;
            }
            ++rows;
            col = 0;
          }
          const std::size_t n = std::min(run - at, width - col);
          out.append(text.substr(at, n));
          at += n;
          col += n;
          drafted = true;
        }
        continue;
      }
      const std::size_t from = at;
      const char32_t c = next_char(text, at);
      if (c == '\n') {
        if (rows >= last_row) {
          full = true;
          return;
        }
        out += '\n';
        ++rows;
        col = 0;
        drafted = true;
        continue;
      }
      const std::size_t w = c == '\t' ? 1 : columns(text.substr(from, at - from));
      if (col + w > width) {
        if (rows >= last_row) {
          full = true;
          return;
        }
        ++rows;
        col = 0;
      }
      out += c == '\t' ? std::string_view(" ") : text.substr(from, at - from);
      col += w;
      drafted = true;
    }
  }

  /// Drops the text already rendered from the buffer, now and then, so that it stays small.
  void compact() {
    if (base < 4096 || base < buf.size() / 2) return;
    buf.erase(0, base);
    line -= base;
    scan -= base;
    shown -= std::min(shown, base);
    base = 0;
  }
};

Renderer::Renderer(Options options) : state_(std::make_unique<State>(options)) {}
Renderer::~Renderer() = default;

void Renderer::feed(std::string_view piece, std::string& out) {
  State& s = *state_;
  s.buf += piece;
  s.run(out);
  s.draft(out);
  s.compact();
}

void Renderer::pause(std::string& out) {
  State& s = *state_;
  s.erase_draft(out);
  s.shown = s.base;
}

void Renderer::finish(std::string& out) {
  State& s = *state_;
  s.run(out);
  if (s.fenced) {
    if (s.buf.size() > s.line) {
      const std::string_view last(s.buf.data() + s.line, s.buf.size() - s.line);
      if (!fence_close(last, s.fence, s.fence_length)) s.code_line(last, out);
    }
    s.fenced = false;
  } else if (s.buf.size() > s.base) {
    s.commit(s.base, s.buf.size(), out);
  }
  s.erase_draft(out);
  s.buf.clear();
  s.base = s.line = s.scan = s.shown = 0;
  s.begin_block();
}

std::string render_whole(std::string_view text, Options options) {
  options.drafts = false;
  Renderer renderer(options);
  std::string out;
  renderer.feed(text, out);
  renderer.finish(out);
  return out;
}

}  // namespace render
