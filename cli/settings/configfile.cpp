// Reading one settings file. The bytes are read whole (up to a size limit) with the system's
// errors kept for the message, then handed to the format's parser. JSON goes through nlohmann
// with a depth check on every value; YAML through yaml-cpp, whose node graph is copied into the
// tree with a depth limit and a node budget (aliases are shared in the graph but copied here, so
// a few lines could otherwise expand to billions of nodes). TOML lives in configtoml.cpp. Before
// any of them, a pre-scan of the bytes bounds the nesting (nesting.cpp): the parsers recurse.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "settings/configfile.hpp"

#include "descriptor.hpp"
#include "settings/nesting.hpp"
#include "text/utf8.hpp"

namespace brolt::settings {
namespace {

ConfigError error(std::string message) { return ConfigError{std::move(message)}; }

/// A successful result (ConfigError is constructible from text, so the value is named outright).
TreeResult ok(Tree tree) { return TreeResult(boost::system::in_place_value, std::move(tree)); }

// ---- JSON

struct TooDeep {};

// ---- YAML

constexpr std::size_t yaml_node_budget = 10'000;

bool is_digit(char c, int base) {
  if (base == 8) return c >= '0' && c <= '7';
  if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  return c >= '0' && c <= '9';
}

/// Skips a run of digits at `i`; whether there was at least one.
bool digits(std::string_view s, std::size_t& i, int base = 10) {
  const std::size_t from = i;
  while (i < s.size() && is_digit(s[i], base)) ++i;
  return i > from;
}

bool is_decimal_integer(std::string_view s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  return digits(s, i) && i == s.size();
}

bool is_prefixed_integer(std::string_view s, std::string_view prefix, int base) {
  if (!s.starts_with(prefix)) return false;
  std::size_t i = prefix.size();
  return digits(s, i, base) && i == s.size();
}

/// [-+]? ( "." digits | digits ( "." digits? )? ) ( [eE] [-+]? digits )?
bool is_float(std::string_view s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits(s, i)) return false;
  } else {
    if (!digits(s, i)) return false;
    if (i < s.size() && s[i] == '.') ++i, digits(s, i);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!digits(s, i)) return false;
  }
  return i == s.size();
}

/// A plain scalar typed by the YAML core schema: null, boolean, integer, float, else text.
Tree plain_scalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  const auto integer = [&](std::string_view digits, int base, bool negative) -> Tree {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::string(s);
    if (!negative) return value;
    if (value > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::string(s);
    return value == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                              : -static_cast<std::int64_t>(value);
  };
  if (is_decimal_integer(s)) {
    const bool negative = s[0] == '-';
    std::string_view digits(s);
    if (s[0] == '-' || s[0] == '+') digits.remove_prefix(1);
    Tree value = integer(digits, 10, negative);
    if (!value.is_string()) return value;
    return std::strtod(s.c_str(), nullptr);  // too large for 64 bits: still a number
  }
  if (is_prefixed_integer(s, "0o", 8)) return integer(std::string_view(s).substr(2), 8, false);
  if (is_prefixed_integer(s, "0x", 16)) return integer(std::string_view(s).substr(2), 16, false);
  if (is_float(s)) return std::strtod(s.c_str(), nullptr);
  for (const char* inf : {".inf", ".Inf", ".INF"}) {
    if (s == inf || s == std::string("+") + inf) return INFINITY;
    if (s == std::string("-") + inf) return -INFINITY;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return NAN;
  return s;
}

/// The deepest nesting of flow collections ("[" and "{" that open a value), found without
/// parsing: yaml-cpp takes microseconds per bracket, so a file of brackets is turned away here.
/// Quoted text and comments are skipped; a bracket inside a plain word does not count.
int flow_depth(std::string_view s) {
  int depth = 0, deepest = 0;
  char previous = '\n';  // the last character that is not a space
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      for (++i; i < s.size() && s[i] != c; ++i)
        if (c == '"' && s[i] == '\\') ++i;
    } else if (c == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '\n')) {
      while (i < s.size() && s[i] != '\n') ++i;
      previous = '\n';
      continue;
    } else if (c == '[' || c == '{') {
      if (!std::strchr(":,-[{?\n", previous)) {
        previous = 'a';  // part of a plain word
        continue;
      }
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    if (c != ' ' && c != '\t' && c != '\r') previous = c;
  }
  return deepest;
}

class YamlConverter {
 public:
  TreeResult convert(const YAML::Node& node, int depth) {
    if (++nodes_ > yaml_node_budget) return error("YAML document has too many nodes");
    if (depth > max_depth) return error("YAML document is nested too deeply");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return ok(nullptr);
      case YAML::NodeType::Scalar: {
        const std::string& s = node.Scalar();
        if (!text::is_valid_utf8(s)) return error(at(node) + "text is not valid UTF-8");
        if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return ok(s);
        return ok(plain_scalar(s));
      }
      case YAML::NodeType::Sequence: {
        Tree list = Tree::array();
        for (const auto& item : node) {
          auto value = convert(item, depth + 1);
          if (!value) return value;
          list.push_back(std::move(*value));
        }
        return ok(std::move(list));
      }
      case YAML::NodeType::Map: {
        Tree table = Tree::object();
        for (const auto& entry : node) {
          if (!entry.first.IsScalar()) return error(at(entry.first) + "a key must be text");
          const std::string& key = entry.first.Scalar();
          if (!text::is_valid_utf8(key)) return error(at(entry.first) + "key is not valid UTF-8");
          auto value = convert(entry.second, depth + 1);
          if (!value) return value;
          table[key] = std::move(*value);
        }
        return ok(std::move(table));
      }
    }
    return ok(nullptr);
  }

 private:
  static std::string at(const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    if (mark.is_null()) return {};
    return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
           ": ";
  }
  std::size_t nodes_ = 0;
};

}  // namespace

TreeResult parse_json(std::string_view bytes) {
  try {
    const auto guard = [](int depth, Tree::parse_event_t, Tree&) {
      if (depth > max_depth) throw TooDeep{};
      return true;
    };
    return ok(Tree::parse(bytes.begin(), bytes.end(), guard));
  } catch (const TooDeep&) {
    return error("JSON document is nested too deeply");
  } catch (const Tree::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 9: ..." without the tag.
    std::string what = e.what();
    if (what.starts_with("[json.exception.")) what.erase(0, what.find("] ") + 2);
    return error("invalid JSON: " + what);
  }
}

TreeResult parse_yaml(std::string_view bytes) {
  if (flow_depth(bytes) > max_depth) return error("YAML document is nested too deeply");
  try {
    const YAML::Node root = YAML::Load(std::string(bytes));
    auto tree = YamlConverter().convert(root, 0);
    if (tree && tree->is_null()) return ok(Tree::object());  // an empty document sets nothing
    return tree;
  } catch (const YAML::Exception& e) {
    return error(std::string("invalid YAML: ") + e.what());
  }
}

TreeResult parse(std::string_view bytes, Format format) {
  // Before any parser builds anything: they recurse as deep as the file nests.
  if (const auto deep = too_deep(bytes, format))
    return error("nested too deeply (more than " + std::to_string(max_depth) +
                 " levels of tables, keys and lists, at line " + std::to_string(deep->line) + ")");
  TreeResult tree = format == Format::toml   ? parse_toml(bytes)
                    : format == Format::yaml ? parse_yaml(bytes)
                                             : parse_json(bytes);
  if (tree && !tree->is_object()) return error("the top level is not a table");
  return tree;
}

TreeResult read_file(const std::filesystem::path& path, Format format) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error(std::string("cannot open it: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error(std::string("cannot read it: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return error("not a regular file");
  const std::string too_large = "larger than " + std::to_string(max_file_size) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > max_file_size) return error(too_large);
  const WholeRead read = read_whole(fd, max_file_size);
  if (read.error) return error(std::string("cannot read it: ") + std::strerror(read.error.value()));
  if (read.too_large) return error(too_large);
  return parse(read.bytes, format);
}

}  // namespace brolt::settings
