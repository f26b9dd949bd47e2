#pragma once
// The asynchronous body of the program: settings, first-run notice, dispatch.

#include <boost/asio/awaitable.hpp>

#include "commandline/cli.hpp"
#include "outcome.hpp"

namespace brolt {

boost::asio::awaitable<Outcome> run(Cli cli);

}  // namespace brolt
