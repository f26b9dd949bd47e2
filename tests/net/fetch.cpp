// The fetch helper of the HTTP client's tests (see fetch.hpp).

#include "fetch.hpp"

namespace test {

std::string Fetched::body() const {
  std::string all;
  for (const auto& piece : pieces) all += piece;
  return all;
}

net::Request post(std::string url, std::vector<net::Header> headers, std::string body) {
  net::Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

Fetched fetch(net::Request request, net::Options options, std::size_t max_pieces) {
  return run_async([&]() -> boost::asio::awaitable<Fetched> {
    Fetched out;
    auto response = co_await net::send(std::move(request), options);
    if (!response) {
      out.error = response.error();
      co_return out;
    }
    out.sent = true;
    out.status = response->status();
    out.reason = std::string(response->reason());
    if (auto type = response->header("content-type")) out.content_type = std::string(*type);
    while (out.pieces.size() < max_pieces) {
      auto piece = co_await response->read_some();
      if (!piece) {
        out.error = piece.error();
        break;
      }
      if (piece->empty()) break;
      out.pieces.emplace_back(*piece);
    }
    co_return out;
  });
}

}  // namespace test
