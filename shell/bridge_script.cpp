/*
 * Builds the JavaScript source of the page bridge by splicing compact JSON text between fixed
 * script fragments: media first, then settings, then the dropped-call message, then the body that
 * defines window.__LAUNCHER__. The body expects every native answer to come back as the message of
 * a rejected postMessage promise, holding an envelope such as {"ok":true,"value":...}. A post that
 * resolves instead carries no answer, so the body throws the dropped-call text, the same text a
 * dropped Responder sends. The fragments must be appended in this order, since each one opens by
 * ending the expression before it.
 */
#include "shell/bridge_script.hpp"

#include "shell/call.hpp"

namespace shell {

std::string bridge_script(const nlohmann::json& media, const nlohmann::json& settings) {
  // The message handler is captured at once, so a page that later replaces window.webkit cannot redirect
  // the bridge. The constants are JSON, which is valid script text.
  static constexpr std::string_view kHead = "(() => {\nconst media = ";
  static constexpr std::string_view kSettings = ";\nlet settings = ";
  static constexpr std::string_view kDropped = ";\nconst dropped = ";
  // In the body, emit iterates over a copy of a listener set, so a handler that unsubscribes
  // during delivery does not disturb the loop; a handler that throws is logged and the remaining
  // handlers still run.
  static constexpr std::string_view kBody = R"JS(;
  const handler = window.webkit.messageHandlers.ipc;
  const listeners = new Map();
  // The native side answers every call with the text {"ok":true,"value":...} or {"ok":false,"error":...}
  // as the message of the rejection it sends. A reply without one is a call dropped unanswered; any other
  // rejection is WebKit's own and passes unchanged.
  const post = (message) =>
    handler.postMessage(JSON.stringify(message)).then(
      () => { throw dropped; },
      (failure) => {
        let answer = null;
        try { answer = JSON.parse(failure?.message); } catch {}
        if (answer === null || typeof answer !== "object" || typeof answer.ok !== "boolean") throw failure;
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  const invoke = (name, args) => post({ name: String(name), args: args ?? {} });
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
  settings = Object.freeze(settings);
  const replaceSettings = (text) => { settings = Object.freeze(JSON.parse(text)); };
  const windowState = Object.freeze({
    isFullscreen: () => post({ shell: "isFullscreen" }),
    isMaximized: () => post({ shell: "isMaximized" }),
  });
  Object.defineProperty(window, "__LAUNCHER__", {
    value: Object.freeze({
      invoke, listen, window: windowState, media: Object.freeze(media),
      get settings() { return settings; },
      __emit: emit, __settings: replaceSettings,
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";
  std::string script(kHead);
  script += media.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  script += kSettings;
  // A settings value that is not an object becomes {}, so the page always sees an object; for
  // example, null is spliced in as `{}`.
  script += (settings.is_object() ? settings : nlohmann::json::object()).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  script += kDropped;
  // Dumping the message as JSON makes it a quoted string literal, so the script's `dropped` equals
  // the rejection a destroyed Responder sends.
  script += nlohmann::json(kDroppedCallMessage).dump();
  script += kBody;
  return script;
}

}  // namespace shell
