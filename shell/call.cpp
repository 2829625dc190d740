/*
 * Carries out Responder's answer-once rule and the text check that a bridge message must pass
 * before it is parsed. Responder keeps its sink and answered flag in a heap State, so a move
 * leaves the source with a null state_ that neither answers nor rejects. call_text_within_limits
 * scans the raw text once, tracking only string state and bracket depth.
 */
#include "shell/call.hpp"

namespace shell {

Responder::Responder(Sink sink) : state_(std::make_unique<State>(State{std::move(sink)})) {}

Responder::~Responder() {
  // A null state_ means this object was moved from and owes no answer.
  if (state_ && !state_->answered) answer(false, kDroppedCallMessage);
}

void Responder::resolve(const nlohmann::ordered_json& value) { answer(true, value); }
void Responder::reject(const nlohmann::ordered_json& value) { answer(false, value); }

void Responder::answer(bool ok, const nlohmann::ordered_json& value) {
  if (!state_ || state_->answered) return;
  // The flag is set before the sink runs, so a second answer, even one made from inside the sink,
  // is ignored.
  state_->answered = true;
  // Invalid UTF-8 in a message must not turn into an exception on the way out.
  state_->sink(ok, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace shell

namespace shell {

// Brackets inside strings are skipped, and an escaped quote does not end a string: for
// `{"a":"[\"["}` the depth peaks at 1. Each `[` or `{` deepens the nesting, so with a limit of 128
// the 129th nested opener fails.
bool call_text_within_limits(std::string_view text) {
  if (text.size() > kMaxCallBytes) return false;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxCallDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace shell
