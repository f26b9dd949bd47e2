// JSON writing of requests. A small writer keeps the separator and indentation state: before
// each member or element it writes the comma and, in the indented layout, a line break and two
// spaces per level; a container closed without content stays "[]" / "{}".

#include "gigachat/api.hpp"

#include "text/json.hpp"

namespace gigachat {
namespace {

class Writer {
 public:
  Writer(std::string& out, Layout layout) : out_(out), indented_(layout == Layout::indented) {}

  void open(char c) {
    out_.push_back(c);
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    --depth_;
    if (indented_ && !first_) newline();
    out_.push_back(c);
    first_ = false;
  }
  void key(std::string_view name) {
    separate();
    text::json::write_string(out_, name);
    out_.append(indented_ ? ": " : ":");
  }
  void element() { separate(); }
  std::string& out() { return out_; }

 private:
  void separate() {
    if (!first_) out_.push_back(',');
    if (indented_) newline();
    first_ = false;
  }
  void newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(2 * depth_), ' ');
  }

  std::string& out_;
  bool indented_;
  int depth_ = 0;
  bool first_ = true;
};

void message(Writer& w, const ChatMessage& m) {
  w.open('{');
  w.key("role");
  if (m.role)
    text::json::write_string(w.out(), json_name(*m.role));
  else
    text::json::write_null(w.out());
  w.key("content");
  text::json::write_string(w.out(), m.content);
  w.close('}');
}

void optional_f32(Writer& w, std::string_view name, const std::optional<float>& v) {
  if (!v) return;
  w.key(name);
  text::json::write_f32(w.out(), *v);
}

void optional_i64(Writer& w, std::string_view name, const std::optional<std::int64_t>& v) {
  if (!v) return;
  w.key(name);
  text::json::write_i64(w.out(), *v);
}

}  // namespace

void write_json(std::string& out, const ChatMessage& m, Layout layout) {
  Writer w(out, layout);
  message(w, m);
}

void write_json(std::string& out, const ChatCompletionRequest& r, Layout layout) {
  Writer w(out, layout);
  w.open('{');
  w.key("model");
  text::json::write_string(out, r.model);
  w.key("messages");
  w.open('[');
  for (const auto& m : r.messages) {
    w.element();
    message(w, m);
  }
  w.close(']');
  optional_f32(w, "temperature", r.temperature);
  optional_f32(w, "top_p", r.top_p);
  optional_i64(w, "n", r.n);
  if (r.stream) {
    w.key("stream");
    text::json::write_bool(out, *r.stream);
  }
  optional_i64(w, "max_tokens", r.max_tokens);
  optional_f32(w, "repetition_penalty", r.repetition_penalty);
  optional_f32(w, "update_interval", r.update_interval);
  w.close('}');
}

}  // namespace gigachat
