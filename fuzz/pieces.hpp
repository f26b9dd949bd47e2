#pragma once
// The fuzzer-chosen split of an input into pieces, shared by the targets that read a body as it
// arrives: up to 15 cut points come from the input's last bytes, the rest is the body.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct Split {
  std::string body;                      ///< the whole input body
  std::vector<std::string_view> pieces;  ///< the body in order, empty pieces included
};

/// Takes the cut points from the end of `data` and the body from the rest.
inline Split split(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int cuts = fdp.ConsumeIntegralInRange<int>(0, 15);
  std::vector<std::uint32_t> raw;
  for (int i = 0; i < cuts; ++i) raw.push_back(fdp.ConsumeIntegral<std::uint32_t>());
  Split s;
  s.body = fdp.ConsumeRemainingBytesAsString();
  std::vector<std::size_t> at;
  for (std::uint32_t r : raw) at.push_back(r % (s.body.size() + 1));
  std::sort(at.begin(), at.end());
  std::size_t from = 0;
  const std::string_view body = s.body;
  for (std::size_t to : at) {
    s.pieces.push_back(body.substr(from, to - from));
    from = to;
  }
  s.pieces.push_back(body.substr(from));
  return s;
}

}  // namespace fuzz
