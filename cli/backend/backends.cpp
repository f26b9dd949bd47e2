// The selector rules over the rows of the table of back ends.

#include "backend/backends.hpp"

#include "options/options.hpp"

namespace brolt {

// Rows are tried in the order services() gives them, and the first match wins, so an earlier
// prefix row can shadow a later one. With no match it returns nullptr and leaves `model` as it
// was.
const BackEnd* find_back_end(std::string_view selector, std::string& model) {
  for (const BackEnd* row : services()) {
    if (row->match == BackEnd::Match::whole ? selector == row->selector
                                            : selector.starts_with(row->selector)) {
      // A prefix row's model is what follows its selector: selector "x:" with input "x:m" yields
      // "m". A whole row clears `model`.
      model.assign(row->match == BackEnd::Match::prefix ? selector.substr(row->selector.size())
                                                        : std::string_view());
      return row;
    }
  }
  return nullptr;
}

std::vector<std::string_view> selector_beginnings() {
  std::vector<std::string_view> out;
  for (const BackEnd* row : services()) out.push_back(row->selector);
  return out;
}

std::vector<std::string_view> option_prefixes() {
  std::vector<std::string_view> out;
  for (const BackEnd* row : services()) out.push_back(row->options->prefix);
  return out;
}

std::string known_selectors() {
  const auto rows = services();
  std::string list;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // With three rows the list reads "a", "b" or "c". With one row it has no separator.
    if (i != 0) list += i + 1 == rows.size() ? " or " : ", ";
    list += '"';
    list += rows[i]->shown;
    list += '"';
  }
  return list;
}

}  // namespace brolt
