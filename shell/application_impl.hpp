// Inside the shell: the state behind Application, shared by the files that implement it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.hpp"
#include "shell/window_control.hpp"

namespace shell {

// What the pending answers of the main view's calls share, on the UI thread only. An answer reaches only
// the document that sent its call.
struct ReplyChannel {
  std::uint64_t document = 0;  // counts the documents the view has committed
};

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned by the view
  WebKitUserScript* bridge = nullptr;           // the current bridge script, owned
  Size last_size;                               // for "window-resized"
  Application::Impl* impl = nullptr;
  std::shared_ptr<ReplyChannel> replies;  // main view only; gone with the view

  ~WindowEntry() {
    if (bridge != nullptr) webkit_user_script_unref(bridge);
  }
};

struct CustomScheme {
  Application::Impl* impl;
  SchemeHandler handler;
  std::string name;
};

struct Application::Impl {
  Application* self = nullptr;
  SetupHook setup;
  CommandHandler commands;
  WindowEventListener window_events;
  AsyncRuntime runtime;
  AppOptions spec;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  WebKitWebContext* context = nullptr;
  WebKitWebContext* external_context = nullptr;  // outside pages; created on first use
  std::vector<std::unique_ptr<WindowEntry>> windows;
  std::string after_load_script;
  std::function<void(std::string)> after_load_done;
  std::vector<std::unique_ptr<CustomScheme>> schemes;
  nlohmann::json media_bases = {{"fetchBase", "media://localhost/"}, {"streamBase", ""}};

  ~Impl() {
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_object_unref(context);  // views that still exist hold their own reference
    if (external_context != nullptr) g_object_unref(external_context);
  }

  WindowEntry* find(std::string_view label) const {
    for (const auto& entry : windows) {
      if (entry->label == label) return entry.get();
    }
    return nullptr;
  }
};

namespace detail {

// True for addresses on the pages' own origin: "app://localhost" followed by nothing, a path, a query or
// a fragment (so "app://localhost.example" does not pass).
bool is_app_address(std::string_view uri);

// Custom schemes: the pages of app://localhost and the schemes registered by the program.
void finish_with(WebKitURISchemeRequest* request, const HttpResponse& response);
void on_custom_request(WebKitURISchemeRequest* request, gpointer data);
void on_app_request(WebKitURISchemeRequest* request, gpointer data);

// The command bridge of the main view.
void install_bridge_script(WindowEntry& entry, const nlohmann::json& media);
// Opens the view's reply channel, which a document that replaces another moves on to the new one.
void open_reply_channel(WindowEntry& entry);
gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace detail
}  // namespace shell
