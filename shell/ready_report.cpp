/*
 * Reports to standard output the first time a top-frame page holds an element matching a selector.
 * report_when_ready injects a watching script at document start in its own script world and
 * registers the "ready" handler in that world, and on_ready prints the time that the script posts.
 */
#include "shell/ready_report.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace shell {
namespace {

constexpr const char* kReadyWorld = "launcher-ready";

// Checks at once and after every change of the document until the selector matches.
constexpr const char* kReadyScript = R"JS(((selector) => {
  const handler = window.webkit.messageHandlers.ready;
  let done = false;
  const check = () => {
    if (done || !document.querySelector(selector)) return;
    done = true;
    observer.disconnect();
    handler.postMessage(performance.now());
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true, attributes: true });
  check();
}))JS";

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
  // The flag is process-wide, so only the first message ever prints.
  static bool reported = false;
  if (reported) return;
  reported = true;
  // The page's own part: from the start of its navigation until the element is there.
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (jsc_value_is_number(value)) std::printf("page-time %.1f\n", jsc_value_to_double(value));
  std::fputs("page-ready\n", stdout);
  std::fflush(stdout);
}

}  // namespace

void report_when_ready(WebKitUserContentManager* content, const std::string& selector) {
  // JSON encoding makes the selector a valid JavaScript string literal, so quotes in it cannot
  // break out of the argument.
  const std::string source = std::string(kReadyScript) + "(" + nlohmann::json(selector).dump() + ");";
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kReadyWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
  // The name must match messageHandlers.ready in the script and the signal detail above.
  webkit_user_content_manager_register_script_message_handler_in_world(content, "ready", kReadyWorld);
}

}  // namespace shell
