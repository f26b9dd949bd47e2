#pragma once
// A Markdown answer as a terminal shows it, rendered while it streams.
//
// The renderer is fed the answer's text in pieces and gives back the bytes to write. A line is
// rendered once nothing that follows can change it: a block once the next block begins (a table
// once it ends), a fenced code block's lines as they come. Until then, the text received is shown
// as it came (a draft, with control characters escaped), and replaced by its rendered form in
// place; nothing already rendered is written again. The rendered result depends only on the
// answer's text, never on how it was cut into pieces: fed whole or a byte at a time, the screen
// ends the same. Every control character of the answer is shown escaped, so that only the
// renderer's own sequences reach the terminal.
//
// The Markdown parser is a shared library opened the first time a block is laid out. A caller
// asks why_unavailable() before it renders: without the parser, the blocks would come out as
// they came, each line as it is, with none of the layout.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace render {

struct Options {
  unsigned width = 80;   ///< the terminal's columns
  unsigned height = 24;  ///< the terminal's rows: a draft never grows past what can be re-drawn
  bool style = true;     ///< colours and bold, italic, ...: false keeps the layout without them
  bool drafts = true;    ///< show text not yet rendered (a terminal); false: rendered lines only
};

class Renderer {
 public:
  explicit Renderer(Options options);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  /// Takes the next piece of the answer; appends to `out` what to write for it.
  void feed(std::string_view piece, std::string& out);
  /// Takes the draft off the screen, so that something else can be written (a note on standard
  /// error); the next feed shows it again.
  void pause(std::string& out);
  /// The answer is complete: renders what is left. The output then ends with a line feed.
  void finish(std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The file name of the Markdown parser's shared library, as the loader is asked for it.
extern const char* const markdown_library;

/// Opens the Markdown parser's library if it is not open yet: nothing when answers can be
/// rendered, else why they cannot (the loader's words, which name the file). The outcome of the
/// first call is kept for the life of the process.
std::optional<std::string> why_unavailable();

/// A whole answer rendered at once: what a renderer fed `text` and finished writes, without
/// drafts.
std::string render_whole(std::string_view text, Options options);

}  // namespace render
