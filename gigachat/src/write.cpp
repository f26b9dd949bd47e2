// JSON writing of requests with text/'s object writer, which keeps the separator and indentation
// state. Optional members are left out when unset.

#include "gigachat/api.hpp"

#include "text/json_writer.hpp"

namespace gigachat {
namespace {

using text::json::Writer;

void message(Writer& w, const ChatMessage& m) {
  w.open_object();
  w.key("role");
  if (m.role)
    w.value(json_name(*m.role));
  else
    w.value(std::nullopt);
  w.member("content", m.content);
  w.close_object();
}

}  // namespace

void write_json(std::string& out, const ChatMessage& m, Layout layout) {
  Writer w(out, layout == Layout::indented);
  message(w, m);
}

void write_json(std::string& out, const ChatCompletionRequest& r, Layout layout) {
  Writer w(out, layout == Layout::indented);
  w.open_object();
  w.member("model", r.model);
  w.key("messages");
  w.open_array();
  for (const auto& m : r.messages) {
    w.element();
    message(w, m);
  }
  w.close_array();
  w.member_if("temperature", r.temperature);
  w.member_if("top_p", r.top_p);
  w.member_if("n", r.n);
  w.member_if("stream", r.stream);
  w.member_if("max_tokens", r.max_tokens);
  w.member_if("repetition_penalty", r.repetition_penalty);
  w.member_if("update_interval", r.update_interval);
  for (const text::json::Member& m : r.given) w.member(m);
  w.close_object();
}

}  // namespace gigachat
