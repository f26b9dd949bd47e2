// The streaming renderer against a model of a terminal screen: every sample, fed whole and cut at
// every byte offset (and a byte at a time), ends on the same screen; the layout of each construct;
// the answer's own control characters never reach the terminal.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "render/renderer.hpp"
#include "support/screen.hpp"

namespace {

using render::Options;
using render::Renderer;

// A named Markdown answer fed to every renderer test below.
struct Sample {
  const char* name;
  std::string text;
};

// Forty data rows under a header and a delimiter row give a table far over 400 bytes. The
// every-offset loop therefore skips it, and its last cells are long enough to be cut at narrow
// widths. The trailing paragraph closes the table.
std::string long_table() {
  std::string t = "| n | name | description of the row |\n|--:|:----:|---|\n";
  for (int i = 1; i <= 40; ++i)
    t += "| " + std::to_string(i) + " | row " + std::to_string(i) +
         " | a cell long enough to be cut when the terminal is narrow, row " + std::to_string(i) +
         " |\n";
  return t + "\nafter the table\n";
}

// Built once and shared. The samples include constructs left unfinished at the end, raw control
// bytes, invalid UTF-8 and CRLF line ends.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {"headings and emphasis",
       "# Title\n\nSome *em*, **strong**, ***both***, ~~gone~~ and `code` text.\n\n## Second\n### "
       "Third\n#### Fourth\nbody\n"},
      {"wrapped paragraph and breaks",
       "A paragraph long enough to be wrapped at the width of the terminal, with soft\nbreaks in "
       "the source that become spaces, a hard break here  \nand a backslash one\\\nthere.\n"},
      {"nested lists",
       "- one\n- two\n  - nested a\n  - nested b\n    1. deep\n    2. deeper\n- three\n\n1. "
       "first\n2. second\n10. tenth\n"},
      {"loose list", "- alpha\n\n- beta\n\n  second paragraph of beta\n- gamma\n"},
      {"task list", "- [ ] to do\n- [x] done\n* [X] also done\n"},
      {"block quotes", "> quoted *text*\n> more\n>\n> > nested\n\nafter\n"},
      {"thematic breaks and setext", "above\n\n---\n\nbelow\n***\nTitle\n=====\nSub\n---\n"},
      {"fenced code",
       "Intro:\n```python\ndef f():\n\treturn 1\n\n```\ntext after\n~~~\ntilde\n~~~\n"},
      {"code with escapes", "```sh\n\x1b[31mred\x1b[0m\n\x1b]0;title\x07\nback\bspace\rcr\n```\n"},
      {"indented code", "para\n\n    indented code\n    more\n\nafter\n"},
      {"links",
       "See [the docs](https://example.com/docs \"Docs\") and <https://x.org> and "
       "https://y.org/z.\n![a cat](cat.png)\n"},
      {"table",
       "| a | b | c |\n|:--|:-:|--:|\n| 1 | two | 3 |\n| long cell text here | x | y "
       "|\n\nafter\n"},
      {"long table", long_table()},
      {"cjk and emoji",
       "# 見出し\n\n日本語のテキストが折り返されます。これは長い文です。😀🎉 emoji "
       "👍🏽 "
       "done. 한국어 텍스트도 있습니다.\n\n| 名前 | 値 |\n|---|---|\n| 東京 | 🗼 |\n"},
      {"escape sequences in text",
       "text \x1b[2J with \x1b]8;;http://evil\x07link\x1b]8;;\x07 and \xc2\x9b"
       "31m C1, back\bspace, cr\r here, bell\x07.\n"},
      {"ends inside emphasis", "Some **bold never closed and `code"},
      {"ends inside a fence", "Text\n```js\nlet x = 1;\nlet y"},
      {"ends inside a table", "| a | b |\n|---|---|\n| 1 |"},
      {"ends inside a list", "- one\n- tw"},
      {"blank only", "\n\n\n"},
      {"paragraph interrupted",
       "Para\n2. not a list\n- a list\ntext\n# heading\n> quote\n```\ncode\n```\n"},
      {"entities and nul", "&amp; &copy; &#27;[31m &#x41; &bogus; nul\xc0\x80 \x00 end\n"},
      {"invalid utf-8", "bad \xff\xfe bytes \xe6\x97 cut\n"},
      {"crlf", "line one\r\nline two\r\n\r\n# head\r\n- item\r\n"},
      {"html stays text", "<div>\n<b>bold?</b>\n</div>\n\n<!-- comment -->\n"},
      {"many blank lines", "a\n\n\n\nb\n\n\n"},
      {"heading without text", "#\n##\n#nope\n"},
  };
  return all;
}

/// The screen after `pieces` were fed to one renderer and it was finished.
struct Shown {
  // Recorded as screen.text() gives it, with styles included.
  std::string screen;  ///< with styles
  std::string errors;
};

// out is cleared before each feed, so the screen is given only the bytes that call added. finish
// then writes whatever is still held back. The screen model gets the renderer's own width and
// height, so redraws of a draft are checked against the same geometry.
Shown stream(const std::vector<std::string>& pieces, Options options) {
  test::Screen screen(options.width, options.height);
  Renderer r(options);
  std::string out;
  for (const std::string& piece : pieces) {
    out.clear();
    r.feed(piece, out);
    screen.write(out);
  }
  out.clear();
  r.finish(out);
  screen.write(out);
  return {screen.text(), screen.errors()};
}

// The reference: render_whole writes everything at once, with no piece boundaries.
Shown whole(const std::string& text, Options options) {
  test::Screen screen(options.width, options.height);
  screen.write(render::render_whole(text, options));
  return {screen.text(), screen.errors()};
}

TEST(Renderer, StreamedInAnyPiecesEndsOnTheScreenOfTheWholeAnswer) {
  // Width 23 forces wrapping and table cutting that width 80 does not. Both runs use styles and
  // drafts.
  for (const unsigned width : {80U, 23U}) {
    for (const Sample& s : samples()) {
      Options options{width, 12, true, true};
      const Shown expected = whole(s.text, options);
      EXPECT_EQ(expected.errors, "") << s.name;
      const std::size_t n = s.text.size();
      // Two pieces, cut at every offset (of the small samples; the long table is cut at random
      // below).
      for (std::size_t cut = 0; cut <= n && n <= 400; ++cut) {
        const Shown got = stream({s.text.substr(0, cut), s.text.substr(cut)}, options);
        ASSERT_EQ(got.screen, expected.screen) << s.name << " cut at " << cut << " width " << width;
        ASSERT_EQ(got.errors, "") << s.name << " cut at " << cut;
      }
      // A byte at a time.
      std::vector<std::string> bytes;
      // Each byte becomes a one-character string, so multibyte characters and escape sequences are
      // also split.
      for (char c : s.text) bytes.emplace_back(1, c);
      const Shown got = stream(bytes, options);
      EXPECT_EQ(got.screen, expected.screen) << s.name << " byte by byte, width " << width;
      EXPECT_EQ(got.errors, "") << s.name;
    }
  }
}

TEST(Renderer, RandomPiecesOfAllSamplesTogether) {
  std::string all;
  // The samples are joined with blank lines so that the streamed and the whole runs see one long
  // answer.
  for (const Sample& s : samples()) all += s.text + "\n\n";
  // A fixed seed makes the pieces the same on every run. Widths go 20, 23 and on up to 77, styles
  // are on in even rounds, and the height stays at 8.
  std::mt19937 random(26);
  for (int round = 0; round < 20; ++round) {
    Options options{static_cast<unsigned>(20 + round * 3), 8, round % 2 == 0, true};
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < all.size();) {
      // Pieces are 1 to 40 bytes. substr clamps, so the last piece may be shorter.
      const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
      pieces.push_back(all.substr(at, size));
      at += size;
    }
    const Shown got = stream(pieces, options);
    EXPECT_EQ(got.screen, whole(all, options).screen) << "round " << round;
    EXPECT_EQ(got.errors, "") << "round " << round;
  }
}

/// The plain layout (no styles) of `text` at `width` columns.
std::string layout(const std::string& text, unsigned width = 40) {
  // The height of 24 only sizes the screen model. text(false) leaves styles out of the result.
  test::Screen screen(width, 24);
  screen.write(render::render_whole(text, Options{width, 24, false, false}));
  return screen.text(false);
}

// All cases are at 40 columns. For example, 45 x's fill one row of 40 and put the last 5 on the
// next row.
TEST(Renderer, LayoutOfEachConstruct) {
  struct Case {
    const char* name;
    std::string text, shown;
  };
  // Code is not wrapped by the renderer. Its two-column indent plus 38 y's fills the 40 columns,
  // and the other 12 continue at column 0, where the screen wraps them. In the table case each
  // cell is cut to 17 characters plus "…". Twenty wide characters of two columns each fill one
  // row.
  const std::vector<Case> cases = {
      {"heading keeps no hashes", "# Title\ntext\n", "Title\ntext\n"},
      {"paragraph wrapped at the width",
       "one two three four five six seven eight nine ten eleven twelve\n",
       "one two three four five six seven eight\nnine ten eleven twelve\n"},
      {"soft break is a space, hard break a new row", "a\nb  \nc\n", "a b\nc\n"},
      {"word longer than the row is cut", std::string(45, 'x') + "\n",
       std::string(40, 'x') + "\n" + std::string(5, 'x') + "\n"},
      {"nested lists", "- one\n  - two\n    - three\n- four\n",
       "• one\n  ◦ two\n    ▪ three\n• four\n"},
      {"ordered list keeps its numbers", "3. c\n4. d\n", "3. c\n4. d\n"},
      {"task items", "- [ ] a\n- [x] b\n", "• [ ] a\n• [x] b\n"},
      {"loose list keeps its gaps", "- a\n\n- b\n", "• a\n\n• b\n"},
      {"list item wraps under its text", "- one two three four five six seven eight nine ten\n",
       "• one two three four five six seven\n  eight nine ten\n"},
      {"block quote", "> a\n> b\n>\n> c\n", "│ a b\n│\n│ c\n"},
      {"thematic break fills the row", "a\n\n***\n",
       "a\n\n" +
           [] {
             // "─" is several bytes in UTF-8, so std::string(40, c) cannot build it; the lambda
             // appends it 40 times.
             std::string r;
             for (int i = 0; i < 40; ++i) r += "─";
             return r;
           }() +
           "\n"},
      {"fenced code verbatim with its language", "```py\nif x:\n\treturn  1\n```\n",
       "  py\n  if x:\n      return  1\n"},
      {"code is not wrapped", "```\n" + std::string(50, 'y') + "\n```\n",
       "  " + std::string(38, 'y') + "\n" + std::string(12, 'y') + "\n"},
      {"indented code", "    code\n", "  code\n"},
      {"link text then its address", "[docs](http://d.org)\n", "docs (http://d.org)\n"},
      {"autolink shown once", "<http://d.org> www.e.org\n", "http://d.org www.e.org\n"},
      {"table aligned", "| a | bb |\n|---|---:|\n| ccc | d |\n", "a   │ bb\n────┼───\nccc │  d\n"},
      {"table cut to the width",
       "| a | b |\n|---|---|\n| " + std::string(30, 'x') + " | " + std::string(30, 'z') + " |\n",
       "a                  │ b\n"
       "───────────────────┼───────────────────\n" +
           std::string(17, 'x') + "… │ " + std::string(17, 'z') + "…\n"},
      {"wide characters wrap by columns", "日本語の文章を折り返す日本語の文章を折り返す日本語\n",
       "日本語の文章を折り返す日本語の文章を折り\n返す日本語\n"},
      {"blank lines between blocks become one empty row", "a\n\n\n\nb\n", "a\n\nb\n"},
      {"and after a heading or a code block", "# h\n\na\n```\nc\n```\n\nb\n", "h\n\na\n  c\n\nb\n"},
      {"no empty row where the source has none", "# h\na\n- b\nc\n", "h\na\n• b c\n"},
      {"broken markdown is text", "**not closed\n[link](\n", "**not closed [link](\n"},
      {"html is text", "<b>x</b>\n", "<b>x</b>\n"},
      {"entities decoded", "&lt;&amp;&gt; &#x41;\n", "<&> A\n"},
  };
  // Blank-line cases: runs of blank lines become one empty row, and a lazy line like "c" after "-
  // b" joins the item's text.
  for (const Case& c : cases) EXPECT_EQ(layout(c.text), c.shown) << c.name;
}

TEST(Renderer, StylesMarkHeadingsEmphasisAndCode) {
  test::Screen screen(40, 24);
  // In the expected text, braces hold the style parameters of each run as the screen records them.
  // Every style starts from 0, and {} marks the return to plain text.
  screen.write(render::render_whole("# T\n*i* **b** `c` ~~s~~\n", Options{40, 24, true, false}));
  EXPECT_EQ(screen.text(), "{0;1;4;35}T\n{0;3}i{} {0;1}b{} {0;36}c{} {0;9}s\n");
}

TEST(Renderer, NoColorKeepsTheLayoutWithoutStyles) {
  for (const Sample& s : samples()) {
    // Styles may add only escapes. The plain output must hold no CSI, and both must lay out
    // identically.
    const std::string plain = render::render_whole(s.text, Options{30, 24, false, false});
    EXPECT_EQ(plain.find("\x1b["), std::string::npos) << s.name;
    test::Screen styled(30, 24), bare(30, 24);
    styled.write(render::render_whole(s.text, Options{30, 24, true, false}));
    bare.write(plain);
    EXPECT_EQ(bare.text(false), styled.text(false)) << s.name;
  }
}

/// Every escape sequence in `out`, which must all be among the renderer's own.
void expect_only_own_sequences(const std::string& out, const char* name) {
  // Each ESC must begin a CSI of digits and semicolons ending in m, A or J. Any other byte below
  // 0x20 except LF and CR fails, as does a UTF-8 encoded C1 CSI. An ASSERT here returns only from
  // this helper.
  for (std::size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
    std::size_t end = at + 1;
    // An ESC as the last byte is itself a failure.
    ASSERT_LT(end, out.size()) << name;
    ASSERT_EQ(out[end], '[') << name;
    ++end;
    while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';')) ++end;
    ASSERT_LT(end, out.size()) << name;
    EXPECT_TRUE(out[end] == 'm' || out[end] == 'A' || out[end] == 'J') << name << " at " << at;
  }
  for (unsigned char c : out)
    if (c < 0x20) {
      EXPECT_TRUE(c == '\n' || c == '\r' || c == 0x1b) << name << " byte " << +c;
    }
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << name;  // C1 CSI
}

TEST(Renderer, ControlCharactersOfTheAnswerAreShownEscaped) {
  for (const Sample& s : samples()) {
    std::string out;
    Renderer r(Options{40, 10, true, true});
    // Byte-by-byte feeding with drafts on checks the drafts too, which write text before it is
    // final.
    for (char c : s.text) r.feed(std::string(1, c), out);  // drafts included
    r.finish(out);
    expect_only_own_sequences(out, s.name);
  }
  // What the person sees: the escapes written out.
  // (A carriage return ends a line in Markdown: in a paragraph it is a space.)
  EXPECT_EQ(layout("a\x1b[2Jb \xc2\x9b c\r d\b e\x07\n", 60),
            "a\\u{1b}[2Jb \\u{9b} c d\\u{8} e\\u{7}\n");
  // Inside code a carriage return is not a line end, so it is shown as \r.
  EXPECT_EQ(layout("```\na\rb\n```\n", 60), "  a\\rb\n");
  EXPECT_EQ(layout("```\n\x1b]0;t\x07\n```\n", 60), "  \\u{1b}]0;t\\u{7}\n");
  // Without styles and drafts, the only control character written is the line feed.
  const std::string bare = render::render_whole(samples()[14].text, Options{40, 10, false, false});
  for (unsigned char c : bare) EXPECT_TRUE(c >= 0x20 || c == '\n') << +c;
}

/// Answers that try to drive the terminal. `draft` is what a draft of the answer (one line, not
/// yet final) shows, fed in one piece or in two cut anywhere; empty where the answer has rows.
struct Hostile {
  // draft is compared with the exact bytes written, so only answers with no line end have one.
  const char* name;
  std::string text, draft;
};

const std::vector<Hostile>& hostile() {
  using namespace std::string_literals;
  static const std::vector<Hostile> all = {
      {"CSI", "a\x1b[2Jb\x1b[1;1H", "a\\u{1b}[2Jb\\u{1b}[1;1H"},
      {"OSC with a bell and with ST", "\x1b]8;;http://evil\x07x\x1b]0;t\x1b\\ ",
       "\\u{1b}]8;;http://evil\\u{7}x\\u{1b}]0;t\\u{1b}\\ "},
      {"C1 as UTF-8",
       "\xc2\x9b"
       "31mred\xc2\x9d"
       "0;t\xc2\x9c",
       "\\u{9b}31mred\\u{9d}0;t\\u{9c}"},
      {"C1 as a lone byte",
       "\x9b"
       "31m \x85 \x9d",
       "\\x9b31m \\x85 \\x9d"},
      {"invalid UTF-8 then C1",
       "\xff\xc2\x9b"
       "2J",
       "\\xff\\u{9b}2J"},
      {"a character cut short by C1",
       "\xe6\x97\xc2\x9b"
       "J",
       "\\xe6\\x97\\u{9b}J"},
      {"CR, BS, NUL, DEL, BEL", "a\rb\bc\0d\x7f e\x07"s, "a\\rb\\u{8}c\\0d\\u{7f} e\\u{7}"},
      {"NUL run then backspace", "x\0\0\0\xf7\0\b"s, "x\\0\\0\\0\\xf7\\0\\u{8}"},
      {"a tab is a space in the draft", "a\tb", "a b"},
      {"tab in a fence's language", "```J> q\t\xbb\x01\nx\n```\n", ""},
      {"tab as an entity in a fence's language", "- ```a&#9;b&#27;[31m\n  x\n  ```\n", ""},
      {"escapes in a table and a link",
       "| a\x1b[31m | \xc2\x9b |\n|---|---|\n| \b | [t](http://e/\x1b]8) |\n", ""},
      {"found by the fuzzer",
       "I \xff\xff|\x0a|- # Title\x0a\x0aS\x00m- \x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x00\x00y\x0ax =\x0a\x31\x0a```J> quo\xbb\xbb\xbb\xbb\xbb\xbb\x00\x00\x00\xff\xff"
       "\xff\x0f\x00\x00\x00\x00\x00\x00\x00\x09\xbb\xbb\x01\x00\x00\x00\x00\x66\xbb\xbb\xbb"
       "\xbb\xbb\xbb\xbb\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf7\x00\x08\x00"s,
       ""},
  };
  return all;
}

TEST(Renderer, HostileAnswersReachTheTerminalOnlyEscaped) {
  for (const Hostile& h : hostile()) {
    const std::size_t n = h.text.size();
    if (!h.draft.empty()) {
      // Any split into two pieces must write exactly the same draft bytes as no split at all.
      for (std::size_t cut = 0; cut <= n; ++cut) {
        Renderer r(Options{80, 10, false, true});
        std::string out;
        r.feed(h.text.substr(0, cut), out);
        r.feed(h.text.substr(cut), out);
        EXPECT_EQ(out, h.draft) << h.name << " cut at " << cut;
      }
    }
    for (const unsigned width : {80U, 12U}) {
      // Width 12 cuts words and table cells that width 80 leaves whole.
      const Options options{width, 8, true, true};
      const Shown expected = whole(h.text, options);
      EXPECT_EQ(expected.errors, "") << h.name;
      for (std::size_t cut = 0; cut <= n; ++cut) {
        std::string out;
        Renderer r(options);
        r.feed(h.text.substr(0, cut), out);
        r.feed(h.text.substr(cut), out);
        r.finish(out);
        expect_only_own_sequences(out, h.name);
        // The answer is fed again to a fresh renderer, because stream needs its own pieces to
        // write to the screen model.
        const Shown got = stream({h.text.substr(0, cut), h.text.substr(cut)}, options);
        EXPECT_EQ(got.errors, "") << h.name << " cut at " << cut << " width " << width;
        EXPECT_EQ(got.screen, expected.screen) << h.name << " cut at " << cut;
      }
      std::string out;
      Renderer r(options);
      for (char c : h.text) r.feed(std::string(1, c), out);
      r.finish(out);
      // A byte at a time, with no screen check, only that no foreign sequence gets through.
      expect_only_own_sequences(out, h.name);
    }
  }
}

TEST(Renderer, TextAppearsAsItArrivesAndFinalRowsAreNotRewritten) {
  Renderer r(Options{40, 10, false, true});
  std::string out;
  r.feed("Hel", out);
  EXPECT_EQ(out, "Hel");  // the draft, at once
  out.clear();
  r.feed("lo **wor", out);
  EXPECT_EQ(out, "lo **wor");
  out.clear();
  r.feed("ld**\n\nNext", out);
  // The paragraph is final once the next block begins: the draft goes, the rendered row comes,
  // and the new block's text is drafted again.
  EXPECT_EQ(out, "\r\x1b[JHello world\n\nNext");
  out.clear();
  r.finish(out);
  // At the end, the last draft is replaced by its final row.
  EXPECT_EQ(out, "\r\x1b[JNext\n");
}

TEST(Renderer, CodeLinesAreWrittenAsTheyComplete) {
  Renderer r(Options{40, 10, false, true});
  std::string out;
  r.feed("```\nline 1\nline", out);
  // A code line is final at its line feed and is written indented. The unfinished "line" is
  // drafted without the indent.
  EXPECT_EQ(out, "  line 1\nline");
  out.clear();
  r.feed(" 2\n", out);
  EXPECT_EQ(out, "\r\x1b[J  line 2\n");
}

TEST(Renderer, DraftStopsShortOfTheScreenHeight) {
  // A table is rendered when it ends: its rows are drafted meanwhile, but never more than the
  // screen can re-draw.
  Options options{40, 6, false, true};
  // With only 6 rows, redrawing a draft taller than the screen could not be erased. Matching
  // render_whole shows the draft stayed within it.
  test::Screen screen(40, 6);
  Renderer r(options);
  std::string out;
  const std::string table = long_table();
  for (char c : table) {
    out.clear();
    r.feed(std::string(1, c), out);
    screen.write(out);
  }
  out.clear();
  r.finish(out);
  screen.write(out);
  EXPECT_EQ(screen.errors(), "");
  test::Screen expected(40, 6);
  expected.write(render::render_whole(table, options));
  EXPECT_EQ(screen.text(), expected.text());
}

TEST(Renderer, PauseTakesTheDraftOffAndTheNextPieceShowsItAgain) {
  Renderer r(Options{40, 10, false, true});
  std::string out;
  r.feed("draft", out);
  out.clear();
  // pause writes only the erase. The next feed redraws the whole draft, "draft", before the new
  // text.
  r.pause(out);
  EXPECT_EQ(out, "\r\x1b[J");
  out.clear();
  r.feed(" more", out);
  EXPECT_EQ(out, "draft more");
}

TEST(Renderer, WithoutDraftsOnlyFinalRowsAreWritten) {
  Renderer r(Options{40, 10, false, false});
  std::string out;
  r.feed("# Head\npara", out);
  EXPECT_EQ(out, "Head\n");
  out.clear();
  r.finish(out);
  // "para" stays back until finish, because without drafts only final rows are written, and the
  // paragraph is final only at the end.
  EXPECT_EQ(out, "para\n");
}

}  // namespace
