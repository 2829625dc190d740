#include "shell/bridge_script.hpp"

namespace shell {

std::string_view bridge_script() {
  // The message handler is captured at once, so a page that later replaces window.webkit cannot
  // redirect the bridge.
  static constexpr std::string_view kScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.ipc;
  const listeners = new Map();
  const invoke = (name, args) =>
    handler.postMessage(JSON.stringify({ name: String(name), args: args ?? {} })).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const listen = (event, callback) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => callback(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const emit = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const entry of [...set]) {
      try { entry(payload); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, "__LAUNCHER__", {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";
  return kScript;
}

}  // namespace shell
