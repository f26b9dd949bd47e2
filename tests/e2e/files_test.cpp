// Files written by brolt survive a process killed at any moment: `grimoires add` of a large file
// and the first run's default grimoire, each killed with SIGKILL at random moments, leave the
// destination absent, old or new — never partial — and `grimoires list` shows no temporary file
// afterwards.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child.hpp"
#include "support/sandbox.hpp"

namespace test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The store's entries, as names.
std::vector<std::string> entries(const fs::path& store) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(store))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// The whole of a (large) file, read in one go.
std::string fast_read(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

/// Runs brolt with `args` in `box` and kills it after `delay` (if it is still running then).
RunResult run_killed(const Sandbox& box, const std::vector<std::string>& args,
                     std::chrono::microseconds delay) {
  Child child(args, box.env, box.work);
  std::this_thread::sleep_for(delay);
  child.kill(SIGKILL);
  return child.finish(60s);
}

/// How long `args` takes in `box`, run to its end.
std::chrono::microseconds duration_of(const Sandbox& box, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = box.run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST(Files, AddKilledAtRandomMomentsLeavesOldOrNewContent) {
  Sandbox box;
  box.make_store();
  // 15 MB of text (near the 16 MiB limit of a grimoire): one line of 65 bytes, doubled until it
  // is long enough.
  std::string big = "a line of a long grimoire, the same all the way down to its end.\n";
  while (big.size() < 15 * 1000 * 1000) big += big;
  big.resize(15 * 1000 * 1000);
  const fs::path source = box.write("big.md", big);
  const fs::path destination = box.store() / "big.md";
  const std::string old = "---\ntitle: Old\n---\nthe old content\n";
  const std::vector<std::string> add = {"grimoires", "add", source.string()};

  // One whole run, to know how long the copy takes; the kills fall anywhere up to 1.5 times that.
  const auto full = duration_of(box, add);
  ASSERT_EQ(fs::file_size(destination), big.size());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, full.count() * 3 / 2);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Even rounds start without the destination, odd ones with an old version of it.
    fs::remove(destination);
    if (round % 2) box.write(destination, old);
    const RunResult r = run_killed(box, add, std::chrono::microseconds(moment(random)));
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << r.status << r.err;

    if (!fs::exists(destination)) {
      EXPECT_EQ(round % 2, 0) << "the old content was lost";
    } else {
      // Compared by size first: reading 15 MB back is only worth it when the size is right.
      const auto size = fs::file_size(destination);
      const bool whole_old = round % 2 && size == old.size() && read_file(destination) == old;
      const bool whole_new = size == big.size() && fast_read(destination) == big;
      EXPECT_TRUE(whole_old || whole_new) << "destination holds " << size << " bytes";
    }
    // Nothing but the destination is in the store, as list shows it.
    const RunResult list = box.run({"grimoires", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, std::string("List of available grimoires: \n") +
                            (fs::exists(destination) ? "  * big\n" : ""));
  }
  // A kill between naming the temporary file and renaming it leaves the file behind (hidden from
  // list, as checked above); the next add that completes removes it.
  ASSERT_EQ(box.run(add).status, 0);
  for (const std::string& name : entries(box.store()))
    if (name != "big.md") ADD_FAILURE() << "left in the store: " << name;
}

TEST(Files, DefaultGrimoireIsWholeOrAbsentAfterAKill) {
  Sandbox reference;
  const std::vector<std::string> list = {"grimoires", "list"};
  const auto full = duration_of(reference, list);
  const std::string text = read_file(reference.store() / "zelda_talk.md");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, full.count());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sandbox box;
    run_killed(box, list, std::chrono::microseconds(moment(random)));
    const fs::path file = box.store() / "zelda_talk.md";
    if (fs::exists(file)) {
      EXPECT_EQ(read_file(file), text);
    }
    if (fs::exists(box.store())) {
      for (const std::string& name : entries(box.store()))
        if (name != "zelda_talk.md") ADD_FAILURE() << "left in the store: " << name;
    }
  }
}

TEST(Files, TemporaryFilesOfAnInterruptedWriteAreNotListed) {
  // A write killed between naming its temporary file and renaming it leaves the temporary file
  // behind; the listing does not show it. Entries merely starting with a dot are still shown.
  Sandbox box;
  box.make_store();
  box.write(box.store() / "real.md", "real\n");
  box.write(box.store() / ".brolt-4242-1234567890.tmp", "half a grim");
  box.write(box.store() / ".hidden.md", "shown\n");
  box.write(box.store() / ".brolt-notes.tmp", "a user's file, shown\n");
  const RunResult r = box.run({"grimoires", "list"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> shown;
  for (std::size_t at = r.out.find('\n') + 1; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at);
    shown.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"  * .brolt-notes", "  * .hidden", "  * real"}));
}

TEST(Files, TheNextWriteRemovesTemporaryFilesOfWritersThatAreGone) {
  Sandbox box;
  box.make_store();
  // A process that has come and gone, and one that is running (this test).
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = ".brolt-" + std::to_string(gone) + "-1.tmp";
  const std::string live = ".brolt-" + std::to_string(::getpid()) + "-2.tmp";
  for (const std::string& name : {stale, live, std::string(".brolt-notes.tmp")})
    box.write(box.store() / name, "left\n");
  const fs::path source = box.write("new.md", "new\n");
  const RunResult r = box.run({"grimoires", "add", source.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> kept = {".brolt-notes.tmp", live, "new.md"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entries(box.store()), kept);
}

}  // namespace
}  // namespace test
