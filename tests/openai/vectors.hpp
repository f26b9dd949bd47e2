#pragma once
// The wire samples of tests/vectors/openai.json, as the tests of this folder use them.

#include <nlohmann/json.hpp>

#include <string>

#include "support/sandbox.hpp"

namespace test {

/// The whole file.
inline const nlohmann::json& openai_vectors() {
  static const nlohmann::json all = nlohmann::json::parse(read_file(vector_path("openai.json")));
  return all;
}

/// A member that is a string, or "" when it is null or absent.
inline std::string text_or_empty(const nlohmann::json& sample, const char* name) {
  if (!sample.contains(name) || sample.at(name).is_null()) return {};
  return sample.at(name).get<std::string>();
}

}  // namespace test
