#pragma once
// The one network side of every back end. The back ends' libraries build requests and read what
// comes back without doing any I/O; their adapters say which requests and which readers, and the
// exchange does the rest the same way for all of them: it sends a request (and logs it), turns a
// refused status into the library's words from the start of its body, reads a whole body, and
// pumps a streamed body through a reader into the answer sink — a flush before each network read,
// the reader's texts and notes handed on, the end's verdict left to the sink.

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "backend/sink.hpp"
#include "net/http.hpp"
#include "outcome.hpp"
#include "text/out.hpp"

namespace spdlog {
class logger;
}

namespace brolt {

/// What a streamed answer's reader says when asked for the next text.
struct StreamStep {
  enum class Kind {
    more,    ///< every piece at hand is read: the exchange reads the network again
    note,    ///< something was skipped: `note` goes to standard error, and the answer goes on
    end,     ///< the body has ended: `complete` says whether the protocol's end marker came
    failed,  ///< the answer failed: `failure`
  };
  Kind kind = Kind::more;
  std::string note;
  bool complete = false;
  AnswerFailure failure;

  static StreamStep more() { return {}; }
  static StreamStep noted(std::string line) { return {Kind::note, std::move(line), false, {}}; }
  static StreamStep ended(bool complete) { return {Kind::end, {}, complete, {}}; }
  static StreamStep failing(AnswerFailure failure) {
    return {Kind::failed, {}, false, std::move(failure)};
  }
};

/// A streamed answer's reader as the exchange drives it: fed the body's pieces as they arrive,
/// told when the body ends or is lost on the way, and asked for the text at hand. `next` hands
/// the text of everything read so far to its receiver, as views of the buffer it was read in
/// where it can (a long record is then held once), and says what stopped it; after the end or a
/// failure it keeps saying so.
template <class R>
concept StreamReading = requires(R& reader, std::string_view piece, const net::Error& error,
                                 text::Out text) {
  reader.feed(piece);
  reader.finish();
  reader.broken(error);
  { reader.next(text) } -> std::same_as<StreamStep>;
};

/// How a back end names itself and words what goes wrong on the network.
struct Voice {
  std::string_view name;    ///< "Ollama": the cut answer's "<name> error: …"
  std::string_view marker;  ///< what marks the end of a complete answer
  std::string_view logger;  ///< the logger of the debug log (the row lists it); empty: none
  /// A request that could not be sent, or a body lost on the way (`reading`), as a failure.
  std::function<AnswerFailure(const net::Error& error, bool reading)> lost;
  /// A status outside 2xx, from the start of its body (net::max_error_body), as a failure.
  std::function<AnswerFailure(const net::Response& response, std::string_view body)> refused;

  /// The verdict the sink gives on the end: complete when `seen`.
  Ending ending(bool seen) const { return Ending{name, marker, seen}; }
};

/// The back ends' one way over the network, for one cast.
class Exchange {
 public:
  Exchange(net::Options http, Voice voice);

  const Voice& voice() const { return voice_; }

  /// Sends `request` and logs it: "request: METHOD URL", then the body as a log shows a text
  /// (text::shown(…, text::max_logged)). The HTTP layer's error when it cannot be sent.
  boost::asio::awaitable<net::Result<net::Response>> send(net::Request request);
  /// Sends `request` and takes a status outside 2xx as refused: the start of the body, logged,
  /// worded by the voice. A request not sent is the voice's failure too.
  boost::asio::awaitable<boost::system::result<net::Response, AnswerFailure>> post(
      net::Request request);
  /// The start of a refused answer's body (at most net::max_error_body bytes), logged.
  boost::asio::awaitable<net::Result<std::string>> refused_body(net::Response& response);
  /// The whole body (at most net::max_whole_body bytes, `padding` spare bytes after it), logged.
  boost::asio::awaitable<net::Result<std::string>> whole_body(net::Response& response,
                                                              std::size_t padding = 0);

  /// Pumps the rest of a streamed body through `reader` into `sink` and ends the answer: the
  /// texts go to sink.add(), the sink is flushed before each network read, notes go to
  /// sink.note(), the end to sink.end(Ending) (the sink's verdict), a failure to
  /// sink.end(AnswerFailure). A body lost on the way is told to the reader, which words it.
  template <StreamReading Reader>
  boost::asio::awaitable<Outcome> pump(net::Response& response, Reader& reader, AnswerSink& sink);

  /// Writes a debug record of the voice's logger; `words()` is called only when the log takes it.
  template <class Words>
  void debug(Words&& words) const {
    if (debugging()) write_debug(std::forward<Words>(words)());
  }
  /// Writes an error record of the voice's logger, when there is one.
  void error(std::string_view message) const;
  /// Logs an answer's status and body: "response: <status line>", then the body as shown.
  void log_response(const net::Response& response, std::string_view body) const;
  /// Logs the status of a streamed answer: "response: <status line>, an event stream".
  void log_stream(const net::Response& response) const;

 private:
  bool debugging() const;
  void write_debug(std::string_view message) const;

  net::Options http_;
  Voice voice_;
  std::shared_ptr<spdlog::logger> log_;
};

template <StreamReading Reader>
boost::asio::awaitable<Outcome> Exchange::pump(net::Response& response, Reader& reader,
                                               AnswerSink& sink) {
  // The texts go to the sink as views of the buffer they were read in.
  auto text = [&sink](std::string_view piece) { sink.add(piece); };
  for (;;) {
    StreamStep step = reader.next(text);
    switch (step.kind) {
      case StreamStep::Kind::more: {
        sink.flush();  // nothing that has arrived waits for the network
        auto piece = co_await response.read_some();
        if (!piece)
          reader.broken(piece.error());
        else if (piece->empty())
          reader.finish();
        else
          reader.feed(*piece);
        break;
      }
      case StreamStep::Kind::note:
        sink.note(step.note);
        break;
      case StreamStep::Kind::end:
        co_return sink.end(voice_.ending(step.complete));
      case StreamStep::Kind::failed:
        co_return sink.end(std::move(step.failure));
    }
  }
}

}  // namespace brolt
