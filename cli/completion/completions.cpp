// Completion scripts for bash, zsh and fish, written from the command tree the parser uses, so a
// new command or option reaches the scripts without anyone touching them.
//
// How it works: the tree is flattened into its commands, each known by its path ("brolt
// grimoires remove"). bash and zsh get the same walk over the words before the cursor: a case on
// "path:word" moves into a subcommand (aliases included), marks an option whose value follows,
// notes that a command taking one value has it, or, after "--" in cast, stops looking at options.
// The word under the cursor is then completed as that option's value, as an option, or as a
// subcommand or positional value of the command reached. fish gets the same walk as a function that
// names the command reached (fish.cpp). Grimoire names are read from the store when completing (the
// *.md files of $XDG_CONFIG_HOME/brolt/grimoires, or ~/.config/brolt/grimoires when that variable
// is not an absolute path, as brolt itself finds the store), so they are always current and no
// brolt process is started to complete them.

#include "completion/completions.hpp"

#include <string_view>
#include <vector>

#include "completion/shellscript.hpp"

namespace brolt::completion {

namespace {

void flatten(const CommandInfo& command, const std::string& path, std::vector<Node>& nodes) {
  nodes.push_back({path, &command});
  for (const CommandInfo& sub : command.commands) flatten(sub, path + " " + sub.name, nodes);
}

}  // namespace

std::vector<Node> nodes_of(const CommandInfo& tree) {
  std::vector<Node> nodes;
  flatten(tree, tree.name, nodes);
  return nodes;
}

/// `s` in single quotes for bash and zsh.
std::string sh_quote(std::string_view s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : std::string(separator)) + w;
  return text;
}

bool takes_value(const ArgumentInfo& a) { return !a.flags.empty() && !a.value_name.empty(); }

/// The first positional argument of `command`, if any.
const ArgumentInfo* positional(const CommandInfo& command) {
  for (const ArgumentInfo& a : command.arguments)
    if (a.flags.empty()) return &a;
  return nullptr;
}

bool has_list_positional(const CommandInfo& command) {
  const ArgumentInfo* p = positional(command);
  return p != nullptr && p->kind == ValueKind::none;  // free words: "--" ends the options there
}

/// The "path:word" keys (quoted) of every value-taking option, for the walk's case.
std::vector<std::string> value_option_keys(const std::vector<Node>& nodes) {
  std::vector<std::string> keys;
  for (const Node& n : nodes)
    for (const ArgumentInfo& a : n.command->arguments)
      if (takes_value(a))
        for (const std::string& f : a.flags) keys.push_back(sh_quote(n.path + ":" + f));
  return keys;
}

}  // namespace brolt::completion

namespace brolt {
namespace {

using namespace completion;

/// The case arms of the walk shared by bash and zsh; `indent` before each line.
std::string walk_arms(const std::vector<Node>& nodes, const std::string& indent) {
  std::string arms;
  const std::vector<std::string> keys = value_option_keys(nodes);
  if (!keys.empty()) arms += indent + "(" + joined(keys, " | ") + ") opt=$word ;;\n";
  for (const Node& n : nodes) {
    for (const CommandInfo& sub : n.command->commands) {
      std::vector<std::string> names{sh_quote(n.path + ":" + sub.name)};
      for (const std::string& alias : sub.aliases) names.push_back(sh_quote(n.path + ":" + alias));
      arms += indent + "(" + joined(names, " | ") + ") cmd=" + sh_quote(n.path + " " + sub.name) +
              " ;;\n";
    }
    if (has_list_positional(*n.command))
      arms += indent + "(" + sh_quote(n.path + ":--") + ") rest=1 ;;\n";
  }
  // A word that is no option, given to a command that takes one value: no second value.
  for (const Node& n : nodes)
    if (const ArgumentInfo* p = positional(*n.command); p != nullptr && !p->repeats)
      arms += indent + "(" + sh_quote(n.path + ":") + "[!-]*) given=1 ;;\n";
  return arms;
}

/// Every option spelling of `command`.
std::vector<std::string> option_words(const CommandInfo& command) {
  std::vector<std::string> words;
  for (const ArgumentInfo& a : command.arguments)
    for (const std::string& f : a.flags) words.push_back(f);
  return words;
}

std::vector<std::string> command_words(const CommandInfo& command) {
  std::vector<std::string> words;
  for (const CommandInfo& sub : command.commands) words.push_back(sub.name);
  return words;
}

/// The "path:flag" keys of each argument whose value is of `kind` ("path:" for a positional).
std::vector<std::string> keys_of_kind(const std::vector<Node>& nodes, ValueKind kind) {
  std::vector<std::string> keys;
  for (const Node& n : nodes) {
    const ArgumentInfo* p = positional(*n.command);
    for (const ArgumentInfo& a : n.command->arguments) {
      if (a.kind != kind || (!a.flags.empty() && !takes_value(a))) continue;
      if (a.flags.empty() && &a != p) continue;
      if (a.flags.empty()) keys.push_back(sh_quote(n.path + ":"));
      for (const std::string& f : a.flags) keys.push_back(sh_quote(n.path + ":" + f));
    }
  }
  return keys;
}

/// `(key | key) body ;;` for each argument completed with fixed words, then `rest` (one arm per
/// kind other than words); `words_line(list)` renders the body of a words arm.
template <typename WordsLine>
std::string value_arms(const std::vector<Node>& nodes, const std::string& indent,
                       const std::string& file_body, const std::string& grimoire_body,
                       WordsLine words_line) {
  std::string arms;
  if (auto keys = keys_of_kind(nodes, ValueKind::file); !keys.empty())
    arms += indent + "(" + joined(keys, " | ") + ") " + file_body + " ;;\n";
  if (auto keys = keys_of_kind(nodes, ValueKind::grimoire); !keys.empty())
    arms += indent + "(" + joined(keys, " | ") + ") " + grimoire_body + " ;;\n";
  for (const Node& n : nodes) {
    const ArgumentInfo* p = positional(*n.command);
    for (const ArgumentInfo& a : n.command->arguments) {
      if (a.kind != ValueKind::words || (!a.flags.empty() && !takes_value(a))) continue;
      if (a.flags.empty() && &a != p) continue;
      std::vector<std::string> keys;
      if (a.flags.empty()) keys.push_back(sh_quote(n.path + ":"));
      for (const std::string& f : a.flags) keys.push_back(sh_quote(n.path + ":" + f));
      std::vector<std::string> words;
      for (const std::string& w : a.values) words.push_back(sh_quote(w));
      arms += indent + "(" + joined(keys, " | ") + ") " + words_line(joined(words, " ")) + " ;;\n";
    }
  }
  return arms;
}

/// `(path) body ;;` for each command, with `line(words)` as the body; commands without words
/// are left out.
template <typename Line>
std::string per_command_arms(const std::vector<Node>& nodes, const std::string& indent,
                             std::vector<std::string> (*words_of)(const CommandInfo&), Line line) {
  std::string arms;
  for (const Node& n : nodes) {
    std::vector<std::string> words;
    for (const std::string& w : words_of(*n.command)) words.push_back(sh_quote(w));
    if (!words.empty())
      arms += indent + "(" + sh_quote(n.path) + ") " + line(joined(words, " ")) + " ;;\n";
  }
  return arms;
}

std::string bash_script(const CommandInfo& tree) {
  const std::vector<Node> nodes = nodes_of(tree);
  auto words_line = [](const std::string& words) {
    return "_brolt_add \"$2\" < <(printf '%s\\n' " + words + ")";
  };
  auto add_current = [](const std::string& words) {
    return "_brolt_add \"$cur\" < <(printf '%s\\n' " + words + ")";
  };
  std::string s =
      "# bash completion for brolt; written by `brolt completions bash`.\n"
      "\n"
      "# The grimoire names in the store, one a line.\n"
      "_brolt_grimoires() {\n"
      "    local dir f\n"
      "    case ${XDG_CONFIG_HOME-} in\n"
      "        /*) dir=$XDG_CONFIG_HOME/brolt/grimoires ;;\n"
      "        *) dir=${HOME:-~}/.config/brolt/grimoires ;;\n"
      "    esac\n"
      "    for f in \"$dir\"/*.md; do\n"
      "        [[ -f $f ]] || continue\n"
      "        f=${f##*/}\n"
      "        printf '%s\\n' \"${f%.md}\"\n"
      "    done\n"
      "}\n"
      "\n"
      "# Adds each line of standard input that, quoted for the shell, begins with $1.\n"
      "_brolt_add() {\n"
      "    local line quoted\n"
      "    while IFS= read -r line; do\n"
      "        printf -v quoted '%q' \"$line\"\n"
      "        [[ $quoted == \"$1\"* ]] && COMPREPLY+=(\"$quoted\")\n"
      "    done\n"
      "}\n"
      "\n"
      "# Completes $2 as the value of the option $1 (\"command:option\"), or as the positional\n"
      "# argument of the command when $1 is \"command:\".\n"
      "_brolt_values() {\n"
      "    case $1 in\n" +
      value_arms(nodes, "        ",
                 "compopt -o filenames 2>/dev/null; mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < "
                 "<(compgen -f -- \"$2\")",
                 "_brolt_add \"$2\" < <(_brolt_grimoires)", words_line) +
      "    esac\n"
      "}\n"
      "\n"
      "_brolt() {\n"
      "    local cur=${COMP_WORDS[COMP_CWORD]} cmd=brolt opt= rest= given= word i\n"
      "    COMPREPLY=()\n"
      "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "        word=${COMP_WORDS[i]}\n"
      "        if [[ -n $opt ]]; then\n"
      "            [[ $word == = ]] || opt=  # --option=value comes as three words\n"
      "            continue\n"
      "        fi\n"
      "        [[ -n $rest ]] && continue\n"
      "        case \"$cmd:$word\" in\n" +
      walk_arms(nodes, "            ") +
      "        esac\n"
      "    done\n"
      "    if [[ -n $opt ]]; then\n"
      "        [[ $cur == = ]] && cur=\n"
      "        _brolt_values \"$cmd:$opt\" \"$cur\"\n"
      "    elif [[ -z $rest && $cur == -* ]]; then\n"
      "        case $cmd in\n" +
      per_command_arms(nodes, "            ", option_words, add_current) +
      "        esac\n"
      "    else\n"
      "        case $cmd in\n" +
      per_command_arms(nodes, "            ", command_words, add_current) +
      "        esac\n"
      "        [[ -n $given ]] || _brolt_values \"$cmd:\" \"$cur\"\n"
      "    fi\n"
      "    # No space after the beginning of a value (\"ollama/\").\n"
      "    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then\n"
      "        compopt -o nospace 2>/dev/null\n"
      "    fi\n"
      "    return 0\n"
      "}\n"
      "\n"
      "complete -F _brolt brolt\n";
  return s;
}

std::string zsh_script(const CommandInfo& tree) {
  const std::vector<Node> nodes = nodes_of(tree);
  auto add_line = [](const std::string& words) { return "reply+=(" + words + ")"; };
  return "#compdef brolt\n"
         "# zsh completion for brolt; written by `brolt completions zsh`. Save it as _brolt in a\n"
         "# folder on $fpath, or source it after compinit.\n"
         "\n"
         "# The grimoire names in the store, one a line.\n"
         "_brolt_grimoires() {\n"
         "  emulate -L zsh\n"
         "  local dir f\n"
         "  if [[ $XDG_CONFIG_HOME == /* ]]; then\n"
         "    dir=$XDG_CONFIG_HOME/brolt/grimoires\n"
         "  else\n"
         "    dir=${HOME:-~}/.config/brolt/grimoires\n"
         "  fi\n"
         "  for f in $dir/*.md(N-.); do\n"
         "    print -r -- ${${f:t}%.md}\n"
         "  done\n"
         "}\n"
         "\n"
         "# Adds to reply the candidates for the value $1 (\"command:option\", or \"command:\" "
         "for\n"
         "# the command's positional argument); REPLY=files when files are wanted.\n"
         "_brolt_values() {\n"
         "  case $1 in\n" +
         value_arms(nodes, "    ", "REPLY=files", "reply+=(${(f)\"$(_brolt_grimoires)\"})",
                    add_line) +
         "  esac\n"
         "}\n"
         "\n"
         "# Sets reply to the candidates for the word under the cursor (words[CURRENT]); REPLY\n"
         "# tells what they are: words, or files.\n"
         "_brolt_candidates() {\n"
         "  emulate -L zsh\n"
         "  local cmd=brolt opt= rest= given= word cur=${words[CURRENT]} i\n"
         "  reply=() REPLY=words\n"
         "  for (( i = 2; i < CURRENT; i++ )); do\n"
         "    word=${words[i]}\n"
         "    if [[ -n $opt ]]; then\n"
         "      opt=\n"
         "      continue\n"
         "    fi\n"
         "    [[ -n $rest ]] && continue\n"
         "    case \"$cmd:$word\" in\n" +
         walk_arms(nodes, "      ") +
         "    esac\n"
         "  done\n"
         "  if [[ -z $opt && -z $rest && $cur == --*=* ]]; then\n"
         "    opt=${cur%%=*}\n"
         "  fi\n"
         "  if [[ -n $opt ]]; then\n"
         "    _brolt_values \"$cmd:$opt\"\n"
         "  elif [[ -z $rest && $cur == -* ]]; then\n"
         "    case $cmd in\n" +
         per_command_arms(nodes, "      ", option_words, add_line) +
         "    esac\n"
         "  else\n"
         "    case $cmd in\n" +
         per_command_arms(nodes, "      ", command_words, add_line) +
         "    esac\n"
         "    [[ -n $given ]] || _brolt_values \"$cmd:\"\n"
         "  fi\n"
         "}\n"
         "\n"
         "_brolt() {\n"
         "  local -a reply whole start\n"
         "  local REPLY w\n"
         "  _brolt_candidates\n"
         "  [[ ${words[CURRENT]} == --*=* ]] && compset -P '*='\n"
         "  if [[ $REPLY == files ]]; then\n"
         "    _files\n"
         "    return\n"
         "  fi\n"
         "  # No space after the beginning of a value (\"ollama/\").\n"
         "  for w in $reply; do\n"
         "    if [[ $w == */ ]]; then start+=($w); else whole+=($w); fi\n"
         "  done\n"
         "  local added=1\n"
         "  (( $#whole )) && compadd -- $whole && added=0\n"
         "  (( $#start )) && compadd -S '' -- $start && added=0\n"
         "  return $added\n"
         "}\n"
         "\n"
         "if [[ $funcstack[1] == _brolt ]]; then\n"
         "  _brolt \"$@\"\n"
         "else\n"
         "  compdef _brolt brolt\n"
         "fi\n";
}

}  // namespace

std::string completion_script(Shell shell, const CommandInfo& tree) {
  switch (shell) {
    case Shell::bash:
      return bash_script(tree);
    case Shell::zsh:
      return zsh_script(tree);
    case Shell::fish:
      return completion::fish_script(tree);
  }
  return {};
}

}  // namespace brolt
