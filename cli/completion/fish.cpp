// The fish completion script: the walk over the words before the cursor as a function naming the
// command reached, and one `complete` line per option, subcommand and positional argument of each
// command under that condition; fish itself completes "--option=value" and adds descriptions.

#include <string>
#include <vector>

#include "completion/shellscript.hpp"

namespace brolt::completion {
namespace {

/// `s` in single quotes for fish.
std::string fish_quote(std::string_view s) {
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

/// The condition of a fish completion line: the walk reached `path`.
std::string fish_at(const std::string& path) { return "-n \"__brolt_at '" + path + "'\""; }

/// The condition of a positional value's line: the walk reached `path`, which has no value yet.
std::string fish_free_at(const std::string& path) {
  return "-n \"__brolt_at '" + path + "' free\"";
}

}  // namespace

std::string fish_script(const CommandInfo& tree) {
  const std::vector<Node> nodes = nodes_of(tree);
  std::string walk;
  const std::vector<std::string> keys = value_option_keys(nodes);
  if (!keys.empty())
    walk += "            case " + joined(keys, " ") + "\n                set opt 1\n";
  for (const Node& n : nodes) {
    for (const CommandInfo& sub : n.command->commands) {
      std::vector<std::string> names{sh_quote(n.path + ":" + sub.name)};
      for (const std::string& alias : sub.aliases) names.push_back(sh_quote(n.path + ":" + alias));
      walk += "            case " + joined(names, " ") + "\n                set cmd " +
              sh_quote(n.path + " " + sub.name) + "\n";
    }
    if (has_list_positional(*n.command))
      walk += "            case " + sh_quote(n.path + ":--") + "\n                set rest 1\n";
  }
  // A word that is no option, given to a command that takes one value: no second value. The
  // value-taking options and the subcommands were matched above; fish takes the first case and
  // matches a quoted wildcard of a case (a bare one it would expand as file names).
  for (const Node& n : nodes)
    if (const ArgumentInfo* p = positional(*n.command); p != nullptr && !p->repeats)
      walk += "            case " + sh_quote(n.path + ":-*") + "\n            case " +
              sh_quote(n.path + ":*") + "\n                set given 1\n";

  std::string lines;
  for (const Node& n : nodes) {
    lines += "\n# " + n.path + "\n";
    const std::string head = "complete -c brolt " + fish_at(n.path);
    for (const ArgumentInfo& a : n.command->arguments) {
      std::string line = head;
      std::string values;
      switch (a.kind) {
        case ValueKind::none:
          break;
        case ValueKind::file:
          values = " -F";
          break;
        case ValueKind::grimoire:
          values = " -a '(__brolt_grimoires)'";
          break;
        case ValueKind::words:
          values = " -a " + fish_quote(joined(a.values, " "));
          break;
      }
      if (a.flags.empty()) {
        if (a.kind == ValueKind::none) continue;
        if (!a.repeats) line = "complete -c brolt " + fish_free_at(n.path);
        line += values;
      } else {
        for (const std::string& f : a.flags)
          line += (f.starts_with("--") ? " -l " : " -s ") + f.substr(f.find_first_not_of('-'));
        if (takes_value(a)) line += (a.kind == ValueKind::file ? " -r" : " -x") + values;
      }
      if (!a.help.empty()) line += " -d " + fish_quote(a.help);
      lines += line + "\n";
    }
    for (const CommandInfo& sub : n.command->commands) {
      lines += head + " -a " + fish_quote(sub.name);
      if (!sub.about.empty()) lines += " -d " + fish_quote(sub.about);
      lines += "\n";
    }
  }

  return "# fish completion for brolt; written by `brolt completions fish`.\n"
         "\n"
         "# The grimoire names in the store, one a line.\n"
         "function __brolt_grimoires\n"
         "    set -l dir ~/.config/brolt/grimoires\n"
         "    if string match -q -- '/*' \"$XDG_CONFIG_HOME\"\n"
         "        set dir $XDG_CONFIG_HOME/brolt/grimoires\n"
         "    end\n"
         "    for f in $dir/*.md\n"
         "        test -f $f; and string replace -r -- '^.*/(.*)\\.md$' '$1' $f\n"
         "    end\n"
         "end\n"
         "\n"
         "# The command the words before the cursor have reached (\"brolt grimoires\"), then\n"
         "# \"given\" when it takes one value and has it.\n"
         "function __brolt_command\n"
         "    set -l cmd brolt\n"
         "    set -l opt 0\n"
         "    set -l rest 0\n"
         "    set -l given 0\n"
         "    set -l words (commandline -opc)\n"
         "    set -e words[1]\n"
         "    for word in $words\n"
         "        if test $opt = 1\n"
         "            set opt 0\n"
         "            continue\n"
         "        end\n"
         "        test $rest = 1; and continue\n"
         "        switch \"$cmd:$word\"\n" +
         walk +
         "        end\n"
         "    end\n"
         "    echo $cmd\n"
         "    test $given = 1; and echo given\n"
         "end\n"
         "\n"
         "# Whether the walk reached the command $argv[1]; with \"free\" also that its value is "
         "not\n"
         "# given yet.\n"
         "function __brolt_at\n"
         "    set -l at (__brolt_command)\n"
         "    test \"$at[1]\" = \"$argv[1]\"; or return 1\n"
         "    test \"$argv[2]\" != free; or test (count $at) = 1\n"
         "end\n"
         "\n"
         "complete -c brolt -f\n" +
         lines;
}

}  // namespace brolt::completion
