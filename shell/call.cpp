#include "shell/call.hpp"

namespace shell {

Responder::Responder(Sink sink) : state_(std::make_unique<State>(State{std::move(sink)})) {}

Responder::~Responder() {
  if (state_ && !state_->answered) answer(false, kDroppedCallMessage);
}

void Responder::resolve(const nlohmann::ordered_json& value) { answer(true, value); }
void Responder::reject(const nlohmann::ordered_json& value) { answer(false, value); }

void Responder::answer(bool ok, const nlohmann::ordered_json& value) {
  if (!state_ || state_->answered) return;
  state_->answered = true;
  // Invalid UTF-8 in a message must not turn into an exception on the way out.
  state_->sink(ok, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace shell
