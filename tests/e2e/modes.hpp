#pragma once
// What the end-to-end tests of failing and hostile servers share: the ways of casting (each
// back end, whole and streamed), the bodies they are fed, and whether the binary under test is
// instrumented (memory figures then mean nothing).
//
// Every fact a table needs of a back end (its selector, the paths it asks at, the bodies of its
// answers, its words for each failure, the settings that aim it at a server) is the back end's
// own: a `BackEnd` defined in `tests/e2e/modes/<name>.cpp`, found by the build from the list of
// back ends. This header is their interface and their registry; it names none of them, and a
// table that loops over `kModes` runs its rows against every back end there is.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/server.hpp"

namespace test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kInstrumented = true;
#else
inline constexpr bool kInstrumented = false;
#endif
#else
inline constexpr bool kInstrumented = false;
#endif

/// What an answer refused for its JSON gives: the exit status and how standard error begins.
struct Refusal {
  int status;
  std::string err;
};

/// One back end as the tables see it. Each answers for `stream` true (a streamed answer) and
/// false (a whole one); the defaults are what most back ends do.
class BackEnd {
 public:
  virtual ~BackEnd() = default;

  /// Its name in the build's list of back ends ("ollama").
  virtual std::string name() const = 0;
  /// The selector a cast gives with -m.
  virtual std::string model() const = 0;
  /// The path the answer is asked for at.
  virtual std::string path() const = 0;
  /// The path of the first request a cast makes (a token endpoint, where there is one).
  virtual std::string first_path() const { return path(); }
  /// The Content-Type of a streamed answer (a whole one is application/json).
  virtual std::string stream_type() const = 0;

  // --- Its settings.

  /// The settings section that aims it at `url` (scheme, host and port; `port` alone too).
  virtual std::string section(const std::string& url, std::uint16_t port) const = 0;
  /// Whether the section goes in the per-user settings file: a project's file that chose where
  /// the user's key goes would be warned about.
  virtual bool per_user() const { return false; }
  /// The secrets the section holds.
  virtual std::vector<std::string> secrets() const { return {}; }
  /// The secrets the server hands over before the answer (an access token), in `prelude()`.
  virtual std::vector<std::string> obtained() const { return {}; }
  /// The answers a cast asks for before the answer itself (a token), in order.
  virtual std::vector<Script> prelude() const { return {}; }
  /// The Content-Type of each request that prelude() answers, in order.
  virtual std::vector<std::string> prelude_types() const { return {}; }

  // --- Its answers.

  /// The body of an answer saying `texts` in turn, one piece per record or event (streamed), or
  /// the whole body as one piece; with its end marker when `complete`.
  virtual std::vector<std::string> body(const std::vector<std::string>& texts, bool complete,
                                        bool stream) const = 0;
  /// Standard output after the announcement when `text` arrived complete.
  virtual std::string answered(const std::string& text, bool stream) const {
    return stream ? text : text + "\n";
  }
  /// A streamed body whose every record or event is passed over, with no end marker.
  virtual std::string skipped_records() const { return "data: {\"x\"\n\n"; }
  /// A successful (2xx) answer that reports an error in `words` (a JSON string's inside);
  /// nullopt where the protocol has no such answer.
  virtual std::optional<std::vector<std::string>> error_report(const std::string& words,
                                                               bool stream) const = 0;
  /// Whether a whole answer says whether it is complete (else its body's end is its end).
  virtual bool whole_says_done() const { return false; }
  /// The body of an answer saying "ok" whose record or event holding the text also holds the
  /// member "x" with the value `x`, written first so that it is read before the text.
  virtual std::string body_beside(const std::string& x, bool stream) const = 0;

  // --- Its words.

  /// The exit status of an answer that fails after it began.
  virtual int failure_status(bool) const { return 3; }
  /// How standard error begins when the answer fails.
  virtual std::string failure_prefix(bool stream) const = 0;
  /// How standard error begins when reading a begun answer failed.
  virtual std::string read_failure_prefix(bool stream) const { return failure_prefix(stream); }
  /// How standard error begins when a whole body is not an answer.
  virtual std::string unreadable_prefix(bool stream) const { return failure_prefix(stream); }
  /// `words` (of the network or a server) as they stand inside its message.
  virtual std::string in_message(const std::string& words) const { return words; }
  /// The whole of standard error when the network failed with `words` before any answer.
  virtual std::string network_failure(const std::string& words, bool stream) const {
    return failure_prefix(stream) + in_message(words) + "\n";
  }
  /// Whether its failures quote the server's words (else they name the status alone).
  virtual bool shows_server_words() const { return true; }
  /// Standard error, or how it begins, when the answer at `url` is a redirect (`status`,
  /// `reason`) with the plain-text `body`.
  virtual std::string redirected(unsigned status, const std::string& reason,
                                 const std::string& body, const std::string& url,
                                 bool stream) const = 0;
  /// What body_beside() gives when its "x" is not JSON: `cause` is the JSON reader's words for
  /// the fault ("expected a value"), `placed` the same fault as a reader that counts lines words
  /// it ("expected value at line 1 column 6"), for a back end whose messages say where.
  virtual Refusal json_refusal(const std::string& cause, const std::string& placed,
                               bool stream) const = 0;
  /// Standard error when an answer ended without its end marker (streamed), or a whole answer
  /// said it is not done.
  virtual std::string cut_short(bool stream) const = 0;
};

/// Every back end, in the build's order.
std::span<const BackEnd* const> back_ends();
/// The back end named `name`; a test that names one is about that back end alone.
const BackEnd& back_end(std::string_view name);

/// A back end and an answer mode.
struct Mode {
  const BackEnd* backend;
  bool stream;

  std::string name() const { return backend->name() + (stream ? " streamed" : " whole"); }
  std::string model() const { return backend->model(); }
  std::string path() const { return backend->path(); }
  /// The Content-Type of the answer.
  std::string type() const { return stream ? backend->stream_type() : "application/json"; }
  int failure_status() const { return backend->failure_status(stream); }
  std::string failure_prefix() const { return backend->failure_prefix(stream); }
  std::string answered(const std::string& text = "onetwo") const {
    return backend->answered(text, stream);
  }
  std::vector<std::string> body(const std::vector<std::string>& texts, bool complete = true) const {
    return backend->body(texts, complete, stream);
  }
  std::string body_beside(const std::string& x) const { return backend->body_beside(x, stream); }
  Refusal json_refusal(const std::string& cause, const std::string& placed) const {
    return backend->json_refusal(cause, placed, stream);
  }
};

/// `name` whole or streamed.
inline Mode mode(std::string_view name, bool stream) { return Mode{&back_end(name), stream}; }

/// Every back end, whole then streamed.
const std::vector<Mode>& modes();
inline const std::vector<Mode>& kModes = modes();

/// `bytes` as one chunk of a chunked body.
inline std::string chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", bytes.size());
  return size + ("\r\n" + bytes + "\r\n");
}

}  // namespace test
