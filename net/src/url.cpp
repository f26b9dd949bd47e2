// Absolute URLs, read and written as the URL Standard does for hierarchical URLs. How it works:
// the input is trimmed of C0 controls and spaces and loses its tabs and line breaks; the scheme
// is read and lower-cased. A special scheme (http, https, ws, wss, ftp) skips any slashes or
// backslashes, then takes the authority up to the next '/', '\', '?' or '#': the host is an IPv6
// literal (Boost.URL checks it; we write it in the Standard's compressed form), an IPv4 address
// in any of the Standard's number forms (written dotted-decimal), or an ASCII domain (lower-cased,
// forbidden characters refused). The path has its dot segments resolved and is percent-encoded
// with the path set; the query and fragment with theirs. `file:` URLs and URLs without a host
// cannot carry a port. URLs with user info are refused: this client never sends credentials
// from a URL, and a URL holding a password would show it in every error text.

#include "net/url.hpp"

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "text/ascii.hpp"

namespace net {

namespace {

struct Parsed {
  std::string scheme;
  std::string host;  // serialised: IPv6 in brackets
  bool ip = false;
  std::optional<std::uint16_t> port;  // as written, when not the default
  std::string path;                   // at least "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

using ParseResult = boost::system::result<Parsed, UrlError>;

UrlError fail(std::string message) { return UrlError{std::move(message)}; }

// A text result (UrlError is itself constructible from a string, so say which one is meant).
boost::system::result<std::string, UrlError> ok(std::string text) {
  return {boost::system::in_place_value, std::move(text)};
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

using text::to_lower;
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void percent_encode(std::string& out, char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  auto b = static_cast<unsigned char>(c);
  out += '%';
  out += hex[b >> 4];
  out += hex[b & 15];
}

bool in_c0_set(unsigned char b) { return b < 0x20 || b >= 0x7f; }
bool in_fragment_set(unsigned char b) {
  return in_c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(unsigned char b, bool special) {
  return in_c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' ||
         (special && b == '\'');
}
bool in_path_set(unsigned char b) {
  return in_query_set(b, false) || b == '?' || b == '`' || b == '{' || b == '}';
}

// A path segment that means "." or ".." (also written with %2e).
int dots(std::string_view seg) {
  std::string s;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] == '%' && i + 2 < seg.size() && seg[i + 1] == '2' && to_lower(seg[i + 2]) == 'e') {
      s += '.';
      i += 2;
    } else {
      s += seg[i];
    }
  }
  if (s == ".") return 1;
  if (s == "..") return 2;
  return 0;
}

std::string serialise_path(std::string_view raw) {
  // raw starts after the authority; '\' already turned into '/'.
  std::vector<std::string> segments;
  bool trailing = false;
  std::size_t pos = raw.empty() ? std::string_view::npos : 1;  // skip the leading '/'
  while (pos != std::string_view::npos) {
    auto end = raw.find('/', pos);
    std::string_view seg = raw.substr(pos, end == raw.npos ? raw.npos : end - pos);
    bool last = end == raw.npos;
    int d = dots(seg);
    if (d == 2) {
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else if (d == 1) {
      trailing = last;
    } else {
      std::string enc;
      for (char c : seg) {
        if (in_path_set(static_cast<unsigned char>(c))) {
          percent_encode(enc, c);
        } else {
          enc += c;
        }
      }
      segments.push_back(std::move(enc));
      trailing = false;
    }
    pos = last ? raw.npos : end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (trailing || out.empty()) out += '/';
  return out;
}

// The URL Standard's IPv4 number: decimal, 0x hex or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (is_digit(c)) {
      d = c - '0';
    } else if (base == 16 && to_lower(c) >= 'a' && to_lower(c) <= 'f') {
      d = to_lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 0xffffffffULL * 256) return std::nullopt;  // far too big either way
  }
  return v;
}

// Whether the host's last label is a number, which makes it an IPv4 address.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto dot = host.rfind('.');
  std::string_view last = dot == host.npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         to_lower(last[1]) == 'x';
}

boost::system::result<std::string, UrlError> ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    auto dot = host.find('.', pos);
    parts.push_back(host.substr(pos, dot == host.npos ? host.npos : dot - pos));
    if (dot == host.npos) break;
    pos = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) {
    return fail("invalid IPv4 address");
  }
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(value >> 24) & 255,
                unsigned(value >> 16) & 255, unsigned(value >> 8) & 255, unsigned(value) & 255);
  return ok(buf);
}

boost::system::result<std::string, UrlError> ipv6(std::string_view inside) {
  auto parsed = boost::urls::parse_ipv6_address(inside);
  if (!parsed) return fail("invalid IPv6 address");
  auto bytes = parsed->to_bytes();
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", pieces[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return ok(std::move(out));
}

boost::system::result<std::string, UrlError> domain(std::string_view host) {
  std::string out;
  for (char c : host) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return fail("international domain names are not supported");
    if (b <= 0x20 || b == 0x7f ||
        std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return fail("invalid domain character");
    }
    out += to_lower(c);
  }
  return ok(std::move(out));
}

ParseResult parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::string_view s = text;

  Parsed url;
  std::size_t i = 0;
  if (s.empty() || !is_alpha(s[0])) return fail("relative URL without a base");
  while (i < s.size() &&
         (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) {
    url.scheme += to_lower(s[i]);
    ++i;
  }
  if (i >= s.size() || s[i] != ':') return fail("relative URL without a base");
  s.remove_prefix(i + 1);

  if (url.scheme == "file") return fail("URL cannot carry a port");
  const bool special = is_special(url.scheme);
  if (!special) {
    // Hierarchical non-special URLs ("foo://host/...") are not used here; without "//" there is
    // no host at all ("mailto:x", "localhost:11434").
    if (s.substr(0, 2) != "//") return fail("URL cannot carry a port");
    return fail("unsupported URL scheme");
  }
  std::string rest(s);
  auto backslash_end = rest.find_first_of("?#");
  for (std::size_t k = 0; k < std::min(backslash_end, rest.size()); ++k) {
    if (rest[k] == '\\') rest[k] = '/';
  }
  s = rest;
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);

  auto auth_end = s.find_first_of("/?#");
  std::string_view authority = s.substr(0, auth_end);
  s.remove_prefix(auth_end == s.npos ? s.size() : auth_end);
  if (authority.find('@') != authority.npos) return fail("URLs with user info are not supported");

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == authority.npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid IPv6 address");
      port = after.substr(1);
    }
  } else if (auto colon = authority.find(':'); colon != authority.npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("empty host");
  if (host.front() == '[') {
    auto literal = ipv6(host.substr(1, host.size() - 2));
    if (!literal) return literal.error();
    url.host = std::move(*literal);
    url.ip = true;
  } else {
    // Percent-encoded hosts are decoded first; anything left that is not ASCII is refused.
    std::string decoded;
    for (std::size_t k = 0; k < host.size(); ++k) {
      if (host[k] == '%' && k + 2 < host.size() &&
          std::isxdigit(static_cast<unsigned char>(host[k + 1])) &&
          std::isxdigit(static_cast<unsigned char>(host[k + 2]))) {
        decoded += static_cast<char>(std::stoi(std::string(host.substr(k + 1, 2)), nullptr, 16));
        k += 2;
      } else {
        decoded += host[k];
      }
    }
    auto name = domain(decoded);
    if (!name) return name.error();
    if (name->empty()) return fail("empty host");
    if (ends_in_number(*name)) {
      auto address = ipv4(*name);
      if (!address) return address.error();
      url.host = std::move(*address);
      url.ip = true;
    } else {
      url.host = std::move(*name);
    }
  }
  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      if (!is_digit(c)) return fail("invalid port number");
      value = value * 10 + (c - '0');
      if (value > 65535) return fail("invalid port number");
    }
    if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
  }

  auto query_at = s.find('?');
  auto fragment_at = s.find('#');
  if (fragment_at != s.npos && query_at != s.npos && query_at > fragment_at) query_at = s.npos;
  std::string_view path = s.substr(0, std::min(query_at, fragment_at));
  url.path = serialise_path(path);
  if (query_at != s.npos) {
    std::string q;
    for (char c :
         s.substr(query_at + 1, fragment_at == s.npos ? s.npos : fragment_at - query_at - 1)) {
      if (in_query_set(static_cast<unsigned char>(c), true)) {
        percent_encode(q, c);
      } else {
        q += c;
      }
    }
    url.query = std::move(q);
  }
  if (fragment_at != s.npos) {
    std::string f;
    for (char c : s.substr(fragment_at + 1)) {
      if (in_fragment_set(static_cast<unsigned char>(c))) {
        percent_encode(f, c);
      } else {
        f += c;
      }
    }
    url.fragment = std::move(f);
  }
  return url;
}

std::string serialise(const Parsed& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

boost::system::result<std::string, UrlError> with_port(std::string_view base, std::uint16_t port) {
  auto parsed = parse(base);
  if (!parsed) return parsed.error();
  Parsed& url = *parsed;
  if (port == default_port(url.scheme)) {
    url.port.reset();
  } else {
    url.port = port;
  }
  return ok(serialise(url));
}

boost::system::result<Target, UrlError> parse_target(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error();
  const Parsed& url = *parsed;
  if (url.scheme != "http" && url.scheme != "https") return fail("URL scheme is not http or https");
  Target target;
  target.tls = url.scheme == "https";
  target.ip = url.ip;
  target.port = url.port.value_or(*default_port(url.scheme));
  target.host_header = url.host;
  if (url.port) target.host_header += ":" + std::to_string(*url.port);
  target.host = url.host.front() == '[' ? url.host.substr(1, url.host.size() - 2) : url.host;
  target.path = url.path;
  if (url.query) target.path += "?" + *url.query;
  target.href = serialise(url);
  return target;
}

// The endpoint is joined to the URL as it is serialised, so the scheme and host are checked and
// normalised once, by the parser that will send the request: after "scheme://" the first "/"
// starts the path, the first "?" the query, the first "#" the fragment (none of them can appear
// earlier in a serialised URL).
boost::system::result<std::string, UrlError> join_path(std::string_view base,
                                                       std::string_view path) {
  auto target = parse_target(base);
  if (!target) return target.error();
  std::string_view href = target->href;
  href = href.substr(0, href.find('#'));
  const std::size_t authority = href.find("://") + 3;
  const std::size_t start = std::min(href.find('/', authority), href.size());
  const std::size_t query = std::min(href.find('?', start), href.size());
  std::string_view head = href.substr(0, query);
  while (head.size() > start && head.back() == '/') head.remove_suffix(1);
  std::string url;
  url.reserve(href.size() + path.size());
  url += head;
  url += path;
  url += href.substr(query);
  return ok(std::move(url));
}

}  // namespace net
