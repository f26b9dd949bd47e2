/*
 * Checks the grimoire store inside a sandbox: how a name maps to its .md file and back, first use
 * creating the store with a default grimoire, and reading a spell by name along with each
 * failure's words and output stream. Below that sit find_place and AtomicFile. find_place walks a
 * relative path one folder at a time from an open store descriptor, stops at links, and can make
 * missing folders and later take them back. AtomicFile writes either into a folder found that way
 * or to a path, and replaces the target only on commit. StoreTest points XDG_CONFIG_HOME and HOME
 * into the sandbox, so every store path resolves there.
 */
#include "grimoire/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "env_guard.hpp"
#include "fatal.hpp"
#include "grimoire/atomicfile.hpp"
#include "grimoire/storedir.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// The name that list shows reaches the listed file: ".md" is appended unless the last component
// already ends in it.
TEST(GrimoireFile, AppendsMdUnlessTheNameEndsInIt) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"zelda_talk", "zelda_talk.md"},
      {"zelda_talk.md", "zelda_talk.md"},
      {"notes.txt", "notes.txt.md"},
      {"review.v2", "review.v2.md"},
      {"a.b.c", "a.b.c.md"},
      {"a.md.b", "a.md.b.md"},
      {".hidden", ".hidden.md"},
      {".md", ".md"},
      {"x.MD", "x.MD.md"},
      {"dir/x", "dir/x.md"},
      {"d.md/x", "d.md/x.md"},
      {"/abs/y.txt", "/abs/y.txt.md"},
      {"x.", "x..md"},
      {".", "."},
      {"..", ".."},
      {"a/..", "a/.."},
      {"dir/", "dir/"},
      {"new\nline", "new\nline.md"},
  };
  // .md is appended to the last component unless it already ends in .md, and case matters, so x.MD
  // gains it. Names ending in a separator, and . and .., come back unchanged.
  for (const auto& c : cases) {
    const auto file = brolt::grimoire_file(c.name);
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->native(), c.path) << c.name;
    // What list shows for that file leads back to it.
    const std::string file_name = file->filename().native();
    if (file_name.ends_with(".md") && file_name != ".md") {
      // Appending "" keeps the trailing separator. So /abs/y.txt.md gives "/abs/" + "y.txt", which
      // grimoire_file turns back into /abs/y.txt.md. A bare name has an empty parent and yields
      // only the stripped name.
      const std::string shown =
          (file->parent_path() / "").native() + std::string(brolt::grimoire_name(file_name));
      EXPECT_EQ(brolt::grimoire_file(shown)->native(), c.path) << c.name;
    }
  }
  EXPECT_FALSE(brolt::grimoire_file("")) << "an empty name is no grimoire";
}

// box is declared before env, so env is destroyed first and restores the variables before the
// sandbox goes.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", box.config_home.string());
    env.set("HOME", box.home.string());
  }
  test::Sandbox box;
  test::EnvGuard env;
};

TEST_F(StoreTest, FirstUseCreatesTheStoreAndTheDefaultGrimoire) {
  EXPECT_FALSE(brolt::has_any_grimoires());
  ::umask(022);
  testing::internal::CaptureStdout();
  EXPECT_EQ(brolt::ensure_store(), box.store());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Metadata: \n Author: Brolt Keeper <brolt.dev> \n Title: Zelda Talk \n Tags: "
            "[\"fun\"] \n Description: This spell makes your AI as a Hero from Hyrule. Pff. Tales "
            "are coming... \n\n");
  EXPECT_TRUE(brolt::has_any_grimoires());
  const fs::path file = box.store() / "zelda_talk.md";
  EXPECT_EQ(test::read_file(file),
            "---\ntitle: Zelda Talk\nauthor: Brolt Keeper <brolt.dev>\ntags: [fun]\n"
            "description: This spell makes your AI as a Hero from Hyrule. Pff. Tales are "
            "coming...\n---\n\nYou are Link from Zelda, say answer as this hero\n\nINPUT:");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(box.store()).permissions(), fs::perms(0755));
  // Only the store and the grimoire: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(box.store()), fs::directory_iterator()), 1);

  // The second time nothing is written or printed, even after the grimoire was deleted.
  fs::remove(file);
  testing::internal::CaptureStdout();
  // The store already exists, so ensure_store only returns its path, and the deleted default is
  // not written again.
  EXPECT_EQ(brolt::ensure_store(), box.store());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(StoreTest, AFileInPlaceOfTheStore) {
  box.write(box.store(), "not a directory");
  EXPECT_TRUE(brolt::has_any_grimoires());
  try {
    // Creating the directory fails because a file holds its name, and this is reported as a Fatal
    // naming the path.
    brolt::ensure_store();
    ADD_FAILURE() << "no fatal error";
  } catch (const brolt::Fatal& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to create directory: \"" + box.store().string() + "\": File exists");
  }
  // A file in place of the settings directory: the store's status cannot be had.
  fs::remove(box.store());
  fs::remove(box.settings_dir());
  box.write(box.settings_dir(), "x");
  // Here has_any_grimoires throws instead of answering false.
  EXPECT_THROW(brolt::has_any_grimoires(), brolt::Fatal);
}

TEST_F(StoreTest, ReadSpell) {
  box.make_store();
  // Front matter between --- lines gives the title, and the [//]: # (SYSTEM) and (USER) lines
  // split the body into the two prompts.
  box.write(box.store() / "notes.md", "---\ntitle: N\n---\n[//]: # (SYSTEM)\nS\n[//]: # (USER)\nU");
  box.write(box.store() / "bad.md", "bad \xff byte");
  // This file is read when no name is given. With no markers, the whole text is the system prompt.
  box.write(box.store() / "zelda_talk.md", "plain");
  fs::create_directories(box.store() / "dir.md");

  box.write(box.store() / "notes.txt", "not a grimoire name");
  box.write(box.store() / "review.v2.md", "v2");
  // review.v2 must read review.v2.md, not this file, because .v2 is not stripped as an extension.
  box.write(box.store() / "review.md", "v1");
  auto spell = brolt::read_spell("notes");
  ASSERT_TRUE(spell);
  EXPECT_EQ(spell->meta.title, "N");
  EXPECT_EQ(spell->system_prompt, "S");
  EXPECT_EQ(spell->user_prompt, "U");

  spell = brolt::read_spell(std::nullopt);
  ASSERT_TRUE(spell);
  EXPECT_EQ(spell->system_prompt, "plain");
  spell = brolt::read_spell("review.v2");
  ASSERT_TRUE(spell);
  EXPECT_EQ(spell->system_prompt, "v2");

  // An unknown name, an empty name and a name whose .md file is absent all print "Spell not
  // found!" on standard output and yield nothing.
  for (const char* name : {"missing", "", "notes.txt"}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(brolt::read_spell(name)) << name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Spell not found!\n") << name;
  }

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A directory is reported on standard error with its full path, and nothing goes to standard
  // output.
  EXPECT_FALSE(brolt::read_spell("dir"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "Cannot read grimoire \"" + (box.store() / "dir.md").string() + "\": not a regular file\n");

  for (const char* name : {"bad"}) {
    testing::internal::CaptureStdout();
    // Invalid UTF-8 is not treated as a missing spell: it throws a Fatal and prints nothing to
    // standard output.
    try {
      brolt::read_spell(name);
      ADD_FAILURE() << name;
    } catch (const brolt::Fatal& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Something went wrong reading the file: ", 0), 0u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }

  // An absolute name leaves the store.
  const fs::path outside = box.write(box.root / "outside.md", "---\ntitle: O\n---\n");
  spell = brolt::read_spell(outside.string());
  ASSERT_TRUE(spell);
  EXPECT_EQ(spell->meta.title, "O");
}

TEST_F(StoreTest, ReadGrimoireFileStatuses) {
  using brolt::ReadStatus;
  box.write(box.root / "ok.md", "é");
  // 0xC3 starts a two-byte UTF-8 sequence, but '(' cannot continue it, so the text is invalid at
  // byte offset 2, where 0xC3 sits.
  box.write(box.root / "bad.md", "ok\xc3(");
  fs::create_directories(box.root / "dir.md");
  EXPECT_EQ(brolt::read_grimoire_file(box.root / "ok.md").status, ReadStatus::ok);
  EXPECT_EQ(brolt::read_grimoire_file(box.root / "ok.md").text, "é");
  EXPECT_EQ(brolt::read_grimoire_file(box.root / "none.md").status, ReadStatus::not_found);
  EXPECT_EQ(brolt::read_grimoire_file(box.root / "dir.md").status, ReadStatus::not_regular);
  EXPECT_TRUE(brolt::read_grimoire_file(box.root / "dir.md").directory);
  const auto bad = brolt::read_grimoire_file(box.root / "bad.md");
  EXPECT_EQ(bad.status, ReadStatus::not_utf8);
  EXPECT_EQ(bad.invalid_at, 2u);
}

TEST_F(StoreTest, FindPlaceWalksFoldersWithoutFollowingLinks) {
  box.write(box.root / "store/a/b/x.md", "x");
  box.write(box.root / "store/file", "f");
  fs::create_directories(box.root / "elsewhere/sub");
  fs::create_directory_symlink(box.root / "elsewhere", box.root / "store/a/link");
  const brolt::Fd store(::open((box.root / "store").c_str(), O_PATH | O_DIRECTORY));
  ASSERT_TRUE(store);
  struct Case {
    const char* relative;
    const char* name;  // the entry's name in the folder found, or nullptr
    const char* link;  // the link met on the way, or nullptr
    int error;
  } cases[] = {
      {"a/b/x.md", "x.md", nullptr, 0},
      {"a/b/new.md", "new.md", nullptr, 0},
      {"top.md", "top.md", nullptr, 0},
      {"a/b/", "b", nullptr, 0},  // a trailing separator: the folder itself
      {"a/link/sub/y.md", nullptr, "a/link", 0},
      {"a/link/y.md", nullptr, "a/link", 0},
      {"a/missing/y.md", nullptr, nullptr, ENOENT},
      {"file/y.md", nullptr, nullptr, ENOTDIR},
  };
  for (const Case& c : cases) {
    // When the walk stops, it reports one of three things: the folder and final name, the first
    // link met as a path relative to the store, or an errno value.
    const brolt::PlaceResult found = brolt::find_place(store.get(), c.relative);
    if (c.name) {
      ASSERT_TRUE(found.place) << c.relative;
      EXPECT_EQ(found.place->name, c.name) << c.relative;
    } else {
      EXPECT_FALSE(found.place) << c.relative;
      // Meeting a link is no error: error stays 0, and the link path tells the caller why there is
      // no place.
      EXPECT_EQ(found.link ? found.link->native() : "", c.link ? c.link : "") << c.relative;
      EXPECT_EQ(found.error.value(), c.error) << c.relative;
    }
  }
  // The folder found is the real one: an entry made through it lands inside the store.
  const brolt::PlaceResult found = brolt::find_place(store.get(), "a/b/new.md");
  ASSERT_TRUE(found.place);
  // The file is created from the folder descriptor and a bare name, so it lands in the folder the
  // walk found.
  brolt::AtomicFile file(found.place->folder.get(), found.place->name, 0644,
                         brolt::AtomicFile::Mode::exact);
  ASSERT_TRUE(file.write("n") && file.commit());
  EXPECT_EQ(test::read_file(box.root / "store/a/b/new.md"), "n");
}

// A walk that may make folders makes only the missing ones, never through a link nor below a
// file, and takes back only what it made: a folder that was there before stays.
TEST_F(StoreTest, FindPlaceMakesMissingFoldersAndTakesBackOnlyThose) {
  fs::create_directories(box.root / "store/old");
  box.write(box.root / "store/file", "f");
  fs::create_directories(box.root / "elsewhere");
  fs::create_directory_symlink(box.root / "elsewhere", box.root / "store/link");
  const brolt::Fd store(::open((box.root / "store").c_str(), O_PATH | O_DIRECTORY));
  ASSERT_TRUE(store);
  // 300 bytes is longer than one name may be on common file systems, so making that folder fails
  // with ENAMETOOLONG.
  const std::string too_long(300, 'n');
  struct Case {
    std::string relative;
    bool placed;
    const char* link;  // the link met on the way, or nullptr
    int error;
  } cases[] = {
      {"old/new/deeper/x.md", true, nullptr, 0},
      {"old/new/" + too_long + "/x.md", false, nullptr, ENAMETOOLONG},
      {"link/new/x.md", false, "link", 0},
      {"file/new/x.md", false, nullptr, ENOTDIR},
      {"old/file/x.md", true, nullptr, 0},  // a folder "file" inside "old" is no file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    // With Folders::create, missing folders are made as the walk reaches them and are recorded in
    // made. A link still stops the walk, and a file still gives ENOTDIR.
    brolt::PlaceResult found = brolt::find_place(store.get(), c.relative, brolt::Folders::create);
    EXPECT_EQ(found.place.has_value(), c.placed);
    EXPECT_EQ(found.link ? found.link->native() : "", c.link ? c.link : "");
    EXPECT_EQ(found.error.value(), c.error);
    if (c.placed) {
      EXPECT_TRUE(fs::is_directory(box.root / "store" / fs::path(c.relative).parent_path()));
      found.made.remove();  // as a failed copy does
    }
    EXPECT_TRUE(fs::is_directory(box.root / "store/old"));
    // This is checked after every case, including the failing ones: a failed walk leaves none of
    // its new folders, the link's target is never written into, and the file is untouched.
    EXPECT_FALSE(fs::exists(box.root / "store/old/new"));
    EXPECT_FALSE(fs::exists(box.root / "store/old/file"));
    EXPECT_TRUE(fs::is_empty(box.root / "elsewhere"));
    EXPECT_TRUE(fs::is_regular_file(box.root / "store/file"));
  }
  // Without Folders::create nothing is made.
  EXPECT_EQ(brolt::find_place(store.get(), "old/new/x.md").error.value(), ENOENT);
  EXPECT_FALSE(fs::exists(box.root / "store/old/new"));
}

TEST_F(StoreTest, AtomicFileReplacesWholeOrNotAtAll) {
  const fs::path dest = box.write(box.root / "dest.md", "old");
  {
    // With Mode::exact, the finished file must end up with exactly 0640.
    brolt::AtomicFile file(dest, 0640, brolt::AtomicFile::Mode::exact);
    ASSERT_FALSE(file.error());
    ASSERT_TRUE(file.write("new"));
    // Bytes go to a temporary file, so dest keeps its old content until commit.
    EXPECT_EQ(test::read_file(dest), "old");  // untouched until commit
  }                                           // dropped without commit
  EXPECT_EQ(test::read_file(dest), "old");
  {
    brolt::AtomicFile file(dest, 0640, brolt::AtomicFile::Mode::exact);
    ASSERT_TRUE(file.write("new"));
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(test::read_file(dest), "new");
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(box.root), fs::directory_iterator()),
            4);  // home, config, work, dest.md: no temporary files

  // A missing parent folder shows up as an error at construction, and commit then fails rather
  // than creating the folder.
  brolt::AtomicFile missing_dir(box.root / "no" / "x.md", 0644, brolt::AtomicFile::Mode::exact);
  EXPECT_TRUE(missing_dir.error());
  EXPECT_FALSE(missing_dir.commit());
}

}  // namespace
