#pragma once
// The layout of complete Markdown blocks as terminal rows (md4c parses them), and the rows of a
// fenced code block that the stream writes line by line.

#include <memory>
#include <string>
#include <string_view>

namespace render::detail {

struct Look {
  unsigned width = 80;
  bool style = true;
};

class Layout;

/// Lays out the blocks of one text after another; what it needs is kept from text to text.
class Blocks {
 public:
  explicit Blocks(const Look& look);
  ~Blocks();
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;

  /// Appends the rows of the Markdown blocks in `text` to `out`, each ending with a line feed.
  void render(std::string_view text, std::string& out);

 private:
  std::unique_ptr<Layout> layout_;
};

/// Blocks(look).render(text, out), once.
void render_blocks(std::string_view text, const Look& look, std::string& out);
/// Appends one line of a code block's text (no line feed in it) as a row.
void code_row(std::string_view line, const Look& look, std::string& out);
/// Appends the row that names a code block's language; nothing when `info` is blank.
void info_row(std::string_view info, const Look& look, std::string& out);

}  // namespace render::detail
