// The grimoire store through the built binary: every command reaches the file that the name
// names, files that are not grimoires (a FIFO, a device, a huge file) get a reason at once
// instead of a hang, writes and deletes never go through a symbolic link inside the store, and a
// store that is itself a symbolic link works for every command.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/child.hpp"
#include "e2e/modes.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace test {
namespace {

// Paths appear in the binary's messages wrapped in double quotes.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// Each fixture uses its file name as the title, so explain's Title line and the cast's system text
// show which file was reached.
std::string grimoire(const std::string& title) {
  return "---\ntitle: " + title + "\n---\n[//]: # (SYSTEM)\nsystem of " + title;
}

const char* const kOllamaSettings =
    "[ollama]\nmodel = \"x\"\napi_url = \"http://127.0.0.1\"\napi_port = 9\n";

/// Files whose names the old rule confused: each name must reach its own file and no other.
void write_name_fixture(const Sandbox& box) {
  // Five files where some names are prefixes or ".md"-extended forms of others.
  box.make_store();
  for (const char* file : {"a.md", "a.b.md", "notes/x.md", "a.md.md", "notes/x.md.md"})
    box.write(box.store() / file, grimoire(file));
  box.write(box.work / "brolt.toml", kOllamaSettings);
}

struct NameCase {
  std::string name;
  const char* file;  // relative to the store; nullptr: no grimoire
};
// A name with or without the trailing ".md" reaches the same file, "a.md" reaches a.md rather than
// a.md.md, and the empty name reaches nothing; no name here reaches a.md.md or notes/x.md.md.
const std::vector<NameCase> kNames = {
    {"a", "a.md"},        {"a.md", "a.md"},          {"a.b", "a.b.md"},
    {"a.b.md", "a.b.md"}, {"notes/x", "notes/x.md"}, {"notes/x.md", "notes/x.md"},
    {"", nullptr},
};

// Explain and dry-run casts only read, so one fixture serves every name.
TEST(StoreNames, ExplainAndCastReachTheNamedFile) {
  Sandbox box;
  write_name_fixture(box);
  for (const NameCase& k : kNames) {
    SCOPED_TRACE("name '" + k.name + "'");
    const RunResult explain = box.run({"grimoires", "explain", k.name});
    const RunResult cast = box.run({"cast", "-n", k.name, "-m", "ollama/m", "--dry-run", "hi"});
    if (!k.file) {
      EXPECT_EQ(explain.status, 1);
      EXPECT_EQ(explain.out, "");
      // For the empty name, the message quotes the store path with a trailing separator.
      EXPECT_EQ(explain.err, "Grimoire not found: " + quoted(box.store() / "") + "\n");
      EXPECT_EQ(cast.status, 1);
      EXPECT_EQ(cast.out, "Spell not found!\n");
      EXPECT_EQ(cast.err, "");
      continue;
    }
    EXPECT_EQ(explain.status, 0) << explain.err;
    EXPECT_NE(explain.out.find(" Title: " + std::string(k.file) + " \n"), std::string::npos)
        << explain.out;
    EXPECT_EQ(cast.status, 0) << cast.err;
    // The dry run prints the request, whose system field names the file that was read.
    EXPECT_NE(cast.out.find("\"system\":\"system of " + std::string(k.file) + "\""),
              std::string::npos)
        << cast.out;
  }
}

TEST(StoreNames, RemoveDeletesTheNamedFileOnly) {
  for (const NameCase& k : kNames) {
    SCOPED_TRACE("name '" + k.name + "'");
    // A fresh box per name, because each removal changes the store.
    Sandbox box;
    write_name_fixture(box);
    const RunResult r = box.run({"grimoires", "remove", k.name});
    std::vector<std::string> left;
    // All regular files left in the store are counted: five were written, so one removal leaves
    // four and a failed one leaves five.
    for (const auto& entry : fs::recursive_directory_iterator(box.store()))
      if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), box.store()));
    if (!k.file) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Grimoire not found: " + quoted(box.store() / "") + "\n");
      EXPECT_EQ(left.size(), 5u);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Removed grimoire: " + quoted(box.store() / k.file) + "\n");
    EXPECT_FALSE(fs::exists(box.store() / k.file));
    EXPECT_EQ(left.size(), 4u);
  }
}

// Every name that list prints must reach its own file through explain; .hidden.md is listed too,
// so six entries are checked.
TEST(StoreNames, WhatListShowsReachesTheEntry) {
  Sandbox box;
  box.make_store();
  for (const char* file : {"a.md", "a.b.md", "review.v2.md", "review.md", "x.y.z.md", ".hidden.md"})
    box.write(box.store() / file, grimoire(file));
  const RunResult list = box.run({"grimoires", "list"});
  ASSERT_EQ(list.status, 0);
  std::size_t checked = 0;
  // Each pass takes the text between "  * " and the end of the line, and the next search starts
  // from that line's end.
  for (std::size_t at = 0; (at = list.out.find("  * ", at)) != std::string::npos; ++checked) {
    const std::size_t end = list.out.find('\n', at);
    const std::string name = list.out.substr(at + 4, end - at - 4);
    at = end;
    const RunResult explain = box.run({"grimoires", "explain", name});
    EXPECT_EQ(explain.status, 0) << name;
    EXPECT_NE(explain.out.find(" Title: " + name + ".md \n"), std::string::npos)
        << name << explain.out;
  }
  EXPECT_EQ(checked, 6u);
}

// ---- files that are not grimoires

/// A store holding a FIFO, a link to /dev/zero and a 1 GiB sparse file, all named as grimoires,
/// and settings for a dry run.
struct SpecialFiles {
  Sandbox box;
  SpecialFiles() {
    box.make_store();
    box.write(box.store() / "ok.md", grimoire("OK"));
    // ADD_FAILURE records the failure and lets the setup go on.
    if (::mkfifo((box.store() / "pipe.md").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo";
    // The link leads to a character device that never ends.
    fs::create_symlink("/dev/zero", box.store() / "zero.md");
    const int fd = ::open((box.store() / "huge.md").c_str(), O_CREAT | O_WRONLY, 0644);
    // 1 << 30 bytes (1 GiB), made sparse by ftruncate, so it takes no disk space.
    if (fd < 0 || ::ftruncate(fd, off_t{1} << 30) != 0) ADD_FAILURE() << "sparse file";
    ::close(fd);
    box.write(box.work / "brolt.toml", kOllamaSettings);
  }
  /// Runs brolt, failing when it takes a second or more (more under a sanitizer) or its memory
  /// grows past 40 MiB.
  RunResult run(const std::vector<std::string>& args) const {
    // A reader that blocked on the FIFO or read /dev/zero to the end would hit the 10-second limit
    // or the time bound below.
    const auto start = std::chrono::steady_clock::now();
    Child child(args, box.env, box.work);
    const RunResult r = child.finish(10s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(took, kInstrumented ? 5s : 1s);
    // The peak memory check, 40 × 1024 KiB, is skipped under instrumentation or when
    // BROLT_TEST_WRAPPER is set.
    if (!kInstrumented && !::getenv("BROLT_TEST_WRAPPER")) {
      EXPECT_LT(r.max_rss_kib, 40 * 1024) << "peak RSS in KiB";
    }
    return r;
  }
};

const struct {
  const char* name;
  const char* reason;
} kSpecial[] = {
    {"pipe", "not a regular file"},
    {"zero", "not a regular file"},
    {"huge", "larger than 16 MiB"},
};

TEST(StoreSpecialFiles, ReadersGiveTheReasonAtOnce) {
  SpecialFiles s;
  const fs::path store = s.box.store();
  for (const auto& k : kSpecial) {
    SCOPED_TRACE(k.name);
    // The add command is given the full store path, so its error quotes the same path as the
    // readers.
    const std::string where = quoted(store / (std::string(k.name) + ".md"));
    const std::string line = "Cannot read grimoire " + where + ": " + k.reason + "\n";
    const RunResult explain = s.run({"grimoires", "explain", k.name});
    EXPECT_EQ(explain.status, 1);
    EXPECT_EQ(explain.out, "");
    EXPECT_EQ(explain.err, line);
    const RunResult cast = s.run({"cast", "-n", k.name, "-m", "ollama/m", "--dry-run", "hi"});
    EXPECT_EQ(cast.status, 1);
    EXPECT_EQ(cast.out, "");
    EXPECT_EQ(cast.err, line);
    const RunResult add =
        s.run({"grimoires", "add", (store / (std::string(k.name) + ".md")).string()});
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(add.err, "Failed to copy file: " + where + ": " + k.reason + "\n");
  }
  // List --long still shows unreadable entries, with the reason in parentheses where the title
  // would be; names are padded to the longest name.
  const RunResult list = s.run({"grimoires", "list", "--long"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "List of available grimoires: \n"
            "  * huge  (larger than 16 MiB)\n"
            "  * ok    OK  No description is avaible\n"
            "  * pipe  (not a regular file)\n"
            "  * zero  (not a regular file)\n");
  // A real cast stops as early: nothing is sent.
  const RunResult cast = s.run({"cast", "-n", "pipe", "-m", "ollama/m", "hi"});
  EXPECT_EQ(cast.status, 1);
}

// Sparse sources exactly 16 << 20 = 16,777,216 bytes long and one byte longer: the first is copied
// whole, the second is refused and leaves no file in the store.
TEST(StoreSpecialFiles, AddTakesRegularFilesUpToTheLimit) {
  Sandbox box;
  box.make_store();
  const fs::path limit = box.work / "limit.md";
  const fs::path over = box.work / "over.md";
  for (const auto& [path, size] : {std::pair{limit, 16 << 20}, {over, (16 << 20) + 1}}) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_TRUE(fd >= 0 && ::ftruncate(fd, size) == 0);
    ::close(fd);
  }
  const RunResult ok = box.run({"grimoires", "add", "limit.md"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(fs::file_size(box.store() / "limit.md"), 16u << 20);
  const RunResult big = box.run({"grimoires", "add", "over.md"});
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err, "Failed to copy file: \"over.md\": larger than 16 MiB\n");
  EXPECT_FALSE(fs::exists(box.store() / "over.md"));
  // A source of the limit's size is read; one byte over the limit is not.
  const RunResult explain = box.run({"grimoires", "explain", "limit"});
  EXPECT_EQ(explain.status, 0) << explain.err;
}

// ---- symbolic links

TEST(StoreLinks, AddAndRemoveNeverGoThroughALinkedFolder) {
  // "notes" links to a folder outside the store and "inner" to one inside it; the sources in the
  // working folder sit at matching relative paths.
  Sandbox box;
  box.make_store();
  const fs::path outside = box.root / "outside";
  box.write(outside / "x.md", "outside, keep");
  box.write(outside / "sub/y.md", "outside too");
  fs::create_directory_symlink(outside, box.store() / "notes");
  box.write(box.store() / "real/sub/keep.md", "k");
  fs::create_directory_symlink(box.store() / "real", box.store() / "inner");  // even inside
  box.write(box.work / "notes/x.md", "new x");
  box.write(box.work / "inner/sub/keep.md", "new keep");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"grimoires", "add", "notes/x.md"},
       "Failed to copy file: " + quoted(box.store() / "notes/x.md") +
           ": it goes through the symbolic link " + quoted(box.store() / "notes") + "\n"},
      {{"grimoires", "add", "inner/sub/keep.md"},
       "Failed to copy file: " + quoted(box.store() / "inner/sub/keep.md") +
           ": it goes through the symbolic link " + quoted(box.store() / "inner") + "\n"},
      {{"grimoires", "remove", "notes/x"},
       "Refusing to remove " + quoted(box.store() / "notes/x.md") +
           ": it goes through the symbolic link " + quoted(box.store() / "notes") + "\n"},
      {{"grimoires", "remove", "notes/sub/y"},
       "Refusing to remove " + quoted(box.store() / "notes/sub/y.md") +
           ": it goes through the symbolic link " + quoted(box.store() / "notes") + "\n"},
      {{"grimoires", "remove", "inner/sub/keep"},
       "Refusing to remove " + quoted(box.store() / "inner/sub/keep.md") +
           ": it goes through the symbolic link " + quoted(box.store() / "inner") + "\n"},
  };
  // Every add and remove is refused with status 1 and names the link it would go through.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.args));
    const RunResult r = box.run(k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, k.err);
  }
  // The contents are unchanged, and the outside folder still holds only x.md and sub.
  EXPECT_EQ(read_file(outside / "x.md"), "outside, keep");
  EXPECT_EQ(read_file(outside / "sub/y.md"), "outside too");
  EXPECT_EQ(read_file(box.store() / "real/sub/keep.md"), "k");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
  // Reading through the link is still allowed.
  EXPECT_EQ(box.run({"grimoires", "explain", "notes/x"}).status, 0);
}

// The store's l.md is a link to a file outside; add must replace the link with a regular file and
// leave the target as it was.
TEST(StoreLinks, AddOverAGrimoireThatIsALinkReplacesTheLinkNotItsTarget) {
  Sandbox box;
  box.make_store();
  const fs::path target = box.write("outside/target.md", "the target, keep");
  fs::create_symlink(target, box.store() / "l.md");
  box.write(box.work / "l.md", "new");
  const RunResult r = box.run({"grimoires", "add", "l.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(box.store() / "l.md"));
  EXPECT_EQ(read_file(box.store() / "l.md"), "new");
  EXPECT_EQ(read_file(target), "the target, keep");
}

// The store path itself is a link into another folder; the settings directory is created first so
// the link has a parent.
TEST(StoreLinks, AStoreThatIsALinkWorksForEveryCommand) {
  Sandbox box;
  const fs::path real = box.root / "dotfiles/grimoires";
  box.write(real / "kept.md", grimoire("Kept"));
  fs::create_directories(box.settings_dir());
  fs::create_directory_symlink(real, box.store());
  box.write(box.work / "brolt.toml", kOllamaSettings);
  box.write(box.work / "new.txt", grimoire("New"));

  // The .txt source is stored as new.md, and the copy lands in the link's target.
  const RunResult add = box.run({"grimoires", "add", "new.txt"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "This is path local string: new.txt\nFile copied successfully to: " +
                         quoted(box.store() / "new.md") + "\n");
  EXPECT_EQ(read_file(real / "new.md"), grimoire("New"));
  const RunResult list = box.run({"grimoires", "list", "--long"});
  EXPECT_EQ(list.out,
            "List of available grimoires: \n"
            "  * kept  Kept  No description is avaible\n"
            "  * new   New   No description is avaible\n");
  EXPECT_EQ(box.run({"grimoires", "explain", "kept"}).status, 0);
  const RunResult cast = box.run({"cast", "-n", "new", "-m", "ollama/m", "--dry-run", "hi"});
  EXPECT_EQ(cast.status, 0) << cast.err;
  // rm removes the grimoire through the link and leaves the store link itself in place.
  const RunResult rm = box.run({"grimoires", "rm", "kept"});
  EXPECT_EQ(rm.status, 0) << rm.err;
  EXPECT_FALSE(fs::exists(real / "kept.md"));
  EXPECT_TRUE(fs::is_symlink(box.store()));
}

}  // namespace
}  // namespace test
