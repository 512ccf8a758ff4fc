#pragma once
// Menus as the page builds them: a tree of nodes held as resources, from
// which the GTK menus (a popup, the window's menu bar, a tray's menu) are
// built whenever one is shown or changes.

#include <memory>
#include <string>
#include <vector>

#include "desktop/gtk/facilities/facility.hpp"
#include "desktop/gtk/facilities/image.hpp"

namespace zazuv::desktop::facilities {

class MenuNode final : public Resource {
 public:
  enum class Type { Menu, Submenu, Item, Check, Icon, Predefined };
  Type type = Type::Item;
  std::string id;
  std::string text;
  std::string accelerator;  // as the page wrote it ("CmdOrCtrl+S"), or empty
  bool enabled = true;
  bool checked = false;
  std::shared_ptr<Image> icon_image;
  std::string icon_name;   // a themed icon's name, when no image is set
  std::string predefined;  // "copy", "separator", "quit", ...
  std::vector<std::shared_ptr<MenuNode>> items;

  std::string_view kind() const override;
  bool is_container() const { return type == Type::Menu || type == Type::Submenu; }
};

// A new GtkMenu (floating) of the menu's items; selecting one sends the
// page the event "zazuv://menu" with the item's id.
GtkWidget* build_gtk_menu(Host& host, const std::shared_ptr<MenuNode>& menu, GtkAccelGroup* accelerators);

// The menu node of a resource id, for the tray.
std::expected<std::shared_ptr<MenuNode>, std::string> menu_of(Host& host, const json::Value& args,
                                                              std::string_view key);

}  // namespace zazuv::desktop::facilities
