// One request per connection, as one straight-line coroutine on the caller's executor. How it
// works: the request is checked first (URL, method, header names and values) so that a bad one
// fails before any traffic; then resolve, connect (each resolved endpoint in turn), and for
// https a fresh TLS context (the system's roots, which honour SSL_CERT_FILE / SSL_CERT_DIR, plus
// the caller's CA file), SNI for names, and verification of the name or IP address against the
// certificate. The request is written byte for byte as we build it (request line, Host, the
// caller's headers in order, Content-Length) and the answer's header is read with Beast's
// parser. The body is then read on demand into one reused 64 KiB buffer, so each piece is handed
// out as it arrives without an allocation: Beast deals with chunked, Content-Length and
// close-delimited bodies alike. The network reads are ours, one at a time, so that what the
// parser holds between them (a chunk-size line, trailers) can be bounded and each wait can be
// timed, as can each write of the request; connecting can be timed as a whole.
//
// A proxy (from the options, else from the environment at each request) changes only the start:
// the connection goes to the proxy; for https a CONNECT tunnel to the target is asked for and,
// once the proxy answers 2xx, TLS runs inside it exactly as on a direct connection; for http the
// request line carries the absolute URL. Proxy credentials travel in Proxy-Authorization and are
// never shown; messages name the proxy by its URL without them.

#include "net/http.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <charconv>
#include <tuple>
#include <variant>

#include "net/proxy.hpp"
#include "net/url.hpp"
#include "request.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/size.hpp"
#include "tls_library.hpp"

namespace net {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using detail::check;
using detail::request_bytes;

namespace {

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t piece_size = 64 * 1024;
using Limit = std::optional<std::chrono::milliseconds>;
using text::iequals;

// "5 s", "0.25 s".
std::string seconds_text(std::chrono::milliseconds limit) {
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, limit.count() / 1000.0).ptr;
  return std::string(digits, end) + " s";
}

// Awaits `op`, bounded by `limit` when there is one: nothing when the time ran out first (the
// operation is then cancelled, and has ended, when this returns).
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, Limit limit) {
  using namespace asio::experimental::awaitable_operators;
  if (!limit) co_return co_await std::move(op);
  asio::steady_timer timer(co_await asio::this_coro::executor, *limit);
  auto first = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

template <class Stream>
asio::awaitable<std::tuple<error_code, std::size_t>> read_into(Stream& stream,
                                                               asio::mutable_buffer space) {
  co_return co_await stream.async_read_some(space, tuple);
}

bool closed_early(const error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream;
}

std::string ssl_reason(const error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
      return reason;
    }
  }
  return ec.message();
}

// The cause of a failed read or write on an open connection.
std::string transport_cause(const error_code& ec) {
  if (closed_early(ec)) return "connection closed before message completed";
  if (ec.category() == asio::error::get_ssl_category()) return "tls error: " + ssl_reason(ec);
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
    return "invalid HTTP response: " + ec.message();
  }
  return ec.message();
}

std::string handshake_cause(SSL* ssl, const error_code& ec) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return std::string("tls handshake failed: certificate verify failed: ") +
           X509_verify_cert_error_string(verify);
  }
  if (ec == ssl::error::stream_truncated || ec == asio::error::eof) {
    return "tls handshake failed: connection closed by the server";
  }
  return "tls handshake failed: " + ssl_reason(ec);
}

// The proxy a request to `target` goes through, if any; an unusable proxy URL is a builder error.
Result<std::optional<Proxy>> route(const Target& target, const Options& options) {
  auto proxy =
      choose_proxy(options.proxies ? *options.proxies : Proxies::from_environment(), target);
  if (!proxy)
    return Error{ErrorKind::builder, target.href, 0, "invalid proxy: " + proxy.error().message};
  return std::move(*proxy);
}

// The TLS library, loaded when an https request first needs it.
Result<void> tls_ready(const Target& target) {
  std::string why;
  if (detail::tls_library_ready(why)) return {};
  return Error{ErrorKind::request, target.href, 0, "could not load the TLS library: " + why};
}

// Trust anchors of an https connection: the system's roots and the caller's CA file.
Result<void> load_roots(ssl::context& context, const Options& options, const Target& target) {
  error_code ec;
  context.set_default_verify_paths(ec);
  if (!options.ca_file.empty()) {
    context.load_verify_file(options.ca_file, ec);
    if (ec) {
      return Error{
          ErrorKind::builder, target.href, 0,
          "could not load the CA file " + text::quoted(options.ca_file) + ": " + ssl_reason(ec)};
    }
  }
  context.set_verify_mode(ssl::verify_peer);
  return {};
}

// Asks `proxy` for a tunnel to `target` on the connected `socket`; the cause of a failure.
asio::awaitable<std::optional<std::string>> open_tunnel(tcp::socket& socket, const Proxy& proxy,
                                                        const Target& target) {
  const std::string authority =
      (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" +
      std::to_string(target.port);
  std::string bytes = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.authorization.empty()) bytes += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  bytes += "\r\n";
  auto [wec, written] = co_await asio::async_write(socket, asio::buffer(bytes), tuple);
  if (wec) co_return "proxy " + proxy.url + ": " + transport_cause(wec);

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body we read
  auto [ec, n] = co_await bhttp::async_read_header(socket, buffer, parser, tuple);
  if (ec) co_return "proxy " + proxy.url + " did not answer CONNECT: " + transport_cause(ec);
  const unsigned status = parser.get().result_int();
  if (!is_success(status)) {
    co_return "proxy " + proxy.url + " refused the tunnel: " + std::to_string(status) + " " +
        std::string(reason_phrase(status));
  }
  // The target speaks only after our TLS hello: anything here did not come from it.
  if (buffer.size() != 0) co_return "proxy " + proxy.url + " sent data into the new tunnel";
  co_return std::nullopt;
}

// A sensitive value as shown: "<redacted>", after its auth scheme word when it has one.
}  // namespace

struct Response::Impl {
  std::string url;
  std::optional<ssl::context> context;  // outlives the stream that uses it
  std::optional<tcp::socket> plain;
  std::optional<ssl::stream<tcp::socket>> tls;
  beast::flat_buffer buffer;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
  std::unique_ptr<char[]> piece;
  std::optional<Error> failed;  // once reading failed, every later read reports it again
  bool encoding_checked = false;
  Limit idle_timeout;
  std::string idle_limit_name;
  bool timed_out = false;  // the last read_more() ran out of time

  Error error(ErrorKind kind, const error_code& ec) const {
    if (timed_out)
      return error(kind, "no data from the server for " + seconds_text(*idle_timeout) + " (" +
                             idle_limit_name + ")");
    return error(kind, transport_cause(ec));
  }

  Error error(ErrorKind kind, std::string cause) const {
    return Error{kind, url, 0, std::move(cause)};
  }

  template <class Stream>
  asio::awaitable<std::optional<Error>> exchange(Stream& stream, std::string bytes, bool head);
  template <class Stream>
  asio::awaitable<Result<std::string_view>> read_piece(Stream& stream);
  template <class Stream>
  asio::awaitable<error_code> read_more(Stream& stream);
  template <class Stream>
  asio::awaitable<error_code> write_request(Stream& stream, std::string_view bytes);
  error_code parse_buffered();
  std::optional<Error> framing_overrun() const;
};

// One read from the network into the buffer, bounded by the idle time-out.
template <class Stream>
asio::awaitable<error_code> Response::Impl::read_more(Stream& stream) {
  timed_out = false;
  auto space = buffer.prepare(piece_size);
  auto done = co_await within(read_into(stream, space), idle_timeout);
  if (!done) {
    timed_out = true;
    co_return asio::error::timed_out;
  }
  auto [ec, n] = *done;
  buffer.commit(n);
  co_return ec;
}

// Writes the request a piece at a time, each write bounded by the idle time-out, so that a server
// that stops taking the request (its window stays full) cannot hold the writer for ever.
template <class Stream>
asio::awaitable<error_code> Response::Impl::write_request(Stream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::string_view part = bytes.substr(0, piece_size);
    auto done = co_await within(stream.async_write_some(asio::buffer(part), tuple), idle_timeout);
    if (!done) co_return asio::error::timed_out;
    auto [ec, n] = *done;
    if (ec) co_return ec;
    bytes.remove_prefix(n);
  }
  co_return error_code{};
}

// What the buffer holds while the parser waits for more is the framing of a chunked body: a
// chunk-size line (after the CRLF that closed the last chunk), or the last chunk's line and the
// trailers. Both are bounded, so that a server cannot make us hold an endless line.
std::optional<Error> Response::Impl::framing_overrun() const {
  if (!parser->chunked() || buffer.size() == 0) return std::nullopt;
  std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const std::size_t eol = pending.find("\r\n");
  if (eol == pending.npos) {
    if (pending.size() > max_chunk_line)
      return error(ErrorKind::body,
                   "chunk size line longer than " + text::size_words(max_chunk_line));
    return std::nullopt;
  }
  if (pending.size() - eol - 2 > max_trailers)
    return error(ErrorKind::body, "trailers larger than " + text::size_words(max_trailers));
  return std::nullopt;
}

template <class Stream>
asio::awaitable<std::optional<Error>> Response::Impl::exchange(Stream& stream, std::string bytes,
                                                               bool head) {
  const error_code wec = co_await write_request(stream, bytes);
  if (wec == asio::error::timed_out) {
    co_return error(ErrorKind::request,
                    "the server stopped taking the request: nothing taken for " +
                        seconds_text(*idle_timeout) + " (" + idle_limit_name + ")");
  }
  // A server may answer before it has read the whole request (413 Payload Too Large) and close:
  // the write then fails, but its answer is already here, and it is what the caller needs.
  for (;;) {
    parser.emplace();
    parser->body_limit(boost::none);
    parser->header_limit(64 * 1024);
    if (head) parser->skip(true);
    for (;;) {
      if (buffer.size() > 0) {
        error_code ec;
        buffer.consume(parser->put(buffer.data(), ec));
        if (parser->is_header_done()) break;
        if (ec && ec != bhttp::error::need_more) co_return error(ErrorKind::request, ec);
      }
      if (error_code ec = co_await read_more(stream))
        co_return wec ? error(ErrorKind::request, transport_cause(wec))
                      : error(ErrorKind::request, ec);
    }
    unsigned status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;  // skip interim answers
  }
  co_return std::nullopt;
}

// Parses into the piece what the buffer already holds, without waiting on the network: every
// complete chunk and the received part of an unfinished one, until the piece is full.
error_code Response::Impl::parse_buffered() {
  // Made once: comparing with an enumerator builds an error_code each time.
  static const error_code need_more = bhttp::error::need_more;
  static const error_code need_buffer = bhttp::error::need_buffer;
  auto& p = *parser;
  while (buffer.size() > 0 && !p.is_done() && p.get().body().size > 0) {
    error_code ec;
    const std::size_t used = p.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == need_more || ec == need_buffer) return {};
    if (ec) return ec;
    if (used == 0) break;
  }
  return {};
}

// A piece is everything the last network read brought (with what an earlier read left in the
// buffer), up to 64 KiB: the network is read only when the buffer holds no body bytes, so one
// read of many small chunks is handed out as one piece, and nothing waits for more to arrive.
// The reads are ours, one at a time, so that the framing held between them can be bounded.
template <class Stream>
asio::awaitable<Result<std::string_view>> Response::Impl::read_piece(Stream& stream) {
  auto& p = *parser;
  for (;;) {
    if (p.is_done()) co_return std::string_view{};
    auto& body = p.get().body();
    body.data = piece.get();
    body.size = piece_size;
    error_code ec = parse_buffered();
    std::optional<Error> overrun;
    if (!ec && body.size == piece_size && !p.is_done()) {
      overrun = framing_overrun();
      if (!overrun) ec = co_await read_more(stream);
      if ((ec == asio::error::eof || ec == ssl::error::stream_truncated) && !p.chunked() &&
          !p.content_length()) {
        // A close-delimited body ends with the connection (over TLS also when the server
        // closed without close_notify, as it does without TLS).
        error_code eof_ec;
        p.put_eof(eof_ec);
        ec = eof_ec;
      }
      if (!ec && !overrun) ec = parse_buffered();
    }
    const std::size_t got = piece_size - body.size;
    if (overrun || ec) {
      failed = overrun ? std::move(*overrun) : error(ErrorKind::body, ec);
      if (got > 0) co_return std::string_view(piece.get(), got);
      co_return *failed;
    }
    if (got > 0) co_return std::string_view(piece.get(), got);
  }
}

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

unsigned Response::status() const noexcept { return impl_->parser->get().result_int(); }

std::string_view Response::reason() const noexcept {
  auto r = impl_->parser->get().reason();
  return {r.data(), r.size()};
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  const auto& fields = impl_->parser->get();
  auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  auto v = it->value();
  return std::string_view(v.data(), v.size());
}

const std::string& Response::url() const noexcept { return impl_->url; }

asio::awaitable<Result<std::string_view>> Response::read_some() {
  Impl& impl = *impl_;
  if (impl.failed) co_return *impl.failed;
  if (!impl.encoding_checked) {
    impl.encoding_checked = true;
    // We never ask for a compressed body, so one that comes anyway cannot be read.
    if (auto encoding = header("Content-Encoding"); encoding && !impl.parser->is_done()) {
      std::string_view e = *encoding;
      while (!e.empty() && (e.front() == ' ' || e.front() == '\t')) e.remove_prefix(1);
      while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.remove_suffix(1);
      if (!e.empty() && !iequals(e, "identity")) {
        impl.failed =
            impl.error(ErrorKind::decode, "unsupported content encoding " + text::quoted(e) +
                                              " (the request asked for none)");
        co_return *impl.failed;
      }
    }
  }
  if (impl.tls) co_return co_await impl.read_piece(*impl.tls);
  co_return co_await impl.read_piece(*impl.plain);
}

asio::awaitable<Result<std::string>> Response::read_start(std::size_t limit) {
  std::string body;
  while (body.size() < limit) {
    auto piece = co_await read_some();
    if (!piece) co_return piece.error();
    if (piece->empty()) break;
    body.append(piece->substr(0, limit - body.size()));
  }
  co_return body;
}

// Memory: with a Content-Length the string is allocated once at its size. Without one, the
// pieces gather in blocks of 1 MiB that are moved into the string (allocated once, at the total)
// and freed one by one, so the body is held about once, never in a string that doubles.
asio::awaitable<Result<std::string>> Response::read_all(std::size_t padding) {
  constexpr std::size_t block_size = 1 << 20;
  const auto too_large = [this] {
    impl_->failed =
        impl_->error(ErrorKind::body, "body larger than " + text::size_words(max_whole_body));
    return *impl_->failed;
  };
  std::string all;
  std::vector<std::string> blocks;
  std::size_t total = 0;
  const auto length = impl_->parser->content_length();
  if (length) {
    if (*length > max_whole_body) co_return too_large();
    all.reserve(static_cast<std::size_t>(*length) + padding);
  }
  for (;;) {
    auto piece = co_await read_some();
    if (!piece) co_return piece.error();
    if (piece->empty()) break;
    total += piece->size();
    if (total > max_whole_body) co_return too_large();
    if (length) {
      all.append(*piece);
      continue;
    }
    std::string_view rest = *piece;
    while (!rest.empty()) {
      if (blocks.empty() || blocks.back().size() == block_size) {
        blocks.emplace_back();
        blocks.back().reserve(block_size);
      }
      const std::size_t n = std::min(rest.size(), block_size - blocks.back().size());
      blocks.back().append(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  }
  if (!length) {
    all.reserve(total + padding);
    for (std::string& block : blocks) {
      all.append(block);
      std::string().swap(block);
    }
  }
  co_return all;
}

Result<void> validate(const Request& request, const Options& options) {
  auto target = check(request);
  if (!target) return target.error();
  auto proxy = route(*target, options);
  if (!proxy) return proxy.error();
  if (target->tls && !options.ca_file.empty()) {
    if (auto ready = tls_ready(*target); !ready) return ready.error();
    ssl::context context(ssl::context::tls_client);
    if (auto roots = load_roots(context, options, *target); !roots) return roots.error();
  }
  return {};
}

namespace {

// Resolves, connects (to the proxy, if one applies, and through its tunnel for https) and, for
// https, shakes hands: afterwards `impl.plain` or `impl.tls` is the open stream.
asio::awaitable<std::optional<Error>> open(Response::Impl& impl, const Target& target,
                                           const std::optional<Proxy>& proxy) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const std::string& host = proxy ? proxy->host : target.host;
  const std::uint16_t port = proxy ? proxy->port : target.port;
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), tuple);
  if (rec) {
    co_return impl.error(ErrorKind::request,
                         proxy ? "dns error for proxy " + proxy->url + ": " + rec.message()
                               : "dns error: " + rec.message());
  }
  tcp::socket socket(executor);
  auto [cec, endpoint] = co_await asio::async_connect(socket, endpoints, tuple);
  if (cec) {
    co_return impl.error(
        ErrorKind::request,
        proxy ? "could not connect to proxy " + proxy->url + ": " + cec.message() : cec.message());
  }
  if (proxy && target.tls) {
    if (auto failure = co_await open_tunnel(socket, *proxy, target))
      co_return impl.error(ErrorKind::request, std::move(*failure));
  }
  if (!target.tls) {
    impl.plain.emplace(std::move(socket));
    co_return std::nullopt;
  }
  auto& stream = impl.tls.emplace(std::move(socket), *impl.context);
  SSL* handle = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(handle);
  if (target.ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str());
  } else {
    SSL_set_tlsext_host_name(handle, target.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
  }
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, tuple);
  if (hec) co_return impl.error(ErrorKind::request, handshake_cause(handle, hec));
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<Result<Response>> send(Request request, const Options& options) {
  auto target = check(request);
  if (!target) co_return target.error();
  auto route_result = route(*target, options);
  if (!route_result) co_return route_result.error();
  const std::optional<Proxy>& proxy = *route_result;

  auto impl = std::make_unique<Response::Impl>();
  impl->url = target->href;
  impl->piece = std::make_unique<char[]>(piece_size);
  impl->buffer.reserve(piece_size);
  impl->idle_timeout = options.idle_timeout;
  impl->idle_limit_name = options.idle_limit_name;

  if (target->tls) {
    if (auto ready = tls_ready(*target); !ready) co_return ready.error();
    auto& context = impl->context.emplace(ssl::context::tls_client);
    if (auto roots = load_roots(context, options, *target); !roots) co_return roots.error();
  }

  auto opened = co_await within(open(*impl, *target, proxy), options.connect_timeout);
  if (!opened) {
    co_return impl->error(ErrorKind::request, "no connection within " +
                                                  seconds_text(*options.connect_timeout) + " (" +
                                                  options.connect_limit_name + ")");
  }
  if (*opened) co_return std::move(**opened);

  const bool head = request.method == "HEAD";
  std::string bytes = request_bytes(request, *target, proxy && !target->tls ? &*proxy : nullptr,
                                    options.user_agent);
  std::optional<Error> failure;
  if (impl->tls)
    failure = co_await impl->exchange(*impl->tls, std::move(bytes), head);
  else
    failure = co_await impl->exchange(*impl->plain, std::move(bytes), head);
  if (failure) co_return *failure;
  co_return Response(std::move(impl));
}

asio::awaitable<Result<Response>> send(Request request) {
  const Options options;
  co_return co_await send(std::move(request), options);
}

}  // namespace net
