// The first run through the built binary: the store and its default grimoire appear together.
// Several first runs at once all find the default grimoire, and a first run killed at any moment
// leaves either no store or a whole one, which the next run completes or uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace test {
namespace {

constexpr std::string_view kDefaultText =
    "---\ntitle: Zelda Talk\nauthor: Brolt Keeper <brolt.dev>\ntags: [fun]\n"
    "description: This spell makes your AI as a Hero from Hyrule. Pff. Tales are coming...\n"
    "---\n\nYou are Link from Zelda, say answer as this hero\n\nINPUT:";

const std::vector<std::string> kDryCast = {"cast", "-m", "ollama/m", "--dry-run", "hi"};

/// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

/// The store is whole: a folder holding exactly the default grimoire, and nothing is left beside
/// it but the settings file.
void expect_whole_store(const Sandbox& box) {
  ASSERT_TRUE(fs::is_directory(box.store()));
  EXPECT_EQ(names_in(box.store()), std::vector<std::string>{"zelda_talk.md"});
  EXPECT_EQ(read_file(box.store() / "zelda_talk.md"), kDefaultText);
}

TEST(FirstRun, EightAtOnceAllCastTheDefaultGrimoire) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sandbox box;
    fs::create_directories(box.settings_dir());
    box.write(box.work / "brolt.toml",
              "[ollama]\nmodel = \"x\"\napi_url = \"http://127.0.0.1\"\napi_port = 9\n");
    std::vector<std::unique_ptr<Child>> runs;
    for (int i = 0; i < 8; ++i)
      runs.push_back(std::make_unique<Child>(kDryCast, box.env, box.work));
    int metadata_blocks = 0;
    for (auto& run : runs) {
      const RunResult r = run->finish(30s);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("Active Grimoire: \"zelda_talk\" \n\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("You are Link from Zelda"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Spell not found!"), std::string::npos);
      if (r.out.find("Metadata: ") != std::string::npos) ++metadata_blocks;
    }
    EXPECT_EQ(metadata_blocks, 1) << "only the run whose store is put in place shows it";
    expect_whole_store(box);
    EXPECT_EQ(names_in(box.settings_dir()), std::vector<std::string>{"grimoires"});
  }
}

TEST(FirstRun, KilledAtAnyMomentLeavesNoStoreOrAWholeOne) {
  // Kills spread over the whole of a first run, as long as one takes here.
  long run_us = 0;
  {
    Sandbox box;
    const auto start = std::chrono::steady_clock::now();
    Child child({"grimoires", "list"}, box.env, box.work);
    child.finish(10s);
    run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
  }
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay_us(0, run_us);
  int whole = 0, none = 0, half_built = 0;
  // Fewer rounds where each run is slow (under a sanitizer or a wrapper).
  const int rounds = run_us > 300'000 ? 20 : 60;
  for (int i = 0; i < rounds; ++i) {
    const long delay = delay_us(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    Sandbox box;
    {
      Child child({"grimoires", "list"}, box.env, box.work);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      child.kill(SIGKILL);
      child.finish(10s);
    }
    if (fs::is_directory(box.settings_dir()))
      for (const std::string& name : names_in(box.settings_dir()))
        if (name.starts_with(".grimoires-")) ++half_built;
    if (fs::exists(box.store())) {
      expect_whole_store(box);
      ++whole;
    } else {
      ++none;
    }
    // The next run finds the default grimoire, and the killed run's half-built store is gone.
    const RunResult next = box.run({"grimoires", "explain", "zelda_talk"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find("System prompt: " + std::string(kDefaultText)), std::string::npos);
    expect_whole_store(box);
    EXPECT_EQ(names_in(box.settings_dir()), std::vector<std::string>{"grimoires"});
  }
  std::printf(
      "[ info ] first run %ld us; killed ones: %d left no store (%d a half-built one beside it), "
      "%d a whole one\n",
      run_us, none, half_built, whole);
}

}  // namespace
}  // namespace test
