// The scripted proxy. How it works: an io_context run by a thread of its own accepts connections
// on 127.0.0.1 and serves each in a coroutine of its own. It reads the request head up to the
// blank line and records it. Refusing, it answers with the status and closes. Carrying, it
// connects to the authority of a CONNECT ("host:port") and answers 200, or to the host of an
// absolute URL and forwards the head and whatever followed it; then it relays bytes both ways
// until each side has closed. The destructor stops the io_context and joins the thread.

#include "support/proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <mutex>
#include <optional>
#include <thread>

namespace test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// This completion token returns the error code in a tuple instead of throwing, so every step below
// checks ec itself.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// The target is the text between the first two spaces of the request line. For example, "CONNECT
// h:443 HTTP/1.1" gives method CONNECT and target "h:443". Header lines are split at the first
// colon, and a line with no colon becomes a name with an empty value. Parsing stops at the first
// empty line.
Exchange read_head(std::string_view head) {
  Exchange exchange;
  exchange.raw = std::string(head);
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  // When there is no second space, sp2 is npos, the length sp2 - sp1 - 1 becomes huge, and substr
  // takes the rest of the line as the target.
  const auto sp2 = line.find(' ', sp1 == line.npos ? line.npos : sp1 + 1);
  exchange.method = std::string(line.substr(0, sp1));
  if (sp1 != line.npos) exchange.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  head.remove_prefix(line_end == head.npos ? head.size() : line_end + 2);
  while (!head.empty()) {
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    head.remove_prefix(line_end == head.npos ? head.size() : line_end + 2);
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string_view value = colon == line.npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    exchange.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return exchange;
}

// "host:port" or "[v6]:port" → host and port.
std::optional<std::pair<std::string, std::string>> split_authority(std::string_view authority) {
  // rfind puts the port after the last colon, so IPv6 hosts keep their colons: "[::1]:8080" gives
  // host "::1" and port "8080". An authority with no colon at all gives nullopt.
  const auto colon = authority.rfind(':');
  if (colon == authority.npos) return std::nullopt;
  std::string_view host = authority.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return std::pair{std::string(host), std::string(authority.substr(colon + 1))};
}

// Bytes read together with an error, end of file included, are still forwarded before the loop
// ends. The final shutdown half-closes only `to`, so its peer sees end of file while the other
// direction keeps running.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  char buffer[16 * 1024];
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), tuple);
    if (n > 0) {
      auto [wec, w] = co_await asio::async_write(to, asio::buffer(buffer, n), tuple);
      if (wec) break;
    }
    if (ec) break;
  }
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

// port and refusal are set before the io_context thread starts and are only read afterwards.
// requests and connections are shared with the test's thread and are touched only under mutex.
struct ScriptedProxy::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  unsigned refusal = 0;  // 0: carry

  mutable std::mutex mutex;
  std::vector<Exchange> requests;
  std::size_t connections = 0;
  std::thread thread;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket client);
};

asio::awaitable<void> ScriptedProxy::Impl::serve(tcp::socket client) {
  std::string raw;
  // async_read_until may read past the blank line. head_size counts up to and including it, and
  // anything after it in raw is data the client has already sent.
  auto [ec, head_size] =
      co_await asio::async_read_until(client, asio::dynamic_buffer(raw), "\r\n\r\n", tuple);
  if (ec) co_return;
  Exchange exchange = read_head(std::string_view(raw).substr(0, head_size));
  {
    std::lock_guard lock(mutex);
    // The exchange is recorded before any answer, so requests() also lists refused requests and
    // those that could not be carried.
    requests.push_back(exchange);
  }
  if (refusal != 0) {
    const std::string answer = "HTTP/1.1 " + std::to_string(refusal) +
                               " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(answer), tuple);
    co_return;
  }

  const bool tunnel = exchange.method == "CONNECT";
  std::string_view authority = exchange.target;
  if (!tunnel) {
    if (!authority.starts_with("http://")) co_return;
    authority.remove_prefix(7);
    authority = authority.substr(0, authority.find('/'));
  }
  auto where = split_authority(authority);
  if (!where) co_return;
  tcp::resolver resolver(client.get_executor());
  // Resolve and connect errors both end up in rec, so a single 502 branch answers either failure.
  auto [rec, endpoints] = co_await resolver.async_resolve(where->first, where->second, tuple);
  tcp::socket upstream(client.get_executor());
  if (!rec) {
    auto [cec, endpoint] = co_await asio::async_connect(upstream, endpoints, tuple);
    rec = cec;
  }
  if (rec) {
    const std::string answer = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(answer), tuple);
    co_return;
  }
  if (tunnel) {
    const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(answer), tuple);
    // For a tunnel the CONNECT head itself is dropped. For a plain request raw still holds the
    // head, so upstream receives the whole original request.
    raw.erase(0, head_size);  // bytes the client sent into the tunnel already
  }
  if (!raw.empty()) co_await asio::async_write(upstream, asio::buffer(raw), tuple);
  using namespace asio::experimental::awaitable_operators;
  // The combined await finishes only after both directions have ended, that is, once each side has
  // closed or failed.
  co_await (pump(client, upstream) && pump(upstream, client));
}

asio::awaitable<void> ScriptedProxy::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(tuple);
    // Closing the acceptor or stopping the io_context ends the loop. Any other accept error is
    // skipped, so one failed accept does not stop the proxy.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) continue;
    {
      std::lock_guard lock(mutex);
      ++connections;
    }
    // Each connection runs detached and concurrently, and its sockets live in that coroutine's
    // frame.
    asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
  }
}

namespace {

void start(ScriptedProxy::Impl& impl) {
  // Port 0 lets the OS choose. The chosen port is read back before the thread starts, so port() is
  // valid once the constructor returns.
  impl.acceptor = tcp::acceptor(impl.ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  impl.port = impl.acceptor.local_endpoint().port();
  asio::co_spawn(impl.ioc, impl.accept_loop(), asio::detached);
  // The lambda holds impl by reference. That is sound because Impl lives behind impl_, and the
  // destructor joins this thread before impl_ is freed.
  impl.thread = std::thread([&impl] { impl.ioc.run(); });
}

}  // namespace

ScriptedProxy::ScriptedProxy() : impl_(std::make_unique<Impl>()) { start(*impl_); }

ScriptedProxy::ScriptedProxy(unsigned refusal_status) : impl_(std::make_unique<Impl>()) {
  impl_->refusal = refusal_status;
  start(*impl_);
}

// stop makes run return without finishing pending coroutines. They are destroyed with the
// io_context when impl_ is freed.
ScriptedProxy::~ScriptedProxy() {
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t ScriptedProxy::port() const { return impl_->port; }

std::string ScriptedProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// The requests are returned as a copy taken under the lock, so the caller can read it while
// connections keep arriving.
std::vector<Exchange> ScriptedProxy::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t ScriptedProxy::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace test
