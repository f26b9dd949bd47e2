#pragma once
// The HTTP settings every back end sends its requests with.

#include "net/http.hpp"

namespace brolt {

struct Config;

/// The CA file and the time limits of the settings, named by their keys in time-limit errors,
/// and the User-Agent "brolt/<version>" of every request; proxies come from the environment.
net::Options http_options(const Config& settings);

}  // namespace brolt
