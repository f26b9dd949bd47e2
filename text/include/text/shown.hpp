#pragma once
// Text from outside shown to a person: every error message and stream error item that holds a
// server's words, and every line of the debug log. One rule for all of them, here: the secrets
// of this run replaced by "<redacted>" (as they stand, JSON-escaped, split over the text or
// repeated), bytes that are not UTF-8 repaired, trailing white space trimmed, the length bounded
// with a mark that the text was cut, and control characters escaped so that they cannot drive
// the terminal. The answer itself never passes through here: it is written as it came.
//
// The secrets are kept for the whole process: whoever holds one (a credential read from the
// settings, an access token just obtained, a key, the password of a proxy) hands it over before
// anything could echo it, and every later text is screened against all of them.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "text/out.hpp"

namespace text {

/// What stands in a secret's place.
inline constexpr std::string_view redacted = "<redacted>";
/// The most bytes of a server's text one message shows.
inline constexpr std::size_t max_shown = 4096;
/// The most bytes of one record of the debug log.
inline constexpr std::size_t max_logged = 64 * 1024;
/// Shorter values are not screened: they would blank ordinary words, and guard nothing.
inline constexpr std::size_t min_secret = 4;
/// The mark at the end of a text that was cut.
inline constexpr std::string_view cut_mark = "…";

/// Adds `secret` to the secrets of this process (ignored when shorter than min_secret, or known
/// already). Safe to call from any thread.
void keep_secret(std::string_view secret);
/// Forgets every secret (for tests).
void forget_secrets();

/// `text` with every occurrence of a kept secret replaced by "<redacted>": as it stands, or with
/// any of its characters written as a JSON escape (\/, \\, \", \n, \u0041, a surrogate pair).
std::string redact(std::string_view text);

/// `text` redacted, trailing white space trimmed, and cut after `limit` bytes (at a character's
/// start, cut_mark added). Control characters and bytes that are not UTF-8 are left for the
/// caller's quoting (text::quoted() escapes both). Work and memory are bounded by `limit`, not by
/// the size of `text`.
std::string screened(std::string_view text, std::size_t limit = max_shown);

/// screened() with bytes that are not UTF-8 replaced by U+FFFD and control characters but the
/// line feed and tab escaped as the quoted form writes them (\r, \u{1b}, \u{9b}): the form in
/// which a server's words reach a terminal.
std::string shown(std::string_view text, std::size_t limit = max_shown);

/// Redaction of one secret over a text that arrives in pieces (an answer read as it streams):
/// a secret split across pieces is caught too. The end of a piece that could be the start of the
/// secret is held back until the next piece (or finish()) shows whether it is; everything else
/// goes out at once, as views of the piece where it lies (never a copy of it).
class Redactor {
 public:
  explicit Redactor(std::string secret = {}) : secret_(std::move(secret)) {}

  /// Hands `out` what of `piece` (after what was held back) can be shown now.
  void feed(std::string_view piece, Out out);
  /// Hands on what is still held back: the text has ended.
  void finish(Out out);
  /// Bytes held back.
  std::size_t held() const { return held_.size(); }

 private:
  void pass(std::string_view text, Out out);

  std::string secret_;
  std::string held_;
};

/// The part of a text that shown() needs, kept aside before the text is changed where it lies
/// (a JSON reader unescaping its strings in place), so that a note can still show the text as
/// it came. Only a text that holds a backslash is changed by such a reader; nothing is kept of
/// any other. What is kept is bounded: a long text keeps only the start that shown() looks at.
class AsItCame {
 public:
  /// Before `text` is read in place. (Here, not in shown.cpp: it is called once per streamed
  /// event, and nearly always finds nothing to keep.)
  void keep(std::string_view text) {
    kept_ = !text.empty() && std::memchr(text.data(), '\\', text.size()) != nullptr;
    if (kept_) keep_start(text);
  }
  /// shown() of the text as it was given to keep(); `now` is the same text after the reading,
  /// used as it stands when the reading could not have changed it.
  std::string shown(std::string_view now) const;

 private:
  void keep_start(std::string_view text);

  std::string head_;   // the start of the text as it came
  bool kept_ = false;  // whether head_ stands for the text
  bool more_ = false;  // something but white space follows head_
};

}  // namespace text
