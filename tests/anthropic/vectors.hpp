#pragma once
// The wire samples of tests/vectors/anthropic.json, as the tests of this folder use them.

#include <nlohmann/json.hpp>

#include "support/sandbox.hpp"

namespace test {

/// The whole file.
inline const nlohmann::json& anthropic_vectors() {
  static const nlohmann::json all = nlohmann::json::parse(read_file(vector_path("anthropic.json")));
  return all;
}

}  // namespace test
