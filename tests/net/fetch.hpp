#pragma once
// Test helpers for the HTTP client: fetch a URL with the client, keeping every body piece and the
// first error (support/async.hpp runs the coroutine).

#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "support/async.hpp"

namespace test {

/// What a request got: the status and headers of interest, the body pieces, the first error.
struct Fetched {
  std::optional<net::Error> error;  ///< from send() or from reading the body
  bool sent = false;                ///< whether send() succeeded (status and headers known)
  unsigned status = 0;
  std::string reason;
  std::optional<std::string> content_type;
  std::vector<std::string> pieces;  ///< the body pieces, as read_some() returned them
  std::string body() const;
};

/// Sends `request` and reads the body piece by piece, at most `max_pieces` pieces.
Fetched fetch(net::Request request, net::Options options = {}, std::size_t max_pieces = SIZE_MAX);
/// A POST of `body` to `url` with `headers`.
net::Request post(std::string url, std::vector<net::Header> headers = {}, std::string body = {});

}  // namespace test
