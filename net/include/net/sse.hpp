#pragma once
// Server-sent events: an incremental parser of the text/event-stream format, and an event source
// that sends a request and yields open / message / error / end.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace net::sse {

struct Event {
  std::string type = "message";  ///< the "event" field, "message" by default
  std::string data;              ///< the data lines joined by LF, the last LF removed
  std::string id;                ///< the last event id
  std::optional<std::uint64_t> retry;  ///< the "retry" field, when it was all digits
};

/// Parses the event-stream format from pieces of a body, as the HTML standard's "interpreting
/// an event stream" does: a leading BOM dropped, CR / LF / CRLF line ends (also split across
/// pieces), comments, the four fields, dispatch on a blank line when the data is not empty.
class Parser {
 public:
  /// Feeds the next piece. Returns an error text when the bytes are not valid UTF-8 (naming the
  /// byte offset in the stream); events dispatched before the bad bytes stay available.
  std::optional<std::string> feed(std::string_view piece);
  /// Takes the next dispatched event, if any.
  bool next(Event& event);

 private:
  // Line and event state; see sse.cpp.
};

/// What the event source yields, one at a time.
struct Product {
  enum class Kind { open, message, error, end } kind = Kind::end;
  Event event;        ///< for message
  std::string error;  ///< for error: "Invalid status code: 401 Unauthorized", "Invalid header
                      ///< value: \"text/html\"", the HTTP error text, a UTF-8 error, "Stream ended"
};

/// Sends `request` (with "Accept: text/event-stream" added) when first polled; accepts only
/// status 200 with a text/event-stream Content-Type; then open, one message per dispatched event,
/// and finally an error "Stream ended" when the body ends. After an error, only end.
class EventSource {
 public:
  explicit EventSource(Request request, Options options = {});
  EventSource(EventSource&&) noexcept;
  EventSource& operator=(EventSource&&) noexcept;
  ~EventSource();

  boost::asio::awaitable<Product> next();
  /// Drops the connection; later calls of next() yield end.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net::sse
