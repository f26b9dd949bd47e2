// grimoires list --long through the built binary: names, titles and descriptions in aligned
// columns (wide characters counted as two columns), the defaults for missing front matter, and
// entries that cannot be read shown with their reason while the listing goes on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/sandbox.hpp"

namespace fs = std::filesystem;

namespace test {
namespace {

// The listing's first line, trailing space included; an empty store prints this and nothing else.
constexpr std::string_view heading = "List of available grimoires: \n";

constexpr std::string_view default_text =
    "---\ntitle: Zelda Talk\nauthor: Brolt Keeper <brolt.dev>\ntags: [fun]\n"
    "description: This spell makes your AI as a Hero from Hyrule. Pff. Tales are coming...\n"
    "---\n\nYou are Link from Zelda, say answer as this hero\n\nINPUT:";

// Rows come in byte order of name, so the UTF-8 name sorts last. The name column is 12 wide:
// "zelda_talk" is 10 columns plus two spaces, and "日本" counts as 4 columns, so 8 spaces follow it.
TEST(ListLongE2E, GoodAndBrokenGrimoiresInAlignedColumns) {
  Sandbox box;
  box.make_store();
  box.write(box.store() / "zelda_talk.md", default_text);
  box.write(box.store() / "review.md",
            "---\ntitle: Review\ndescription: Reviews a diff\n---\n[//]: # (SYSTEM)\nReview.\n");
  box.write(box.store() / "plain.md", "Just a prompt, no front matter.");
  // The 0xFF byte after "x" makes the entry unreadable as text, reported at offset 1; its row
  // shows the reason instead of title and description.
  box.write(box.store() / "bad.md", "x\xff");
  box.write(box.store() / "notes.txt", "---\ntitle: Notes\ndescription: From a txt file\n---\n");
  // Each tab in a title or description is shown as one space: "a\tb" becomes "a b" and "c\t\td"
  // becomes "c  d".
  box.write(box.store() / "tabs.md", "---\ntitle: a\tb\ndescription: c\t\td\n---\n");
  box.write(box.store() / "日本.md", "---\ntitle: 日本語\ndescription: wide\n---\n");
  fs::create_directories(box.store() / "drafts");
  // A dangling symlink is still listed under its name, with the failed open's reason.
  fs::create_symlink(box.root / "nowhere.md", box.store() / "gone.md");
  // This leftover must not appear in the listing at all.
  box.write(box.store() / ".brolt-12-34.tmp", "---\ntitle: half-writ");  // a killed add's leftover
  const std::string expected =
      std::string(heading) +
      "  * bad         (not UTF-8 text: invalid byte at offset 1)\n"
      "  * drafts      (a directory)\n"
      "  * gone        (unreadable: No such file or directory)\n"
      "  * notes       Notes       From a txt file\n"
      "  * plain       Untitled    No description is avaible\n"
      "  * review      Review      Reviews a diff\n"
      "  * tabs        a b         c  d\n"
      "  * zelda_talk  Zelda Talk  This spell makes your AI as a Hero from Hyrule. Pff. Tales "
      "are coming...\n"
      "  * 日本        日本語      wide\n";
  // The short and long flags must give byte-identical output.
  for (const char* flag : {"--long", "-l"}) {
    const RunResult r = box.run({"grimoires", "list", flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_EQ(r.out, expected) << flag;
  }
}

TEST(ListLongE2E, FirstRunAndEmptyStore) {
  Sandbox box;
  // With no store made beforehand, the listing ends with the built-in zelda_talk row; only that
  // end is checked.
  const RunResult first = box.run({"grimoires", "list", "--long"});
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(first.out.ends_with(
      "  * zelda_talk  Zelda Talk  This spell makes your AI as a Hero from Hyrule. Pff. Tales are "
      "coming...\n"))
      << first.out;

  Sandbox empty;
  empty.make_store();
  const RunResult r = empty.run({"grimoires", "list", "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, heading);
  EXPECT_EQ(r.err, "");
}

TEST(ListLongE2E, AStoreThatIsAFileIsFatalAsForThePlainList) {
  Sandbox box;
  // With a file where the store should be, the long listing must match the plain one in status,
  // stdout and stderr.
  box.write(box.store(), "not a folder");
  const RunResult plain = box.run({"grimoires", "list"});
  const RunResult long_listing = box.run({"grimoires", "list", "--long"});
  EXPECT_EQ(long_listing.status, plain.status);
  EXPECT_EQ(long_listing.out, plain.out);
  EXPECT_EQ(long_listing.err, plain.err);
}

}  // namespace
}  // namespace test
