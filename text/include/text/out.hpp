#pragma once
// Where a text handed out in pieces goes. A reader that finds the answer's text in the buffer it
// read a record in hands out views of it, and the receiver takes each one before the reader goes
// on: nothing is copied on the way, so a record of many MiB is held once. A string may stand as
// the receiver too (the pieces are appended to it), which is what a test or a caller that wants
// the text gathered passes.

#include <concepts>
#include <memory>
#include <string>
#include <string_view>

namespace text {

/// A reference to whatever takes the pieces: a callable with a std::string_view, or a string.
/// It refers, never owns: the receiver must outlive every call.
class Out {
 public:
  template <class F>
  requires std::invocable<F&, std::string_view> &&(!std::same_as<F, Out>)
      Out(F& receiver)  // NOLINT: a receiver stands where an Out is asked for
      : target_(std::addressof(receiver)),
        call_([](void* target, std::string_view piece) { (*static_cast<F*>(target))(piece); }) {}
  Out(std::string& gathered)  // NOLINT: as above
      : target_(std::addressof(gathered)), call_([](void* target, std::string_view piece) {
          static_cast<std::string*>(target)->append(piece);
        }) {}

  /// Hands on one piece; it is read before this returns.
  void operator()(std::string_view piece) const {
    if (!piece.empty()) call_(target_, piece);
  }

 private:
  void* target_;
  void (*call_)(void*, std::string_view);
};

}  // namespace text
