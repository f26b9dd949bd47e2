// The settings' HTTP options, shared by every back end's factory.

#include "backend/http.hpp"

#include "settings/config.hpp"
#include "version.hpp"

namespace brolt {

net::Options http_options(const Config& settings) {
  net::Options options;
  options.ca_file = settings.ca_file();
  options.connect_timeout = settings.connect_timeout();
  options.idle_timeout = settings.idle_timeout();
  options.connect_limit_name = "net.connect_timeout";
  options.idle_limit_name = "net.idle_timeout";
  options.user_agent = "brolt/" BROLT_VERSION;
  return options;
}

}  // namespace brolt
