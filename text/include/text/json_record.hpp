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
#include <cstddef>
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
  Fault read(Value& value, const Record<N>& shape, Member&& member) {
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

  template <std::size_t N, class Member>
  Fault read_members(od::object& object, const Record<N>& shape, Member& member) {
    std::array<bool, N> seen{};
    unknown_.clear();
    for (auto field_result : object) {
      od::field field;
      if (auto err = std::move(field_result).get(field)) return json_fault(err);
      std::string_view key;
      if (auto err = field.unescaped_key().get(key)) return json_fault(err);
      od::value& value = field.value();
      std::size_t i = 0;
      while (i < N && shape.names[i] != key) ++i;
      if (i == N) {
        if (!shape.check_unknown) continue;  // skipped by the iterator
        for (std::string_view k : unknown_)
          if (k == key) return duplicate(key);
        unknown_.push_back(key);
        if (auto err = validate(value)) return json_fault(err);
        continue;
      }
      if (seen[i]) return duplicate(shape.names[i]);
      seen[i] = true;
      if (!member(i, value)) return Fault(Fault::Kind::member);
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (shape.required[i] && !seen[i])
        return Fault(Fault::Kind::missing, simdjson::SUCCESS, shape.names[i]);
    }
    return {};
  }

  static Fault duplicate(std::string_view name) {
    return Fault(Fault::Kind::duplicate, simdjson::SUCCESS, name);
  }

  std::vector<std::string_view> unknown_;
};

}  // namespace text::json
