#pragma once
// Strict reading of JSON records over the pull reader (json_cursor.hpp), one pass and no tree. A
// record is described by its member names and which of them are required; RecordReader::read
// walks an object once, hands each known member to the caller's reader by index, refuses a
// member given twice and, at the end, reports the first required member missing. Unknown
// members, and whatever a member's reader leaves unread, are skipped, every byte of them checked.
// Nothing is worded here: a read returns a Fault, and the caller, whose cursor still stands where
// the fault was found, turns it into its own message.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "text/json_cursor.hpp"

namespace text::json {

/// The shape of a record of N members.
template <std::size_t N>
struct Record {
  std::array<std::string_view, N> names;  ///< member names, in the order of the array form
  std::array<bool, N> required{};         ///< which members must be present
  bool array_form = false;  ///< also accept [v0, ..., vN-1]: exactly N elements, in order
  /// The index of a member name (N when unknown), for a record read often enough that a
  /// search tuned to its names pays; unset: the names are searched in order.
  std::size_t (*lookup)(std::string_view name) = nullptr;
  /// `required` as bits (bit i: member i), worked out from it: leave it to its default.
  std::uint64_t required_bits = bits(required);

  static constexpr std::uint64_t bits(const std::array<bool, N>& flags) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < N; ++i)
      if (flags[i]) out |= std::uint64_t{1} << i;
    return out;
  }
};

/// Why a record was not read.
struct Fault {
  enum class Kind {
    none,        ///< read
    json,        ///< the text is not JSON: `error`
    not_record,  ///< not an object (nor, with array_form, an array)
    duplicate,   ///< the member `name` given twice
    missing,     ///< the required member `name` absent (the first in member order)
    length,      ///< the array form with `length` elements (never N)
    member,      ///< the caller's member reader refused; it has kept its own words
  };
  Kind kind = Kind::none;
  Error error = Error::none;
  std::string_view name;
  std::size_t length = 0;

  Fault() = default;
  explicit Fault(Kind k, Error e = Error::none, std::string_view n = {}, std::size_t l = 0)
      : kind(k), error(e), name(n), length(l) {}

  explicit operator bool() const { return kind != Kind::none; }
};

/// Reads records. It holds nothing between reads.
class RecordReader {
 public:
  /// Reads the next value of `cursor` as a record of `shape`. `member(i, Cursor&)` reads the
  /// value of member i and returns false when it refuses it; a value it leaves unread (or read
  /// in part) is skipped. Names in a Fault point into `shape` or into the text.
  template <std::size_t N, class Member>
  [[gnu::always_inline]] Fault read(Cursor& cursor, const Record<N>& shape, Member&& member) {
    Type type;
    if (!cursor.peek(type)) return json_fault(cursor);
    if (type == Type::object) {
      cursor.object();
      return read_members(cursor, shape, member);
    }
    if (shape.array_form && type == Type::array) return read_array(cursor, shape, member);
    return Fault(Fault::Kind::not_record);
  }

 private:
  static Fault json_fault(const Cursor& cursor) { return Fault(Fault::Kind::json, cursor.error()); }

  /// Member i's value, read by `member`; what it left unread is passed over.
  template <class Member>
  [[gnu::always_inline]] static Fault value(Cursor& cursor, std::size_t i, Member& member) {
    const std::size_t depth = cursor.depth();
    const std::size_t at = cursor.offset();
    if (!member(i, cursor))
      return cursor.failed() ? json_fault(cursor) : Fault(Fault::Kind::member);
    if (cursor.failed()) return json_fault(cursor);
    if (cursor.depth() > depth) {
      if (!cursor.close_to(depth)) return json_fault(cursor);
    } else if (cursor.position() == at && !cursor.skip()) {
      return json_fault(cursor);
    }
    return {};
  }

  template <std::size_t N, class Member>
  Fault read_array(Cursor& cursor, const Record<N>& shape, Member& member) {
    (void)shape;
    cursor.array();
    std::size_t i = 0;
    while (cursor.element()) {
      if (i == N) return length_fault(i + 1);  // refused: the rest need not be read
      if (Fault f = value(cursor, i, member)) return f;
      ++i;
    }
    if (cursor.failed()) return json_fault(cursor);
    if (i < N) return length_fault(i);
    return {};
  }

  static Fault length_fault(std::size_t length) {
    return Fault(Fault::Kind::length, Error::none, {}, length);
  }

  // Members usually come in the order of the shape, so the search for a name starts after the
  // member found last: a record written in that order costs one comparison per member.
  template <std::size_t N, class Member>
  [[gnu::always_inline]] Fault read_members(Cursor& cursor, const Record<N>& shape,
                                            Member& member) {
    static_assert(N <= 64, "one bit per member");
    std::uint64_t seen = 0;
    std::size_t expected = 0;
    std::string_view key;
    while (cursor.member(key)) {
      const std::size_t i = shape.lookup ? shape.lookup(key) : find(shape.names, key, expected);
      if (i == N) {
        if (!cursor.skip()) return json_fault(cursor);
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return duplicate(shape.names[i]);
      seen |= bit;
      expected = i + 1 == N ? 0 : i + 1;
      if (Fault f = value(cursor, i, member)) return f;
    }
    if (cursor.failed()) return json_fault(cursor);
    if ((seen & shape.required_bits) == shape.required_bits) return {};
    // Only the members not seen are looked at, in member order.
    constexpr std::uint64_t all = N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << N) - 1;
    for (std::uint64_t rest = all & ~seen; rest != 0; rest &= rest - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(rest));
      if (shape.required[i]) return Fault(Fault::Kind::missing, Error::none, shape.names[i]);
    }
    return {};
  }

  /// The index of `key` in `names`, searched from `from` round to it; N when it is not there.
  template <std::size_t N>
  [[gnu::always_inline]] static std::size_t find(const std::array<std::string_view, N>& names,
                                                 std::string_view key, std::size_t from) {
    for (std::size_t n = 0, i = from; n < N; ++n, i = i + 1 == N ? 0 : i + 1)
      if (same(names[i], key)) return i;
    return N;
  }

  /// Equality of two short texts without a call into the C library: words compared from both
  /// ends (overlapping), never a byte outside either text.
  static bool same(std::string_view a, std::string_view b) {
    std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
      for (; n > 8; n -= 8, p += 8, q += 8)
        if (word<std::uint64_t>(p) != word<std::uint64_t>(q)) return false;
      return word<std::uint64_t>(p + n - 8) == word<std::uint64_t>(q + n - 8);
    }
    if (n >= 4)
      return word<std::uint32_t>(p) == word<std::uint32_t>(q) &&
             word<std::uint32_t>(p + n - 4) == word<std::uint32_t>(q + n - 4);
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] != q[i]) return false;
    return true;
  }
  template <class Word>
  static Word word(const char* at) {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return w;
  }

  static Fault duplicate(std::string_view name) {
    return Fault(Fault::Kind::duplicate, Error::none, name);
  }
};

}  // namespace text::json
