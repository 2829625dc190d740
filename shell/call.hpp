// A page's command call as the bridge hands it over, and the one answer it is owed.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace shell {

// Answers one call exactly once, from any thread. An answer after the first is ignored; a Responder
// destroyed without an answer (a command that lost its call on some path) rejects the call, so a page
// never waits forever.
class Responder {
 public:
  // Receives `ok` and the JSON text of the value or the rejection; called at most once.
  using Sink = std::function<void(bool ok, std::string json)>;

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
