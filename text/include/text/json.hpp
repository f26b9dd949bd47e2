#pragma once
// Byte-exact JSON writing helpers shared by every request writer (namespace text::json). Each
// appends to `out`; none allocates beyond growing `out`.

#include <cstdint>
#include <string>
#include <string_view>

namespace text::json {

/// `s` as a JSON string with its quotes: `"` and `\` escaped, \b \f \n \r \t, other control
/// characters as \u00xx (lower-case hex), every other byte (UTF-8 included) as it is.
void write_string(std::string& out, std::string_view s);

/// The shortest decimal that reads back as the same float: "1.0", "0.1", "0.25", "1e-7", "1e20",
/// "1.5e-9" ("-" for negatives, ".0" on integral values, an exponent without "+" or leading
/// zeros when the magnitude is below 1e-6 or at least 1e13); NaN and infinities as null.
void write_f32(std::string& out, float value);

/// A signed integer in plain decimal.
void write_i64(std::string& out, std::int64_t value);
/// An unsigned integer in plain decimal.
void write_u64(std::string& out, std::uint64_t value);
/// true or false.
void write_bool(std::string& out, bool value);
/// null.
void write_null(std::string& out);

}  // namespace text::json
