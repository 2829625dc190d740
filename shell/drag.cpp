/*
 * Lets a frameless window be moved or maximised from page regions whose computed `--app-region` is
 * `drag`. A script in an isolated world posts "press" or "double" for a primary mousedown on such
 * a region, while native handlers record the last real primary press on the view until its
 * release. The message handler acts only while a press is held and clears it first, so each real
 * press permits at most one move or one maximise toggle. One DragState, owned by the view through
 * object data, is shared by all three handlers.
 */
#include "shell/drag.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "shell/window_control.hpp"

namespace shell {
namespace {

// The script and its message handler are both registered in this world only, so page scripts in
// the main world see no `drag` handler.
constexpr const char* kDragWorld = "launcher-drag";

// Runs in its own world, so page scripts can neither see the handler nor forge its messages.
constexpr std::string_view kDragScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.drag;
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = getComputedStyle(event.target).getPropertyValue("--app-region").trim();
    if (region !== "drag") return;
    handler.postMessage(event.detail >= 2 ? "double" : "press");
  }, true);
})();
)JS";

// Keeps exactly the event fields that gtk_window_begin_move_drag needs, so a later message can
// start the move as though from the original press.
struct Press {
  guint button;
  gdouble x_root;
  gdouble y_root;
  guint32 time;
};

struct DragState {
  GtkWindow* window;
  std::optional<Press> held;  // the last press on the view, until its release
};

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  // Only the primary button is recorded, matching the script, which reports only button 0.
  if (event->button == GDK_BUTTON_PRIMARY) state->held = Press{event->button, event->x_root, event->y_root, event->time};
  return FALSE;  // the page still gets the press
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  // Clearing on release means a message arriving after the button is up does nothing.
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<DragState*>(data)->held.reset();
  return FALSE;
}

gboolean on_drag_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  // The reply is settled with null at once, before any check, so the script's postMessage promise
  // always resolves, even when the message is then ignored.
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  if (!state->held || !jsc_value_is_string(value)) return TRUE;
  char* kind = jsc_value_to_string(value);
  const bool double_click = std::string_view(kind) == "double";
  g_free(kind);
  const Press press = *state->held;
  // Cleared before acting, so a second message for the same press finds nothing held.
  state->held.reset();
  if (double_click) {
    // A failed query counts as false, so the window toggles only when it is known to be
    // maximizable and its state is known.
    if (is_maximizable(state->window).value_or(false)) {
      if (is_maximized(state->window).value_or(false)) {
        (void)unmaximize(state->window);
      } else {
        (void)maximize(state->window);
      }
    }
    return TRUE;
  }
  // Uses the button and timestamp of the real press; the root coordinates are truncated to whole
  // pixels.
  gtk_window_begin_move_drag(state->window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  return TRUE;
}

}  // namespace

void enable_region_drag(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content) {
  auto* state = new DragState{window, std::nullopt};
  // The state is deleted when the view is finalized, together with the view's press and release
  // handlers.
  g_object_set_data_full(G_OBJECT(view), "launcher-drag-state", state,
                         [](gpointer data) { delete static_cast<DragState*>(data); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), state);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), state);

  WebKitUserScript* script =
      webkit_user_script_new_for_world(kDragScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kDragWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::drag", G_CALLBACK(on_drag_message), state);
  // Registered with reply in kDragWorld; the "::drag" detail of the signal above must match this
  // handler name.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "drag", kDragWorld);
}

}  // namespace shell
