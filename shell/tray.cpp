#include "shell/tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string_view>

namespace shell {
namespace {

// The StatusNotifier watcher: hosts (panels that show the icons) register with it, and it tells whether
// any did.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

}  // namespace

struct Tray::Impl {
  MenuHandler on_menu;
  HostHandler on_host;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  std::vector<std::unique_ptr<std::string>> item_ids;  // stable addresses for the signal handlers

  // The watcher while it is on the bus: its connection, the subscription to its host signals and the
  // read of its host property under way.
  guint name_watch = 0;
  GDBusConnection* bus = nullptr;
  std::string watcher;
  guint host_signals = 0;
  GCancellable* reading = nullptr;
  bool host = false;

  ~Impl() {
    if (name_watch != 0) g_bus_unwatch_name(name_watch);
    forget_watcher();
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }

  void forget_watcher() {
    if (reading != nullptr) {
      g_cancellable_cancel(reading);
      g_object_unref(reading);
      reading = nullptr;
    }
    if (host_signals != 0) g_dbus_connection_signal_unsubscribe(bus, host_signals);
    host_signals = 0;
    if (bus != nullptr) g_object_unref(bus);
    bus = nullptr;
    watcher.clear();
  }

  void set_host(bool now) {
    if (now == host) return;
    host = now;
    if (on_host) on_host(now);
  }

  // Asks the watcher whether a host is registered; the answer to the latest question counts, since
  // answers of one peer arrive in the order of the questions.
  void read_host() {
    if (reading == nullptr) reading = g_cancellable_new();
    g_dbus_connection_call(bus, watcher.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, reading, on_host_read, this);
  }

  static void on_host_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      // A cancelled read belongs to a watcher that is gone, or to a tray that is: touch nothing.
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (!cancelled) static_cast<Impl*>(data)->set_host(false);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    static_cast<Impl*>(data)->set_host(registered);
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                                GVariant*, gpointer data) {
    // StatusNotifierHostRegistered, and StatusNotifierHostUnregistered where the watcher has it.
    if (std::string_view(member).starts_with("StatusNotifierHost")) static_cast<Impl*>(data)->read_host();
  }

  static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->forget_watcher();
    impl->bus = G_DBUS_CONNECTION(g_object_ref(connection));
    impl->watcher = owner;
    impl->host_signals =
        g_dbus_connection_signal_subscribe(connection, owner, kWatcherInterface, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, impl, nullptr);
    impl->read_host();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->forget_watcher();
    impl->set_host(false);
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

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(const TrayOptions& spec, MenuHandler on_menu,
                                                               HostHandler on_host) {
  auto impl = std::make_unique<Impl>();
  impl->on_menu = std::move(on_menu);
  impl->on_host = std::move(on_host);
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
  // The indicator registers its item with a watcher that comes later by itself; whether anything shows it
  // is only known from the watcher, which the bus reports without blocking.
  impl->name_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                      Impl::on_watcher_appeared, Impl::on_watcher_vanished, impl.get(), nullptr);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

bool Tray::has_host() const { return impl_->host; }

}  // namespace shell
