// The tray icon (a StatusNotifier item) with its menu.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;       // the item's identity on the session bus
  std::string tooltip;  // shown as the item's title; StatusNotifier hosts use it as the tooltip
  std::vector<TrayItem> items;
  std::optional<std::filesystem::path> icon;  // a PNG file; none gives an item without an icon
};

// Lives as long as the icon should show. The menu opens on the right button; StatusNotifier hosts do not
// report a left click on the icon, so a menu item has to offer what a left click would do.
class Tray {
 public:
  using MenuHandler = std::function<void(std::string_view item_id)>;
  using HostHandler = std::function<void(bool has_host)>;

  // UI thread only. Fails when the menu or the icon cannot be created. `on_host` hears every change of
  // has_host(), on the UI thread.
  static std::expected<std::unique_ptr<Tray>, std::string> create(const TrayOptions& spec, MenuHandler on_menu,
                                                                  HostHandler on_host = {});
  ~Tray();

  // Whether a StatusNotifier host shows the icon: the watcher on the session bus says one is registered.
  // False until the bus has answered and while there is none (GNOME without an extension, a bare X
  // session). The icon itself shows as soon as a host comes. UI thread.
  bool has_host() const;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
