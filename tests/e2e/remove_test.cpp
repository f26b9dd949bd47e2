// grimoires remove through the built binary: the name rule of explain, the message and exit
// status of each outcome, and what is left on disk; nothing outside the store and no folder is
// ever removed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace fs = std::filesystem;

namespace test {
namespace {

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

TEST(RemoveE2E, RemovesTheGrimoireTheNameNames) {
  struct Case {
    std::vector<std::string> args;
    fs::path file;  // relative to the store
  } cases[] = {
      {{"grimoires", "remove", "review"}, "review.md"},
      {{"grimoires", "rm", "review"}, "review.md"},
      {{"grimoires", "remove", "review.md"}, "review.md"},
      {{"grimoires", "remove", "review.txt"}, "review.txt.md"},  // ".md" is added
      {{"grimoires", "remove", "a.b.c"}, "a.b.c.md"},
      {{"grimoires", "remove", "./review"}, "review.md"},
      {{"grimoires", "remove", "notes/x"}, "notes/x.md"},
      {{"grimoires", "remove", "notes/../review"}, "review.md"},
      {{"grimoires", "remove", "with space \"q\""}, "with space \"q\".md"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.args));
    Sandbox box;
    box.make_store();
    box.write(box.store() / k.file, "---\ntitle: X\n---\n");
    box.write(box.store() / "keep.md", "kept");
    const RunResult r = box.run(k.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path removed = box.store() / k.file;
    std::string shown = removed.string();
    std::string escaped;
    for (char c : shown) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_EQ(r.out, "Removed grimoire: \"" + escaped + "\"\n");
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_EQ(read_file(box.store() / "keep.md"), "kept");
  }
}

TEST(RemoveE2E, AMissingGrimoireIsACommandError) {
  Sandbox box;
  box.make_store();
  box.write(box.store() / "other.md", "x");
  for (const char* name : {"nope", "other/x", "other.md/x", ""}) {
    const RunResult r = box.run({"grimoires", "remove", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    const fs::path path =
        *name ? (box.store() / (std::string(name) + ".md")).lexically_normal() : box.store() / "";
    EXPECT_EQ(r.err, "Grimoire not found: " + quoted(path) + "\n") << name;
  }
  EXPECT_TRUE(fs::exists(box.store() / "other.md"));
}

TEST(RemoveE2E, NothingOutsideTheStoreIsRemoved) {
  Sandbox box;
  box.make_store();
  const fs::path beside = box.write(box.settings_dir() / "x.md", "beside the store");
  const fs::path elsewhere = box.write("elsewhere/y.md", "elsewhere");
  box.write(box.store() / "notes/n.md", "n");
  fs::create_directory_symlink(box.root / "elsewhere", box.store() / "link");
  const std::string outside = ": it is outside the grimoire store\n";
  const std::string through = ": it goes through the symbolic link " + quoted(box.store() / "link");
  struct Case {
    std::string name;
    fs::path shown;
    std::string why;
  } cases[] = {
      {"../x", box.store() / "../x.md", outside},
      {"notes/../../x", box.store() / "../x.md", outside},
      {(box.settings_dir() / "x").string(), beside, outside},            // absolute
      {(box.root / "elsewhere" / "y.md").string(), elsewhere, outside},  // absolute, existing
      {"link/y", box.store() / "link/y.md", through + "\n"},
      {"notes/../link/y", box.store() / "link/y.md", through + "\n"},
      {".", box.store() / ".", outside},
      {"..", box.store() / "..", outside},
  };
  for (const Case& k : cases) {
    const RunResult r = box.run({"grimoires", "remove", k.name});
    EXPECT_EQ(r.status, 1) << k.name;
    EXPECT_EQ(r.out, "") << k.name;
    EXPECT_EQ(r.err, "Refusing to remove " + quoted(k.shown) + k.why) << k.name;
  }
  EXPECT_EQ(read_file(beside), "beside the store");
  EXPECT_EQ(read_file(elsewhere), "elsewhere");
  EXPECT_TRUE(fs::exists(box.store() / "notes/n.md"));
  EXPECT_TRUE(fs::is_directory(box.store()));
}

TEST(RemoveE2E, FoldersAreNeverRemoved) {
  Sandbox box;
  box.make_store();
  box.write(box.store() / "d.md/inside.md", "i");
  box.write(box.store() / "notes/n.md", "n");
  for (const char* name : {"d", "d.md", "notes/"}) {
    const RunResult r = box.run({"grimoires", "remove", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_TRUE(r.err.starts_with("Refusing to remove \"" + box.store().string()) &&
                r.err.ends_with("\": it is a directory\n"))
        << r.err;
  }
  EXPECT_TRUE(fs::exists(box.store() / "d.md/inside.md"));
  EXPECT_TRUE(fs::exists(box.store() / "notes/n.md"));
}

TEST(RemoveE2E, AGrimoireThatIsALinkLosesTheLinkOnly) {
  Sandbox box;
  box.make_store();
  const fs::path target = box.write("elsewhere/target.md", "---\ntitle: T\n---\n");
  fs::create_symlink(target, box.store() / "l.md");
  const RunResult r = box.run({"grimoires", "rm", "l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed grimoire: " + quoted(box.store() / "l.md") + "\n");
  EXPECT_FALSE(fs::is_symlink(box.store() / "l.md"));
  EXPECT_EQ(read_file(target), "---\ntitle: T\n---\n");
}

TEST(RemoveE2E, FirstRunCreatesTheStoreThenRemoves) {
  Sandbox box;
  const RunResult r = box.run({"grimoires", "remove", "zelda_talk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Removed grimoire: " + quoted(box.store() / "zelda_talk.md") + "\n"))
      << r.out;
  EXPECT_TRUE(fs::is_directory(box.store()));
  EXPECT_FALSE(fs::exists(box.store() / "zelda_talk.md"));
  EXPECT_EQ(box.run({"grimoires", "list"}).out, "List of available grimoires: \n");
}

}  // namespace
}  // namespace test
