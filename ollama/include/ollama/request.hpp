#pragma once
// The body of one request to the generate endpoint, and the endpoint itself.

#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.hpp"
#include "text/json_writer.hpp"

namespace ollama {

/// Sampling options; an unset one is written as null.
struct Options {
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

/// The body of one generate request.
struct Request {
  std::string model;
  std::string prompt;
  std::vector<std::string> images;
  std::optional<Options> options;
  /// Members of "options" given as JSON text: one named like a member of Options replaces its
  /// value in its place, the others follow those sixteen in this order. Names are distinct.
  std::vector<text::json::Member> given_options;
  std::optional<std::string> system;
  std::optional<std::string> template_text;  ///< the "template" member
  std::optional<std::vector<std::int32_t>> context;
  std::optional<std::string> format;
  std::optional<std::string> keep_alive;
  bool stream = false;
};

/// Appends the request as compact JSON, members in their fixed order, nulls written out.
void write_json(std::string& out, const Request& request);

/// The generate endpoint: `api_url` with its port replaced by `api_port`, serialised, followed
/// directly by "api/generate". A URL that is not absolute or cannot carry a port → the URL
/// parser's description.
boost::system::result<std::string, net::UrlError> generate_endpoint(std::string_view api_url,
                                                                    std::uint16_t api_port);

}  // namespace ollama
