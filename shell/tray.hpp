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

  // UI thread only. Fails when the menu or the icon cannot be created.
  static std::expected<std::unique_ptr<Tray>, std::string> create(const TrayOptions& spec, MenuHandler on_menu);
  ~Tray();

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
