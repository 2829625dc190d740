/*
 * Asks the session bus's org.freedesktop.FileManager1 service to show one file, with a blocking
 * ShowItems call. Each step that can fail, namely getting the bus, building the URI and making the
 * call, returns its GError's message as the error.
 */
#include "shell/file_manager.hpp"

#include <gio/gio.h>

#include "platform/gobject_ptr.hpp"

namespace shell {
namespace {

std::string take_message(GError* error) {
  // A null error gives "unknown error"; g_clear_error frees the error and sets the pointer to
  // null.
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

}  // namespace

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& file,
                                                      std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_message(error));
  platform::GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, &error));
  if (!uri) return std::unexpected(take_message(error));

  const char* uris[] = {uri.get(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &error);
  if (!reply) return std::unexpected(take_message(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace shell
