#pragma once
// Sizes that bound what is read from outside, owned once, and the words that name a bound in a
// message ("a record longer than 16 MiB"), made from the bound itself so that the two cannot
// drift apart.

#include <cstddef>
#include <string>

namespace text {

/// The longest record of a streamed answer, for every back end: a line of JSON records, a line
/// of an event stream, the data one event gathers. Beyond it the stream is refused.
inline constexpr std::size_t max_record = 16u << 20;

/// `bytes` as a message names a bound: "16 MiB", "64 KiB", else "<n> bytes".
inline std::string size_words(std::size_t bytes) {
  constexpr std::size_t kib = 1024, mib = kib * kib;
  if (bytes != 0 && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes != 0 && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace text
