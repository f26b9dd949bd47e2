// Checking a request before anything is sent, writing it as it goes on the wire, and showing it
// (with its secrets replaced) for a dry run. Nothing here touches the network.

#include "request.hpp"

#include "text/ascii.hpp"

namespace net {
namespace {

using text::iequals;

// The token characters of HTTP are letters, digits and the fifteen listed symbols; anything else,
// space included, ends a token.
bool is_tchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

// A field value: no control characters but the tab (so no CR, LF or NUL).
bool is_field_value(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

// The auth scheme is kept as written, e.g. "bearer xyz" shows "bearer <redacted>"; any other value
// is replaced whole.
std::string redacted(std::string_view value) {
  for (std::string_view scheme : {"Basic ", "Bearer "}) {
    if (value.size() >= scheme.size() && iequals(value.substr(0, scheme.size()), scheme))
      return std::string(value.substr(0, scheme.size())) + "<redacted>";
  }
  return "<redacted>";
}

}  // namespace

namespace detail {

Result<Target> check(const Request& request) {
  auto target = parse_target(request.url);
  // The URL is not shown: it did not parse, so it is not known as a URL.
  if (!target) return Error{ErrorKind::builder, {}, 0, target.error().message};
  auto fail = [&](std::string cause) {
    return Error{ErrorKind::builder, target->href, 0, std::move(cause)};
  };
  if (!is_token(request.method)) return fail("invalid HTTP method");
  for (const Header& header : request.headers) {
    if (!is_token(header.name)) return fail("invalid header name");
    if (!is_field_value(header.value)) return fail("invalid header value");
    // These names are refused in any letter case because the client frames the message itself, and
    // request_bytes writes Host and Content-Length.
    for (std::string_view own : {"host", "content-length", "transfer-encoding"}) {
      if (iequals(header.name, own)) return fail("header " + header.name + " is set by the client");
    }
  }
  return *target;
}

bool needs_length(std::string_view method, const std::string& body) {
  // A GET with no body gets no Content-Length, while a POST with none gets "Content-Length: 0";
  // the method match is case-sensitive, so "post" does not count.
  return !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

std::string request_bytes(const Request& request, const Target& target, const Proxy* proxy,
                          std::string_view user_agent) {
  std::string out;
  out.reserve(64 + request.body.size());
  out += request.method;
  out += ' ';
  if (proxy) {
    out += "http://";
    out += target.host_header;
  }
  out += target.path;
  out += " HTTP/1.1\r\nHost: ";
  out += target.host_header;
  out += "\r\n";
  // The header order is fixed: Host, then the proxy's credentials, User-Agent, the caller's
  // headers in their order, and Content-Length last.
  if (proxy && !proxy->authorization.empty()) {
    out += "Proxy-Authorization: ";
    out += proxy->authorization;
    out += "\r\n";
  }
  if (!user_agent.empty()) {
    out += "User-Agent: ";
    out += user_agent;
    out += "\r\n";
  }
  for (const Header& header : request.headers) {
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
  if (needs_length(request.method, request.body)) {
    out += "Content-Length: ";
    out += std::to_string(request.body.size());
    out += "\r\n";
  }
  out += "\r\n";
  out += request.body;
  return out;
}

}  // namespace detail

using detail::check;
using detail::needs_length;

// Runs the same checks as sending and discards the parsed target.
Result<void> validate(const Request& request) {
  auto target = check(request);
  if (!target) return target.error();
  return {};
}

Result<std::string> describe(const Request& request) { return describe(request, Options{}); }

Result<std::string> describe(const Request& request, const Options& options) {
  auto target = check(request);
  if (!target) return target.error();
  // Unlike the wire form, this shows the full href, ends lines with LF only and writes no
  // Proxy-Authorization, whether or not a proxy would be used.
  std::string out = request.method + " " + target->href + "\nHost: " + target->host_header + "\n";
  if (!options.user_agent.empty()) out += "User-Agent: " + options.user_agent + "\n";
  for (const Header& header : request.headers) {
    out += header.name;
    out += ": ";
    // Only headers marked sensitive are redacted; the body below is shown as it is.
    out += header.sensitive == Sensitive::yes ? redacted(header.value) : header.value;
    out += '\n';
  }
  if (needs_length(request.method, request.body))
    out += "Content-Length: " + std::to_string(request.body.size()) + "\n";
  out += '\n';
  out += request.body;
  return out;
}

}  // namespace net
