#pragma once
// The cast command: one grimoire, the user's words, a back end chosen by the model selector.

#include <boost/asio/awaitable.hpp>

#include "commandline/cli.hpp"
#include "outcome.hpp"
#include "settings/config.hpp"

namespace brolt {

boost::asio::awaitable<Outcome> cast(Cast args, const Config& config);

}  // namespace brolt
