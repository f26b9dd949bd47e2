#pragma once
// Generation options: the standard ones that every back end knows by the same name (temperature,
// top_p, max_tokens, seed, stop), the ones a back end takes through its own prefix
// ("ollama.num_ctx"), where a cast's values come from and which of them wins, and what one back
// end sends of them. A back end describes what it takes as data (BackEndOptions), beside its
// adapter; nothing here names a back end.

#include <boost/system/result.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_writer.hpp"

namespace brolt::options {

/// What a standard option's value is.
enum class Kind {
  number,   ///< a JSON number within the range
  integer,  ///< a JSON integer within the range
  texts,    ///< one text or a list of texts, sent as a list
};

/// One standard option.
struct Standard {
  std::string_view name;
  Kind kind;
  std::optional<double> min;
  std::optional<double> max;
  std::string_view help;  ///< one line, for the README and the help text
};

/// Every standard option, in the order they are sent.
std::span<const Standard> standard();
/// The standard option called `name`, or nullptr.
const Standard* find_standard(std::string_view name);
/// What a value of `option` must be, within [min, max]: "a number from 0 to 2".
std::string expected(const Standard& option, std::optional<double> min, std::optional<double> max);

/// The members a request writes itself, which a prefixed option may not name.
bool is_reserved(std::string_view member);

/// Which kind of source a value came from, first winning.
enum class Source { command_line, grimoire, settings };

struct Origin {
  Source source = Source::command_line;
  std::string file;  ///< the grimoire's or the settings file's path; empty for -o
  /// "-o", "the grimoire \"<path>\"", "the settings file \"<path>\"".
  std::string text() const;
};

/// One value as its source gives it: the text of -o and of the front matter, which is read as
/// JSON where the option allows, or the compact JSON of a settings file.
struct Given {
  enum class Form { text, json };
  std::string name;
  std::string value;
  Form form = Form::text;
  Origin origin;
};

/// A resolved option: its name, its value as compact JSON, where it came from.
struct Option {
  std::string name;
  std::string json;
  Origin origin;
};

/// A failure of an option's name or value, worded for its source: a usage error's words (the
/// command line) or a command error's (a file).
struct Problem {
  std::string message;
  bool usage = false;  ///< the value came from the command line
};

template <class T>
using Result = boost::system::result<T, Problem>;

/// Splits a -o argument "NAME=VALUE" at its first "=". No "=", or nothing before it → Problem.
Result<Given> parse_argument(std::string_view argument);

/// Whether a front-matter key is read as an option: a standard name, or a dotted name (a back
/// end's prefix and the member it passes through).
bool is_option_key(std::string_view key);

/// The options of a cast. `given` in order of precedence: every -o in the order typed, then the
/// grimoire's, then the settings'. Per name the first source wins (within -o the last value, and
/// `stop`'s values add up). `prefixes`: every back end's ("ollama."). An unknown name, a prefixed
/// option naming a member a request writes itself, or a winning value of the wrong type → the
/// Problem of the first. The result lists the standard options in their order, then the
/// prefixed ones by name.
Result<std::vector<Option>> resolve(const std::vector<Given>& given,
                                    std::span<const std::string_view> prefixes);

/// A standard option a back end takes: the member it is sent as, and a narrower upper bound
/// where the back end's own is below the standard one.
struct Wire {
  std::string_view option;
  std::string_view member;
  std::optional<double> max = {};
};

/// What one back end takes: its name in messages, its prefix, its standard options.
struct BackEndOptions {
  std::string_view back_end;  ///< "Ollama"
  std::string_view prefix;    ///< "ollama."
  std::span<const Wire> standard;
};

/// What a back end sends of a cast's options.
struct Sent {
  std::vector<text::json::Member> members;  ///< by the back end's member names, in order
  std::vector<Option> ignored;              ///< prefixed for another back end
};

/// The members `back_end` sends of `resolved`: its standard options by their member names, then
/// its own prefixed options without the prefix (one named like a standard option's member
/// replaces it). A standard option it does not take, or a value above its bound → the words of
/// a command error naming the back end, the option and its source.
boost::system::result<Sent, std::string> for_back_end(const BackEndOptions& back_end,
                                                      const std::vector<Option>& resolved);

}  // namespace brolt::options
