// How it works: the load remembers which file set each key (Config::origins). A back end's
// secret is the user's own when it came from the environment variable or the per-user settings
// set its key. Each of the keys that decide where it goes (the row's routes) is then checked: a
// value that a project file (found by the upward lookup, so possibly a cloned repository's) set
// is named with the host the secret reaches through it. The CA file decides whom the first of
// those endpoints may be, so it is named with that endpoint's host.

#include "settings/credential.hpp"

#include <vector>

#include "net/url.hpp"
#include "text/quote.hpp"
#include "text/shown.hpp"

namespace brolt {
namespace {

/// The host (and port, when not the default) of `url`, or the whole URL quoted when it is not one.
std::string host_of(const std::string& url) {
  auto target = net::parse_target(url);
  return target ? target->host_header : text::quoted(url);
}

const Origin* origin(const Config& config, std::string_view key) {
  auto it = config.origins.find(key);
  return it == config.origins.end() ? nullptr : &it->second;
}

}  // namespace

std::string credential_warnings(const Config& config, const Service& back_end) {
  const Secret* secret = back_end.secret;
  if (secret == nullptr || !secret->present(config)) return {};
  if (const Origin* set = origin(config, secret->key);
      set != nullptr && set->layer != Layer::user && secret->from_key(config))
    return {};
  std::vector<Route> routes = secret->routes(config);
  if (!routes.empty())
    routes.push_back({"tls.ca_file", !config.ca_file().empty(), routes[0].reaches});
  std::string lines;
  for (const Route& route : routes) {
    const Origin* from = origin(config, route.key);
    if (!route.set || from == nullptr || from->layer != Layer::project) continue;
    lines += "Warning: " + text::quoted(from->file.string()) + " sets " + route.key + "; " +
             std::string(secret->owned) + " goes to " + host_of(route.reaches) + "\n";
  }
  return lines;
}

void keep_secrets(const Config& config) {
  for (const Service* row : services())
    if (row->secret != nullptr && row->secret->value != nullptr)
      if (const std::optional<std::string> secret = row->secret->value(config))
        text::keep_secret(*secret);
}

}  // namespace brolt
