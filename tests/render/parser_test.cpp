// Opening the Markdown parser's library: the library the build names opens and parses; a file
// that is missing, not a shared object or without md_parse gives null and the loader's reason.

#include <gtest/gtest.h>

#include <string>

#include "parser.hpp"
#include "render/renderer.hpp"
#include "support/sandbox.hpp"

namespace {

TEST(MarkdownLibrary, TheBuildsLibraryOpensAndParses) {
  EXPECT_EQ(render::why_unavailable(), std::nullopt);
  const render::detail::Parse parse = render::detail::parser();
  ASSERT_NE(parse, nullptr);
  int blocks = 0;
  MD_PARSER parser{};
  parser.enter_block = [](MD_BLOCKTYPE, void*, void* count) {
    ++*static_cast<int*>(count);
    return 0;
  };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
  const std::string text = "# title\n\npara\n";
  ASSERT_EQ(parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &blocks), 0);
  EXPECT_EQ(blocks, 3);  // the document, the heading, the paragraph
  // The whole renderer lays the blocks out with it: a heading loses its marker.
  const std::string shown = render::render_whole("# title\n", {80, 24, false, false});
  EXPECT_EQ(shown.find('#'), std::string::npos) << shown;
  EXPECT_NE(shown.find("title"), std::string::npos) << shown;
}

TEST(MarkdownLibrary, AFileThatCannotServeGivesTheLoadersReason) {
  test::Sandbox box;
  const std::string empty = box.write("empty/libnothing.so.0", "").native();
  struct Case {
    std::string library;
    std::string reason;  ///< a part of why
  };
  const Case cases[] = {
      {(box.root / "missing/libnone.so.0").native(), "libnone.so.0"},
      {empty, "file too short"},
      {empty, "libnothing.so.0"},
      {"libm.so.6", "libm.so.6: no symbol md_parse"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(render::detail::load_parser(c.library.c_str(), why), nullptr) << c.library;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.library << ": " << why;
  }
}

}  // namespace
