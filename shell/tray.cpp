#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace shell {

struct Tray::Impl {
  MenuHandler on_menu;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  std::vector<std::unique_ptr<std::string>> item_ids;  // stable addresses for the signal handlers

  ~Impl() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }
};

namespace {

struct ItemContext {
  Tray::Impl* impl;
  const std::string* id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
  auto* context = static_cast<ItemContext*>(data);
  if (context->impl->on_menu) context->impl->on_menu(*context->id);
}

void free_item_context(gpointer data, GClosure*) { delete static_cast<ItemContext*>(data); }

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(const TrayOptions& spec, MenuHandler on_menu) {
  auto impl = std::make_unique<Impl>();
  impl->on_menu = std::move(on_menu);
  impl->menu = gtk_menu_new();
  if (impl->menu == nullptr) return std::unexpected("the tray menu cannot be created");
  g_object_ref_sink(impl->menu);
  for (const auto& item : spec.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    if (widget == nullptr) return std::unexpected("the tray menu item " + item.id + " cannot be created");
    impl->item_ids.push_back(std::make_unique<std::string>(item.id));
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activated),
                          new ItemContext{impl.get(), impl->item_ids.back().get()}, free_item_context,
                          GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), widget);
    gtk_widget_show(widget);
  }
  // The icon is named by its absolute path, which StatusNotifier hosts load directly.
  const std::string icon = spec.icon ? spec.icon->string() : std::string();
  impl->indicator = app_indicator_new(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (impl->indicator == nullptr) return std::unexpected("the tray icon cannot be created");
  app_indicator_set_title(impl->indicator, spec.tooltip.c_str());
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

}  // namespace shell
