// Writing the request body: every member in its fixed order, an unset one written as null, with
// the object writer of text/. The options object is the sixteen members of Options, each
// replaced by a given option of its name, then the given options of other names.

#include "ollama/request.hpp"

#include <algorithm>
#include <iterator>

#include "text/json_writer.hpp"

namespace ollama {
namespace {

using text::json::Member;

/// The members of Options, in the order they are written.
constexpr std::string_view fixed_names[] = {
    "mirostat",   "mirostat_eta",  "mirostat_tau",   "num_ctx",     "num_gqa", "num_gpu",
    "num_thread", "repeat_last_n", "repeat_penalty", "temperature", "seed",    "stop",
    "tfs_z",      "num_predict",   "top_k",          "top_p"};

const Member* find(const std::vector<Member>& given, std::string_view name) {
  for (const Member& m : given)
    if (m.name == name) return &m;
  return nullptr;
}

void write_options(text::json::Writer& w, const Options& o, const std::vector<Member>& given) {
  const auto member = [&](std::string_view name, const auto& value) {
    if (const Member* m = find(given, name))
      w.member(*m);
    else
      w.member(name, value);
  };
  w.open_object();
  member("mirostat", o.mirostat);
  member("mirostat_eta", o.mirostat_eta);
  member("mirostat_tau", o.mirostat_tau);
  member("num_ctx", o.num_ctx);
  member("num_gqa", o.num_gqa);
  member("num_gpu", o.num_gpu);
  member("num_thread", o.num_thread);
  member("repeat_last_n", o.repeat_last_n);
  member("repeat_penalty", o.repeat_penalty);
  member("temperature", o.temperature);
  member("seed", o.seed);
  member("stop", o.stop);
  member("tfs_z", o.tfs_z);
  member("num_predict", o.num_predict);
  member("top_k", o.top_k);
  member("top_p", o.top_p);
  for (const Member& m : given)
    if (std::find(std::begin(fixed_names), std::end(fixed_names), m.name) == std::end(fixed_names))
      w.member(m);
  w.close_object();
}

}  // namespace

void write_json(std::string& out, const Request& r) {
  text::json::Writer w(out);
  w.open_object();
  w.member("model", r.model);
  w.member("prompt", r.prompt);
  w.member("images", r.images);
  w.key("options");
  if (r.options || !r.given_options.empty())
    write_options(w, r.options.value_or(Options{}), r.given_options);
  else
    w.value(std::nullopt);
  w.member("system", r.system);
  w.member("template", r.template_text);
  w.member("context", r.context);
  w.member("format", r.format);
  w.member("keep_alive", r.keep_alive);
  w.member("stream", r.stream);
  w.close_object();
}

boost::system::result<std::string, net::UrlError> generate_endpoint(std::string_view api_url,
                                                                    std::uint16_t api_port) {
  auto base = net::with_port(api_url, api_port);
  if (!base) return base.error();
  return {boost::system::in_place_value, *base + "api/generate"};
}

}  // namespace ollama
