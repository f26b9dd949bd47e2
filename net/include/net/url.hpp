#pragma once
// Absolute URLs: parse, replace the port, serialise as the URL Standard does for http(s) URLs.

#include <boost/system/result.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

/// Why a base URL cannot be used; `message` is the parser's description of the problem.
struct UrlError {
  std::string message;
};

/// Parses `base` as an absolute URL, sets its port to `port` (replacing any written port) and
/// returns its serialisation: scheme and host lower-cased, a default port left out, an empty path
/// of an http, https, ws or wss URL written "/". Fails when `base` is not an absolute URL
/// ("relative URL without a base", "empty host", ...) or cannot carry a port (no host, or the file
/// scheme: "cannot be a base" / "URL cannot carry a port").
boost::system::result<std::string, UrlError> with_port(std::string_view base, std::uint16_t port);

/// `path` joined to the base URL `base`: the URL as parse_target() serialises it, its path
/// without the slashes it ends with, then `path` (which begins with "/"), then its query; a
/// fragment is dropped. Fails as parse_target() does when `base` is not an absolute http(s) URL.
/// ("https://h/v1/?q" and "/messages" → "https://h/v1/messages?q".)
boost::system::result<std::string, UrlError> join_path(std::string_view base,
                                                       std::string_view path);

/// The parts of an http or https URL that a connection needs.
struct Target {
  bool tls = false;
  std::string host;  ///< as written for the Host header and SNI: brackets kept off IPv6 literals
  std::uint16_t port = 0;
  std::string path;         ///< path and query, at least "/"
  std::string host_header;  ///< host, with ":port" when it is not the scheme's default
  bool ip = false;          ///< whether the host is an IP literal (no SNI; the IP is verified)
  std::string href;         ///< the whole URL, serialised
};

/// Splits an absolute http(s) URL into its connection parts; fails with a description otherwise.
boost::system::result<Target, UrlError> parse_target(std::string_view url);

}  // namespace net
