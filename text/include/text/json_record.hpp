#pragma once
// Strict reading of JSON records with simdjson On Demand, one pass and no tree. A record is
// described by its member names and which of them are required; RecordReader::read walks an
// object once, hands each known member to the caller's reader by index, refuses a member given
// twice and, at the end, reports the first required member missing. Unknown members are skipped
// unread, or (check_unknown) walked through to make sure they are valid JSON and refused when
// given twice. Nothing is worded here: a read returns a Fault, and the caller, whose iterator
// still stands where the fault was found, turns it into its own message.

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace text::json {

namespace od = simdjson::ondemand;

/// The shape of a record of N members.
template <std::size_t N>
struct Record {
  std::array<std::string_view, N> names;  ///< member names, in the order of the array form
  std::array<bool, N> required{};         ///< which members must be present
  bool array_form = false;     ///< also accept [v0, ..., vN-1]: exactly N elements, in order
  bool check_unknown = false;  ///< unknown members must be valid JSON and given once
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
    json,        ///< simdjson reported `error`
    not_record,  ///< not an object (nor, with array_form, an array)
    duplicate,   ///< the member `name` given twice
    missing,     ///< the required member `name` absent (the first in member order)
    length,      ///< the array form with `length` elements (never N)
    member,      ///< the caller's member reader refused; it has kept its own words
  };
  Kind kind = Kind::none;
  simdjson::error_code error = simdjson::SUCCESS;
  std::string_view name;
  std::size_t length = 0;

  Fault() = default;
  explicit Fault(Kind k, simdjson::error_code e = simdjson::SUCCESS, std::string_view n = {},
                 std::size_t l = 0)
      : kind(k), error(e), name(n), length(l) {}

  explicit operator bool() const { return kind != Kind::none; }
};

/// Walks a value whose content is ignored, so that only valid JSON passes.
simdjson::error_code validate(od::value value);

/// Reads records. It keeps the names of unknown members between reads, so that a warm reader
/// allocates nothing.
class RecordReader {
 public:
  /// Reads `value` (an od::value, or an od::document for a record at the root) as a record of
  /// `shape`. `member(i, od::value&)` reads member i and returns false when it refuses the value.
  /// Names in a Fault point into `shape` or into the parser's buffers.
  template <class Value, std::size_t N, class Member>
  [[gnu::always_inline]] Fault read(Value& value, const Record<N>& shape, Member&& member) {
    if (shape.array_form) {
      od::json_type type;
      if (auto err = value.type().get(type)) return json_fault(err);
      if (type == od::json_type::array) return read_array(value, shape, member);
      if (type != od::json_type::object) return Fault(Fault::Kind::not_record);
    }
    od::object object;
    if (auto err = value.get_object().get(object))
      return err == simdjson::INCORRECT_TYPE ? Fault(Fault::Kind::not_record) : json_fault(err);
    return read_members(object, shape, member);
  }

 private:
  static Fault json_fault(simdjson::error_code err) { return Fault(Fault::Kind::json, err); }

  template <class Value, std::size_t N, class Member>
  Fault read_array(Value& value, const Record<N>& shape, Member& member) {
    (void)shape;
    od::array array;
    if (auto err = value.get_array().get(array)) return json_fault(err);
    std::size_t i = 0;
    for (auto element : array) {
      od::value item;
      if (auto err = element.get(item)) return json_fault(err);
      if (i == N) return length_fault(i + 1);
      if (!member(i, item)) return Fault(Fault::Kind::member);
      ++i;
    }
    if (i < N) return length_fault(i);
    return {};
  }

  static Fault length_fault(std::size_t length) {
    return Fault(Fault::Kind::length, simdjson::SUCCESS, {}, length);
  }

  // Members usually come in the order of the shape, so the search for a name starts after the
  // member found last: a record written in that order costs one comparison per member.
  template <std::size_t N, class Member>
  [[gnu::always_inline]] Fault read_members(od::object& object, const Record<N>& shape,
                                            Member& member) {
    static_assert(N <= 64, "one bit per member");
    std::uint64_t seen = 0;
    std::size_t expected = 0;
    unknown_.clear();
    for (auto field_result : object) {
      od::field field;
      if (auto err = std::move(field_result).get(field)) return json_fault(err);
      std::string_view key;
      if (auto err = field.unescaped_key().get(key)) return json_fault(err);
      od::value& value = field.value();
      const std::size_t i = shape.lookup ? shape.lookup(key) : find(shape.names, key, expected);
      if (i == N) {
        if (!shape.check_unknown) continue;  // skipped by the iterator
        for (std::string_view k : unknown_)
          if (k == key) return duplicate(key);
        unknown_.push_back(key);
        if (auto err = validate(value)) return json_fault(err);
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return duplicate(shape.names[i]);
      seen |= bit;
      expected = i + 1 == N ? 0 : i + 1;
      if (!member(i, value)) return Fault(Fault::Kind::member);
    }
    if ((seen & shape.required_bits) == shape.required_bits) return {};
    // Only the members not seen are looked at, in member order.
    constexpr std::uint64_t all = N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << N) - 1;
    for (std::uint64_t rest = all & ~seen; rest != 0; rest &= rest - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(rest));
      if (shape.required[i]) return Fault(Fault::Kind::missing, simdjson::SUCCESS, shape.names[i]);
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
    return Fault(Fault::Kind::duplicate, simdjson::SUCCESS, name);
  }

  std::vector<std::string_view> unknown_;
};

}  // namespace text::json
