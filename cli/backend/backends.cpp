// The rows of the back-end table. A back end adds its row here and its factory beside its
// strategy (backend/<name>.cpp).

#include "backend/backends.hpp"

#include <array>

#include "backend/gigachat.hpp"
#include "backend/ollama.hpp"
#include "backend/openai.hpp"

namespace brolt {
namespace {

constexpr std::array rows = {
    BackEnd{"ollama/", BackEnd::Match::prefix, "ollama/<model>",
            "You should provide Ollama configuration in the config file. See help -h or --help.",
            &make_ollama, &ollama_options},
    BackEnd{"giga", BackEnd::Match::whole, "giga",
            "You should provide GigaChat configuration in the config file. See help -h or --help.",
            &make_gigachat, &gigachat_options},
    BackEnd{"openai/", BackEnd::Match::prefix, "openai/<model>",
            "You should provide OpenAI configuration in the config file. See help -h or --help.",
            &make_openai, &openai_options},
};

}  // namespace

std::span<const BackEnd> back_ends() { return rows; }

const BackEnd* find_back_end(std::string_view selector, std::string& model) {
  for (const BackEnd& row : rows) {
    if (row.match == BackEnd::Match::whole ? selector == row.selector
                                           : selector.starts_with(row.selector)) {
      model.assign(row.match == BackEnd::Match::prefix ? selector.substr(row.selector.size())
                                                       : std::string_view());
      return &row;
    }
  }
  return nullptr;
}

std::vector<std::string_view> selector_beginnings() {
  std::vector<std::string_view> out;
  for (const BackEnd& row : rows) out.push_back(row.selector);
  return out;
}

std::vector<std::string_view> option_prefixes() {
  std::vector<std::string_view> out;
  for (const BackEnd& row : rows) out.push_back(row.options->prefix);
  return out;
}

std::string known_selectors() {
  std::string list;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) list += i + 1 == rows.size() ? " or " : ", ";
    list += '"';
    list += rows[i].shown;
    list += '"';
  }
  return list;
}

}  // namespace brolt
