// The back-end table, and the answer sink against real descriptors.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backend/backends.hpp"
#include "backend/sink.hpp"
#include "fatal.hpp"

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

TEST(BackEndTable, MessagesListEverySelector) {
  EXPECT_EQ(known_selectors(), R"("ollama/<model>", "giga" or "openai/<model>")");
  EXPECT_EQ(selector_beginnings(), (std::vector<std::string_view>{"ollama/", "giga", "openai/"}));
  for (const BackEnd& row : back_ends()) {
    EXPECT_NE(row.make, nullptr) << row.selector;
    EXPECT_TRUE(row.missing_configuration.starts_with("You should provide ")) << row.selector;
  }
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
