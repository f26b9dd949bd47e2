// The front-matter reader and the metadata rendering. The reader walks the text line by line
// (LF ends a line, a CR before it is dropped): the first line must be a "---" delimiter, the front
// matter runs to the next one (or to the end), and each "key: value" line is kept, the last of a
// key winning. Only then are the values typed; a missing title or a tags value that is not a
// bracketed list fails the reading of the four fields, which gives their defaults. The `model`
// key and the keys of generation options stand apart from them: they are kept whatever becomes
// of the four.

#include "grimoire/document.hpp"

#include <map>
#include <optional>

#include "options/options.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

/// Splits the text of a bracketed list, or nothing when `value` is not one.
std::optional<std::vector<std::string>> parse_list(std::string_view value) {
  if (value.size() < 2 || value.front() != '[' || value.back() != ']') return std::nullopt;
  std::vector<std::string> items;
  std::string_view rest = value.substr(1, value.size() - 2);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = text::trim(rest.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text), done_(text.empty()) {}
  /// The next line without its line end, or nothing after the last one.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    std::string_view line;
    const std::size_t lf = rest_.find('\n');
    if (lf == std::string_view::npos) {
      line = rest_;
      done_ = true;
    } else {
      line = rest_.substr(0, lf);
      rest_.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
  }

 private:
  std::string_view rest_;
  bool done_;
};

bool is_delimiter(std::string_view line) { return text::trim(line) == "---"; }

/// The four fields from the front matter's values, or their defaults when the reading fails.
GrimoireMetadata read_fields(const std::map<std::string_view, std::string_view>& values) {
  const auto title = values.find("title");
  if (title == values.end()) return {};
  GrimoireMetadata meta;
  meta.title = title->second;
  if (const auto it = values.find("author"); it != values.end()) meta.author = it->second;
  if (const auto it = values.find("description"); it != values.end()) meta.description = it->second;
  if (const auto it = values.find("tags"); it != values.end()) {
    auto tags = parse_list(it->second);
    if (!tags) return {};
    meta.tags = std::move(*tags);
  }
  return meta;
}

}  // namespace

GrimoireMetadata get_meta(std::string_view text) {
  Lines lines(text);
  const auto first = lines.next();
  if (!first || !is_delimiter(*first)) return {};

  std::map<std::string_view, std::string_view> values;  // last occurrence wins
  std::vector<std::string_view> option_keys;            // in order of first appearance
  while (const auto line = lines.next()) {
    if (is_delimiter(*line)) break;
    const std::size_t colon = line->find(':');
    if (colon == std::string_view::npos) continue;  // also skips lines empty after trimming
    const std::string_view key = text::trim(line->substr(0, colon));
    if (options::is_option_key(key) && !values.contains(key)) option_keys.push_back(key);
    values[key] = text::trim(line->substr(colon + 1));
  }

  GrimoireMetadata meta = read_fields(values);
  if (const auto it = values.find("model"); it != values.end() && !it->second.empty())
    meta.model = std::string(it->second);
  for (const std::string_view key : option_keys)
    meta.options.emplace_back(std::string(key), std::string(values[key]));
  return meta;
}

std::string render(const GrimoireMetadata& meta) {
  std::string tags = "[";
  for (std::size_t i = 0; i < meta.tags.size(); ++i) {
    if (i > 0) tags += ", ";
    tags += text::quoted(meta.tags[i]);
  }
  tags += "]";
  return "\n Author: " + meta.author + " \n Title: " + meta.title + " \n Tags: " + tags +
         " \n Description: " + meta.description;
}

}  // namespace brolt
