#pragma once
// The one reader of JSON that comes from outside: a validating pull reader over a text held in
// memory. It builds no index and no tree: the caller walks the value token by token (an object's
// members, an array's elements, scalars by type) and passes over what it does not want with
// skip(), which still checks every byte. Strings are unescaped in place (into the text itself,
// which an unescaped string never outgrows) or into the caller's string, so reading costs no
// memory beyond the text. Arrays and objects may nest max_depth deep; deeper is an error, never
// a deep recursion. The whole text is checked to be UTF-8 before the first token is read.
//
// A failure of the text (bad syntax, a bad string, the end inside a value, too deep) sticks:
// every later call fails and error() and offset() tell what and where. Asking for a type the
// value is not (string() on a number) is no failure: it returns false, consumes nothing and
// leaves error() none, so that the caller may ask again for another type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text::json {

/// How deep arrays and objects may nest in JSON read from outside (the outermost is level 1).
inline constexpr std::size_t max_depth = 1024;

/// Why a text is not JSON.
enum class Error : std::uint8_t {
  none,
  empty,    ///< no value at all (an empty text, or white space alone)
  eof,      ///< the text ends inside a value
  value,    ///< a byte where a value must begin and none can (NaN, a comma, a closing bracket)
  syntax,   ///< a byte where a comma, a colon, a name or a closing bracket must be
  literal,  ///< a misspelt true, false or null
  number,   ///< a number outside JSON's grammar (NaN, 01, 1., .5, +1, 1e)
  string,   ///< a raw control character, an unknown escape or a lone surrogate in a string
  utf8,     ///< bytes that are not UTF-8
  depth,    ///< arrays and objects nested deeper than max_depth
};

/// An error in words ("nested deeper than 1024 levels", "expected a value", ...).
std::string_view describe(Error error);

/// The type of the next value, told by its first byte.
enum class Type : std::uint8_t { object, array, string, number, boolean, null };

class Cursor {
 public:
  /// Reads the JSON text at [data, data + size), which must stay alive; its strings may be
  /// unescaped where they lie.
  Cursor(char* data, std::size_t size);

  /// The first failure of the text (none while there is none).
  Error error() const { return error_; }
  bool failed() const { return error_ != Error::none; }
  /// Where the next token begins (white space passed over), or where the failure was found.
  std::size_t offset();
  /// Where the cursor stands, white space not passed over (to tell whether a read consumed
  /// anything: compare with offset() taken before it).
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }
  /// How many arrays and objects are open.
  std::size_t depth() const { return depth_; }

  /// The type of the next value; false (and a failure) when no value can begin there.
  bool peek(Type& type);
  /// After the root value: whether nothing but white space is left.
  bool at_end();

  /// A string, unescaped in place: the view lies in the text.
  bool string(std::string_view& out);
  /// A string, unescaped into `out`; the text is left as it was.
  bool string_to(std::string& out);
  /// A number, as its token (checked against JSON's grammar).
  bool number(std::string_view& token);
  bool boolean(bool& out);
  /// Whether the next value is null; if so it is consumed.
  bool null();
  /// Passes over one value of any type, checking every byte of it.
  bool skip();

  /// Enters an object; false (nothing consumed) when the next value is not one.
  bool object();
  /// The next member of the object entered last: true with its name (unescaped in place) and
  /// the colon consumed, so that its value comes next; false at the end of the object (then
  /// consumed) or on a failure.
  bool member(std::string_view& name);
  /// Enters an array; false (nothing consumed) when the next value is not one.
  bool array();
  /// Whether the array entered last has another element, which then comes next; false at its
  /// end (then consumed) or on a failure.
  bool element();
  /// Passes over the rest of every array and object open beyond `depth`, checking every byte.
  bool close_to(std::size_t depth);

 private:
  bool fail(Error error, const char* at);
  // Compact JSON has no white space between tokens: that case costs one comparison.
  void skip_space() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;
    skip_space_slow();
  }
  void skip_space_slow();
  bool enter(bool object);
  bool leave();
  bool next_member(std::string_view* name);
  bool literal(std::string_view word);
  bool scan_string(char* into, std::string* copy, std::string_view* view);
  bool complete_u(const char* r);
  bool string_error(const char* from);
  bool value_start();
  bool top_is_object() const { return (kinds_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1u; }

  char* begin_;
  char* p_;
  char* end_;
  Error error_ = Error::none;
  bool first_ = false;  // just inside an array or object: no comma before the next item
  std::size_t depth_ = 0;
  std::uint64_t kinds_[max_depth / 64] = {};  // bit set: that level is an object
};

/// A number token as an unsigned or signed 64-bit integer: false for fractions, exponents and
/// values out of range.
bool to_u64(std::string_view token, std::uint64_t& out);
bool to_i64(std::string_view token, std::int64_t& out);

}  // namespace text::json
