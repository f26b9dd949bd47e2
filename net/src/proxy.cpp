// Proxies from the environment. How it works: the variables are read once per request, lower
// case first, an empty value counting as unset. The proxy URL is read by hand, because user info
// is refused by the URL reader (and must never reach a message): an optional "http://", user
// info up to the last '@' of the authority, a host (IPv6 in brackets) and a port. The no_proxy
// list is matched entry by entry: host names as suffixes at a dot boundary, IP addresses and
// address blocks bit by bit.

#include "net/proxy.hpp"

#include "text/ascii.hpp"
#include "text/shown.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdlib>

namespace net {

namespace {

using ProxyResult = boost::system::result<Proxy, ProxyError>;

using text::iequals;

// An empty value counts as unset, so a variable set to nothing behaves as if it were absent.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = text::to_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters after the '%', so "%4" at the end or "%zz" is copied
    // through byte by byte, left as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Each decoded byte is taken as it is, e.g. "%3A" gives 3*16+10=58, a ':'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Standard base64 with padding.
std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], digits[n & 63]};
  }
  // One leftover byte gives two digits and "==", two give three digits and one '='; the missing
  // low bits are zero.
  if (const std::size_t left = bytes.size() - i; left > 0) {
    auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += {digits[n >> 18], digits[(n >> 12) & 63], left == 2 ? digits[(n >> 6) & 63] : '=', '='};
  }
  return out;
}

// Bytes above 0x7f pass, so a non-ASCII host name is kept as written; spaces, controls, DEL and
// the URL delimiters, ':' included, are refused.
bool is_host_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b != 0x7f && c != '/' && c != '?' && c != '#' && c != '@' && c != '[' &&
         c != ']' && c != '\\' && c != ':';
}

std::optional<boost::asio::ip::address> ip_address(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// The address as 16 bytes, an IPv4 address in its IPv4-mapped IPv6 form.
std::array<unsigned char, 16> bytes_of(const boost::asio::ip::address& address) {
  if (address.is_v6()) return address.to_v6().to_bytes();
  return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
}

// Whether `host` lies in the block `entry` ("a.b.c.d", "a.b.c.d/n", "v6", "v6/n", "[v6]").
bool in_block(const boost::asio::ip::address& host, std::string_view entry) {
  // Without a "/n" the whole address must match: 128 bits for IPv6, 32 for IPv4.
  std::size_t bits = 128;
  bool has_bits = false;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    // At most three digits are read, so the sum cannot overflow; a value such as 999 is refused
    // below by the 32 or 128 limit.
    if (digits.empty() || digits.size() > 3) return false;
    bits = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + static_cast<std::size_t>(c - '0');
    }
    has_bits = true;
    entry = entry.substr(0, slash);
  }
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
    entry = entry.substr(1, entry.size() - 2);
  auto block = ip_address(entry);
  if (!block) return false;
  if (block->is_v4()) {
    if (has_bits && bits > 32) return false;
    if (!has_bits) bits = 32;
    // Both addresses are compared in 16-byte form, so an IPv4 "/24" becomes 24+96=120 bits, and an
    // IPv4-mapped IPv6 host can match an IPv4 block.
    bits += 96;  // the mapped form's prefix
  } else if (bits > 128) {
    return false;
  }
  const auto a = bytes_of(host), b = bytes_of(*block);
  for (std::size_t i = 0; i < 16 && bits > 0; ++i) {
    const std::size_t take = bits >= 8 ? 8 : bits;
    // In a partial byte, take is below 8: with 3 bits left, 0xff << 5 is 0x1fe0, cut to 0xe0, so
    // only the top three bits count. An IPv6 "/0" compares nothing and matches every host.
    const auto mask = static_cast<unsigned char>(0xff << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// Whether the host name `host` is `name` or lies under it.
bool under(std::string_view host, std::string_view name) {
  // A leading "*.", leading dots and one trailing dot are dropped, so "*.example.com",
  // ".example.com" and "example.com." all mean example.com; an entry of only dots matches nothing.
  if (name.starts_with("*.")) name.remove_prefix(2);
  while (name.starts_with('.')) name.remove_prefix(1);
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  if (iequals(host, name)) return true;
  // A suffix counts only at a dot boundary: "a.example.com" lies under example.com because its
  // byte before the suffix is '.', but "badexample.com" does not.
  return host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
         iequals(host.substr(host.size() - name.size()), name);
}

}  // namespace

Proxies Proxies::from_environment() {
  Proxies proxies;
  // Plain http reads only the lower-case http_proxy, while https_proxy and no_proxy fall back to
  // their upper-case forms.
  proxies.http = variable("http_proxy").value_or("");
  proxies.https = variable("https_proxy").value_or(variable("HTTPS_PROXY").value_or(""));
  proxies.no_proxy = variable("no_proxy");
  if (!proxies.no_proxy) proxies.no_proxy = variable("NO_PROXY");
  return proxies;
}

std::string Proxy::authority() const {
  // A host holding ':' can only be an IPv6 literal, stored without brackets, so they are put back:
  // "::1" and 8080 give "[::1]:8080".
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return out + ":" + std::to_string(port);
}

ProxyResult parse_proxy(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // A URL without "://" is taken as a bare authority such as "proxy:3128".
  if (auto colon = text.find("://"); colon != std::string_view::npos) {
    const std::string scheme = text::to_lower(text.substr(0, colon));
    if (scheme != "http") {
      // A scheme made only of lower-case letters and digits is named in the error, e.g. "https";
      // any other scheme text is not quoted.
      bool plain = !scheme.empty();
      for (char c : scheme) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
      if (plain) return ProxyError{"unsupported proxy scheme \"" + scheme + "\" (only http)"};
      return ProxyError{"the proxy URL has no valid scheme"};
    }
    text.remove_prefix(colon + 3);
  }
  // The authority ends at the first '/', '?' or '#', so an '@' in a path cannot be taken for user
  // info.
  std::string_view authority = text.substr(0, text.find_first_of("/?#"));

  Proxy proxy;
  // The split is at the last '@', so a user name or password holding an unescaped '@' still
  // parses.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const auto colon = info.find(':');
    // The user name ends at the first ':', and it and the password are decoded apart, so an
    // escaped "%3A" stays inside the user name. With no ':' the colon is still sent, as "user:".
    std::string credentials = percent_decoded(info.substr(0, colon));
    credentials += ':';
    if (colon != std::string_view::npos) {
      const std::string password = percent_decoded(info.substr(colon + 1));
      credentials += password;
      // A proxy or a server that echoes the password, as written or as sent, is shown it
      // redacted.
      text::keep_secret(password);
      text::keep_secret(info.substr(colon + 1));
    }
    proxy.authorization = "Basic " + base64(credentials);
    // Only the encoded part after "Basic " is marked secret, so a shown header keeps its scheme
    // word.
    text::keep_secret(proxy.authorization.substr(6));
  }

  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return ProxyError{"the proxy URL has a bad IPv6 host"};
    const std::string_view literal = authority.substr(1, close - 1);
    auto address = ip_address(literal);
    if (!address || !address->is_v6()) return ProxyError{"the proxy URL has a bad IPv6 host"};
    // The address is written back in its normal text form, so IPv6 literals that differ only in
    // spelling give the same host and url.
    proxy.host = address->to_string();
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return ProxyError{"the proxy URL has a bad host"};
      port = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (char c : host)
      if (!is_host_char(c)) return ProxyError{"the proxy URL has a bad host"};
    // Host names are lower-cased; in "a:b:c" the port is "b:c", which the digit check refuses.
    proxy.host = text::to_lower(host);
  }
  if (proxy.host.empty()) return ProxyError{"the proxy URL has no host"};
  // An empty port, as in "host" or "host:", leaves the port Proxy already holds.
  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      // Checking before each digit keeps the value from overflowing: "6553600" stops at 655360,
      // while "99999" finishes the loop and is caught below.
      if (c < '0' || c > '9' || value > 65535) return ProxyError{"the proxy URL has a bad port"};
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return ProxyError{"the proxy URL has a bad port"};
    proxy.port = static_cast<std::uint16_t>(value);
  }
  proxy.url = "http://" + proxy.authority();
  return proxy;
}

bool on_no_proxy_list(std::string_view no_proxy, std::string_view host) {
  auto is_separator = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
  std::string_view trimmed = no_proxy;
  while (!trimmed.empty() && is_separator(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.remove_suffix(1);
  // A bare "*" turns proxying off only when it is the whole list, separators aside.
  if (trimmed == "*") return true;

  std::string_view name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  const auto address = ip_address(name);
  if (!address && name.ends_with('.')) name.remove_suffix(1);

  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    if (entry.empty()) continue;
    if (address ? in_block(*address, entry) : under(name, entry)) return true;
  }
  return false;
}

bool is_loopback(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (auto address = ip_address(host)) {
    if (address->is_v4()) return address->to_v4().is_loopback();
    const auto v6 = address->to_v6();
    if (v6.is_v4_mapped())
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  // Any name under localhost counts too, e.g. "api.localhost", compared without regard to case.
  return under(host, "localhost");
}

boost::system::result<std::optional<Proxy>, ProxyError> choose_proxy(const Proxies& proxies,
                                                                     const Target& target) {
  const std::string& url = target.tls ? proxies.https : proxies.http;
  if (url.empty()) return std::optional<Proxy>();
  // A set no_proxy replaces the loopback rule: with no_proxy=example.com, a request to localhost
  // goes through the proxy.
  if (proxies.no_proxy ? on_no_proxy_list(*proxies.no_proxy, target.host)
                       : is_loopback(target.host))
    return std::optional<Proxy>();
  // The proxy URL is parsed only when it will be used, so a bad one fails just the requests that
  // would go through it.
  auto proxy = parse_proxy(url);
  if (!proxy) return proxy.error();
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace net
