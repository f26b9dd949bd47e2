// The manual page's source (docs/brolt.1.scd) against the command tree the parser uses: every
// command has its section, and each section names the command's options, aliases and arguments,
// so an option added to the tree fails here until the page describes it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commandline/cli.hpp"
#include "commandline/tree.hpp"
#include "support/sandbox.hpp"

namespace {

std::string page_source() {
  std::ifstream in(test::source_path("docs/brolt.1.scd"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The text of the section whose heading line is `heading` (a line of its own, or followed by a
/// space), up to the next heading; empty when there is none.
std::string section(const std::string& page, const std::string& heading) {
  std::size_t at = 0;
  while ((at = page.find(heading, at)) != std::string::npos) {
    const std::size_t end_of_heading = at + heading.size();
    const bool line_start = at == 0 || page[at - 1] == '\n';
    const bool word_end = end_of_heading == page.size() || page[end_of_heading] == '\n' ||
                          page[end_of_heading] == ' ';
    if (line_start && word_end) {
      const std::size_t next = page.find("\n#", end_of_heading);
      return page.substr(at, next == std::string::npos ? std::string::npos : next - at);
    }
    at = end_of_heading;
  }
  return {};
}

/// Every command of `command` and below, with its path ("brolt grimoires add").
void walk(const brolt::CommandInfo& command, const std::string& path,
          std::vector<std::pair<std::string, const brolt::CommandInfo*>>& out) {
  out.emplace_back(path, &command);
  for (const auto& sub : command.commands) walk(sub, path + " " + sub.name, out);
}

// The footer shows the version the program says it is ("brolt 0.1.1").
TEST(ManPage, FooterNamesTheProgramsVersion) {
  const std::string page = page_source();
  std::string version(brolt::commandline::version_text);
  if (!version.empty() && version.back() == '\n') version.pop_back();
  EXPECT_EQ(page.substr(0, page.find('\n')), "brolt(1) \"" + version + "\"");
}

TEST(ManPage, DescribesEveryCommandOptionAndArgumentOfTheTree) {
  const std::string page = page_source();
  ASSERT_FALSE(page.empty()) << "docs/brolt.1.scd is missing";
  std::vector<std::pair<std::string, const brolt::CommandInfo*>> commands;
  const brolt::CommandInfo tree = brolt::command_tree();
  walk(tree, "brolt", commands);
  ASSERT_GT(commands.size(), 5u);
  for (const auto& [path, command] : commands) {
    // The root's options are in OPTIONS; every other command has a section headed by its path.
    const std::string text =
        path == "brolt" ? section(page, "# OPTIONS") : section(page, "## " + path);
    if (text.empty()) {
      ADD_FAILURE() << "no section \"## " << path << "\"";
      continue;
    }
    for (const std::string& alias : command->aliases)
      EXPECT_NE(text.find("*" + alias + "*"), std::string::npos) << path << ": alias " << alias;
    for (const brolt::ArgumentInfo& a : command->arguments) {
      const bool help_flag = !a.flags.empty() && a.flags.back() == "--help";
      // -h/--help is on every command: the page says so once, in OPTIONS.
      const std::string& where = help_flag ? section(page, "# OPTIONS") : text;
      for (const std::string& flag : a.flags)
        EXPECT_NE(where.find("*" + flag + "*"), std::string::npos) << path << ": option " << flag;
      if (!a.value_name.empty()) {
        EXPECT_NE(where.find("_" + a.value_name + "_"), std::string::npos)
            << path << ": value " << a.value_name;
      }
      for (const std::string& value : a.values) {
        if (value.back() == '/') continue;  // "ollama/" stands before a model: *ollama/*_name_
        EXPECT_NE(where.find("*" + value + "*"), std::string::npos) << path << ": " << value;
      }
    }
  }
}

TEST(ManPage, SectionLookupFindsWholeHeadingsOnly) {
  const std::string page = "# A\n## brolt grimoires\nx\n## brolt grimoires add GRIMOIRE\ny\n# B\n";
  EXPECT_EQ(section(page, "## brolt grimoires"), "## brolt grimoires\nx");
  EXPECT_EQ(section(page, "## brolt grimoires add"), "## brolt grimoires add GRIMOIRE\ny");
  EXPECT_EQ(section(page, "## brolt grim"), "");
  EXPECT_EQ(section(page, "## brolt cast"), "");
}

}  // namespace
