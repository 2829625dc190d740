// The page side of the command bridge.
#pragma once

#include <string_view>

namespace shell {

// Script injected at document start into the main window's top frame. It defines the frozen global
// `window.__LAUNCHER__` with `invoke(name, args)` (a promise that resolves with the command's JSON result
// or rejects with its JSON rejection), `listen(event, handler)` (returns a function that stops
// listening; the handler receives the event's payload) and `__emit`, through which the native side
// delivers events.
std::string_view bridge_script();

}  // namespace shell
