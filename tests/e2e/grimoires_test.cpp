// The grimoires commands through the built binary: exact bytes on standard output and standard
// error, exit statuses, and what ends up on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace fs = std::filesystem;

namespace {

// Printed on standard output only by the run that finds no store and creates it; later runs omit
// it.
constexpr std::string_view notice =
    "---\n"
    "No any grimoires yet. It's ok, we are creating for you one.\n"
    "Your first grimoire is zelda_talk. Sounds anything like a Hyrule's tale\n"
    "---\n";

// Exact bytes the first run writes to zelda_talk.md. With no SYSTEM or USER marker, explain puts
// all of it, front matter included, into the system prompt.
constexpr std::string_view default_text =
    "---\ntitle: Zelda Talk\nauthor: Brolt Keeper <brolt.dev>\ntags: [fun]\n"
    "description: This spell makes your AI as a Hero from Hyrule. Pff. Tales are coming...\n"
    "---\n\nYou are Link from Zelda, say answer as this hero\n\nINPUT:";

// Metadata as explain renders default_text's front matter: each field on its own line, a leading
// space and a trailing space, tags as a quoted list.
const std::string default_metadata =
    "\n Author: Brolt Keeper <brolt.dev> \n Title: Zelda Talk \n Tags: [\"fun\"] \n Description: "
    "This spell makes your AI as a Hero from Hyrule. Pff. Tales are coming...";

// The block the creating run prints once, right after the store is made.
const std::string metadata_block = "Metadata: " + default_metadata + " \n\n";

constexpr std::string_view heading = "List of available grimoires: \n";

// Paths in messages are wrapped in double quotes. This helper serves only plain paths; names with
// newlines, quotes or invalid bytes appear escaped, and those expectations are built by hand.
std::string quoted_path(const fs::path& p) { return "\"" + p.string() + "\""; }

std::string explain_output(const std::string& metadata, const std::string& system,
                           const std::string& user) {
  // Each of the three parts ends in " \n\n", so an empty user prompt still leaves "User prompt:
  // \n\n".
  return "Metadata: " + metadata + " \n\nSystem prompt: " + system + " \n\nUser prompt: " + user +
         " \n\n";
}

// ---- first run

TEST(GrimoiresE2E, FirstRunOfEachCommandCreatesTheStoreOnce) {
  // Each command that needs the store must create it the same way, whichever command runs first.
  struct Case {
    std::vector<std::string> args;
    // The first-run output after the notice, including the one-off metadata block.
    std::string out;  // after the notice
  } cases[] = {
      {{"grimoires", "list"}, std::string(heading) + metadata_block + "  * zelda_talk\n"},
      {{"grimoires"}, std::string(heading) + metadata_block + "  * zelda_talk\n"},
      {{"grimoires", "explain", "zelda_talk"},
       metadata_block + explain_output(default_metadata, std::string(default_text), "")},
  };
  for (const auto& c : cases) {
    // A fresh sandbox per case, so each case is a true first run.
    test::Sandbox box;
    const test::RunResult first = box.run(c.args);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out, std::string(notice) + c.out);
    EXPECT_EQ(test::read_file(box.store() / "zelda_talk.md"), default_text);
    std::string again = c.out;
    // find returns the first match, which sits at offset 0. For explain, whose own output begins
    // with the same bytes, only the one-off block goes and the explanation stays.
    again.erase(again.find(metadata_block), metadata_block.size());
    EXPECT_EQ(box.run(c.args).out, again) << "no notice and no metadata block the second time";
  }
}

TEST(GrimoiresE2E, SecondRunPrintsNeitherNoticeNorMetadata) {
  test::Sandbox box;
  box.run({"grimoires", "list"});
  const test::RunResult r = box.run({"grimoires", "list"});
  // Neither the notice nor the metadata block comes back once the store exists.
  EXPECT_EQ(r.out, std::string(heading) + "  * zelda_talk\n");
  // Removing the default grimoire does not bring it back.
  fs::remove(box.store() / "zelda_talk.md");
  const test::RunResult empty = box.run({"grimoires", "list"});
  // An empty store prints only the heading; the store's existence, not its contents, stops the
  // default from being recreated.
  EXPECT_EQ(empty.out, heading);
  EXPECT_FALSE(fs::exists(box.store() / "zelda_talk.md"));
}

// ---- list

TEST(GrimoiresE2E, ListShowsEveryEntryWithoutItsExtension) {
  test::Sandbox box;
  // make_store avoids the first-run creation, so only the files written here are listed.
  box.make_store();
  box.write(box.store() / "notes.txt", "");
  box.write(box.store() / "a.b.md", "");
  box.write(box.store() / ".hidden", "");
  box.write(box.store() / "line\nbreak.md", "");
  box.write(box.store() / "quote\"d.md", "");
  // The two bytes are not valid UTF-8; the listing shows each as U+FFFD, as the expected line
  // proves.
  box.write(box.store() / "bad\xff\xfe.md", "");
  // A directory is listed too, and its ".dir" is cut like an extension.
  fs::create_directories(box.store() / "sub.dir");
  const test::RunResult r = box.run({"grimoires", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Only the last extension goes ("a.b.md" shows as "a.b"), a dot-leading name keeps its whole
  // name, and a newline in a name is printed raw.
  EXPECT_EQ(r.out, std::string(heading) +
                       "  * .hidden\n  * a.b\n  * bad\uFFFD\uFFFD\n  * line\nbreak\n  * notes\n"
                       "  * quote\"d\n  * sub\n");
}

// Sorted by the name shown, in byte order (capitals first), whatever order the folder keeps:
// "a" before "a.b" although "a.b.md" sorts before "a.md"; and in the same order as --long.
TEST(GrimoiresE2E, ListIsSortedByTheNameShownLikeTheLongListing) {
  test::Sandbox box;
  box.make_store();
  for (const char* file :
       {"review.md", "notes.md", "gamma.md", "drafts", "zelda_talk.md", "Beta.md", "alpha.md",
        "a.b.md", "a.md", "notes.txt", "_under.md", "\xc3\xa9t\xc3\xa9.md", "10.md", "9.md"}) {
    // One entry is a directory, showing that folders sort among files by their shown name.
    if (std::string_view(file) == "drafts")
      fs::create_directories(box.store() / file);
    else
      box.write(box.store() / file, "");
  }
  // Byte order puts digits, then capitals, then '_', then lowercase. "10" comes before "9", "a"
  // before "a.b" before "alpha" because '.' is below 'l', and the name with a multibyte UTF-8 lead
  // byte, above 0x7f, comes last. "notes" appears twice, from notes.md and notes.txt.
  const std::vector<std::string> sorted = {
      "10",     "9",     "Beta",  "_under", "a",      "a.b",        "alpha",
      "drafts", "gamma", "notes", "notes",  "review", "zelda_talk", "\xc3\xa9t\xc3\xa9"};
  std::string expected(heading);
  for (const std::string& name : sorted) expected += "  * " + name + "\n";
  const test::RunResult r = box.run({"grimoires", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  const test::RunResult long_listing = box.run({"grimoires", "list", "--long"});
  std::vector<std::string> long_names;
  std::istringstream lines(long_listing.out.substr(heading.size()));
  for (std::string line; std::getline(lines, line);)
    long_names.push_back(line.substr(4, line.find("  ", 4) - 4));
  EXPECT_EQ(long_names, sorted);
}

TEST(GrimoiresE2E, ListOfAStoreThatCannotBeOpened) {
  // Root ignores permission bits, so the open would succeed and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not deny root";
  test::Sandbox box;
  box.make_store();
  // The store cannot be read: the heading is already out when the error hits, and the exit status
  // is 1.
  fs::permissions(box.store(), fs::perms::none);
  const test::RunResult r = box.run({"grimoires", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, heading);
  EXPECT_EQ(r.err, "Error: Permission denied\n");
}

TEST(GrimoiresE2E, AFileInPlaceOfTheStoreIsFatal) {
  test::Sandbox box;
  // A regular file where the store directory should be makes every command fail with status 3 when
  // it tries to create the store.
  box.write(box.store(), "not a directory");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"grimoires", "list"},
                                               {"grimoires", "explain", "x"},
                                               {"grimoires", "add", "x.md"}}) {
    const test::RunResult r = box.run(args);
    EXPECT_EQ(r.status, 3) << args.back();
    // For add, the missing source is reported first, before the store failure ends the run.
    EXPECT_EQ(r.err, std::string(args[1] == "add" ? "File does not exist: 'x.md'\n" : "") +
                         "Failed to create directory: " + quoted_path(box.store()) +
                         ": File exists\n")
        << args.back();
    // The path exists, so the first-run notice is not printed even though no store was made.
    EXPECT_EQ(r.out.find("No any grimoires"), std::string::npos);  // it exists: no notice
  }
  // A file in place of the settings directory: the store's status cannot be had.
  fs::remove(box.store());
  fs::remove(box.settings_dir());
  // With the settings directory itself a regular file, checking the store fails with "Not a
  // directory" before the heading is printed, so standard output stays empty.
  box.write(box.settings_dir(), "x");
  const test::RunResult r = box.run({"grimoires", "list"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "An error occurred: " + quoted_path(box.store()) + ": Not a directory\n");
}

// ---- explain

TEST(GrimoiresE2E, ExplainNameRules) {
  test::Sandbox box;
  box.make_store();
  box.write(box.store() / "zelda_talk.md", default_text);
  // Front matter with only a title. The markers split the body into system "S" and user "U";
  // missing fields fall back to the defaults seen in untitled.
  box.write(box.store() / "sub" / "deep.md",
            "---\ntitle: Deep\n---\n[//]: # (SYSTEM)\nS\n[//]: # (USER)\nU\n");
  // "../up" resolves against the store, so it reaches this file in the settings directory. Text
  // after a lone USER marker becomes the user prompt and the system prompt is empty.
  box.write(box.settings_dir() / "up.md", "[//]: # (USER)\nfrom the settings directory");
  const fs::path outside = box.write(box.root / "elsewhere" / "abs.md", "absolute");
  box.write(box.store() / "we\"ird\nname.md", "weird");
  const std::string zelda = explain_output(default_metadata, std::string(default_text), "");
  // The text appears with that spelling, byte for byte, in the binary's output.
  const std::string untitled =
      "\n Author: Who'knows guy \n Title: Untitled \n Tags: [] \n Description: No description is "
      "avaible";
  struct Case {
    std::string name;
    std::string out;
  } cases[] = {
      {"zelda_talk", zelda},
      {"zelda_talk.md", zelda},
      {"sub/deep", explain_output("\n Author: Who'knows guy \n Title: Deep \n Tags: [] \n "
                                  "Description: No description is avaible",
                                  "S", "U")},
      {"../up", explain_output(untitled, "", "from the settings directory")},
      {(box.root / "elsewhere" / "abs").string(), explain_output(untitled, "absolute", "")},
      {"we\"ird\nname", explain_output(untitled, "weird", "")},
  };
  (void)outside;
  for (const auto& c : cases) {
    const test::RunResult r = box.run({"grimoires", "explain", c.name});
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

TEST(GrimoiresE2E, ExplainFailuresPrintOneMessageAndNoBlocks) {
  test::Sandbox box;
  box.make_store();
  box.write(box.store() / "latin1.md", "caf\xe9");
  // A directory named folder.md exists but is not a regular file.
  fs::create_directories(box.store() / "folder.md");
  const fs::path s = box.store();
  struct Case {
    std::string name;
    std::string err;
  } cases[] = {
      {"missing", "Grimoire not found: " + quoted_path(s / "missing.md") + "\n"},
      {"new\nline\"q", "Grimoire not found: \"" + s.string() + "/new\\nline\\\"q.md\"\n"},
      {"bad\xff", "Grimoire not found: \"" + s.string() + "/bad\\xff.md\"\n"},
      {"latin1", "Grimoire is not UTF-8 text: " + quoted_path(s / "latin1.md") +
                     " (invalid byte at offset 3)\n"},
      {"folder", "Cannot read grimoire " + quoted_path(s / "folder.md") + ": not a regular file\n"},
      {"", "Grimoire not found: " + quoted_path(s / "") + "\n"},
  };
  for (const auto& c : cases) {
    const test::RunResult r = box.run({"grimoires", "explain", c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    // A failure prints nothing on standard output, not even a partial Metadata block.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(GrimoiresE2E, ExplainOfATenMegabyteGrimoire) {
  test::Sandbox box;
  box.make_store();
  std::string body(10 * 1024 * 1024, 'x');
  // Every 81st byte is a newline, giving lines of 80 'x'. The final "y" makes the text end without
  // a newline, so the user prompt must keep every byte.
  for (std::size_t i = 80; i < body.size(); i += 81) body[i] = '\n';
  box.write(box.store() / "big.md", "---\ntitle: Big\n---\n[//]: # (USER)\n" + body + "y");
  const test::RunResult r = box.run({"grimoires", "explain", "big"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, explain_output("\n Author: Who'knows guy \n Title: Big \n Tags: [] \n "
                                  "Description: No description is avaible",
                                  "", body + "y"));
}

// ---- add

TEST(GrimoiresE2E, AddWebLinksOnlyReport) {
  test::Sandbox box;
  for (const char* link : {"http://example.com/x.md", "https://example.com/x.md"}) {
    const test::RunResult r = box.run({"grimoires", "add", link});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(notice) + "This is an HTML link: " + link + "\n");
    EXPECT_EQ(r.err, "");
    // Web links are only reported: nothing is fetched and no store is created, though the notice
    // still prints.
    EXPECT_FALSE(fs::exists(box.store()));
  }
}

TEST(GrimoiresE2E, AddLocalFiles) {
  test::Sandbox box;
  box.make_store();
  const fs::path s = box.store();
  box.write(box.work / "x.md", "new x");
  box.write(box.work / "notes.txt", "notes");
  box.write(box.work / "nested" / "n.md", "nested");
  box.write(box.work / "nested" / "plain", "plain");
  box.write(box.work / "a.b.txt", "a.b");
  box.write(box.root / "up.md", "up");
  box.write(box.root / "elsewhere" / "abs.md", "abs");
  // Capitals in the scheme make this a local path, unlike the lowercase links above.
  box.write(box.work / "HTTPS:" / "x.md", "capital scheme");
  box.write(box.work / "notes" / "x.md", "in notes");
  box.write(box.work / "nested" / "a" / "b" / "deep.md", "deep");
  box.write(s / "x.md", "old x");
  fs::create_directories(s / "nested");
  fs::create_directories(s / "HTTPS:");
  struct Case {
    std::string arg;
    // The destination as printed keeps the argument's relative form, such as "./x.md" or a doubled
    // slash.
    fs::path shown;  // the destination as printed
    fs::path lands;  // where the bytes end up
    std::string content;
    std::string err;
  } cases[] = {
      {"x.md", s / "x.md", s / "x.md", "new x", ""},
      {"./x.md", s / "./x.md", s / "x.md", "new x", ""},
      {"notes.txt", s / "notes.md", s / "notes.md", "notes",
       "This is not a markdown file: 'notes.txt'\n"},
      {"nested/plain", s / "nested/plain.md", s / "nested/plain.md", "plain",
       "This is not a markdown file: 'nested/plain'\n"},
      {"a.b.txt", s / "a.b.md", s / "a.b.md", "a.b", "This is not a markdown file: 'a.b.txt'\n"},
      {"nested/n.md", s / "nested/n.md", s / "nested" / "n.md", "nested", ""},
      {"../up.md", s / "up.md", s / "up.md", "up", ""},
      {(box.root / "elsewhere" / "abs.md").string(), s / "abs.md", s / "abs.md", "abs", ""},
      {"HTTPS://x.md", s / "HTTPS://x.md", s / "HTTPS:" / "x.md", "capital scheme", ""},
      // Folders missing from the store are made, below one that is there too.
      {"notes/x.md", s / "notes/x.md", s / "notes" / "x.md", "in notes", ""},
      {"nested/a/b/deep.md", s / "nested/a/b/deep.md", s / "nested/a/b/deep.md", "deep", ""},
  };
  for (const auto& c : cases) {
    const test::RunResult r = box.run({"grimoires", "add", c.arg});
    EXPECT_EQ(r.status, 0) << c.arg << r.err;
    EXPECT_EQ(r.out, "This is path local string: " + c.arg +
                         "\nFile copied successfully to: " + quoted_path(c.shown) + "\n")
        << c.arg;
    EXPECT_EQ(r.err, c.err) << c.arg;
    EXPECT_EQ(test::read_file(c.lands), c.content) << c.arg;
  }
  // "../up.md" must not escape the store into the settings directory.
  EXPECT_FALSE(fs::exists(box.settings_dir() / "up.md")) << "never outside the store";
  // Nothing but the copies: no temporary files left in the store.
  const test::RunResult list = box.run({"grimoires", "list"});
  // "notes" appears twice, once from notes.md and once from the notes folder. "HTTPS:" comes first
  // because capitals sort first.
  EXPECT_EQ(list.out, std::string(heading) +
                          "  * HTTPS:\n  * a.b\n  * abs\n  * nested\n  * notes\n  * notes\n"
                          "  * up\n  * x\n");
  // Each copy is reached by the name the listing shows.
  for (const char* name : {"notes", "nested/plain", "a.b", "notes/x", "nested/a/b/deep"})
    EXPECT_EQ(box.run({"grimoires", "explain", name}).status, 0) << name;
}

TEST(GrimoiresE2E, AddFailures) {
  test::Sandbox box;
  box.make_store();
  const fs::path s = box.store();
  fs::create_directories(box.work / "folder.md");
  box.write(box.work / "afile" / "x.md", "x");
  box.write(box.work / "afile" / "deeper" / "x.md", "x");
  box.write(box.work / "taken.md", "t");
  // A folder where the copy would go, and a file where a folder of the path should be.
  fs::create_directories(s / "taken.md");  // a folder where the copy would go
  box.write(s / "afile", "");              // a file where a folder of the path should be
  struct Case {
    std::string arg;
    std::string err;
  } cases[] = {
      {"missing.md",
       "File does not exist: 'missing.md'\n"
       "Failed to copy file: \"missing.md\": No such file or directory\n"},
      {"missing",
       "File does not exist: 'missing'\nThis is not a markdown file: 'missing'\n"
       "Failed to copy file: \"missing\": No such file or directory\n"},
      {"ftp://x.md",
       "File does not exist: 'ftp://x.md'\n"
       "Failed to copy file: \"ftp://x.md\": No such file or directory\n"},
      {"folder.md", "Failed to copy file: \"folder.md\": not a regular file\n"},
      {"afile/x.md",
       "Failed to copy file: " + quoted_path(s / "afile/x.md") + ": Not a directory\n"},
      {"afile/deeper/x.md",
       "Failed to copy file: " + quoted_path(s / "afile/deeper/x.md") + ": Not a directory\n"},
      {"taken.md", "Failed to copy file: " + quoted_path(s / "taken.md") + ": Is a directory\n"},
      {"new\nline'.md",
       "File does not exist: 'new\nline'.md'\n"
       "Failed to copy file: \"new\\nline'.md\": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const test::RunResult r = box.run({"grimoires", "add", c.arg});
    EXPECT_EQ(r.status, 1) << c.arg;
    // On failure, only the echo of the argument reaches standard output.
    EXPECT_EQ(r.out, "This is path local string: " + c.arg + "\n") << c.arg;
    EXPECT_EQ(r.err, c.err) << c.arg;
  }
  // No failed case leaves a partial copy or temporary file behind.
  EXPECT_EQ(box.run({"grimoires", "list"}).out, std::string(heading) + "  * afile\n  * taken\n");
}

TEST(GrimoiresE2E, AddIntoAReadOnlyStoreSaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not deny root";
  test::Sandbox box;
  box.make_store();
  box.write(box.work / "x.md", "x");
  // 0555 lets the store be read and entered but not written.
  fs::permissions(box.store(), fs::perms(0555));
  const test::RunResult r = box.run({"grimoires", "add", "x.md"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Failed to copy file: " + quoted_path(box.store() / "x.md") + ": Permission denied\n");
}

TEST(GrimoiresE2E, AddOntoItselfLeavesTheFileIntact) {
  test::Sandbox box;
  box.make_store();
  const fs::path file = box.write(box.store() / "self.md", "keep me");
  test::RunOptions in_store;
  in_store.cwd = box.store();
  // The same file is added by a relative name from inside the store and by its absolute path; both
  // succeed and the bytes stay intact.
  for (const auto& [arg, options] :
       {std::pair{std::string("self.md"), in_store}, {file.string(), test::RunOptions{}}}) {
    const test::RunResult r = box.run({"grimoires", "add", arg}, options);
    EXPECT_EQ(r.status, 0) << arg << r.err;
    EXPECT_EQ(r.out, "This is path local string: " + arg +
                         "\nFile copied successfully to: " + quoted_path(file) + "\n");
    EXPECT_EQ(test::read_file(file), "keep me");
  }
}

TEST(GrimoiresE2E, AddTakesTheSourcePermissionBits) {
  test::Sandbox box;
  box.make_store();
  const fs::path source = box.write(box.work / "p.md", "p");
  box.write(box.store() / "p.md", "old");
  // 0604 is unlike the defaults, so a match shows the bits came from the source and not from the
  // overwritten copy.
  fs::permissions(source, fs::perms(0604));
  const test::RunResult r = box.run({"grimoires", "add", "p.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::status(box.store() / "p.md").permissions(), fs::perms(0604));
}

TEST(GrimoiresE2E, AddOnFirstRunCreatesTheStoreBeforeCopying) {
  test::Sandbox box;
  box.write(box.work / "x.md", "x");
  const test::RunResult r = box.run({"grimoires", "add", "x.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Order on a first add: notice, the argument echo, then the metadata block from creating the
  // store, then the copy result.
  EXPECT_EQ(r.out, std::string(notice) + "This is path local string: x.md\n" + metadata_block +
                       "File copied successfully to: " + quoted_path(box.store() / "x.md") + "\n");
}

TEST(GrimoiresE2E, AddOfANameWithInvalidUtf8) {
  test::Sandbox box;
  box.make_store();
  box.write(box.work / "bad\xff.md", "b");
  const test::RunResult r = box.run({"grimoires", "add", "bad\xff.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The echo prints the invalid byte raw; the destination shows it escaped as \xff, while the file
  // on disk keeps the raw byte.
  EXPECT_EQ(r.out, "This is path local string: bad\xff.md\nFile copied successfully to: \"" +
                       box.store().string() + "/bad\\xff.md\"\n");
  EXPECT_EQ(test::read_file(box.store() / "bad\xff.md"), "b");
}

}  // namespace

namespace {

TEST(GrimoiresE2E, AddOfTheLongestFileName) {
  test::Sandbox box;
  box.make_store();
  // 252 + 3 = 255 bytes, the longest single name the comment expects the system to allow.
  const std::string name = std::string(252, 'n') + ".md";  // NAME_MAX bytes
  box.write(box.work / name, "long");
  const test::RunResult r = box.run({"grimoires", "add", name});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(box.store() / name), "long");
}

}  // namespace
