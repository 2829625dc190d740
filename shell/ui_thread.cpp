#include "shell/ui_thread.hpp"

#include <glib.h>

namespace shell {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::move_only_function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

void post_to_ui(std::move_only_function<void()> task) {
  auto* heap = new std::move_only_function<void()>(std::move(task));
  // Always through an idle source, never run inline, so callers keep their own ordering guarantees.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, heap, destroy_task);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace shell
