#pragma once
// HTTP proxies taken from the environment, read as curl reads them: which proxy, if any, carries
// a request to a given URL.

#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace net {

/// The proxy settings of a client, as the standard variables give them. An empty value counts as
/// unset.
struct Proxies {
  std::string http;  ///< proxy for http URLs: "http_proxy" (curl ignores "HTTP_PROXY"); "" for none
  std::string https;  ///< proxy for https URLs: "https_proxy", else "HTTPS_PROXY"; "" for none
  /// Hosts reached directly: "no_proxy", else "NO_PROXY". Unset: the loopback alone.
  std::optional<std::string> no_proxy;

  /// The variables as they are now.
  static Proxies from_environment();
};

/// Why a proxy URL cannot be used. The text never repeats the URL, which may hold a password.
struct ProxyError {
  std::string message;
};

/// A proxy to go through, read from a proxy URL.
struct Proxy {
  std::string host;           ///< lower-cased; an IPv6 literal without brackets
  std::uint16_t port = 1080;  ///< as written, else 1080 (curl's default)
  std::string url;            ///< "http://host:port": what messages show, never the credentials
  std::string authorization;  ///< "Basic ..." when the URL holds user info, else empty

  /// "host:port" with an IPv6 literal in brackets, as a CONNECT target or Host value.
  std::string authority() const;
};

/// Reads "[http://][user[:password]@]host[:port][/...]" (user and password percent-decoded). Any
/// scheme but http is refused.
boost::system::result<Proxy, ProxyError> parse_proxy(std::string_view text);

/// Whether `host` (IPv6 without brackets) is on the no_proxy list: "*" alone matches every host;
/// otherwise comma- or blank-separated entries, each a host name that matches itself and its
/// subdomains (a leading "." or "*." is dropped), an IP address, or an address block "a.b.c.d/n"
/// or "v6/n". Names are compared without regard to case; names never match IP addresses.
bool on_no_proxy_list(std::string_view no_proxy, std::string_view host);

/// Whether `host` is this machine's loopback: "localhost" or a name under ".localhost",
/// 127.0.0.0/8, ::1 (also written as an IPv4-mapped address).
bool is_loopback(std::string_view host);

/// The proxy for a request to `target`, or none when it goes direct: none when no proxy is set
/// for its scheme or the no_proxy list names its host; with no_proxy unset, loopback targets go
/// direct. A proxy URL that cannot be used is an error.
boost::system::result<std::optional<Proxy>, ProxyError> choose_proxy(const Proxies& proxies,
                                                                     const Target& target);

}  // namespace net
