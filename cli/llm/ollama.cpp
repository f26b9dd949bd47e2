// The Ollama back end. Each operation builds its endpoint from the settings (a bad base URL is
// fatal before anything is sent), writes the request body, sends it through net/ with no header
// of its own, and then either reads the whole body as one record or cuts the streamed body into
// lines as it arrives. The texts of all records that one network read completed go out in one
// write, before the next read: nothing waits on the network once it has arrived. Every failure
// ends the program with "Ollama error: " and the message, the whole answer included, so that a
// lost answer never looks like success.

#include "llm/ollama.hpp"

#include <utility>

#include "fatal.hpp"
#include "llm/ndjson.hpp"
#include "llm/reply.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "output.hpp"
#include "text/json.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace brolt {

static_assert(NdjsonCutter::padding >= ReplyReader::padding);

namespace {

namespace json = text::json;

void write_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;  // keys are plain ASCII
  out += "\":";
}

template <class T, class Write>
void write_optional(std::string& out, const std::optional<T>& value, Write write) {
  if (value)
    write(out, *value);
  else
    json::write_null(out);
}

void write_string(std::string& out, const std::string& s) { json::write_string(out, s); }
void write_f32(std::string& out, float f) { json::write_f32(out, f); }
void write_signed(std::string& out, std::int64_t n) { json::write_i64(out, n); }
void write_unsigned(std::string& out, std::uint64_t n) { json::write_u64(out, n); }

template <class T, class Write>
void write_list(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void write_options(std::string& out, const OllamaOptions& o) {
  const auto strings = [](std::string& s, const std::vector<std::string>& v) {
    write_list(s, v, write_string);
  };
  out += '{';
  write_key(out, "mirostat");
  write_optional(out, o.mirostat, write_unsigned);
  out += ',';
  write_key(out, "mirostat_eta");
  write_optional(out, o.mirostat_eta, write_f32);
  out += ',';
  write_key(out, "mirostat_tau");
  write_optional(out, o.mirostat_tau, write_f32);
  out += ',';
  write_key(out, "num_ctx");
  write_optional(out, o.num_ctx, write_unsigned);
  out += ',';
  write_key(out, "num_gqa");
  write_optional(out, o.num_gqa, write_unsigned);
  out += ',';
  write_key(out, "num_gpu");
  write_optional(out, o.num_gpu, write_unsigned);
  out += ',';
  write_key(out, "num_thread");
  write_optional(out, o.num_thread, write_unsigned);
  out += ',';
  write_key(out, "repeat_last_n");
  write_optional(out, o.repeat_last_n, write_signed);
  out += ',';
  write_key(out, "repeat_penalty");
  write_optional(out, o.repeat_penalty, write_f32);
  out += ',';
  write_key(out, "temperature");
  write_optional(out, o.temperature, write_f32);
  out += ',';
  write_key(out, "seed");
  write_optional(out, o.seed, write_signed);
  out += ',';
  write_key(out, "stop");
  write_optional(out, o.stop, strings);
  out += ',';
  write_key(out, "tfs_z");
  write_optional(out, o.tfs_z, write_f32);
  out += ',';
  write_key(out, "num_predict");
  write_optional(out, o.num_predict, write_signed);
  out += ',';
  write_key(out, "top_k");
  write_optional(out, o.top_k, write_unsigned);
  out += ',';
  write_key(out, "top_p");
  write_optional(out, o.top_p, write_f32);
  out += '}';
}

/// The message may hold the server's words (an error body, its error report): control
/// characters are shown escaped, so that they cannot drive the terminal.
[[noreturn]] void fail(std::string_view message) {
  throw Fatal("Ollama error: " + text::without_controls(message));
}

/// Sends the request; a request that cannot be sent or a status outside 2xx is fatal.
boost::asio::awaitable<net::Response> post(net::Request http, net::Options options) {
  auto sent = co_await net::send(std::move(http), options);
  if (!sent) fail(sent.error().to_string());
  net::Response response = std::move(*sent);
  if (!net::is_success(response.status())) {
    auto body = co_await response.read_all();
    if (!body) fail(body.error().to_string());
    if (body->empty()) fail(net::status_error(response.url(), response.status()).to_string());
    fail(text::lossy_utf8(*body));
  }
  co_return response;
}

[[noreturn]] void fail_to_read(const net::Error& error) {
  fail("Failed to read response: " + error.to_string());
}

/// Reads the values of one streamed line (records may follow one another with or without white
/// space) and adds their texts to `texts`. Anything that is not an object or an array stands for
/// the rest of the line: it is dropped, and reading goes on at the next line feed. The server's
/// error report is fatal, after what came before it has been written.
void take_line(std::string_view line, ReplyReader& reader, OllamaReply& reply, std::string& texts) {
  for (;;) {
    const std::size_t length = next_value(line);
    if (line.empty()) return;
    // The bytes after a value (the rest of the line, then the cutter's padding) are its padding.
    switch (reader.read_padded(line.substr(0, length), reply)) {
      case ReplyStatus::readable:
        texts += reply.response;
        break;
      case ReplyStatus::unreadable:
        break;
      case ReplyStatus::error:
        if (!texts.empty()) out::write(texts);
        texts.clear();
        fail(reader.message());
    }
    line.remove_prefix(length);
  }
}

}  // namespace

OllamaOptions cast_options() {
  OllamaOptions options;
  options.repeat_penalty = 1.5f;
  options.temperature = 0.1f;
  options.top_k = 25;
  options.top_p = 0.25f;
  return options;
}

void write_json(std::string& out, const OllamaRequest& r) {
  const auto ints = [](std::string& s, const std::vector<std::int32_t>& v) {
    write_list(s, v, write_signed);
  };
  out += '{';
  write_key(out, "model");
  json::write_string(out, r.model);
  out += ',';
  write_key(out, "prompt");
  json::write_string(out, r.prompt);
  out += ',';
  write_key(out, "images");
  write_list(out, r.images, write_string);
  out += ',';
  write_key(out, "options");
  write_optional(out, r.options, write_options);
  out += ',';
  write_key(out, "system");
  write_optional(out, r.system, write_string);
  out += ',';
  write_key(out, "template");
  write_optional(out, r.template_text, write_string);
  out += ',';
  write_key(out, "context");
  write_optional(out, r.context, ints);
  out += ',';
  write_key(out, "format");
  write_optional(out, r.format, write_string);
  out += ',';
  write_key(out, "keep_alive");
  write_optional(out, r.keep_alive, write_string);
  out += ',';
  write_key(out, "stream");
  json::write_bool(out, r.stream);
  out += '}';
}

std::string generate_endpoint(std::string_view api_url, std::uint16_t api_port) {
  auto base = net::with_port(api_url, api_port);
  if (!base)
    throw Fatal(base.error().message + ": ollama.api_url is " + text::quoted(api_url) +
                " (write it with its scheme and host, such as \"http://127.0.0.1\")");
  return *base + "api/generate";
}

std::string ollama_prompt(std::string input, std::string_view user_prompt) {
  if (user_prompt.empty()) return input;
  std::string prompt;
  prompt.reserve(user_prompt.size() + 2 + input.size());
  prompt += user_prompt;
  prompt += "\n\n";
  prompt += input;
  return prompt;
}

OllamaRequest OllamaStrategy::request(std::string input, std::string system_prompt,
                                      std::string_view user_prompt, bool stream) const {
  OllamaRequest r;
  r.model = model;
  r.prompt = ollama_prompt(std::move(input), user_prompt);
  r.options = options;
  r.system = std::move(system_prompt);
  r.stream = stream;
  return r;
}

net::Request OllamaStrategy::http_request(std::string input, std::string system_prompt,
                                          std::string_view user_prompt, bool stream) const {
  net::Request http;
  http.url = generate_endpoint(api_url, api_port);
  write_json(http.body, request(std::move(input), std::move(system_prompt), user_prompt, stream));
  return http;
}

net::Options OllamaStrategy::http_options() const {
  net::Options options;
  options.ca_file = ca_file;
  options.connect_timeout = connect_timeout;
  options.idle_timeout = idle_timeout;
  options.connect_limit_name = "net.connect_timeout";
  options.idle_limit_name = "net.idle_timeout";
  return options;
}

std::vector<net::Request> OllamaStrategy::requests(std::string input, std::string system_prompt,
                                                   std::string user_prompt, bool stream) const {
  std::vector<net::Request> out;
  out.push_back(http_request(std::move(input), std::move(system_prompt), user_prompt, stream));
  return out;
}

boost::asio::awaitable<void> OllamaStrategy::generate(std::string input, std::string system_prompt,
                                                      std::string user_prompt) const {
  auto response = co_await post(
      http_request(std::move(input), std::move(system_prompt), user_prompt, false), http_options());
  // The body is held once, and the text once more as the reader unescapes it; it is written
  // from there.
  auto body = co_await response.read_all(ReplyReader::padding);
  if (!body) fail_to_read(body.error());

  ReplyReader reader;
  OllamaReply reply;
  switch (reader.read_padded(*body, reply)) {
    case ReplyStatus::readable:
      out::write(reply.response);
      out::write("\n");
      break;
    case ReplyStatus::unreadable:
      fail("Invalid response: " + reader.message());
    case ReplyStatus::error:
      fail(reader.message());
  }
}

boost::asio::awaitable<void> OllamaStrategy::agenerate(std::string input, std::string system_prompt,
                                                       std::string user_prompt) const {
  auto response = co_await post(
      http_request(std::move(input), std::move(system_prompt), user_prompt, true), http_options());
  NdjsonCutter cutter;
  ReplyReader reader;
  OllamaReply reply;
  std::string texts;
  for (;;) {
    auto piece = co_await response.read_some();
    if (!piece) fail_to_read(piece.error());
    if (piece->empty()) break;
    if (!cutter.feed(*piece)) fail("Failed to read response: a record longer than 16 MiB");
    texts.clear();
    while (auto line = cutter.next()) take_line(*line, reader, reply, texts);
    if (!texts.empty()) out::write(texts);
  }
  texts.clear();
  if (auto line = cutter.rest()) take_line(*line, reader, reply, texts);
  if (!texts.empty()) out::write(texts);
}

}  // namespace brolt
