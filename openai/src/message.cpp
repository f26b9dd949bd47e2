// The status line of a refused answer.

#include "openai/message.hpp"

#include "net/error.hpp"
#include "text/shown.hpp"

namespace openai {

std::string status_line(unsigned status, std::string_view reason) {
  std::string out = std::to_string(status);
  out += ' ';
  const std::string phrase = text::shown(reason);
  if (phrase.empty())
    out += net::reason_phrase(status);
  else
    out += phrase;
  return out;
}

}  // namespace openai
