// The page side of the command bridge.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace shell {

// Script injected at document start into the main window's top frame. It defines the frozen global
// `window.__LAUNCHER__` with:
// - `invoke(name, args)`: a promise that resolves with the command's JSON result or rejects with its JSON
//   rejection (a message text or a {code, message} object);
// - `listen(event, handler)`: the handler receives each event's payload; returns a function that stops
//   listening;
// - `window.isFullscreen()` and `window.isMaximized()`: promises of the main window's state; the event
//   "window-resized" carries {width, height} whenever its size changes, and "window-minimized" carries
//   {minimized} whenever it is minimized (iconified) or comes back;
// - `media`: the frozen object `media`, the base addresses of cached materials;
// - `settings`: a frozen object, what the program hands its pages at run time: `settings` at first;
// - `__emit`, through which the native side delivers events, and `__settings`, through which it replaces
//   `settings` (given as JSON text).
std::string bridge_script(const nlohmann::json& media, const nlohmann::json& settings = nlohmann::json::object());

}  // namespace shell
