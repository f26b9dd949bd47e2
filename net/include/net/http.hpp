#pragma once
// An asynchronous HTTP/1.1 client: one request per connection over TCP or TLS, optional time
// limits (none by default), no retries, redirects not followed. The body of the answer can be read
// whole or piece by piece as it arrives. Heavy headers (Beast, Asio SSL) stay in net/src.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.hpp"
#include "net/proxy.hpp"

namespace net {

/// Whether a header's value may ever be shown (in an error, a log or a dry run).
enum class Sensitive { no, yes };

struct Header {
  std::string name;
  std::string value;
  Sensitive sensitive = Sensitive::no;
};

struct Request {
  std::string method = "POST";
  std::string url;              ///< absolute http:// or https:// URL
  std::vector<Header> headers;  ///< sent in this order, after Host (and before Content-Length)
  std::string body;             ///< sent with Content-Length, even when empty for POST
};

/// Settings of the client shared by every request it makes.
struct Options {
  std::string ca_file;  ///< a PEM bundle trusted on top of the system's roots; empty for none
  /// The proxies; unset: read from the environment (http_proxy, https_proxy, no_proxy, ...)
  /// at each request.
  std::optional<Proxies> proxies;
  /// A bound on opening the connection (resolve, connect, proxy tunnel, TLS handshake); unset:
  /// none. Named in the error as `connect_limit_name`.
  std::optional<std::chrono::milliseconds> connect_timeout;
  /// A bound on each wait for the next bytes of the answer; unset: none.
  std::optional<std::chrono::milliseconds> idle_timeout;
  std::string connect_limit_name = "connect time-out";
  std::string idle_limit_name = "idle time-out";
  /// Sent as the "User-Agent" header, right after Host, on every request; empty: none.
  std::string user_agent;
};

/// Bounds on what one answer may make us hold. Beyond them reading fails (ErrorKind::body).
inline constexpr std::size_t max_chunk_line = 4 * 1024;  ///< chunk size line with extensions
inline constexpr std::size_t max_trailers = 64 * 1024;   ///< the trailer fields, as the header
inline constexpr std::size_t max_whole_body = 64 << 20;  ///< a body read with read_all()
/// The most of a refused answer's body that is read (read_start()): far more than a message
/// shows of it, and as much as a log record holds.
inline constexpr std::size_t max_error_body = 64 * 1024;

/// An answer whose header has arrived; the body is read through it. Movable, not copyable.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  unsigned status() const noexcept;
  std::string_view reason() const noexcept;
  /// The first value of the header `name` (compared without regard to case), if present.
  std::optional<std::string_view> header(std::string_view name) const;
  const std::string& url() const noexcept;

  /// The next piece of the body, as it arrived from the network; an empty view once the body has
  /// ended. The view stays valid until the next call.
  boost::asio::awaitable<Result<std::string_view>> read_some();
  /// The rest of the body, whole, at most max_whole_body bytes (more is an error). The string's
  /// allocation holds at least `padding` bytes after its end (for parsers that read ahead), and
  /// no more than that: it is sized once, from Content-Length or from the pieces received.
  boost::asio::awaitable<Result<std::string>> read_all(std::size_t padding = 0);
  /// The start of the body, at most `limit` bytes; the rest is left unread (the answer is not
  /// worth more: a refused answer's message). An empty string for an empty body.
  boost::asio::awaitable<Result<std::string>> read_start(std::size_t limit = max_error_body);

  struct Impl;
  explicit Response(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

/// Validates the request (URL, header values without CR, LF or NUL) and fails with a builder
/// error before anything is sent; then resolves, connects (to the proxy, if one applies, with a
/// CONNECT tunnel for https), shakes hands (SNI and host-name verification against the system's
/// roots plus `options.ca_file`), writes the request and reads the answer's header. Runs on the
/// calling coroutine's executor.
boost::asio::awaitable<Result<Response>> send(Request request, const Options& options);
/// send() with default options. (An overload, not a default argument: g++ 12 destroys a
/// defaulted temporary argument of a co_await expression twice.)
boost::asio::awaitable<Result<Response>> send(Request request);

/// Checks a request as send() would before sending anything; the same builder errors.
Result<void> validate(const Request& request);
/// The same, and also what `options` add: the proxy URL that would be used and the CA file.
Result<void> validate(const Request& request, const Options& options);

/// The request as a person reads it, without sending it: "METHOD URL", then the header lines as
/// they would go (Host first, the caller's in order, Content-Length last), a blank line and the
/// body as it is. The value of a sensitive header is shown as "<redacted>" (after its "Basic" or
/// "Bearer" scheme word, if it has one). A request send() would refuse is its builder error.
Result<std::string> describe(const Request& request);
/// The same with the header lines that `options` add (User-Agent).
Result<std::string> describe(const Request& request, const Options& options);

/// Whether a status is in 200-299.
constexpr bool is_success(unsigned status) { return status >= 200 && status <= 299; }
/// Whether a status is in 400-599.
constexpr bool is_error(unsigned status) { return status >= 400 && status <= 599; }

}  // namespace net
