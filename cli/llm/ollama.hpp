#pragma once
// The Ollama back end: one POST to the server's generate endpoint per operation, the answer
// printed whole or written record by record as it streams in.

#include <boost/asio/awaitable.hpp>

#include "net/http.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brolt {

/// Sampling options; an unset one is written as null.
struct OllamaOptions {
  std::optional<std::uint8_t> mirostat;
  std::optional<float> mirostat_eta;
  std::optional<float> mirostat_tau;
  std::optional<std::uint32_t> num_ctx;
  std::optional<std::uint32_t> num_gqa;
  std::optional<std::uint32_t> num_gpu;
  std::optional<std::uint32_t> num_thread;
  std::optional<std::int32_t> repeat_last_n;
  std::optional<float> repeat_penalty;
  std::optional<float> temperature;
  std::optional<std::int32_t> seed;
  std::optional<std::vector<std::string>> stop;
  std::optional<float> tfs_z;
  std::optional<std::int32_t> num_predict;
  std::optional<std::uint32_t> top_k;
  std::optional<float> top_p;
};

/// The options every cast sends: repeat_penalty 1.5, temperature 0.1, top_k 25, top_p 0.25.
OllamaOptions cast_options();

/// The body of one generate request.
struct OllamaRequest {
  std::string model;
  std::string prompt;
  std::vector<std::string> images;
  std::optional<OllamaOptions> options;
  std::optional<std::string> system;
  std::optional<std::string> template_text;  ///< the "template" member
  std::optional<std::vector<std::int32_t>> context;
  std::optional<std::string> format;
  std::optional<std::string> keep_alive;
  bool stream = false;
};

/// Appends the request as compact JSON, members in their fixed order, nulls written out.
void write_json(std::string& out, const OllamaRequest& request);

/// The generate endpoint: `api_url` with its port replaced by `api_port`, serialised, followed
/// directly by "api/generate". A URL that is not absolute or cannot carry a port → Fatal with
/// the URL parser's description.
std::string generate_endpoint(std::string_view api_url, std::uint16_t api_port);

/// The prompt sent: the input alone, or the user prompt, a blank line and the input.
std::string ollama_prompt(std::string input, std::string_view user_prompt);

struct OllamaStrategy {
  std::string model;
  std::string api_url;
  OllamaOptions options;
  std::uint16_t api_port = 0;
  std::string ca_file;  ///< a PEM bundle trusted on top of the system's roots; empty for none
  std::optional<std::chrono::milliseconds> connect_timeout = {};  ///< unset: no limit
  std::optional<std::chrono::milliseconds> idle_timeout = {};     ///< unset: no limit

  /// The request an operation sends.
  OllamaRequest request(std::string input, std::string system_prompt, std::string_view user_prompt,
                        bool stream) const;
  /// The HTTP request an operation sends: the endpoint and the body. A bad base URL → Fatal.
  net::Request http_request(std::string input, std::string system_prompt,
                            std::string_view user_prompt, bool stream) const;
  /// The HTTP settings of every request: the CA file, the time limits; proxies from the
  /// environment.
  net::Options http_options() const;
  /// The requests a generation would send, in order (just one), without sending anything.
  std::vector<net::Request> requests(std::string input, std::string system_prompt,
                                     std::string user_prompt, bool stream) const;

  /// Asks for the whole answer and prints its text and a line feed. Any failure (not sent,
  /// status outside 2xx, body lost, unreadable reply, the server's error) → Fatal
  /// "Ollama error: " and the message.
  boost::asio::awaitable<void> generate(std::string input, std::string system_prompt,
                                        std::string user_prompt) const;
  /// Asks for a streamed answer and writes each record's text as it arrives; unreadable records
  /// are skipped; failures → Fatal "Ollama error: " and the message.
  boost::asio::awaitable<void> agenerate(std::string input, std::string system_prompt,
                                         std::string user_prompt) const;
};

}  // namespace brolt
