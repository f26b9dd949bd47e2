// The table of settings keys against what a reader is told and what the reading does: the README's
// table lists every key with the type and default the table gives, and every key the table writes
// reads back as the same value.

#include "settings/keys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "services/service.hpp"
#include "support/sandbox.hpp"

namespace {

using brolt::settings::KeyInfo;

/// The cells of a Markdown table row "| a | b | c | d |", trimmed.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::size_t at = 1;
  while (at < row.size()) {
    const std::size_t bar = row.find(" | ", at);
    const std::size_t end = bar == std::string::npos ? row.rfind(" |") : bar;
    std::string cell = row.substr(at, end - at);
    while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
    out.push_back(cell);
    if (bar == std::string::npos) break;
    at = bar + 2;
  }
  return out;
}

/// The rows of the README's table of settings keys.
std::vector<KeyInfo> readme_keys() {
  std::ifstream in(test::source_path("README.md"));
  std::vector<KeyInfo> rows;
  std::string line;
  bool in_table = false;
  while (std::getline(in, line)) {
    if (line == "| Key | Type | Default | Meaning |") {
      in_table = true;
      continue;
    }
    if (!in_table || line.starts_with("|---")) continue;
    if (!line.starts_with("| `")) break;
    const std::vector<std::string> c = cells(line);
    if (c.size() < 3) break;
    rows.push_back({c[0].substr(1, c[0].size() - 2), c[1], c[2]});
  }
  return rows;
}

TEST(SettingsKeys, ReadmeTableListsEveryKeyWithItsTypeAndDefault) {
  const std::vector<KeyInfo> readme = readme_keys();
  const std::vector<KeyInfo> keys = brolt::settings::keys();
  ASSERT_FALSE(readme.empty()) << "no table of keys found in README.md";
  ASSERT_EQ(readme.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(readme[i].key, keys[i].key) << "row " << i;
    EXPECT_EQ(readme[i].type, keys[i].type) << keys[i].key;
    EXPECT_EQ(readme[i].default_text, keys[i].default_text) << keys[i].key;
  }
}

/// The whole of a file of the source tree.
std::string source_text(const char* name) {
  std::ifstream in(test::source_path(name));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SettingsKeys, TheManualPageAndTheReadmeNameEveryKeyAndSecretVariable) {
  const std::string readme = source_text("README.md");
  const std::string page = source_text("docs/brolt.1.scd");
  ASSERT_FALSE(readme.empty() || page.empty());
  for (const KeyInfo& key : brolt::settings::keys())
    EXPECT_NE(page.find("\n*" + key.key + "*\n"), std::string::npos) << key.key;
  for (const brolt::Service* row : brolt::services()) {
    if (row->secret == nullptr) continue;
    const std::string variable(row->secret->variable);
    EXPECT_NE(readme.find("\n| `" + variable + "` | "), std::string::npos) << variable;
    EXPECT_NE(page.find("\n*" + variable + "*\n"), std::string::npos) << variable;
  }
}

TEST(SettingsKeys, EveryWrittenValueReadsBackTheSame) {
  test::EnvGuard env;
  env.set("GIGACHAT_AUTH_TOKEN", "token");
  env.set("GIGACHAT_API_SCOPE", "GIGACHAT_API_CORP");
  brolt::Config config = brolt::Config::defaults();
  config.model = "giga";
  config.ollama = brolt::OllamaSettings{"m", "http://127.0.0.1", 11434};
  config.openai = brolt::OpenAISettings{"http://127.0.0.1:8080/v1", "sk-k"};
  config.tls = brolt::TlsConfig{"/etc/ca.pem"};
  config.net = brolt::NetConfig{2.5, 30};
  config.options = {{"temperature", "0.2"}, {"ollama.num_ctx", "8192"}, {"stop", R"(["a"])"}};
  // A back end's section that the lines above leave absent is present with its keys unset (each
  // written as null), so that every row's keys are written without a line for each.
  for (const brolt::Service* row : brolt::services()) {
    const std::string name(row->section->name());
    brolt::settings::Tree probe;
    row->section->write(config, probe);
    if (!probe[name].is_null()) continue;
    const brolt::settings::Tree empty = {{name, brolt::settings::Tree::object()}};
    ASSERT_TRUE(row->section->read(empty, config)) << name;
  }

  const brolt::settings::Tree tree = brolt::settings::to_tree(config);
  for (const KeyInfo& key : brolt::settings::keys()) {
    const std::size_t dot = key.key.find('.');
    // A table of free names ("options.NAME") is written as a table.
    const bool present =
        dot == std::string::npos ? tree.contains(key.key)
        : key.key.ends_with(".NAME")
            ? tree.contains(key.key.substr(0, dot)) && tree[key.key.substr(0, dot)].is_object()
            : tree.contains(key.key.substr(0, dot)) &&
                  tree[key.key.substr(0, dot)].contains(key.key.substr(dot + 1));
    EXPECT_TRUE(present) << key.key << " is not written";
  }
  const auto read = brolt::settings::extract(tree);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->model, "giga");
  ASSERT_EQ(read->options.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Read back in the table's order, by name.
    const auto& want = i == 0 ? config.options[1] : i == 1 ? config.options[2] : config.options[0];
    EXPECT_EQ(read->options[i].name, want.name);
    EXPECT_EQ(read->options[i].json, want.json);
  }
  ASSERT_TRUE(read->ollama);
  EXPECT_EQ(read->ollama->model, "m");
  EXPECT_EQ(read->ollama->api_url, "http://127.0.0.1");
  EXPECT_EQ(read->ollama->api_port, 11434);
  ASSERT_TRUE(read->giga);
  EXPECT_EQ(read->giga->auth_token, "token");
  EXPECT_EQ(read->giga->scope, "GIGACHAT_API_CORP");
  EXPECT_EQ(read->giga->auth_url, config.giga->auth_url);
  EXPECT_EQ(read->giga->api_base_url, config.giga->api_base_url);
  ASSERT_TRUE(read->openai);
  EXPECT_EQ(read->openai->api_url, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(read->openai->api_key, "sk-k");
  EXPECT_EQ(read->ca_file(), "/etc/ca.pem");
  EXPECT_EQ(read->connect_timeout(), std::chrono::milliseconds(2500));
  EXPECT_EQ(read->idle_timeout(), std::chrono::milliseconds(30000));
}

}  // namespace

namespace brolt::settings {
namespace {

/// A section that Config names no member for, as a back end added later declares its own.
struct ExtraRecord {
  std::optional<std::string> api_url;
  std::uint16_t port = 0;
};

const Field<ExtraRecord> extra_fields[] = {
    {"api_url", "text", [] { return shown("https://example.test/v1"); },
     [](const Tree* v, const std::string& k, ExtraRecord& s) {
       return into(optional_text(v, k), s.api_url);
     },
     [](const ExtraRecord& s) { return tree_of(s.api_url); }},
    {"port", "integer 0–65535", none,
     [](const Tree* v, const std::string& k, ExtraRecord& s) { return into(port(v, k), s.port); },
     [](const ExtraRecord& s) { return Tree(s.port); }},
};

const Section<ExtraRecord> extra{"extra", extra_fields};

TEST(SettingsSections, ASectionWithoutAMemberLivesInTheSectionMap) {
  std::vector<KeyInfo> listed;
  extra.keys(listed);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].key, "extra.api_url");
  EXPECT_EQ(listed[0].default_text, "`https://example.test/v1`");
  EXPECT_EQ(listed[1].key, "extra.port");

  Config config;
  EXPECT_EQ(extra.get(config), nullptr);
  ASSERT_TRUE(extra.read(Tree::parse(R"({"extra": null})"), config));
  EXPECT_EQ(extra.get(config), nullptr);  // null leaves the section absent
  ASSERT_TRUE(extra.read(Tree::parse(R"({"extra": {"api_url": "u", "port": 8}})"), config));
  ASSERT_NE(extra.get(config), nullptr);
  EXPECT_EQ(extra.get(config)->api_url, "u");
  EXPECT_EQ(extra.get(config)->port, 8);

  // Written out and read into another record, it is the same; the typed members stay absent.
  Tree tree = Tree::object();
  extra.write(config, tree);
  EXPECT_EQ(tree.dump(), R"({"extra":{"api_url":"u","port":8}})");
  Config again;
  ASSERT_TRUE(extra.read(tree, again));
  EXPECT_EQ(extra.get(again)->port, 8);
  EXPECT_FALSE(again.ollama || again.openai);

  struct Case {
    const char* tree;
    const char* error;
  } wrong[] = {
      {R"({"extra": 3})", "extra must be a table, not an integer"},
      {R"({"extra": {"api_url": 1, "port": 8}})", "extra.api_url must be text, not an integer"},
      {R"({"extra": {"api_url": "u"}})", "extra.port is missing"},
  };
  for (const Case& c : wrong) {
    Config fresh;
    const auto read = extra.read(Tree::parse(c.tree), fresh);
    ASSERT_FALSE(read) << c.tree;
    EXPECT_EQ(read.error().message, c.error);
    EXPECT_EQ(extra.get(fresh), nullptr) << c.tree;  // a failed read leaves nothing behind
  }
}

}  // namespace
}  // namespace brolt::settings

namespace {

/// "name=json;..." of the options table read from one file, or the error's words.
std::string options_of(brolt::settings::Format format, const std::string& text) {
  auto c = brolt::settings::load(text, format);
  if (!c) return "error: " + c.error().message;
  std::string out;
  for (const brolt::OptionSetting& o : c->options) out += o.name + "=" + o.json + ";";
  return out;
}

TEST(SettingsKeys, TheOptionsTableInEveryFormat) {
  using brolt::settings::Format;
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  struct Case {
    Format format;
    std::string text, read;
  } cases[] = {
      {Format::toml,
       "[options]\ntemperature = 0.2\nstop = [\"a\", \"b\"]\n\"giga.x\" = true\n"
       "[options.ollama]\nnum_ctx = 8192\nmirostat_eta = 0.5\n",
       "giga.x=true;ollama.mirostat_eta=0.5;ollama.num_ctx=8192;stop=[\"a\",\"b\"];"
       "temperature=0.2;"},
      {Format::yaml, "options:\n  max_tokens: 400\n  seed: null\n  openai:\n    user: me\n",
       "max_tokens=400;openai.user=\"me\";"},
      {Format::json,
       R"({"options": {"openai.response_format": {"type": "json_object"}, "top_p": null}})",
       R"(openai.response_format={"type":"json_object"};)"},
      {Format::json, R"({"options": null})", ""},
      {Format::toml, "options = 3\n", "error: options must be a table, not an integer"},
      {Format::json, R"({"options": {"openai.x": )" + deep + "}}",
       "error: options.openai.x is nested more than 64 levels deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(options_of(c.format, c.text), c.read);
  }
}

}  // namespace
