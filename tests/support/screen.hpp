#pragma once
// A small terminal screen: applies the bytes a program writes to a grid of cells, as a terminal
// would, so that tests can compare what a person would see. It knows printable text (wide
// characters take two cells, a row wraps when the next character does not fit), line feed,
// carriage return, cursor up (CSI n A, stopping at the top of the visible rows), erase to the end
// of the screen (CSI J) and styles (CSI ... m, kept with each cell). Rows that scroll off the top
// stay in the history and are part of what is compared. Any other control byte or sequence is an
// error: the program wrote something the screen does not expect.

#include <render/width.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace test {

class Screen {
 public:
  /// `onlcr`: a line feed also returns the carriage, as a terminal's line discipline does.
  Screen(std::size_t width, std::size_t height, bool onlcr = true)
      : width_(width), height_(height), onlcr_(onlcr), rows_(1) {}

  void write(std::string_view bytes) {
    pending_ += bytes;
    std::size_t at = 0;
    while (at < pending_.size()) {
      const unsigned char b = static_cast<unsigned char>(pending_[at]);
      if (b == 0x1b) {
        const std::size_t used = escape(std::string_view(pending_).substr(at));
        if (used == 0) break;  // the rest of the sequence is still to come
        at += used;
        continue;
      }
      if (b == '\n') {
        line_feed();
        if (onlcr_) col_ = 0;
        ++at;
        continue;
      }
      if (b == '\r') {
        col_ = 0;
        ++at;
        continue;
      }
      if (b < 0x20 || b == 0x7f) {
        errors_ += "control byte " + std::to_string(b) + "\n";
        ++at;
        continue;
      }
      // A character cut between writes waits for its end.
      const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (at + need > pending_.size()) break;
      std::size_t next = at;
      const char32_t c = render::next_char(pending_, next);
      if (c >= 0x80 && c < 0xA0) errors_ += "C1 control\n";
      put(pending_.substr(at, next - at), render::columns(c));
      at = next;
    }
    pending_.erase(0, at);
  }

  /// Every row, with the style of each run of cells written as {sgr} before it; trailing blank
  /// cells dropped. `styles` false: the text alone.
  std::string text(bool styles = true) const {
    std::string out;
    for (const auto& row : rows_) {
      std::string line, pen;
      std::size_t keep = 0;
      std::vector<std::string> parts;
      for (const Cell& cell : row) {
        std::string part;
        if (styles && cell.pen != pen) {
          part += "{" + cell.pen + "}";
          pen = cell.pen;
        }
        part += cell.glyph;
        parts.push_back(part);
        if (cell.glyph != " " && !cell.glyph.empty()) keep = parts.size();
      }
      for (std::size_t i = 0; i < keep; ++i) line += parts[i];
      out += line + "\n";
    }
    while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
    return out;
  }

  /// What went wrong: bytes or sequences a terminal would not show as text, the cursor sent above
  /// the visible rows.
  const std::string& errors() const { return errors_; }

 private:
  struct Cell {
    std::string glyph = " ";  ///< empty for the second cell of a wide character
    std::string pen;
  };

  void line_feed() {
    ++row_;
    if (row_ >= rows_.size()) rows_.resize(row_ + 1);
    if (rows_.size() > height_) top_ = std::max(top_, rows_.size() - height_);
  }

  void put(std::string_view glyph, std::size_t w) {
    if (w == 0) {  // a combining mark joins the cell before it
      if (col_ > 0) cell(row_, col_ - 1).glyph += glyph;
      return;
    }
    // A full row wraps when the next character comes, not before.
    if (col_ + w > width_) {
      line_feed();
      col_ = 0;
    }
    cell(row_, col_) = {std::string(glyph), pen_};
    if (w == 2) cell(row_, col_ + 1) = {"", pen_};
    col_ += w;
  }

  Cell& cell(std::size_t r, std::size_t c) {
    auto& row = rows_[r];
    if (row.size() <= c) row.resize(c + 1);
    return row[c];
  }

  /// Applies the sequence at the start of `s`; the bytes it took, 0 when it is not complete.
  std::size_t escape(std::string_view s) {
    if (s.size() < 2) return 0;
    if (s[1] != '[') {
      errors_ += "escape not CSI\n";
      return 1;
    }
    std::size_t end = 2;
    while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == ';')) ++end;
    if (end == s.size()) return 0;
    const std::string params(s.substr(2, end - 2));
    switch (s[end]) {
      case 'm':
        pen_ = params == "0" || params.empty() ? "" : params;
        break;
      case 'A': {
        const std::size_t n = params.empty() ? 1 : std::stoul(params);
        if (row_ < top_ + n) errors_ += "cursor up past the visible rows\n";
        row_ = row_ >= top_ + n ? row_ - n : top_;
        break;
      }
      case 'J':
        if (!params.empty() && params != "0") errors_ += "erase other than below\n";
        if (rows_[row_].size() > col_) rows_[row_].resize(col_);
        rows_.resize(row_ + 1);
        break;
      default:
        errors_ += "unknown sequence " + std::string(s.substr(0, end + 1)) + "\n";
    }
    return end + 1;
  }

  std::size_t width_, height_;
  bool onlcr_;
  std::vector<std::vector<Cell>> rows_;
  std::size_t row_ = 0, col_ = 0;
  std::size_t top_ = 0;  ///< the first visible row
  std::string pen_;
  std::string pending_;
  std::string errors_;
};

}  // namespace test
