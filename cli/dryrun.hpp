#pragma once
// The dry run of a cast: the requests a back end would send, shown instead of sent.

#include <string_view>
#include <vector>

#include "net/http.hpp"

namespace brolt {

/// Checks each request as sending it would (URL, header values, the proxy that applies, the CA
/// file) and writes it on standard output as a person reads it, sensitive values redacted: the
/// method and URL, the header lines, a blank line, the body as it would go (and a line feed when
/// it does not end with one); a blank line between two requests. `first_line` (the model and
/// where it came from) and a blank line come before the first request. A request that could not
/// be sent → Fatal with the HTTP error text, before anything of it is written.
void show_requests(std::string_view first_line, const std::vector<net::Request>& requests,
                   const net::Options& options);

}  // namespace brolt
