// The back-end table, and the answer sink against real descriptors.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "backend/backends.hpp"
#include "backend/cast_record.hpp"
#include "backend/plan.hpp"
#include "backend/sink.hpp"
#include "fatal.hpp"
#include "settings/credential.hpp"
#include "settings/section.hpp"

namespace brolt {
namespace {

TEST(BackEndTable, TheSelectorNamesTheBackEndAndItsModel) {
  struct Case {
    std::string_view selector;
    std::string_view back_end;  // the row's selector; empty: none
    std::string_view model;
  } cases[] = {
      {"ollama/llama3.1", "ollama/", "llama3.1"},
      {"ollama/", "ollama/", ""},
      {"ollama/a/b:7b", "ollama/", "a/b:7b"},
      {"giga", "giga", ""},
      {"openai/gpt-4o-mini", "openai/", "gpt-4o-mini"},
      {"openai/meta-llama/Llama-3.1-8B-Instruct", "openai/", "meta-llama/Llama-3.1-8B-Instruct"},
      {"openai/", "openai/", ""},
      {"openai", "", ""},
      {"OpenAI/gpt-4o", "", ""},
      {"gigachat", "", ""},
      {"giga/x", "", ""},
      {"Ollama/x", "", ""},
      {"ollama", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string model = "left over";
    const BackEnd* row = find_back_end(c.selector, model);
    if (c.back_end.empty()) {
      EXPECT_EQ(row, nullptr) << c.selector;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.selector;
    EXPECT_EQ(row->selector, c.back_end) << c.selector;
    EXPECT_EQ(model, c.model) << c.selector;
  }
}

// The one test that pins the list of back ends; every other test reads it from the table.
TEST(BackEndTable, TheRowsInTheirOrder) {
  EXPECT_EQ(known_selectors(),
            R"("ollama/<model>", "giga", "openai/<model>" or "anthropic/<model>")");
  EXPECT_EQ(selector_beginnings(),
            (std::vector<std::string_view>{"ollama/", "giga", "openai/", "anthropic/"}));
  struct Facts {
    std::string_view section, secret_key, variable;
    std::size_t loggers;
  };
  const Facts facts[] = {
      {"ollama", "", "", 0},
      {"giga", "giga.auth_token", "GIGACHAT_AUTH_TOKEN", 2},
      {"openai", "openai.api_key", "OPENAI_API_KEY", 1},
      {"anthropic", "anthropic.api_key", "ANTHROPIC_API_KEY", 1},
  };
  ASSERT_EQ(services().size(), std::size(facts));
  for (std::size_t i = 0; i < std::size(facts); ++i) {
    const Service& row = *services()[i];
    EXPECT_EQ(row.section->name(), facts[i].section);
    EXPECT_EQ(row.secret ? row.secret->key : "", facts[i].secret_key);
    EXPECT_EQ(row.secret ? row.secret->variable : "", facts[i].variable);
    EXPECT_EQ(row.loggers.size(), facts[i].loggers);
  }
  EXPECT_EQ(services()[1]->missing_configuration(),
            "You should provide GigaChat configuration in the config file. See help -h or --help.");
}

TEST(BackEndTable, EveryRowIsWhole) {
  for (const Service* row : services()) {
    SCOPED_TRACE(row->selector);
    EXPECT_NE(row->make, nullptr);
    ASSERT_NE(row->section, nullptr);
    EXPECT_FALSE(row->name.empty());
    // A selector that another row's prefix would take first could never be chosen.
    std::string model;
    const std::string probe = std::string(row->selector) + "m";
    EXPECT_EQ(find_back_end(row->match == Service::Match::whole ? row->selector : probe, model),
              row);
    if (row->secret) {
      // The secret's key is one of the section's own keys.
      EXPECT_TRUE(row->secret->key.starts_with(std::string(row->section->name()) + "."));
      EXPECT_FALSE(row->secret->variable.empty());
    }
  }
}

TEST(CredentialWarnings, AProjectFileThatChoosesWhereTheUsersSecretGoesIsNamed) {
  // A secret as any row declares it: the rule is the warnings', not the row's.
  static bool from_key = false;
  const Secret secret{"x.key",
                      "X_KEY",
                      "the X key",
                      "your X key",
                      [](const Config&) { return true; },
                      [](const Config&) { return from_key; },
                      [](const Config&) {
                        return std::vector<Route>{{"x.url", true, "https://x.example:8443/v1"},
                                                  {"x.other", false, "https://y.example"}};
                      },
                      [](const Config&) { return std::optional<std::string>("x-key"); }};
  const Service row{"x/",   Service::Match::prefix, "x/<model>", "X", nullptr, &secret, {}, nullptr,
                    nullptr};
  const std::filesystem::path project = "/p/brolt.toml";
  Config config;
  config.tls = TlsConfig{"ca.pem"};
  config.origins["x.url"] = {Layer::project, project};
  config.origins["x.other"] = {Layer::project, project};  // not set any more: no line
  config.origins["tls.ca_file"] = {Layer::project, project};
  const std::string both =
      "Warning: \"/p/brolt.toml\" sets x.url; your X key goes to x.example:8443\n"
      "Warning: \"/p/brolt.toml\" sets tls.ca_file; your X key goes to x.example:8443\n";
  EXPECT_EQ(credential_warnings(config, row), both);  // the key from the environment

  struct Case {
    Layer key_layer;
    bool from_key;
    bool warned;
  } cases[] = {
      {Layer::user, true, true},      // the per-user settings' key is the user's own
      {Layer::project, false, true},  // a project file's key that is not in force (empty)
      {Layer::project, true, false},  // the project's own key goes where the project says
      {Layer::option, true, false},   // so does the one of the file named with --config
  };
  for (const Case& c : cases) {
    config.origins["x.key"] = {c.key_layer, "/somewhere/config.toml"};
    from_key = c.from_key;
    EXPECT_EQ(credential_warnings(config, row), c.warned ? both : "")
        << static_cast<int>(c.key_layer) << c.from_key;
  }

  // Keys that a per-user file set are the user's choice: nothing to warn of.
  config.origins.erase("x.key");
  config.origins["x.url"] = {Layer::user, "/home/u/config.toml"};
  config.origins["tls.ca_file"] = {Layer::user, "/home/u/config.toml"};
  EXPECT_EQ(credential_warnings(config, row), "");
  // A back end that sends no secret is never warned about.
  const Service keyless{
      "y/", Service::Match::prefix, "y/<model>", "Y", nullptr, nullptr, {}, nullptr, nullptr};
  EXPECT_EQ(credential_warnings(config, keyless), "");
}

/// Standard output and standard error both go to one file, so that their order shows.
class SinkTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    ::fflush(stdout);
    ::fflush(stderr);
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDOUT_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  void TearDown() override {
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    std::fclose(file_);
  }
  std::string written() {
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_out_ = -1, saved_err_ = -1;
};

TEST_F(SinkTest, PiecesWaitForTheFlushAndNotesComeAfterThem) {
  AnswerSink sink;
  sink.add("a");
  sink.add("b");
  EXPECT_EQ(written(), "");  // held until the network is waited on
  sink.flush();
  EXPECT_EQ(written(), "ab");
  sink.add("c");
  sink.note("an error item");
  sink.add("d");
  EXPECT_TRUE(sink.end(Ending{"Test", "the end", true}));
  EXPECT_EQ(written(), "abcan error item\nd");
}

TEST_F(SinkTest, ALongRunOfTextIsWrittenWithoutWaitingForAFlush) {
  AnswerSink sink;
  const std::string piece(AnswerSink::flush_size / 2, 'x');
  sink.add(piece);
  EXPECT_EQ(written(), "");
  sink.add(piece);
  EXPECT_EQ(written(), piece + piece);
  // A piece longer than the bound goes out at once, after what was held and before what follows.
  const std::string record(AnswerSink::flush_size * 3, 'y');
  sink.add("held ");
  sink.add(record);
  EXPECT_EQ(written(), piece + piece + "held " + record);
  sink.add(" after");
  sink.flush();
  EXPECT_EQ(written(), piece + piece + "held " + record + " after");
}

TEST_F(SinkTest, AWholeAnswerEndsWithALineFeed) {
  AnswerSink sink;
  sink.add("Assistant: ");
  sink.whole("the answer");
  EXPECT_TRUE(sink.end(Ending{"Test", "the end", true}));
  EXPECT_EQ(written(), "Assistant: the answer\n");
}

TEST_F(SinkTest, FailuresKeepTheAnswerSoFar) {
  {
    AnswerSink sink;
    sink.add("partial");
    try {
      (void)sink.end(AnswerFailure{AnswerFailure::Kind::fatal, "Ollama error: boom"});
      ADD_FAILURE() << "no Fatal";
    } catch (const Fatal& e) {
      EXPECT_EQ(std::string(e.what()), "Ollama error: boom");
    }
    EXPECT_EQ(written(), "partial");  // the message is main's to print
  }
  AnswerSink sink;
  sink.add(" more");
  const Outcome outcome = sink.end(AnswerFailure{AnswerFailure::Kind::reported, {}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "");  // already told on standard error
  EXPECT_EQ(written(), "partial more");
}

TEST_F(SinkTest, AnAnswerWithoutItsEndMarkerIsCutShortWhateverItHeld) {
  struct Row {
    bool stream;
    const char* held;
    std::string message;
  };
  const std::vector<Row> rows = {
      {true, "partial",
       "Ollama error: the answer was cut short: the stream ended before a record with \"done\": "
       "true"},
      {true, "",
       "Ollama error: the answer was cut short: the stream ended before a record with "
       "\"done\": true"},
      {false, "whole\n",
       "Ollama error: the answer was cut short: the body ended before a record with \"done\": "
       "true"},
  };
  std::string so_far;
  for (const Row& row : rows) {
    AnswerSink sink;
    sink.streamed(row.stream);
    sink.add(row.held);
    so_far += row.held;
    try {
      (void)sink.end(Ending{"Ollama", "a record with \"done\": true", false});
      ADD_FAILURE() << "no Fatal";
    } catch (const Fatal& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
    EXPECT_EQ(written(), so_far);  // the text already written stays
  }
}

}  // namespace
}  // namespace brolt
