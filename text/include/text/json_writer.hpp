#pragma once
// Writing a JSON object member by member, in the order the caller writes them. The writer keeps
// the separator and indentation state: before each member or element it writes the comma and, in
// the indented layout, a line break and two spaces per level; a container closed without content
// stays "[]" / "{}". Values are written by the helpers of text/json.hpp, chosen by type.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "text/json.hpp"

namespace text::json {

/// A member whose value is JSON text already, compact and checked by whoever made it: what a
/// caller passes through to a body as it is (a generation option of the user's).
struct Member {
  std::string name;
  std::string json;
};

class Writer {
 public:
  /// Appends to `out`: compact (no white space), or indented by two spaces per level.
  explicit Writer(std::string& out, bool indented = false) : out_(out), indented_(indented) {}

  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }

  /// The separator and the member's name, ready for its value.
  void key(std::string_view name) {
    separate();
    write_string(out_, name);
    out_.append(indented_ ? ": " : ":");
  }
  /// The separator before an array's next element.
  void element() { separate(); }

  /// A value by its type: a string, bool, float, integer, null (std::nullopt), an optional
  /// (null when unset), a vector (an array), or a callable taking the Writer& that writes it.
  template <class T>
  void value(const T& v) {
    if constexpr (std::is_same_v<T, std::nullopt_t>) {
      write_null(out_);
    } else if constexpr (std::is_same_v<T, bool>) {
      write_bool(out_, v);
    } else if constexpr (std::is_same_v<T, float>) {
      write_f32(out_, v);
    } else if constexpr (std::signed_integral<T>) {
      write_i64(out_, v);
    } else if constexpr (std::unsigned_integral<T>) {
      write_u64(out_, v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      write_string(out_, v);
    } else if constexpr (std::is_invocable_v<const T&, Writer&>) {
      v(*this);
    } else {
      value_of(v);
    }
  }

  /// The member `name` with its value (an unset optional is written as null).
  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }
  /// The member `m.name` with its JSON text written as it is.
  void member(const Member& m) {
    key(m.name);
    out_.append(m.json);
  }
  /// The member `name` when `v` is set; nothing at all when it is not.
  template <class T>
  void member_if(std::string_view name, const std::optional<T>& v) {
    if (v) member(name, *v);
  }

  std::string& out() { return out_; }

 private:
  template <class T>
  void value_of(const std::optional<T>& v) {
    if (v)
      value(*v);
    else
      write_null(out_);
  }
  template <class T>
  void value_of(const std::vector<T>& items) {
    open_array();
    for (const T& item : items) {
      element();
      value(item);
    }
    close_array();
  }

  void open(char c) {
    out_.push_back(c);
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    --depth_;
    if (indented_ && !first_) newline();
    out_.push_back(c);
    first_ = false;
  }
  void separate() {
    if (!first_) out_.push_back(',');
    if (indented_) newline();
    first_ = false;
  }
  void newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(2 * depth_), ' ');
  }

  std::string& out_;
  bool indented_;
  int depth_ = 0;
  bool first_ = true;
};

}  // namespace text::json
