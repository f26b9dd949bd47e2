// Writing the request body: every member in its fixed order, an unset one written as null, with
// the object writer of text/.

#include "ollama/request.hpp"

#include "text/json_writer.hpp"

namespace ollama {
namespace {

void write_options(text::json::Writer& w, const Options& o) {
  w.open_object();
  w.member("mirostat", o.mirostat);
  w.member("mirostat_eta", o.mirostat_eta);
  w.member("mirostat_tau", o.mirostat_tau);
  w.member("num_ctx", o.num_ctx);
  w.member("num_gqa", o.num_gqa);
  w.member("num_gpu", o.num_gpu);
  w.member("num_thread", o.num_thread);
  w.member("repeat_last_n", o.repeat_last_n);
  w.member("repeat_penalty", o.repeat_penalty);
  w.member("temperature", o.temperature);
  w.member("seed", o.seed);
  w.member("stop", o.stop);
  w.member("tfs_z", o.tfs_z);
  w.member("num_predict", o.num_predict);
  w.member("top_k", o.top_k);
  w.member("top_p", o.top_p);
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
  if (r.options)
    write_options(w, *r.options);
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
