// A page's command call as the bridge hands it over, and the one answer it is owed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

// Answers one call exactly once, from any thread. An answer after the first is ignored; a Responder
// destroyed without an answer (a command that lost its call on some path) rejects the call, so a page
// never waits forever.
class Responder {
 public:
  // Receives `ok` and the JSON text of the value or the rejection; called at most once. It may own what
  // only one answer can use (the bridge's reply), so it is never copied.
  using Sink = std::move_only_function<void(bool ok, std::string json)>;

  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  // Objects keep the order of their members.
  void resolve(const nlohmann::ordered_json& value);
  // `value` is what the page's promise rejects with: a message text or a {code, message} object.
  void reject(const nlohmann::ordered_json& value);
  bool answered() const { return !state_ || state_->answered; }

 private:
  struct State {
    Sink sink;
    bool answered = false;
  };
  void answer(bool ok, const nlohmann::ordered_json& value);
  std::unique_ptr<State> state_;
};

// Limits of a bridge message, checked on its text before it is parsed: any script of the main view can
// post one, and a parsed value is copied and destroyed recursively.
inline constexpr std::size_t kMaxCallBytes = 1 << 20;
inline constexpr std::size_t kMaxCallDepth = 128;

// True when `text` is at most kMaxCallBytes long and no array or object in it (the message itself
// counting as one) lies deeper than kMaxCallDepth. Brackets inside strings do not count.
bool call_text_within_limits(std::string_view text);

// The rejection sent when a call is dropped without an answer.
inline constexpr const char* kDroppedCallMessage = "command ended without an answer";

// What the page asked for.
struct CallRequest {
  std::string name;         // the command name as the page sent it
  nlohmann::json args;      // always an object; a page that sent no arguments gives {}
  std::string window;       // label of the calling page's window; empty when the page has none
};

struct Call : CallRequest {
  Responder responder;
};

}  // namespace shell
