// The event source. How it works: a small state machine. The first call of next() sends the
// request (with "Accept: text/event-stream" added last) and checks the answer: status 200 and a
// text/event-stream Content-Type, else an error and nothing more. Then "open", then one message
// per event the parser dispatches, reading the body piece by piece only when no event is
// waiting. Events dispatched before bad bytes are still delivered, then the error. The end of
// the body is the error "Stream ended". After any error the source only yields end.

#include <boost/asio/use_awaitable.hpp>

#include "net/sse.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace net::sse {

namespace {

using text::iequals;

// Whether a Content-Type value is the MIME type text/event-stream; parameters may follow.
bool is_event_stream(std::string_view value) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string_view essence = value.substr(0, value.find(';'));
  while (!essence.empty() && is_space(essence.front())) essence.remove_prefix(1);
  while (!essence.empty() && is_space(essence.back())) essence.remove_suffix(1);
  return iequals(essence, "text/event-stream");
}

}  // namespace

struct EventSource::Impl {
  enum class State { idle, streaming, ended };
  State state = State::idle;
  Request request;
  Options options;
  std::optional<Response> response;
  Parser parser;
  std::optional<std::string> pending_error;  // reported once the events before it are taken

  void fail(Product& product, std::string text) {
    state = State::ended;
    response.reset();
    product.kind = Product::Kind::error;
    product.error = std::move(text);
  }
};

Request event_stream_request(Request request) {
  request.headers.push_back({"Accept", "text/event-stream", Sensitive::no});
  return request;
}

EventSource::EventSource(Request request, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->request = std::move(request);
  impl_->options = std::move(options);
}
EventSource::EventSource(EventSource&&) noexcept = default;
EventSource& EventSource::operator=(EventSource&&) noexcept = default;
EventSource::~EventSource() = default;

void EventSource::close() {
  impl_->state = Impl::State::ended;
  impl_->response.reset();
}

bool EventSource::ready() const {
  const Impl& impl = *impl_;
  switch (impl.state) {
    case Impl::State::ended:
      return true;
    case Impl::State::idle:
      return false;
    case Impl::State::streaming:
      break;
  }
  return impl.parser.ready() || impl.pending_error.has_value();
}

bool EventSource::try_next(Product& product) {
  Impl& impl = *impl_;
  if (impl.state != Impl::State::streaming || !impl.parser.next(product.event)) return false;
  product.kind = Product::Kind::message;
  product.error.clear();
  return true;
}

boost::asio::awaitable<Product> EventSource::next() {
  Product product;
  co_await next(product);
  co_return product;
}

// An event goes from the parser's slot to `product` by swaps, so the buffers of the product's
// last event go back to the parser for reuse.
boost::asio::awaitable<void> EventSource::next(Product& product) {
  Impl& impl = *impl_;
  product.error.clear();
  switch (impl.state) {
    case Impl::State::ended:
      product.kind = Product::Kind::end;
      co_return;
    case Impl::State::idle: {
      auto response = co_await send(event_stream_request(impl.request), impl.options);
      if (!response) co_return impl.fail(product, response.error().to_string());
      const unsigned status = response->status();
      if (status != 200) {
        co_return impl.fail(product, "Invalid status code: " + std::to_string(status) + " " +
                                         std::string(reason_phrase(status)) + " for url (" +
                                         response->url() + ")");
      }
      auto type = response->header("Content-Type");
      if (!type || !is_event_stream(*type)) {
        co_return impl.fail(product, "Invalid header value: " + text::quoted(type.value_or("")));
      }
      impl.response = std::move(*response);
      impl.state = Impl::State::streaming;
      product.kind = Product::Kind::open;
      co_return;
    }
    case Impl::State::streaming:
      break;
  }
  for (;;) {
    if (impl.parser.next(product.event)) {
      product.kind = Product::Kind::message;
      co_return;
    }
    if (impl.pending_error) co_return impl.fail(product, std::move(*impl.pending_error));
    auto piece = co_await impl.response->read_some();
    if (!piece) co_return impl.fail(product, piece.error().to_string());
    if (piece->empty()) {
      if (auto e = impl.parser.finish()) co_return impl.fail(product, std::move(*e));
      co_return impl.fail(product, "Stream ended");
    }
    impl.pending_error = impl.parser.feed(*piece);
  }
}

}  // namespace net::sse
