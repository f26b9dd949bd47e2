#pragma once
// The request as the client checks it and writes it: shared by the sender (http.cpp) and the
// checks and renderings the program makes without sending (request.cpp).

#include <string>
#include <string_view>

#include "net/http.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"

namespace net::detail {

/// The request's URL parsed, its method a token, its headers well formed and none of those the
/// client sets itself; else a builder error.
Result<Target> check(const Request& request);

/// Whether the request carries a Content-Length (a body, or a method that expects one).
bool needs_length(std::string_view method, const std::string& body);

/// The request as it goes on the wire; through a proxy (plain http only) the target is the
/// absolute URL and the proxy's credentials follow Host; `user_agent`, when not empty, follows
/// them.
std::string request_bytes(const Request& request, const Target& target, const Proxy* proxy,
                          std::string_view user_agent = {});

}  // namespace net::detail
