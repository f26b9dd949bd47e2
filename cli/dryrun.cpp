// The dry run. Each request is checked with the options it would be sent with, so that a dry run
// fails where the real one would fail before any traffic, then rendered by net (which alone
// knows how the request goes on the wire and which values are sensitive) and written.

#include "dryrun.hpp"

#include <string>

#include "fatal.hpp"
#include "output.hpp"

namespace brolt {

void show_requests(std::string_view first_line, const std::vector<net::Request>& requests,
                   const net::Options& options) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (auto valid = net::validate(requests[i], options); !valid)
      throw Fatal(valid.error().to_string());
    auto text = net::describe(requests[i], options);
    if (!text) throw Fatal(text.error().to_string());
    if (text->empty() || text->back() != '\n') *text += '\n';
    if (i != 0) text->insert(0, "\n");
    if (i == 0) text->insert(0, std::string(first_line) + "\n\n");
    out::write(*text);
  }
}

}  // namespace brolt
