#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "build_settings.hpp"
#include "shell/application_impl.hpp"
#include "shell/bridge_script.hpp"
#include "shell/ui_thread.hpp"

namespace shell::detail {
namespace {

// Wraps an answer for the page-side bridge: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string envelope(bool ok, const std::string& json) {
  return ok ? R"({"ok":true,"value":)" + json + "}" : R"({"ok":false,"error":)" + json + "}";
}

using HeldReply = UiReleased<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// The answer goes back as the text of the reply's error message, which the bridge script reads, never as a
// JavaScript value: WebKit copies a reply value out under a JavaScript context of its own (which it gives up
// when idle and makes anew) and enters the value's text into that context's string table. A value of any
// other context (one of the shell's, or a message's that WebKit replaced while the call waited) is freed by
// its own context's garbage collector while WebKit's table still names its text, and the next equal text
// frees it a second time. A plain text involves no JavaScript object.
void send_reply(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// The answer is made and sent on the UI thread, whichever thread gives it. A call whose document or view
// has gone by then is dropped: its reply is only let go.
Responder make_responder(WebKitScriptMessageReply* reply, const WindowEntry& entry) {
  std::weak_ptr<ReplyChannel> channel = entry.replies;
  const std::uint64_t document = entry.replies ? entry.replies->document : 0;
  HeldReply held(webkit_script_message_reply_ref(reply));
  return Responder([held = std::move(held), channel = std::move(channel), document](bool ok, std::string json) mutable {
    auto deliver = [held = std::move(held), channel = std::move(channel), document, text = envelope(ok, json)] {
      const auto open = channel.lock();
      if (open && open->document == document) send_reply(held.get(), text);
    };
    if (on_ui_thread()) {
      deliver();
    } else {
      post_to_ui(std::move(deliver));
    }
  });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && entry.replies) ++entry.replies->document;
}

// The shell's own page functions: queries of the main window's state, answered without the launcher.
void answer_shell_query(WindowEntry& entry, const nlohmann::json& query, Responder& responder) {
  std::expected<bool, std::string> state = std::unexpected(std::string("unknown shell function"));
  if (query == "isFullscreen") state = is_fullscreen(entry.window);
  if (query == "isMaximized") state = is_maximized(entry.window);
  if (state) {
    responder.resolve(*state);
  } else {
    responder.reject(state.error());
  }
}

// Test builds: with LAUNCHER_REPORT_FIRST_CALL set, the first bridge message is announced on standard
// output, so start-up benchmarks can time the road from process start to a working page.
void report_first_call() {
  if constexpr (build_settings::kTestHooks) {
    static std::once_flag once;
    std::call_once(once, [] {
      if (std::getenv("LAUNCHER_REPORT_FIRST_CALL") == nullptr) return;
      std::fputs("first-bridge-call\n", stdout);
      std::fflush(stdout);
    });
  }
}

}  // namespace

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  report_first_call();
  auto* entry = static_cast<WindowEntry*>(data);
  // The message's value and its context are WebKit's and are read only before this handler returns.
  Responder responder = make_responder(reply, *entry);
  // The handler exists only on the main view, and navigation keeps that view on the app origin; this
  // check also covers a message racing a navigation.
  const char* page = webkit_web_view_get_uri(entry->view);
  if (page == nullptr || !is_app_address(page) || !jsc_value_is_string(value)) {
    responder.reject("invalid command call");
    return TRUE;
  }
  // The whole text with its length: as a C string it would end at a NUL, and what came before would run.
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value), g_bytes_unref);
  gsize size = 0;
  const auto* start = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
  const std::string_view text = start != nullptr ? std::string_view(start, size) : std::string_view();
  if (text.find('\0') != std::string_view::npos || !call_text_within_limits(text)) {
    responder.reject("invalid command call");
    return TRUE;
  }
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_object() && message.contains("shell")) {
    answer_shell_query(*entry, message["shell"], responder);
    return TRUE;
  }
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
    responder.reject("invalid command call");
    return TRUE;
  }
  auto args = message.value("args", nlohmann::json::object());
  if (args.is_null()) args = nlohmann::json::object();
  Call call{{message["name"].get<std::string>(), std::move(args), entry->label}, std::move(responder)};
  const bool known = entry->impl->commands && entry->impl->commands(call);
  if (!known) call.responder.reject(fmt::format("Command {} not found", call.name));
  return TRUE;
}

void open_reply_channel(WindowEntry& entry) {
  entry.replies = std::make_shared<ReplyChannel>();
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
}

void install_bridge_script(WindowEntry& entry, const nlohmann::json& media) {
  if (entry.bridge != nullptr) {
    webkit_user_content_manager_remove_script(entry.content, entry.bridge);
    webkit_user_script_unref(entry.bridge);  // a boxed type, not a GObject
  }
  const std::string source = bridge_script(media, entry.impl->spec.page_settings);
  entry.bridge = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(entry.content, entry.bridge);
}

}  // namespace shell::detail
