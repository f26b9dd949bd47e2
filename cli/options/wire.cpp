// What one back end sends of a cast's options, by its mapping: each standard option under the
// member name the back end gives it, then the options of its own prefix under their member
// names. A member named twice keeps its place and takes the later value, so a prefixed option
// overrides the standard one sent as the same member.

#include <algorithm>
#include <cstdlib>

#include "options/options.hpp"
#include "text/quote.hpp"

namespace brolt::options {
namespace {

void put(std::vector<text::json::Member>& members, std::string_view name, const std::string& json) {
  auto it = std::find_if(members.begin(), members.end(),
                         [&](const text::json::Member& m) { return m.name == name; });
  if (it != members.end())
    it->json = json;
  else
    members.push_back({std::string(name), json});
}

// (strtod rather than from_chars: the program keeps the "C" locale, and from_chars for a double
// would bring the math library into every start of the program.)
double number_of(const std::string& json) { return std::strtod(json.c_str(), nullptr); }

}  // namespace

boost::system::result<Sent, std::string> for_back_end(const BackEndOptions& back_end,
                                                      const std::vector<Option>& resolved) {
  Sent sent;
  for (const Option& o : resolved) {
    if (const Standard* s = find_standard(o.name)) {
      const auto wire = std::find_if(back_end.standard.begin(), back_end.standard.end(),
                                     [&](const Wire& w) { return w.option == o.name; });
      if (wire == back_end.standard.end())
        return std::string(back_end.back_end) + " does not support the option " +
               text::quoted(o.name) + " (from " + o.origin.text() + ")";
      if (wire->max && number_of(o.json) > *wire->max)
        return "Invalid value " + o.json + " for the option " + text::quoted(o.name) + " from " +
               o.origin.text() + ": " + std::string(back_end.back_end) + " takes " +
               expected(*s, s->min, wire->max);
      put(sent.members, wire->member, o.json);
    } else if (o.name.starts_with(back_end.prefix)) {
      put(sent.members, std::string_view(o.name).substr(back_end.prefix.size()), o.json);
    } else {
      sent.ignored.push_back(o);
    }
  }
  return sent;
}

}  // namespace brolt::options
