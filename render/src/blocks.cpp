// The layout of Markdown blocks on a terminal.
//
// How it works: md4c reads the blocks and calls back as it enters and leaves each block and span
// and for each run of text. Containers (block quotes, list items) push a box: the prefix of their
// first row ("• ", "3. ", "│ ") and of the rows after it (spaces, "│ "). Paragraphs and headings
// collect their text as runs (words and spaces, each with its style), wrapped greedily at the
// width left by the boxes when the block ends. Code is kept verbatim, a table is laid out once all
// its cells are in. Blocks are separated by an empty row, except the items of a tight list.
// Every text of the answer passes text::without_controls before it is measured or written, and its
// tabs become spaces, so the only control characters in the output are the line feeds and the
// styles written here (none when the look has no style).

#include "blocks.hpp"

#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "parser.hpp"
#include "render/width.hpp"
#include "text/quote.hpp"

namespace render::detail {
namespace {

using Style = std::uint16_t;
constexpr Style bold = 1, dim = 2, italic = 4, underline = 8, strike = 16, code = 32, link = 64,
                title = 128;

std::string make_sgr(Style s) {
  std::string codes = "\x1b[0";
  if (s & bold) codes += ";1";
  if (s & dim) codes += ";2";
  if (s & italic) codes += ";3";
  if ((s & underline) || (s & link)) codes += ";4";
  if (s & strike) codes += ";9";
  if (s & code) codes += ";36";
  if (s & link) codes += ";34";
  if (s & title) codes += ";35";
  return codes + "m";
}

/// The sequence that sets style `s`, made once for every style.
const std::string& sgr(Style s) {
  static_assert((bold | dim | italic | underline | strike | code | link | title) < 256);
  static const auto all = [] {
    std::vector<std::string> v(256);
    for (unsigned i = 0; i < v.size(); ++i) v[i] = make_sgr(static_cast<Style>(i));
    return v;
  }();
  return all[s & 0xFF];
}

/// The answer's text as it may be written: control characters escaped, tabs kept.
std::string safe(std::string_view s) { return text::without_controls(s); }

/// Whether `s` is printable ASCII, tabs and line feeds only: safe as it is.
bool plain_ascii(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\n') || b >= 0x7F) return false;
  }
  return true;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

/// `line` with tabs turned into spaces to the next multiple of 4 columns.
std::string expand_tabs(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return std::string(line);
  std::string out;
  std::size_t col = 0;
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] == '\t') {
      const std::size_t to = (col / 4 + 1) * 4;
      out.append(to - col, ' ');
      col = to;
      ++at;
      continue;
    }
    const std::size_t from = at;
    const char32_t c = next_char(line, at);
    out.append(line.substr(from, at - from));
    col += columns(line.substr(from, at - from));
    (void)c;
  }
  return out;
}

/// A piece of inline text: a word (or part of one), a space between words, or a hard break. Its
/// text, already safe to write, is `size` bytes at `at` of the block's characters (Chars), so
/// that runs are copied and cut without copying text.
struct Run {
  enum class Kind { word, space, brk };
  Kind kind;
  std::size_t at, size;
  std::size_t cols;
  Style style;
};
using Line = std::vector<Run>;

/// The text of a block's runs, kept while the block is laid out. It begins with a space, which
/// every run of one space shares.
class Chars {
 public:
  Chars() { clear(); }
  void clear() { text_.assign(1, ' '); }
  std::string_view of(const Run& r) const { return std::string_view(text_).substr(r.at, r.size); }
  /// A run of `text`, which must be safe to write.
  Run add(Run::Kind kind, std::string_view text, std::size_t cols, Style style) {
    const std::size_t at = text_.size();
    text_ += text;
    return {kind, at, text.size(), cols, style};
  }
  static Run space(Style style) { return {Run::Kind::space, 0, 1, 1, style}; }
  /// Where the next text added will begin.
  std::size_t end() const { return text_.size(); }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

/// Rows of runs, one after the other in one vector (kept from block to block, so that laying out
/// a block allocates nothing once the first ones have been laid out).
class Rows {
 public:
  void clear() {
    runs_.clear();
    ends_.clear();
  }
  std::size_t size() const { return ends_.size(); }
  std::span<const Run> operator[](std::size_t k) const {
    const std::size_t from = k == 0 ? 0 : ends_[k - 1];
    return std::span<const Run>(runs_).subspan(from, ends_[k] - from);
  }
  /// Adds a run to the row being made.
  void push_back(const Run& r) { runs_.push_back(r); }
  /// Ends the row being made.
  void end_row() { ends_.push_back(runs_.size()); }

 private:
  std::vector<Run> runs_;
  std::vector<std::size_t> ends_;
};

/// Greedy wrapping of `runs` at `width` columns (at least 1) into `rows`. Spaces at the ends of
/// a row go.
void wrap(const std::vector<Run>& runs, std::size_t width, const Chars& chars, Rows& rows) {
  rows.clear();
  std::size_t cols = 0;
  bool space = false;
  Style space_style = 0;
  for (std::size_t i = 0; i < runs.size();) {
    const Run& r = runs[i];
    if (r.kind == Run::Kind::brk) {
      rows.end_row();
      cols = 0;
      space = false;
      ++i;
      continue;
    }
    if (r.kind == Run::Kind::space) {
      if (cols > 0) {
        space = true;
        space_style = r.style;
      }
      ++i;
      continue;
    }
    std::size_t end = i, word = 0;
    while (end < runs.size() && runs[end].kind == Run::Kind::word) word += runs[end++].cols;
    if (cols > 0 && cols + (space ? 1 : 0) + word > width) {
      rows.end_row();
      cols = 0;
      space = false;
    }
    if (space) {
      rows.push_back(Chars::space(space_style));
      ++cols;
      space = false;
    }
    for (; i < end; ++i) {
      const Run& part = runs[i];
      if (cols + part.cols <= width) {
        rows.push_back(part);
        cols += part.cols;
        continue;
      }
      // A word longer than the row: cut between characters.
      const std::string_view text = chars.of(part);
      std::size_t piece = 0, piece_cols = 0;
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t from = at;
        next_char(text, at);
        const std::size_t w = columns(text.substr(from, at - from));
        if (cols + w > width && cols > 0) {
          if (from > piece)
            rows.push_back(
                {Run::Kind::word, part.at + piece, from - piece, piece_cols, part.style});
          piece = from;
          piece_cols = 0;
          rows.end_row();
          cols = 0;
        }
        piece_cols += w;
        cols += w;
      }
      if (text.size() > piece)
        rows.push_back(
            {Run::Kind::word, part.at + piece, text.size() - piece, piece_cols, part.style});
    }
  }
  rows.end_row();
}

/// The first `width` columns of `line`; a line cut short ends with "…".
Line cut(const Line& line, std::size_t width, Chars& chars) {
  std::size_t total = 0;
  for (const Run& r : line) total += r.cols;
  if (total <= width) return line;
  Line out;
  std::size_t cols = 0;
  const std::size_t room = width == 0 ? 0 : width - 1;
  for (const Run& r : line) {
    if (cols + r.cols <= room) {
      out.push_back(r);
      cols += r.cols;
      continue;
    }
    const std::string_view text = chars.of(r);
    std::size_t piece = 0, piece_cols = 0;
    while (piece < text.size()) {
      std::size_t next = piece;
      next_char(text, next);
      const std::size_t w = columns(text.substr(piece, next - piece));
      if (cols + w > room) break;
      piece = next;
      piece_cols += w;
      cols += w;
    }
    if (piece > 0) out.push_back({Run::Kind::word, r.at, piece, piece_cols, r.style});
    break;
  }
  if (width > 0)
    out.push_back(chars.add(Run::Kind::word, "…", 1, out.empty() ? Style{0} : out.back().style));
  return out;
}

/// Decodes an entity md4c reports (`&amp;`, `&#169;`, `&#x1F600;`); an unknown one stays as it is.
std::string entity(std::string_view e) {
  struct Named {
    std::string_view name, text;
  };
  static constexpr Named names[] = {
      {"&amp;", "&"},   {"&lt;", "<"},        {"&gt;", ">"},    {"&quot;", "\""},
      {"&apos;", "'"},  {"&nbsp;", "\u00A0"}, {"&copy;", "©"},  {"&reg;", "®"},
      {"&trade;", "™"}, {"&mdash;", "—"},     {"&ndash;", "–"}, {"&hellip;", "…"},
      {"&laquo;", "«"}, {"&raquo;", "»"},     {"&times;", "×"}, {"&rarr;", "→"},
      {"&larr;", "←"},  {"&deg;", "°"},       {"&euro;", "€"},  {"&middot;", "·"}};
  for (const Named& n : names)
    if (n.name == e) return std::string(n.text);
  if (e.size() < 4 || e[1] != '#') return std::string(e);
  unsigned long value = 0;
  const bool hex = e[2] == 'x' || e[2] == 'X';
  for (std::size_t i = hex ? 3 : 2; i + 1 < e.size(); ++i) {
    const char c = e[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0 || (!hex && digit > 9)) return std::string(e);
    value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    if (value > 0x10FFFF) break;
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  std::string out;
  const auto c = static_cast<char32_t>(value);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string attribute(const MD_ATTRIBUTE& a) {
  std::string out;
  if (a.text == nullptr) return out;
  for (unsigned i = 0; a.substr_offsets[i] < a.size; ++i) {
    const std::string_view part(a.text + a.substr_offsets[i],
                                a.substr_offsets[i + 1] - a.substr_offsets[i]);
    if (a.substr_types[i] == MD_TEXT_ENTITY)
      out += entity(part);
    else if (a.substr_types[i] == MD_TEXT_NULLCHAR)
      out += "\uFFFD";
    else
      out += part;
  }
  return out;
}

/// A container's prefix.
struct Box {
  std::string first, rest;  ///< safe text, unstyled
  std::size_t cols = 0;     ///< the columns of each
  Style style = 0;
  bool used = false;  ///< whether a row has been written inside it
};

struct List {
  bool ordered = false, tight = false;
  unsigned next = 1;
  char delimiter = '.';
};

struct Cell {
  Line runs;
  std::size_t cols = 0;
};

struct Table {
  std::vector<MD_ALIGN> align;
  std::vector<std::vector<Cell>> rows;
  std::vector<Cell> row;
  std::size_t head_rows = 0;
};

}  // namespace

class Layout {
 public:
  explicit Layout(const Look& look) : look_(look) {}

  /// Ready for the blocks of a new text, written to `out`. What the vectors hold goes, their
  /// room stays.
  void begin(std::string& out) {
    out_ = &out;
    boxes_.clear();
    lists_.clear();
    tables_.clear();
    styles_.clear();
    links_.clear();
    inline_.clear();
    chars_.clear();
    base_ = 0;
    gap_ = false;
    in_code_ = false;
    code_.clear();
    code_info_.clear();
  }

  // ---- md4c's callbacks

  int enter_block(MD_BLOCKTYPE type, void* detail) {
    // The text of a tight list item comes without a paragraph: it ends where a block begins.
    if (type != MD_BLOCK_TH && type != MD_BLOCK_TD) flush_text();
    switch (type) {
      case MD_BLOCK_DOC:
        break;
      case MD_BLOCK_QUOTE:
        start_block();
        boxes_.push_back({"│ ", "│ ", 2, dim, false});
        break;
      case MD_BLOCK_UL: {
        start_block();
        const auto* d = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
        lists_.push_back({false, d->is_tight != 0, 1, '.'});
        break;
      }
      case MD_BLOCK_OL: {
        start_block();
        const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
        lists_.push_back({true, d->is_tight != 0, d->start, d->mark_delimiter});
        break;
      }
      case MD_BLOCK_LI: {
        start_block();
        const auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        std::string marker;
        if (lists_.empty() || !lists_.back().ordered) {
          static constexpr std::string_view bullets[] = {"•", "◦", "▪"};
          const std::size_t depth = bullet_depth();
          marker = std::string(bullets[depth % 3]) + " ";
        } else {
          marker = std::to_string(lists_.back().next++) + lists_.back().delimiter + " ";
        }
        if (d->is_task) marker += (d->task_mark == ' ' ? "[ ] " : "[x] ");
        base_ = 0;
        const std::size_t cols = columns(marker);
        boxes_.push_back({marker, std::string(cols, ' '), cols, 0, false});
        break;
      }
      case MD_BLOCK_HR:
        start_block();
        row(Line{chars_.add(Run::Kind::word, repeat("─", room()), room(), dim)});
        break;
      case MD_BLOCK_H: {
        start_block();
        const unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        base_ = level == 1   ? Style(bold | title | underline)
                : level == 2 ? Style(bold | title)
                             : bold;
        if (level >= 4) base_ |= italic;
        inline_.clear();
        break;
      }
      case MD_BLOCK_P:
        start_block();
        base_ = 0;
        inline_.clear();
        break;
      case MD_BLOCK_CODE: {
        start_block();
        const auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
        in_code_ = true;
        code_.clear();
        code_info_ = attribute(d->info);
        break;
      }
      case MD_BLOCK_HTML:  // not produced: raw HTML is read as text
        in_code_ = true;
        code_.clear();
        code_info_.clear();
        break;
      case MD_BLOCK_TABLE:
        start_block();
        tables_.emplace_back();
        break;
      case MD_BLOCK_THEAD:
      case MD_BLOCK_TBODY:
        break;
      case MD_BLOCK_TR:
        if (!tables_.empty()) tables_.back().row.clear();
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (!tables_.empty() && tables_.back().rows.empty())
          tables_.back().align.push_back(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
        base_ = type == MD_BLOCK_TH ? bold : Style{0};
        inline_.clear();
        break;
      default:
        break;
    }
    return 0;
  }

  int leave_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        if (!boxes_.empty()) boxes_.pop_back();
        gap_ = true;
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        if (!lists_.empty()) lists_.pop_back();
        gap_ = true;
        break;
      case MD_BLOCK_LI:
        flush_text();
        if (!boxes_.empty() && !boxes_.back().used) row({});
        if (!boxes_.empty()) boxes_.pop_back();
        gap_ = true;
        break;
      case MD_BLOCK_HR:
        gap_ = true;
        break;
      case MD_BLOCK_H:
      case MD_BLOCK_P:
        wrap(inline_, std::max<std::size_t>(room(), 1), chars_, rows_);
        for (std::size_t k = 0; k < rows_.size(); ++k) row(rows_[k]);
        inline_.clear();
        gap_ = true;
        break;
      case MD_BLOCK_CODE:
      case MD_BLOCK_HTML: {
        in_code_ = false;
        if (type == MD_BLOCK_CODE) {
          std::string info;
          info_row(code_info_, look_, info);
          if (!info.empty()) raw_row(info);
        }
        std::string_view rest = code_;
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        for (std::size_t at = 0; at <= rest.size();) {
          std::size_t lf = rest.find('\n', at);
          if (lf == std::string_view::npos) lf = rest.size();
          std::string line;
          code_row(rest.substr(at, lf - at), look_, line);
          raw_row(line);
          at = lf + 1;
        }
        gap_ = true;
        break;
      }
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (!tables_.empty()) {
          Cell cell;
          wrap(inline_, static_cast<std::size_t>(-1) / 2, chars_, rows_);
          for (std::size_t k = 0; k < rows_.size(); ++k) {
            const std::span<const Run> line = rows_[k];
            if (!cell.runs.empty() && !line.empty()) cell.runs.push_back(Chars::space(0));
            for (const Run& r : line) cell.runs.push_back(r);
          }
          for (const Run& r : cell.runs) cell.cols += r.cols;
          tables_.back().row.push_back(std::move(cell));
        }
        inline_.clear();
        break;
      case MD_BLOCK_TR:
        if (!tables_.empty()) tables_.back().rows.push_back(std::move(tables_.back().row));
        break;
      case MD_BLOCK_THEAD:
        if (!tables_.empty()) tables_.back().head_rows = tables_.back().rows.size();
        break;
      case MD_BLOCK_TABLE:
        if (!tables_.empty()) {
          table(tables_.back());
          tables_.pop_back();
        }
        gap_ = true;
        break;
      default:
        break;
    }
    (void)detail;
    return 0;
  }

  int enter_span(MD_SPANTYPE type, void* detail) {
    styles_.push_back(style_of(type));
    if (type == MD_SPAN_A || type == MD_SPAN_IMG) {
      const MD_ATTRIBUTE& target = type == MD_SPAN_A
                                       ? static_cast<MD_SPAN_A_DETAIL*>(detail)->href
                                       : static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src;
      links_.push_back({attribute(target), {}});
    }
    return 0;
  }

  int leave_span(MD_SPANTYPE type, void*) {
    if (!styles_.empty()) styles_.pop_back();
    if ((type == MD_SPAN_A || type == MD_SPAN_IMG) && !links_.empty()) {
      const auto [href, shown] = links_.back();
      links_.pop_back();
      // The address after the text, unless the text is the address.
      if (!href.empty() && href != shown && href != "mailto:" + shown &&
          href != "http://" + shown) {
        inline_.push_back(Chars::space(0));
        add_words("(" + href + ")", dim);
      }
    }
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view s) {
    if (in_code_) {
      code_ += s;
      return 0;
    }
    switch (type) {
      case MD_TEXT_NULLCHAR:
        add_words("\uFFFD", current());
        break;
      case MD_TEXT_BR:
        inline_.push_back({Run::Kind::brk, 0, 0, 0, 0});
        break;
      case MD_TEXT_SOFTBR:
        inline_.push_back(Chars::space(current()));
        break;
      case MD_TEXT_ENTITY:
        add_words(entity(s), current());
        break;
      default:
        add_words(s, current());
        break;
    }
    return 0;
  }

 private:
  Style style_of(MD_SPANTYPE type) const {
    switch (type) {
      case MD_SPAN_EM:
        return italic;
      case MD_SPAN_STRONG:
        return bold;
      case MD_SPAN_U:
        return underline;
      case MD_SPAN_DEL:
        return strike;
      case MD_SPAN_CODE:
        return code;
      case MD_SPAN_A:
      case MD_SPAN_IMG:
        return link;
      default:
        return 0;
    }
  }

  Style current() const {
    Style s = base_;
    for (Style t : styles_) s |= t;
    return s;
  }

  /// Rows of the text collected outside a paragraph (a tight list item's).
  void flush_text() {
    if (inline_.empty() || tables_.size() > 0) return;
    wrap(inline_, std::max<std::size_t>(room(), 1), chars_, rows_);
    for (std::size_t k = 0; k < rows_.size(); ++k) row(rows_[k]);
    inline_.clear();
    gap_ = true;
  }

  /// Text of the answer as words and spaces; the link being read keeps its shown text.
  void add_words(std::string_view raw, Style style) {
    for (auto& l : links_) l.second += raw;
    // The text is kept once; its words are runs of it.
    const std::size_t base = chars_.end();
    if (plain_ascii(raw))
      chars_.text() += raw;
    else
      chars_.text() += safe(raw);
    const std::string_view s = std::string_view(chars_.text()).substr(base);
    std::size_t at = 0;
    while (at < s.size()) {
      if (s[at] == ' ' || s[at] == '\t' || s[at] == '\n') {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n')) ++at;
        inline_.push_back(Chars::space(style));
        continue;
      }
      std::size_t end = at;
      bool ascii = true;
      while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '\n') {
        ascii = ascii && static_cast<unsigned char>(s[end]) < 0x80;
        ++end;
      }
      const std::size_t cols = ascii ? end - at : columns(s.substr(at, end - at));
      inline_.push_back({Run::Kind::word, base + at, end - at, cols, style});
      at = end;
    }
  }

  std::size_t bullet_depth() const {
    std::size_t depth = 0;
    for (std::size_t i = 0; i + 1 < lists_.size(); ++i)
      if (!lists_[i].ordered) ++depth;
    return depth;
  }

  /// The columns left for text inside the boxes.
  std::size_t room() const {
    std::size_t used = 0;
    for (const Box& b : boxes_) used += b.cols;
    return look_.width > used + 10 ? look_.width - used : 10;
  }

  /// Before a block: the empty row that sets it apart from the one before, if any.
  void start_block() {
    if (!gap_) return;
    gap_ = false;
    if (!lists_.empty() && lists_.back().tight && !boxes_.empty()) return;
    std::string& out = *out_;
    const std::size_t from = out.size();
    for (const Box& b : boxes_) styled(b.rest, b.style, out);
    while (out.size() > from && out.back() == ' ') out.pop_back();
    out += '\n';
  }

  void styled(const std::string& s, Style style, std::string& out) const {
    if (!look_.style || style == 0 || s.find_first_not_of(' ') == std::string::npos) {
      out += s;
      return;
    }
    out += sgr(style);
    out += s;
    out += "\x1b[0m";
  }

  /// Writes the boxes' prefix of a row.
  void prefix() {
    for (Box& b : boxes_) {
      styled(b.used ? b.rest : b.first, b.style, *out_);
      b.used = true;
    }
  }

  /// A row of runs inside the boxes.
  void row(std::span<const Run> line) {
    prefix();
    Style now = 0;
    for (const Run& r : line) {
      if (look_.style && r.style != now) {
        *out_ += sgr(r.style);
        now = r.style;
      }
      *out_ += chars_.of(r);
    }
    if (now != 0) *out_ += "\x1b[0m";
    *out_ += '\n';
  }

  /// A row written already (code): the boxes' prefix before it.
  void raw_row(const std::string& line) {
    prefix();
    *out_ += line;
  }

  void table(Table& t) {
    std::size_t n = t.align.size();
    for (const auto& r : t.rows) n = std::max(n, r.size());
    if (n == 0) return;
    std::vector<std::size_t> widths(n, 1);
    for (const auto& r : t.rows)
      for (std::size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], r[i].cols);
    // Cut the widest columns down to a common cap until the table fits.
    const std::size_t room_cols = room();
    const std::size_t seps = 3 * (n - 1);
    const std::size_t budget = room_cols > seps + n ? room_cols - seps : n;
    std::size_t total = 0;
    for (std::size_t w : widths) total += w;
    if (total > budget) {
      std::size_t lo = 1, hi = *std::max_element(widths.begin(), widths.end());
      while (lo < hi) {
        const std::size_t cap = (lo + hi + 1) / 2;
        std::size_t sum = 0;
        for (std::size_t w : widths) sum += std::min(w, cap);
        if (sum <= budget)
          lo = cap;
        else
          hi = cap - 1;
      }
      for (std::size_t& w : widths) w = std::min(w, lo);
    }
    const Run bar = chars_.add(Run::Kind::word, "│", 1, dim);
    for (std::size_t ri = 0; ri < t.rows.size(); ++ri) {
      Line line;
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
          line.push_back(Chars::space(0));
          line.push_back(bar);
          line.push_back(Chars::space(0));
        }
        const Cell empty;
        const Cell& cell = i < t.rows[ri].size() ? t.rows[ri][i] : empty;
        Line content = cut(cell.runs, widths[i], chars_);
        std::size_t cols = 0;
        for (const Run& r : content) cols += r.cols;
        const std::size_t pad = widths[i] - std::min(widths[i], cols);
        const MD_ALIGN a = i < t.align.size() ? t.align[i] : MD_ALIGN_DEFAULT;
        const std::size_t before = a == MD_ALIGN_RIGHT ? pad : a == MD_ALIGN_CENTER ? pad / 2 : 0;
        if (before > 0)
          line.push_back(chars_.add(Run::Kind::space, std::string(before, ' '), before, 0));
        for (Run& r : content) line.push_back(std::move(r));
        // The last column is not padded: no spaces at the end of a row.
        if (pad - before > 0 && i + 1 < n)
          line.push_back(
              chars_.add(Run::Kind::space, std::string(pad - before, ' '), pad - before, 0));
      }
      row(line);
      if (ri + 1 == t.head_rows) {
        Line rule;
        for (std::size_t i = 0; i < n; ++i) {
          const std::string part = (i > 0 ? "─┼─" : "") + repeat("─", widths[i]);
          rule.push_back(chars_.add(Run::Kind::word, part, columns(part), dim));
        }
        row(rule);
      }
    }
  }

  Look look_;
  std::string* out_ = nullptr;
  std::vector<Box> boxes_;
  std::vector<List> lists_;
  std::vector<Table> tables_;
  std::vector<Style> styles_;
  std::vector<std::pair<std::string, std::string>> links_;  ///< target, text shown
  std::vector<Run> inline_;
  Chars chars_;
  Rows rows_;
  Style base_ = 0;
  bool gap_ = false;
  bool in_code_ = false;
  std::string code_, code_info_;
};

Blocks::Blocks(const Look& look) : layout_(std::make_unique<Layout>(look)) {}
Blocks::~Blocks() = default;

void Blocks::render(std::string_view text, std::string& out) {
  Layout& layout = *layout_;
  layout.begin(out);
  MD_PARSER parser{};
  parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
  parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) {
    return static_cast<Layout*>(u)->enter_block(t, d);
  };
  parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) {
    return static_cast<Layout*>(u)->leave_block(t, d);
  };
  parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) {
    return static_cast<Layout*>(u)->enter_span(t, d);
  };
  parser.leave_span = [](MD_SPANTYPE t, void* d, void* u) {
    return static_cast<Layout*>(u)->leave_span(t, d);
  };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
    return static_cast<Layout*>(u)->text(t, std::string_view(s, n));
  };
  const std::size_t before = out.size();
  const Parse parse = detail::parser();
  if (parse == nullptr ||
      parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &layout) != 0) {
    // No parser (its library cannot be opened) or it gave up (out of memory): the text as it
    // came, never dropped.
    out.resize(before);
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t lf = std::min(rest.find('\n'), rest.size());
      out += expand_tabs(safe(rest.substr(0, lf)));
      out += '\n';
      rest.remove_prefix(std::min(lf + 1, rest.size()));
    }
  }
}

void render_blocks(std::string_view text, const Look& look, std::string& out) {
  Blocks(look).render(text, out);
}

void code_row(std::string_view line, const Look& look, std::string& out) {
  const std::string shown = expand_tabs(safe(line));
  out += "  ";
  if (look.style && !shown.empty()) {
    out += sgr(code);
    out += shown;
    out += "\x1b[0m";
  } else {
    out += shown;
  }
  out += '\n';
}

void info_row(std::string_view info, const Look& look, std::string& out) {
  const std::size_t first = info.find_first_not_of(" \t");
  if (first == std::string_view::npos) return;
  std::size_t last = info.find_last_not_of(" \t");
  // Tabs inside it are laid out as in the code below it: the row is measured in columns.
  const std::string shown = expand_tabs(safe(info.substr(first, last - first + 1)));
  out += "  ";
  if (look.style) {
    out += sgr(dim);
    out += shown;
    out += "\x1b[0m";
  } else {
    out += shown;
  }
  out += '\n';
}

}  // namespace render::detail
