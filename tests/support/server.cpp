// The scripted loopback server. How it works: the server owns an io_context run by one thread of
// its own. One coroutine accepts connections one after the other on 127.0.0.1 (port 0); for each
// it shakes hands (TLS), reads the request head up to the blank line and then as many body bytes
// as Content-Length says, records the exchange, takes the next script from the queue and runs its
// steps. Everything shared with the test's thread (queue, records, counters) sits behind one
// mutex. The destructor stops the io_context and joins the thread; the coroutines still pending
// (a hanging connection among them) are destroyed with the io_context, closing their sockets.

#include "support/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// This completion token returns errors in a tuple instead of throwing, so each await below checks
// its error code itself.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// Each builder appends one step and returns the script, so calls chain as in
// script.send(x).close(). Steps run in the order they were added.
Script& Script::send(std::string bytes) {
  steps.push_back({Step::Kind::send, std::move(bytes), {}});
  return *this;
}
Script& Script::pause(std::chrono::milliseconds delay) {
  steps.push_back({Step::Kind::pause, {}, delay});
  return *this;
}
Script& Script::close() {
  steps.push_back({Step::Kind::close, {}, {}});
  return *this;
}
Script& Script::reset() {
  steps.push_back({Step::Kind::reset, {}, {}});
  return *this;
}
Script& Script::close_without_notify() {
  steps.push_back({Step::Kind::close_without_notify, {}, {}});
  return *this;
}
Script& Script::hang() {
  steps.push_back({Step::Kind::hang, {}, {}});
  return *this;
}

namespace {

// Only the number carries the status. Any code not listed gets the placeholder phrase "Whatever".
std::string reason_of(unsigned status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Whatever";
  }
}

// The four-iterator std::equal returns false for strings of different lengths. Casting to unsigned
// char keeps tolower defined for bytes above 0x7F.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Only the status line and header lines are produced. The blank line that ends the head is left to
// the caller.
std::string head(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits a request head (up to and including the blank line) into its parts.
void parse_head(std::string_view text, Exchange& exchange) {
  auto line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  auto sp1 = line.find(' ');
  // If sp1 is npos, so is sp2. If only sp2 is npos, the substring length wraps to a huge value and
  // the target runs to the end of the line.
  auto sp2 = line.find(' ', sp1 == line.npos ? line.npos : sp1 + 1);
  exchange.method = std::string(line.substr(0, sp1));
  if (sp1 != line.npos) exchange.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  text.remove_prefix(line_end == text.npos ? text.size() : line_end + 2);
  while (!text.empty()) {
    line_end = text.find("\r\n");
    line = text.substr(0, line_end);
    text.remove_prefix(line_end == text.npos ? text.size() : line_end + 2);
    if (line.empty()) break;
    auto colon = line.find(':');
    // A header line without a colon is kept whole as the name, with an empty value.
    if (colon == line.npos) {
      exchange.headers.emplace_back(std::string(line), "");
    } else {
      exchange.headers.emplace_back(std::string(line.substr(0, colon)),
                                    std::string(trim(line.substr(colon + 1))));
    }
  }
}

// The first Content-Length header wins. stoul accepts a numeric prefix, so "12abc" gives 12, while
// a value with no digits gives 0 and the body is taken as empty.
std::size_t content_length(const Exchange& exchange) {
  for (const auto& [name, value] : exchange.headers) {
    if (iequals(name, "content-length")) {
      try {
        return std::stoul(value);
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  return 0;
}

}  // namespace

// Content-Length is added from the body's size unless the caller supplied one, which is then sent
// unchanged whatever the body's size. For example, reply(200, {}, "hi") sends "HTTP/1.1 200
// OK\r\nContent-Length: 2\r\n\r\nhi" and then closes.
Script reply(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
             const std::string& body) {
  std::string bytes = head(status, headers);
  bool has_length = std::any_of(headers.begin(), headers.end(),
                                [](const auto& h) { return iequals(h.first, "content-length"); });
  if (!has_length) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n" + body;
  Script script;
  script.send(std::move(bytes)).close();
  return script;
}

// Each non-empty piece becomes its size in hex, CRLF, the piece and CRLF. A 26-byte piece goes out
// as "1a\r\n...\r\n". Pauses go only between chunks, never before the first one.
Script chunked(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
               const std::vector<std::string>& pieces, std::chrono::milliseconds gap) {
  Script script;
  script.send(head(status, headers) + "Transfer-Encoding: chunked\r\n\r\n");
  bool first = true;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;  // an empty chunk would end the body
    if (!first && gap.count() > 0) script.pause(gap);
    first = false;
    char size[32];
    // %zx writes the size in lowercase hex without leading zeros, as chunk sizes are written.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    script.send(size + piece + "\r\n");
  }
  script.send("0\r\n\r\n").close();
  return script;
}

// port and tls are set before the io_context thread starts. scripts, requests and connections are
// shared with the test's thread and are touched only under mutex.
struct ScriptedServer::Impl {
  asio::io_context ioc;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::deque<Script> scripts;
  std::vector<Exchange> requests;
  std::size_t connections = 0;

  std::thread thread;

  // Scripts are taken first in, first out, one per connection. With the queue empty the connection
  // closes without any reply.
  std::optional<Script> next_script() {
    std::lock_guard lock(mutex);
    if (scripts.empty()) return std::nullopt;
    Script script = std::move(scripts.front());
    scripts.pop_front();
    return script;
  }

  asio::awaitable<void> accept_loop();
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, tcp::socket& socket);
};

namespace {

// Orderly close. TLS: close_notify (waiting a little for the peer's), then FIN.
template <class Stream>
asio::awaitable<void> close_orderly(Stream& stream, tcp::socket& socket) {
  // A plain socket skips the TLS step. For TLS, the close_notify exchange and a 200 ms timer race,
  // and whichever finishes first cancels the other.
  if constexpr (!std::is_same_v<Stream, tcp::socket>) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket.get_executor(), std::chrono::milliseconds(200));
    co_await (stream.async_shutdown(tuple) || timer.async_wait(tuple));
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// Linger on with a zero timeout makes close send a reset instead of a FIN, discarding any unsent
// data.
void close_abruptly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::socket::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

// Stream is either the TCP socket itself or a TLS stream over it. socket is always the bare TCP
// socket, which the timers and closes use.
template <class Stream>
asio::awaitable<void> ScriptedServer::Impl::serve(Stream& stream, tcp::socket& socket) {
  // The request: head, then a Content-Length body.
  std::string raw;
  auto [ec, head_size] =
      co_await asio::async_read_until(stream, asio::dynamic_buffer(raw), "\r\n\r\n", tuple);
  if (ec) co_return;
  Exchange exchange;
  parse_head(std::string_view(raw).substr(0, head_size), exchange);
  // For example, with a 100-byte head and Content-Length 5, total is 105. If read_until has
  // already brought in 103 bytes, exactly 2 more are read.
  std::size_t total = head_size + content_length(exchange);
  if (raw.size() < total) {
    auto [ec2, n] = co_await asio::async_read(stream, asio::dynamic_buffer(raw),
                                              asio::transfer_exactly(total - raw.size()), tuple);
    if (ec2) co_return;
  }
  // body is exactly Content-Length bytes, while raw keeps everything read, which may run past the
  // body.
  exchange.body = raw.substr(head_size, total - head_size);
  exchange.raw = std::move(raw);
  {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(exchange));
  }

  // Only one request is handled per connection. The script is taken after the request has been
  // recorded, so expect must be called before the client's request has been fully read.
  std::optional<Script> script = next_script();
  if (!script) co_return;
  for (const Step& step : script->steps) {
    switch (step.kind) {
      case Step::Kind::send: {
        auto [wec, n] = co_await asio::async_write(stream, asio::buffer(step.bytes), tuple);
        if (wec) co_return;
        break;
      }
      case Step::Kind::pause: {
        asio::steady_timer timer(socket.get_executor(), step.delay);
        co_await timer.async_wait(tuple);
        break;
      }
      case Step::Kind::close:
        co_await close_orderly(stream, socket);
        co_return;
      case Step::Kind::reset:
        close_abruptly(socket);
        co_return;
      case Step::Kind::close_without_notify:
        // Passing the bare socket as the stream skips TLS close_notify, leaving only the FIN.
        co_await close_orderly(socket, socket);
        co_return;
      case Step::Kind::hang: {
        // A timer set to the largest time point never fires. The coroutine waits until the
        // io_context stops and destroys it.
        asio::steady_timer timer(socket.get_executor(), asio::steady_timer::time_point::max());
        co_await timer.async_wait(tuple);
        co_return;
      }
    }
  }
  // A script with no closing step ends with an orderly close.
  co_await close_orderly(stream, socket);
}

// Connections are served one at a time, because the loop awaits serve before accepting the next. A
// hanging script therefore holds later connections in the listen backlog until the server is
// destroyed.
asio::awaitable<void> ScriptedServer::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(tuple);
    // Closing the acceptor or stopping the io_context ends the loop, while any other accept error
    // is skipped.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) continue;
    {
      std::lock_guard lock(mutex);
      ++connections;
    }
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple);
      // A failed handshake still counts as a connection but records no request.
      if (!hec) co_await serve(stream, stream.next_layer());
      boost::system::error_code ignored;
      // Closing again after an orderly or abrupt close only yields an error, which is ignored.
      stream.next_layer().close(ignored);
    } else {
      co_await serve(socket, socket);
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  }
}

namespace {

// These names are files in fixtures_dir(). Every choice is paired with the same server.key.
const char* cert_file(Cert cert) {
  switch (cert) {
    case Cert::good:
      return "server.pem";
    case Cert::expired:
      return "expired.pem";
    case Cert::wrong_host:
      return "wrong-host.pem";
    case Cert::self_signed:
      return "self-signed.pem";
  }
  // This fallback covers values outside the enumerators, which the switch does not handle.
  return "server.pem";
}

void start(ScriptedServer::Impl& impl, std::optional<Cert> cert) {
  if (cert) {
    auto& context = impl.tls.emplace(asio::ssl::context::tls_server);
    const auto dir = ScriptedServer::fixtures_dir();
    // These loading calls are the throwing overloads, so a missing or unreadable fixture makes the
    // constructor throw.
    context.use_certificate_chain_file((dir / cert_file(*cert)).string());
    context.use_private_key_file((dir / "server.key").string(), asio::ssl::context::pem);
  }
  impl.acceptor = tcp::acceptor(impl.ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  impl.port = impl.acceptor.local_endpoint().port();
  asio::co_spawn(impl.ioc, impl.accept_loop(), asio::detached);
  // The lambda holds impl by reference, which is sound because the destructor joins this thread
  // before impl_ is freed.
  impl.thread = std::thread([&impl] { impl.ioc.run(); });
}

}  // namespace

ScriptedServer::ScriptedServer(Tls tls) : impl_(std::make_unique<Impl>()) {
  // Tls::yes means a server using the good certificate. Anything else means plain TCP.
  start(*impl_, tls == Tls::yes ? std::optional<Cert>(Cert::good) : std::nullopt);
}

ScriptedServer::ScriptedServer(Cert cert) : impl_(std::make_unique<Impl>()) { start(*impl_, cert); }

ScriptedServer::~ScriptedServer() {
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Scripts are used in the order they were queued, one for each connection that delivers a full
// request.
void ScriptedServer::expect(Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(script));
}

std::uint16_t ScriptedServer::port() const { return impl_->port; }

std::string ScriptedServer::url() const {
  // With TLS the URL names the host localhost rather than the address, so host name checks against
  // the certificate use "localhost".
  if (impl_->tls) return "https://localhost:" + std::to_string(impl_->port);
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<Exchange> ScriptedServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::filesystem::path ScriptedServer::fixtures_dir() { return BROLT_TLS_FIXTURES_DIR; }

// The CA file sits beside the server certificates in the fixtures folder.
std::filesystem::path ScriptedServer::ca_file() { return fixtures_dir() / "ca.pem"; }

}  // namespace test
