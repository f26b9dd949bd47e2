// Generation options as data: how each source's value is read and checked, which source wins,
// the words of every fault, and what a back end's mapping makes of the result.

#include "options/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brolt::options::BackEndOptions;
using brolt::options::Given;
using brolt::options::Option;
using brolt::options::Origin;
using brolt::options::Source;
using brolt::options::Wire;

// The back-end prefixes resolve is told about. A name starting with one of them is a prefixed
// option, while any other name that is not a standard option is a fault.
const std::vector<std::string_view> kPrefixes = {"ollama.", "giga.", "openai."};

// A value as typed after -o: plain text with an empty Origin, which prints as "-o" and whose
// faults come out as usage errors.
Given cli(std::string name, std::string value) {
  return {std::move(name), std::move(value), Given::Form::text, Origin{}};
}
// A value from a grimoire's front matter: text, as with -o, but its origin names the grimoire
// file, so its faults read "error: ... in the grimoire ...".
Given grimoire(std::string name, std::string value) {
  return {std::move(name), std::move(value), Given::Form::text,
          Origin{Source::grimoire, "/s/grimoires/t.md"}};
}
// A settings value is JSON already, so a quoted "0.3" stays a text and is never turned into a
// number.
Given settings(std::string name, std::string json) {
  return {std::move(name), std::move(json), Given::Form::json,
          Origin{Source::settings, "/w/brolt.toml"}};
}

/// "name=json from origin; ..." of a resolution, or its problem's words.
std::string outcome(const std::vector<Given>& given) {
  auto r = brolt::options::resolve(given, kPrefixes);
  // Only command-line problems carry the usage flag, and the prefix lets each expected string tell
  // the two kinds apart.
  if (!r) return (r.error().usage ? "usage: " : "error: ") + r.error().message;
  std::string text;
  for (const Option& o : *r)
    text += (text.empty() ? "" : "; ") + o.name + "=" + o.json + " from " + o.origin.text();
  return text;
}

// Numbers are parsed and written back, so 0.70 becomes 0.7, and seed keeps 18446744073709551615
// exactly. stop takes a JSON list of texts or a JSON text when the value parses as one; otherwise
// the raw text is wrapped in a one-item list.
TEST(Options, TextValuesAreReadByTheOptionsKind) {
  struct Case {
    std::string name, value, sent;
  } cases[] = {
      {"temperature", "0.2", "0.2"},
      {"temperature", "0", "0"},
      {"temperature", "2", "2"},
      {"temperature", "0.70", "0.7"},  // as a number, not as written
      {"top_p", "1", "1"},
      {"max_tokens", "400", "400"},
      {"max_tokens", "1", "1"},
      {"seed", "-3", "-3"},
      {"seed", "18446744073709551615", "18446744073709551615"},
      {"stop", "END", R"(["END"])"},
      {"stop", "123", R"(["123"])"},        // a text, though it reads as a number
      {"stop", "[1, 2]", R"(["[1, 2]"])"},  // not a list of texts: the text itself
      {"stop", R"(["###", "\n\n"])", R"(["###","\n\n"])"},
      {"stop", R"("quoted")", R"(["quoted"])"},
      {"stop", "", R"([""])"},
      // Prefixed: JSON when it parses, of every type; a text otherwise.
      {"ollama.num_ctx", "8192", "8192"},
      {"openai.presence_penalty", "0.50", "0.5"},
      {"openai.logprobs", "true", "true"},
      {"openai.user", "null", "null"},
      {"openai.response_format", R"({ "type": "json_object" })", R"({"type":"json_object"})"},
      {"openai.logit_bias", "[1, [2]]", "[1,[2]]"},
      {"openai.user", R"("me")", R"("me")"},
      {"openai.user", "me and you", R"("me and you")"},
      {"giga.profanity_check", "{not json", R"("{not json")"},
      {"openai.user", "", R"("")"},
      {"openai.user", "é \"x\"", R"("é \"x\"")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    EXPECT_EQ(outcome({cli(c.name, c.value)}), c.name + "=" + c.sent + " from -o");
  }
}

// Prefixed JSON is parsed up to 64 levels of nesting. One level more and the whole value is sent
// as a JSON text instead of failing.
TEST(Options, AValueNestedTooDeepIsSentAsText) {
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string fine = std::string(64, '[') + std::string(64, ']');
  // The deep value only gains quotes as a JSON text, since brackets need no escaping.
  EXPECT_EQ(outcome({cli("openai.x", deep)}), "openai.x=\"" + deep + "\" from -o");
  EXPECT_EQ(outcome({cli("openai.x", fine)}), "openai.x=" + fine + " from -o");
}

// The four values were given as temperature, stop, giga..., seed and come out as temperature,
// seed, stop, giga...: standard names in their own order, then prefixed ones.
TEST(Options, SettingsValuesAreJsonAlready) {
  EXPECT_EQ(outcome({settings("temperature", "0.3"), settings("stop", R"(["a","b"])"),
                     settings("giga.repetition_penalty", "1.1"), settings("seed", "7")}),
            "temperature=0.3 from the settings file \"/w/brolt.toml\"; "
            "seed=7 from the settings file \"/w/brolt.toml\"; "
            "stop=[\"a\",\"b\"] from the settings file \"/w/brolt.toml\"; "
            "giga.repetition_penalty=1.1 from the settings file \"/w/brolt.toml\"");
  // A text in a settings file is a text: no number is read out of it.
  EXPECT_EQ(outcome({settings("temperature", R"("0.3")")}),
            "error: Invalid value \"0.3\" for the option \"temperature\" in the settings file "
            "\"/w/brolt.toml\": it must be a number from 0 to 2");
}

// -o faults are usage errors in lower case that single-quote '-o NAME' or '--option'. File faults
// start with a capital, use double quotes and name the file. Near-miss names get a suggestion:
// temprature gives temperature, and top_k gives top_p.
TEST(Options, EveryFaultIsWordedForItsSource) {
  // A settings value appears in a message as its JSON, so [1] shows bare. A grimoire value is text
  // and is put in double quotes.
  struct Case {
    std::vector<Given> given;
    std::string words;
  } cases[] = {
      {{cli("temperature", "2.5")},
       "usage: invalid value '2.5' for '-o temperature': it must be a number from 0 to 2"},
      {{cli("temperature", "-0.1")},
       "usage: invalid value '-0.1' for '-o temperature': it must be a number from 0 to 2"},
      {{cli("temperature", "hot")},
       "usage: invalid value 'hot' for '-o temperature': it must be a number from 0 to 2"},
      {{cli("temperature", "1e400")},
       "usage: invalid value '1e400' for '-o temperature': it must be a number from 0 to 2"},
      {{cli("top_p", "1.01")},
       "usage: invalid value '1.01' for '-o top_p': it must be a number from 0 to 1"},
      {{cli("max_tokens", "0")},
       "usage: invalid value '0' for '-o max_tokens': it must be a whole number of at least 1"},
      {{cli("max_tokens", "400.0")},
       "usage: invalid value '400.0' for '-o max_tokens': it must be a whole number of at least "
       "1"},
      {{cli("seed", "1.5")}, "usage: invalid value '1.5' for '-o seed': it must be a whole number"},
      {{cli("temprature", "0.2")},
       "usage: unknown option 'temprature' for '--option' (did you mean 'temperature'?)"},
      {{cli("ollma.num_ctx", "1")},
       "usage: unknown option 'ollma.num_ctx' for '--option' (did you mean 'ollama.num_ctx'?)"},
      {{cli("colour", "1")}, "usage: unknown option 'colour' for '--option'"},
      {{cli("ollama.", "1")}, "usage: unknown option 'ollama.' for '--option'"},
      {{cli("ollama.model", "x")},
       "usage: the option 'ollama.model' cannot be given: brolt writes 'model' itself"},
      {{cli("openai.stream", "false")},
       "usage: the option 'openai.stream' cannot be given: brolt writes 'stream' itself"},
      {{grimoire("giga.messages", "[]")},
       "error: The option \"giga.messages\" in the grimoire \"/s/grimoires/t.md\" cannot be "
       "given: brolt writes \"messages\" itself"},
      {{grimoire("max_tokens", "lots")},
       "error: Invalid value \"lots\" for the option \"max_tokens\" in the grimoire "
       "\"/s/grimoires/t.md\": it must be a whole number of at least 1"},
      {{settings("stop", "[1]")},
       "error: Invalid value [1] for the option \"stop\" in the settings file \"/w/brolt.toml\": "
       "it must be a text or a list of texts"},
      {{settings("top_k", "5")},
       "error: Unknown option \"top_k\" in the settings file \"/w/brolt.toml\" (did you mean "
       "\"top_p\"?)"},
      {{settings("colour", "5")},
       "error: Unknown option \"colour\" in the settings file \"/w/brolt.toml\""},
      {{settings("temprature", "0.2")},
       "error: Unknown option \"temprature\" in the settings file \"/w/brolt.toml\" (did you "
       "mean \"temperature\"?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(outcome(c.given), c.words);
  }
}

// In the last case the grimoire's stop "d" is dropped, not appended. Values add up only among -o
// entries, and a later source still loses the whole name.
TEST(Options, TheFirstSourceWinsEachName) {
  // -o, then the grimoire, then the settings: per name, not per source.
  EXPECT_EQ(outcome({cli("temperature", "0.1"), grimoire("temperature", "0.5"),
                     grimoire("max_tokens", "400"), settings("temperature", "0.9"),
                     settings("max_tokens", "10"), settings("seed", "3")}),
            "temperature=0.1 from -o; max_tokens=400 from the grimoire \"/s/grimoires/t.md\"; "
            "seed=3 from the settings file \"/w/brolt.toml\"");
  // A later source's bad value under a name an earlier one gave is never looked at.
  EXPECT_EQ(outcome({cli("temperature", "1"), settings("temperature", R"("hot")")}),
            "temperature=1 from -o");
  // Its unknown name still is.
  EXPECT_EQ(outcome({cli("temperature", "1"), settings("tempreature", "1")}),
            "error: Unknown option \"tempreature\" in the settings file \"/w/brolt.toml\" (did "
            "you mean \"temperature\"?)");
  // On the command line the last value wins, and stop values add up in their order.
  EXPECT_EQ(outcome({cli("seed", "1"), cli("stop", "a"), cli("seed", "2"),
                     cli("stop", R"(["b","c"])"), grimoire("stop", "d")}),
            "seed=2 from -o; stop=[\"a\",\"b\",\"c\"] from -o");
}

// Prefixed options are sorted by their full name, prefix included, so giga.a, ollama.c and
// openai.b come out in that order whatever order -o gave them.
TEST(Options, StandardOptionsComeInTheirOrderThenPrefixedOnesByName) {
  EXPECT_EQ(outcome({cli("openai.b", "1"), cli("stop", "x"), cli("giga.a", "2"),
                     cli("temperature", "1"), cli("ollama.c", "3")}),
            "temperature=1 from -o; stop=[\"x\"] from -o; giga.a=2 from -o; ollama.c=3 from -o; "
            "openai.b=1 from -o");
}

// The name ends at the first '=', and the rest, including any further '=', is the value. An empty
// value is allowed, but a missing '=' or an empty name is not.
TEST(Options, ArgumentsAreNameEqualsValue) {
  auto a = brolt::options::parse_argument("openai.stop_words=a=b");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "openai.stop_words");
  EXPECT_EQ(a->value, "a=b");
  auto empty = brolt::options::parse_argument("stop=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, "");
  for (const char* bad : {"temperature", "=0.2", ""}) {
    auto r = brolt::options::parse_argument(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "invalid value '" + std::string(bad) +
                                     "' for '--option': write it as NAME=VALUE, such as "
                                     "temperature=0.2");
    EXPECT_TRUE(r.error().usage);
  }
}

// As my_backend2.x shows, a prefix counts even when no known back end uses it. Upper case, spaces,
// a bare or empty prefix and the key model all disqualify a key.
TEST(Options, FrontMatterKeysThatAreOptions) {
  for (const char* key : {"temperature", "stop", "ollama.num_ctx", "my_backend2.x"})
    EXPECT_TRUE(brolt::options::is_option_key(key)) << key;
  for (const char* key :
       {"title", "model", "Temperature", ".x", "ollama.", "Ollama.num_ctx", "version 1.2", "a b.c"})
    EXPECT_FALSE(brolt::options::is_option_key(key)) << key;
}

// A back end's mapping, as one that sends fewer options under other names with a narrower
// temperature would write it.
constexpr Wire kNarrowWires[] = {
    {"temperature", "temperature", 1.0}, {"max_tokens", "max_tokens"}, {"stop", "stop_sequences"}};
// Narrow is the name its errors use. Its own prefix is stripped from prefixed options, so
// narrow.top_k goes out as top_k. The third Wire field caps temperature at 1.0 for this back end.
const BackEndOptions kNarrow{"Narrow", "narrow.", kNarrowWires};

// max_tokens goes out under the member name num_predict, which an ollama.num_predict option can
// also set.
constexpr Wire kOllamaLike[] = {{"max_tokens", "num_predict"}, {"seed", "seed"}};
const BackEndOptions kOllama{"Ollama", "ollama.", kOllamaLike};

// narrow. is added so that narrow.top_k resolves. A failed resolution is recorded as a test
// failure and yields no options.
std::vector<Option> resolved(std::vector<Given> given) {
  const std::vector<std::string_view> prefixes = {"ollama.", "giga.", "openai.", "narrow."};
  auto r = brolt::options::resolve(given, prefixes);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : std::vector<Option>{};
}

// Sent members appear as wire-name=json; and are followed by the options for_back_end set aside as
// ignored rather than failing on them.
std::string members(const BackEndOptions& b, const std::vector<Option>& options) {
  auto sent = brolt::options::for_back_end(b, options);
  if (!sent) return "error: " + sent.error();
  std::string text;
  for (const auto& m : sent->members) text += m.name + "=" + m.json + ";";
  for (const auto& o : sent->ignored) text += " ignored " + o.name;
  return text;
}

TEST(Options, ABackEndSendsWhatItsMappingNames) {
  // Members keep the resolved order under their wire names. ollama.num_ctx belongs to another back
  // end, so it is only listed as ignored.
  EXPECT_EQ(members(kNarrow, resolved({cli("stop", "x"), cli("temperature", "1"),
                                       cli("narrow.top_k", "5"), cli("ollama.num_ctx", "8")})),
            "temperature=1;stop_sequences=[\"x\"];top_k=5; ignored ollama.num_ctx");
  // 1.5 passes resolve's range of 0 to 2 but not Narrow's cap of 1.0, so the fault appears only at
  // mapping and names the value as JSON along with its origin.
  EXPECT_EQ(members(kNarrow, resolved({cli("temperature", "1.5")})),
            "error: Invalid value 1.5 for the option \"temperature\" from -o: Narrow takes a "
            "number from 0 to 1");
  // resolve accepts seed, but Narrow has no wire for it, so mapping fails rather than dropping the
  // option silently.
  EXPECT_EQ(members(kNarrow, resolved({grimoire("seed", "4")})),
            "error: Narrow does not support the option \"seed\" (from the grimoire "
            "\"/s/grimoires/t.md\")");
  // A prefixed option sent as the same member as a standard one replaces it in its place.
  EXPECT_EQ(members(kOllama, resolved({cli("max_tokens", "10"), cli("seed", "1"),
                                       cli("ollama.num_predict", "-1")})),
            "num_predict=-1;seed=1;");
  EXPECT_EQ(members(kOllama, {}), "");
}

}  // namespace
