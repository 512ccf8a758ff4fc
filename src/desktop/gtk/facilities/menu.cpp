// The menu facility: menus, submenus and their items (plain, check, with an
// icon, or one of the predefined ones), built into GtkMenu widgets for a
// popup at the pointer or as the window's menu bar, with accelerators.
#include "desktop/gtk/facilities/menu_model.hpp"

#include <fstream>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "desktop/gtk/main_window.hpp"

namespace zazuv::desktop::facilities {

namespace {

using Type = MenuNode::Type;

// Read in both directions: fill_node turns the page's name into a type, and MenuNode::kind turns
// the type back into the name. A name or type listed twice would make the two disagree.
constexpr std::pair<std::string_view, Type> kTypes[] = {
    {"Menu", Type::Menu}, {"Submenu", Type::Submenu}, {"MenuItem", Type::Item},
    {"Check", Type::Check}, {"Icon", Type::Icon}, {"Predefined", Type::Predefined}};

// The predefined items and their texts.
constexpr std::pair<std::string_view, std::string_view> kPredefined[] = {
    {"separator", ""},        {"copy", "Copy"},         {"cut", "Cut"},           {"paste", "Paste"},
    {"select_all", "Select All"}, {"undo", "Undo"},     {"redo", "Redo"},         {"minimise", "Minimise"},
    {"maximise", "Maximise"}, {"fullscreen", "Toggle Full Screen"}, {"close_window", "Close Window"},
    {"quit", "Quit"},         {"about", "About"}};

// Numbers the ids of nodes that come without one. It only counts up, so a generated id is not
// handed out twice in a run.
std::uint64_t next_auto_id = 1;
// Weak, so the bar does not keep its menu alive; refresh_window_menu locks it and goes without a
// bar when the menu is gone.
std::weak_ptr<MenuNode> window_menu;
// The bar now in the window, or null. GTK clears it through a weak pointer when the bar is
// destroyed along with the window, so it must be registered again for each new bar.
GtkWidget* window_bar = nullptr;

// ---- accelerators -------------------------------------------------------------

// "CmdOrCtrl+Shift+S" in GTK's form ("<Control><Shift>s"); none when it is
// not an accelerator.
std::optional<std::string> gtk_accelerator(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The rest after the last plus sign is added as well, even when empty. An empty text therefore
  // gives one empty part, which yields no key and is refused below.
  while (true) {
    const std::size_t plus = text.find('+', start);
    parts.emplace_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // "Ctrl++": the key is the plus sign.
  if (parts.size() >= 2 && parts.back().empty() && parts[parts.size() - 2].empty()) {
    // "Ctrl++" splits into "Ctrl", "" and "". Dropping one empty part and naming the other leaves
    // "Ctrl" and "plus". A lone "+" gives two empty parts and ends as "plus" too.
    parts.pop_back();
    parts.back() = "plus";
  }
  std::string out;
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string lower;
    for (char c : parts[i]) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Everything before the last part must be a modifier and the last part must be the key, so
    // "S+Ctrl" is refused at its first part.
    const bool last = i + 1 == parts.size();
    if (!last) {
      if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control") out += "<Control>";
      else if (lower == "shift") out += "<Shift>";
      else if (lower == "alt" || lower == "option") out += "<Alt>";
      else if (lower == "super" || lower == "cmd" || lower == "command" || lower == "meta") out += "<Super>";
      else return std::nullopt;
      continue;
    }
    // The key is kept in lower case, so "Ctrl+S" and "Ctrl+s" mean the same; Shift counts only
    // when it is spelled out as a modifier.
    if (lower.size() == 1 && std::isalnum(static_cast<unsigned char>(lower[0]))) {
      key = lower;
      continue;
    }
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"enter", "Return"}, {"return", "Return"}, {"space", "space"}, {"tab", "Tab"}, {"esc", "Escape"},
        {"escape", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"},
        {"home", "Home"}, {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"},
        {"down", "Down"}, {"left", "Left"}, {"right", "Right"}, {"plus", "plus"}, {"minus", "minus"},
        {"-", "minus"}, {"=", "equal"}, {",", "comma"}, {".", "period"}, {"/", "slash"}};
    for (const auto& [n, g] : kNames) {
      if (n == lower) key = g;
    }
    // Function keys: "f5" becomes "F5" and "f12" becomes "F12". A number without a key behind it,
    // such as "f99", passes this pattern and is turned down by GTK's parser below.
    if (key.empty() && lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' &&
        std::all_of(lower.begin() + 1, lower.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      key = "F" + lower.substr(1);
    }
  }
  // Reached by an unknown key name and by modifiers alone: in "Ctrl+Shift" the last part is
  // "shift", which is not in the table of keys.
  if (key.empty()) return std::nullopt;
  out += key;
  guint k = 0;
  GdkModifierType mods{};
  // GTK has the last word: it sets the key to 0 for a text it cannot parse, so a returned string
  // is one that build_item can parse again.
  gtk_accelerator_parse(out.c_str(), &k, &mods);
  if (k == 0) return std::nullopt;
  return out;
}

// ---- the GTK side -----------------------------------------------------------------

struct Activation {
  // Borrowed, so the host must outlive the menu widgets that point to it.
  Host* host;
  // Weak, so a widget still on screen does not keep a dropped node alive; on_activate does nothing
  // once the node is gone.
  std::weak_ptr<MenuNode> node;
};

// The About dialog of the program: its name, version and icon (the themed
// icon installed under the application identifier).
void show_about(Host& h) {
  const context::AppContext& c = *h.services().context;
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* d = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(d, c.product_name.c_str());
  gtk_about_dialog_set_version(d, c.version.c_str());
  gtk_about_dialog_set_logo_icon_name(d, c.identifier.c_str());
  // The window may be null here, since run_predefined lets "about" through without one; GTK takes
  // null as no parent.
  gtk_window_set_transient_for(GTK_WINDOW(about), h.gtk_window());
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  // The handler's first argument is the dialog itself, so gtk_widget_destroy can be connected
  // directly. Without this, closing the dialog would not free it.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  json::Writer w;
  w.begin_object();
  w.key("about");
  w.begin_object();
  w.key("name");
  // The values are read back from the dialog, not from the context, so the record holds what the
  // widget was really given.
  w.string(gtk_about_dialog_get_program_name(d));
  w.key("version");
  w.string(gtk_about_dialog_get_version(d));
  w.key("icon");
  w.string(gtk_about_dialog_get_logo_icon_name(d));
  w.end_object();
  w.end_object();
  test_record(h, "dialogs.jsonl", w.take());
  // Shows the dialog and returns at once; the response handler ends it later from the main loop.
  gtk_widget_show(about);
}

// Carries out a predefined item natively. The names are those of kPredefined, which fill_node has
// already checked; "separator" has no branch because build_item connects no handler to it.
void run_predefined(Host& h, std::string_view what) {
  WebKitWebView* view = h.web_view();
  GtkWindow* window = h.gtk_window();
  // A tray's menu outlives the window; without it only quitting and the
  // About dialog are left.
  if ((!window || !view) && what != "quit" && what != "about") return;
  if (what == "copy") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
  else if (what == "cut") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
  else if (what == "paste") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
  else if (what == "select_all") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  else if (what == "undo") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
  else if (what == "redo") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
  else if (what == "minimise") gtk_window_iconify(window);
  else if (what == "maximise") {
    // The one item works as a toggle: it restores a window that is already maximised.
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window); else gtk_window_maximize(window);
  } else if (what == "fullscreen") {
    // The full screen state is read from the GdkWindow, which is null until the window is
    // realised; in that case the item asks for full screen.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
    else gtk_window_fullscreen(window);
  } else if (what == "close_window") {
    // gtk_window_close only requests the close and the window goes later, so save_state runs while
    // the window is still there.
    h.save_state();
    gtk_window_close(window);
  } else if (what == "quit") {
    // This has to come before the quit, which ends the main loop as soon as control returns to it.
    h.save_state();
    g_application_quit(g_application_get_default());
  } else if (what == "about") {
    show_about(h);
  }
}

// Runs when an item is chosen by pointer, by keyboard or by its accelerator. A predefined item is
// handled here in the program; the other kinds are reported to the page by id, and the page
// decides what they do.
void on_activate(GtkMenuItem* item, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  auto node = a->node.lock();
  if (!node) return;
  // GTK toggles the check item before this handler runs, so the value read is the new one. It is
  // stored before the event goes out, so a page that answers with is_checked sees the new state.
  if (node->type == Type::Check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  if (node->type == Type::Predefined) return run_predefined(*a->host, node->predefined);
  a->host->emit("zazuv://menu", fmt::format(R"({{"id":{}}})", json_text(node->id)));
}

// Builds one widget from one node, as a copy of the node's present state: later changes to the
// node do not reach the widget until the menu is built again. A node listed in two menus gets a
// widget in each. The caller must put the item into a menu shell, which then owns it.
GtkWidget* build_item(Host& h, const std::shared_ptr<MenuNode>& node, GtkAccelGroup* accelerators) {
  // Leaves before the label and the handler are made, so a separator can neither be chosen nor
  // emit anything.
  if (node->type == Type::Predefined && node->predefined == "separator") return gtk_separator_menu_item_new();
  GtkWidget* item = node->type == Type::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  // The label is made by hand instead of by the menu item, so that it can be packed beside an
  // image and still show the accelerator of the item it is tied to.
  GtkWidget* label = gtk_accel_label_new(node->text.c_str());
  // An underscore marks the mnemonic: "_File" shows "File" and answers to F. A literal underscore
  // has to be written twice.
  gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  GtkWidget* image = nullptr;
  if (node->icon_image) {
    if (GdkPixbuf* pb = node->icon_image->pixbuf()) {
      // Pictures of other sizes are brought to 16 by 16 whatever their proportions, so a 64x32
      // picture loses half its relative width.
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pb, 16, 16, GDK_INTERP_BILINEAR);
      image = gtk_image_new_from_pixbuf(scaled ? scaled : pb);
      // The image widget holds its own reference to the pixbuf it shows, so both local references
      // are dropped here, whichever of the two was used.
      if (scaled) g_object_unref(scaled);
      g_object_unref(pb);
    }
  } else if (!node->icon_name.empty()) {
    image = gtk_image_new_from_icon_name(node->icon_name.c_str(), GTK_ICON_SIZE_MENU);
  }
  if (image) {
    // A menu item holds a single child, so the image and the label have to share a box.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  // This must stay ahead of connecting on_activate. Setting a check item active emits "activate",
  // and a handler connected earlier would report a choice to the page each time a checked item is
  // built.
  if (node->type == Type::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
  gtk_widget_set_sensitive(item, node->enabled);
  if (!node->accelerator.empty()) {
    // The node keeps the accelerator as the page wrote it, so it is translated again here.
    // fill_node and set_accelerator have refused bad ones before storing them.
    if (auto accel = gtk_accelerator(node->accelerator)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel->c_str(), &key, &mods);
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
      // Without a group, as in popup, the key is shown in the label but not bound, so pressing it
      // does not trigger this item.
      if (accelerators) gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
    }
  }
  // A submenu is built by way of build_gtk_menu, fill and this function again, so nesting follows
  // the model. It gets no handler, and opening it therefore sends no event to the page.
  if (node->type == Type::Submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_gtk_menu(h, node, accelerators));
  } else {
    // The Activation belongs to the signal connection: GTK calls the deleter when the handler goes
    // away with the item, so nothing else may free it.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{&h, node},
                          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
  }
  return item;
}

// Serves both a popup menu and the menu bar, as each is a menu shell.
void fill(Host& h, GtkMenuShell* shell, const std::shared_ptr<MenuNode>& menu, GtkAccelGroup* accelerators) {
  for (const auto& child : menu->items) {
    GtkWidget* item = build_item(h, child, accelerators);
    gtk_menu_shell_append(shell, item);
  }
  // A GtkMenu shows just its children on this call and does not pop up, so menus and submenus can
  // be filled well before they are opened.
  gtk_widget_show_all(GTK_WIDGET(shell));
}

// ---- the model --------------------------------------------------------------------

std::string describe(Host& h, const MenuNode& node);

// Calls describe, which calls this function again for containers, so the answer holds the whole
// tree below the node.
std::string describe_items(Host& h, const MenuNode& node) {
  std::string out = "[";
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    if (i) out += ",";
    out += describe(h, *node.items[i]);
  }
  return out + "]";
}

std::string describe(Host& h, const MenuNode& node) {
  // A node can still sit in a menu after its resource was closed; its rid is then written as null,
  // while the other fields stay readable.
  const auto rid = h.resources().id_of(&node);
  // The object is left open here, the fields that depend on the node are appended, and the last
  // line closes it. The "{{" is fmt's way of writing one brace.
  std::string out = fmt::format(R"({{"rid":{},"id":{},"kind":{},"text":{},"enabled":{})",
                                rid ? fmt::format("{}", *rid) : "null", json_text(node.id), json_text(node.kind()),
                                json_text(node.text), node.enabled);
  if (node.type == Type::Check) out += fmt::format(R"(,"checked":{})", node.checked);
  if (!node.accelerator.empty()) out += fmt::format(R"(,"accelerator":{})", json_text(node.accelerator));
  if (node.type == Type::Predefined) out += fmt::format(R"(,"item":{})", json_text(node.predefined));
  if (node.is_container()) out += R"(,"items":)" + describe_items(h, node);
  return out + "}";
}

// Returns the error text on failure and nothing on success, so a caller's "if" on the result is
// the failure branch.
std::optional<std::string> set_icon_of(Host& h, MenuNode& node, const json::Value* icon) {
  // Both forms are cleared first, so a node has a picture or a theme name but not both. With a
  // missing or null icon the function ends there, which is how the page removes an icon.
  node.icon_image.reset();
  node.icon_name.clear();
  if (!icon || icon->is_null()) return std::nullopt;
  if (icon->is_string()) {
    node.icon_name = icon->as_string();
    return std::nullopt;
  }
  // The resource lookup takes an object and a key, not a bare value, so the icon is wrapped: 7
  // becomes {"icon":7}.
  json::Value holder = json::Value::object();
  holder.add("icon", *icon);
  auto image = h.resources().get<Image>(holder, "icon", "an image");
  if (!image) return image.error();
  // The node shares the picture, so the icon stays usable after the page closes the image
  // resource.
  node.icon_image = *image;
  return std::nullopt;
}

// A node from its description: {kind, id, text, enabled, checked,
// accelerator, icon, item, items}; {rid} names one made before.
std::expected<std::shared_ptr<MenuNode>, std::string> make_node(Host& h, const json::Value& spec, bool top);

// Makes the nodes for the "items" list of a new menu or of an insertion, in the order given. A
// missing list counts as an empty one, while a value that is not a list is an error.
std::expected<std::vector<std::shared_ptr<MenuNode>>, std::string> make_items(Host& h, const json::Value& args) {
  const json::Value* items = args.find("items");
  std::vector<std::shared_ptr<MenuNode>> out;
  if (!items) return out;
  if (!items->is_array()) return std::unexpected(invalid_arg("items", "not a list of menu items"));
  for (const json::Value& spec : items->as_array()) {
    if (!spec.is_object()) return std::unexpected(invalid_arg("items", "not a list of menu items"));
    // An entry with a rid stands for the existing node, and its other fields are not read. The
    // node is shared, not copied, so a later set_text shows wherever it is listed.
    if (spec.find("rid")) {
      auto existing = h.resources().get<MenuNode>(spec, "rid", "a menu item");
      if (!existing) return std::unexpected(existing.error());
      // The same rule as in fill_node, needed again because an existing node does not pass through
      // there.
      if ((*existing)->type == Type::Menu) return std::unexpected(std::string("a menu cannot be an item of another menu"));
      out.push_back(*existing);
      continue;
    }
    auto node = make_node(h, spec, false);
    if (!node) return std::unexpected(node.error());
    out.push_back(*node);
  }
  return out;
}

std::expected<std::shared_ptr<MenuNode>, std::string> fill_node(Host& h, const std::shared_ptr<MenuNode>& node,
                                                                const json::Value& spec, bool top);

// The node takes its id before its items take theirs; one that fails is
// closed again.
std::expected<std::shared_ptr<MenuNode>, std::string> make_node(Host& h, const json::Value& spec, bool top) {
  auto node = std::make_shared<MenuNode>();
  const std::uint64_t rid = h.resources().add(node);
  auto filled = fill_node(h, node, spec, top);
  if (!filled) h.resources().close(rid);
  return filled;
}

std::expected<std::shared_ptr<MenuNode>, std::string> fill_node(Host& h, const std::shared_ptr<MenuNode>& node,
                                                                const json::Value& spec, bool top) {
  // Without a kind, the presence of "items" decides: {"text":"Open"} becomes a MenuItem, and with
  // items it becomes a Menu at the top and a Submenu below it. An empty list counts as present.
  const std::string kind = text_arg(spec, "kind", spec.find("items") ? (top ? "Menu" : "Submenu") : "MenuItem");
  bool known = false;
  for (const auto& [n, t] : kTypes) {
    if (n == kind) {
      node->type = t;
      known = true;
    }
  }
  if (!known) return std::unexpected(invalid_arg("kind", fmt::format("{} is not a kind of menu item", json_text(kind))));
  // A Submenu is accepted at the top as well, so that it can be made on its own and put into a
  // menu later by its rid.
  if (node->type == Type::Menu && !top) return std::unexpected(std::string("a menu cannot be an item of another menu"));
  node->id = text_arg(spec, "id");
  // This runs before the children are made, so a parent has the lower number: the first menu of a
  // run with two unnamed items gives zazuv-menu-1 for the menu, then 2 and 3.
  if (node->id.empty()) node->id = fmt::format("zazuv-menu-{}", next_auto_id++);
  node->text = text_arg(spec, "text");
  node->enabled = bool_arg(spec, "enabled", true);
  // Stored whatever the kind, but build_item and describe use it just for check items.
  node->checked = bool_arg(spec, "checked", false);
  if (node->type == Type::Predefined) {
    node->predefined = text_arg(spec, "item");
    bool found = false;
    for (const auto& [n, text] : kPredefined) {
      if (n == node->predefined) {
        found = true;
        // A text from the page wins over the built-in one. "about" is the one item whose text is
        // composed, from the product name; a separator's built-in text is empty.
        if (node->text.empty()) {
          node->text = n == "about" ? fmt::format("About {}", h.services().context->product_name) : std::string(text);
        }
      }
    }
    if (!found) return std::unexpected(invalid_arg("item", fmt::format("{} is not a predefined menu item", json_text(node->predefined))));
  }
  if (const std::string accel = text_arg(spec, "accelerator"); !accel.empty()) {
    // Refused here, when the node is made, because build_item would silently leave out a key that
    // it cannot translate. The page's own spelling is stored, and describe gives it back
    // unchanged.
    if (!gtk_accelerator(accel)) return std::unexpected(invalid_arg("accelerator", fmt::format("{} is not an accelerator", json_text(accel))));
    node->accelerator = accel;
  }
  // An icon is accepted for every kind when the node is made; set_icon, later, accepts the Icon
  // kind alone.
  if (auto failed = set_icon_of(h, *node, spec.find("icon"))) return std::unexpected(*failed);
  // For the other kinds an "items" field is ignored.
  if (node->is_container()) {
    auto items = make_items(h, spec);
    if (!items) return std::unexpected(items.error());
    node->items = std::move(*items);
  }
  return node;
}

// Used by the operations that work on a list of items; it accepts a node that can hold items and
// refuses a plain one.
std::expected<std::shared_ptr<MenuNode>, std::string> container_of(Host& h, const json::Value& args) {
  auto node = h.resources().get<MenuNode>(args, "rid", "a menu");
  if (!node) return std::unexpected(node.error());
  // Reading "rid" without a test is sound here, because the lookup above has already succeeded
  // with it.
  if (!(*node)->is_container()) return std::unexpected(fmt::format("resource {} is a menu item, not a menu", json_of(*args.find("rid"))));
  return node;
}

// Unlike container_of, this takes a node of any kind, so a submenu can be renamed or disabled like
// an item.
std::expected<std::shared_ptr<MenuNode>, std::string> item_of(Host& h, const json::Value& args) {
  return h.resources().get<MenuNode>(args, "rid", "a menu item");
}

// The operations that alter a node or a list end here after the change is made, since widgets
// already built are copies of the model and do not follow it by themselves.
Answer changed(Host& h, std::string answer = "null") {
  h.menus_changed();
  return answer;
}

// ---- the operations -----------------------------------------------------------------

Answer new_menu(Host& h, const json::Value& args) {
  // A nested Menu is refused in fill_node; passing true is what allows one here.
  auto node = make_node(h, args, true);
  if (!node) return std::unexpected(node.error());
  return fmt::format(R"({{"rid":{},"id":{}}})", *h.resources().id_of(node->get()), json_text((*node)->id));
}

// Writes the standard menu as a description and hands it to new_menu, so it passes the same checks
// and gets resource ids like a menu from the page. It makes 20 nodes: the menu, 5 submenus and 14
// items.
Answer create_default(Host& h, const json::Value&) {
  auto parsed = json::Value::object();
  auto sub = [](std::string_view text, std::initializer_list<std::string_view> items) {
    json::Value list = json::Value::array();
    for (std::string_view i : items) {
      json::Value item = json::Value::object();
      // No text is given, so fill_node supplies it. The names in the lists below must therefore
      // match kPredefined exactly, or the whole menu fails.
      item.add("kind", "Predefined");
      item.add("item", i);
      list.as_array().push_back(std::move(item));
    }
    json::Value s = json::Value::object();
    s.add("kind", "Submenu");
    s.add("text", text);
    s.add("items", std::move(list));
    return s;
  };
  json::Value items = json::Value::array();
  items.as_array().push_back(sub("_File", {"close_window", "quit"}));
  items.as_array().push_back(sub("_Edit", {"undo", "redo", "separator", "cut", "copy", "paste", "separator", "select_all"}));
  items.as_array().push_back(sub("_View", {"fullscreen"}));
  items.as_array().push_back(sub("_Window", {"minimise", "maximise"}));
  items.as_array().push_back(sub("_Help", {"about"}));
  parsed.add("kind", "Menu");
  parsed.add("items", std::move(items));
  return new_menu(h, parsed);
}

// The shared body of append, prepend and insert. A position of nullopt means the end of the list,
// whatever its length.
Answer insert_at(Host& h, const json::Value& args, std::optional<std::size_t> where) {
  auto menu = container_of(h, args);
  if (!menu) return std::unexpected(menu.error());
  auto items = make_items(h, args);
  if (!items) return std::unexpected(items.error());
  auto& list = (*menu)->items;
  std::size_t at = where.value_or(list.size());
  // A position equal to the length is valid and appends: a menu of 3 items takes 0 to 3.
  if (at > list.size()) return std::unexpected(invalid_arg("position", fmt::format("the menu has {} items", list.size())));
  // Tested for the whole batch before the list is touched, so a refusal leaves the menu as it was.
  for (auto& item : *items) {
    if (item.get() == menu->get()) return std::unexpected(std::string("a menu cannot hold itself"));
  }
  // The new items go in as one block and keep their order: a and b prepended to c give a, b, c.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), items->begin(), items->end());
  return changed(h);
}

Answer append(Host& h, const json::Value& args) { return insert_at(h, args, std::nullopt); }
Answer prepend(Host& h, const json::Value& args) { return insert_at(h, args, 0); }
Answer insert(Host& h, const json::Value& args) {
  auto position = required_count(args, "position");
  if (!position) return std::unexpected(position.error());
  return insert_at(h, args, *position);
}

Answer remove(Host& h, const json::Value& args) {
  auto menu = container_of(h, args);
  if (!menu) return std::unexpected(menu.error());
  auto item = h.resources().get<MenuNode>(args, "item", "a menu item");
  if (!item) return std::unexpected(item.error());
  auto& list = (*menu)->items;
  // Compares nodes by identity, not by id, and takes out the first place where the node is listed.
  auto it = std::find(list.begin(), list.end(), *item);
  if (it == list.end()) return std::unexpected(std::string("the item is not in this menu"));
  // The resource stays open, so the page can insert the same item again by its rid.
  list.erase(it);
  return changed(h);
}

Answer remove_at(Host& h, const json::Value& args) {
  auto menu = container_of(h, args);
  if (!menu) return std::unexpected(menu.error());
  auto position = required_count(args, "position");
  if (!position) return std::unexpected(position.error());
  auto& list = (*menu)->items;
  // A position past the end answers null and is not an error, unlike in insert; nothing changed,
  // so the host is not told.
  if (*position >= list.size()) return std::string("null");
  // A copy of the shared pointer, because erasing could otherwise free the node before it is
  // described.
  auto removed = list[*position];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
  return changed(h, describe(h, *removed));
}

Answer items(Host& h, const json::Value& args) {
  auto menu = container_of(h, args);
  if (!menu) return std::unexpected(menu.error());
  return describe_items(h, **menu);
}

Answer get(Host& h, const json::Value& args) {
  auto menu = container_of(h, args);
  if (!menu) return std::unexpected(menu.error());
  auto id = required_text(args, "id");
  if (!id) return std::unexpected(id.error());
  // Looks at the menu's direct items and not inside submenus. Ids from the page are not checked
  // for duplicates, so the first match is the answer.
  for (const auto& item : (*menu)->items) {
    if (item->id == *id) return describe(h, *item);
  }
  return std::string("null");
}

Answer text(Host& h, const json::Value& args) {
  auto item = item_of(h, args);
  if (!item) return std::unexpected(item.error());
  // The text comes back as stored, with the underscore of its mnemonic.
  return json_text((*item)->text);
}
Answer set_text(Host& h, const json::Value& args) {
  auto item = item_of(h, args);
  if (!item) return std::unexpected(item.error());
  auto t = required_text(args, "text");
  if (!t) return std::unexpected(t.error());
  (*item)->text = *t;
  return changed(h);
}
Answer is_enabled(Host& h, const json::Value& args) {
  auto item = item_of(h, args);
  if (!item) return std::unexpected(item.error());
  return std::string((*item)->enabled ? "true" : "false");
}
Answer set_enabled(Host& h, const json::Value& args) {
  auto item = item_of(h, args);
  if (!item) return std::unexpected(item.error());
  auto e = required_bool(args, "enabled");
  if (!e) return std::unexpected(e.error());
  (*item)->enabled = *e;
  return changed(h);
}
Answer is_checked(Host& h, const json::Value& args) {
  auto item = item_of(h, args);
  if (!item) return std::unexpected(item.error());
  if ((*item)->type != Type::Check) return std::unexpected(std::string("the item is not a check item"));
  // on_activate keeps this value up to date when the user toggles the item, so no widget has to be
  // asked.
  return std::string((*item)->checked ? "true" : "false");
}
Answer set_checked(Host& h, const json::Value& args) {
  auto item = item_of(h, args);
  if (!item) return std::unexpected(item.error());
  if ((*item)->type != Type::Check) return std::unexpected(std::string("the item is not a check item"));
  auto c = required_bool(args, "checked");
  if (!c) return std::unexpected(c.error());
  (*item)->checked = *c;
  return changed(h);
}
Answer set_accelerator(Host& h, const json::Value& args) {
  auto item = item_of(h, args);
  if (!item) return std::unexpected(item.error());
  // An empty or missing accelerator removes the present one; one that cannot be translated is
  // refused and leaves it in place.
  const std::string accel = text_arg(args, "accelerator");
  if (!accel.empty() && !gtk_accelerator(accel)) {
    return std::unexpected(invalid_arg("accelerator", fmt::format("{} is not an accelerator", json_text(accel))));
  }
  (*item)->accelerator = accel;
  return changed(h);
}
Answer set_icon(Host& h, const json::Value& args) {
  auto item = item_of(h, args);
  if (!item) return std::unexpected(item.error());
  if ((*item)->type != Type::Icon) return std::unexpected(std::string("the item is not an icon item"));
  if (auto failed = set_icon_of(h, **item, args.find("icon"))) return std::unexpected(*failed);
  return changed(h);
}

#ifdef ZAZUV_TEST_HOOKS
// The test hook's record of a popup: the items of the GtkMenu itself.
void note_popup(Host& h, GtkWidget* menu) {
  // Without a smoke directory nothing is recorded.
  if (!h.services().smoke_dir) return;
  json::Writer w;
  w.begin_array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    w.begin_object();
    w.key("separator");
    w.boolean(GTK_IS_SEPARATOR_MENU_ITEM(item));
    w.key("sensitive");
    w.boolean(gtk_widget_get_sensitive(item));
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
      w.key("active");
      w.boolean(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
    }
    // GTK finds a label only when it is the item's direct child. An item with an icon holds a box
    // instead, so its label is recorded as null.
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    w.key("label");
    if (label) w.string(label); else w.null();
    w.key("submenu");
    w.boolean(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) != nullptr);
    w.end_object();
  }
  // The list belongs to the caller, but the widgets in it belong to the menu, so only the list is
  // freed.
  g_list_free(children);
  w.end_array();
  // Opening the file truncates it, so it holds the latest popup alone.
  std::ofstream(*h.services().smoke_dir / "popup.json") << w.take() << "\n";
}
#endif

Answer popup(Host& h, const json::Value& args) {
  auto menu = container_of(h, args);
  if (!menu) return std::unexpected(menu.error());
  // One popup at a time: the last one is kept here and destroyed when the next is asked for, not
  // when it closes, so its items are still there when the choice is delivered.
  static GtkWidget* shown = nullptr;
  if (shown) gtk_widget_destroy(shown);
  // No accelerator group is passed, so the popup shows its keys without binding them.
  shown = build_gtk_menu(h, *menu, nullptr);
  g_object_ref_sink(shown);
  gtk_menu_attach_to_widget(GTK_MENU(shown), GTK_WIDGET(h.web_view()), nullptr);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(h.web_view()));
  const json::Value* at = args.find("at");
  if (at && at->is_object() && gdk) {
    auto x = required_number(*at, "x");
    auto y = required_number(*at, "y");
    if (!x || !y) return std::unexpected(invalid_arg("at", "not a position"));
    // The page's position is divided by the scale factor, because GTK counts in logical pixels: at
    // a factor of 2, the point 300, 120 becomes 150, 60.
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(h.web_view()));
    const GdkRectangle rect{static_cast<int>(*x / s), static_cast<int>(*y / s), 1, 1};
    // Matching the two north-west corners puts the top left of the menu on the point.
    gtk_menu_popup_at_rect(GTK_MENU(shown), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(shown), nullptr);
  }
#ifdef ZAZUV_TEST_HOOKS
  note_popup(h, shown);
#endif
  return std::string("null");
}

// One window, one menu bar: the application menu and the window menu are
// the same bar on this desktop.
// The answer waits for the bar's first layout (at most half a second), so
// that the page's next look at the web view's place finds the bar there.
void set_as_window_menu(Host& h, const json::Value& args, Respond respond) {
  auto menu = container_of(h, args);
  if (!menu) return respond(std::unexpected(menu.error()));
  // container_of also lets submenus through, so the kind is tested separately.
  if ((*menu)->type != Type::Menu) return respond(std::unexpected(std::string("only a menu can be the window's menu bar")));
  window_menu = *menu;
  refresh_window_menu(h);
  // Shared by the layout handler and the timer. Whichever comes first sends the answer, and the
  // timer alone frees the object, so the handler may run many times without harm.
  struct Waiting {
    Respond respond;
    gulong handler = 0;
    guint timer = 0;
    GtkWidget* bar = nullptr;
    void done() {
      if (!respond) return;
      // The callback is moved out and cleared before it is called, so a second call to done, even
      // one made during the answer, finds it empty.
      auto r = std::move(respond);
      respond = nullptr;
      r(std::string("null"));
    }
  };
  auto* w = new Waiting{std::move(respond)};
  w->bar = window_bar;
  // The bar may be replaced or destroyed within the half second; GTK then sets this pointer to
  // null, and the timer knows not to touch the bar.
  g_object_add_weak_pointer(G_OBJECT(w->bar), reinterpret_cast<gpointer*>(&w->bar));
  w->handler = g_signal_connect(w->bar, "size-allocate", G_CALLBACK((+[](GtkWidget*, GdkRectangle*, gpointer data) {
                                  static_cast<Waiting*>(data)->done();
                                })),
                                w);
  w->timer = g_timeout_add(500, +[](gpointer data) -> gboolean {
    auto* w = static_cast<Waiting*>(data);
    w->done();
    // If the bar is still alive, its handler and weak pointer both refer to this object and have
    // to be removed before the delete; the next layout would otherwise use freed memory.
    if (w->bar) {
      g_signal_handler_disconnect(w->bar, w->handler);
      g_object_remove_weak_pointer(G_OBJECT(w->bar), reinterpret_cast<gpointer*>(&w->bar));
    }
    delete w;
    // Ends the timer after one run, as its data is gone.
    return G_SOURCE_REMOVE;
  }, w);
}

// The Window and Help menus of a menu bar are a convention of another
// desktop's global menu; here the submenu keeps its place in the bar.
Answer set_as_special_submenu(Host& h, const json::Value& args) {
  auto menu = container_of(h, args);
  if (!menu) return std::unexpected(menu.error());
  if ((*menu)->type != Type::Submenu) return std::unexpected(std::string("only a submenu can be set so"));
  return std::string("null");
}

// Most entries answer by returning. Those with nullptr in the second place use the third, a
// handler that is given Respond and may answer later.
constexpr Operation kOps[] = {
    {"new", new_menu},
    {"create_default", create_default},
    {"append", append},
    {"prepend", prepend},
    {"insert", insert},
    {"remove", remove},
    {"remove_at", remove_at},
    {"items", items},
    {"get", get},
    {"popup", popup},
    {"text", text},
    {"set_text", set_text},
    {"is_enabled", is_enabled},
    {"set_enabled", set_enabled},
    {"is_checked", is_checked},
    {"set_checked", set_checked},
    {"set_accelerator", set_accelerator},
    {"set_icon", set_icon},
    {"set_as_app_menu", nullptr, set_as_window_menu},
    {"set_as_window_menu", nullptr, set_as_window_menu},
    {"set_as_help_menu", set_as_special_submenu},
    {"set_as_windows_menu", set_as_special_submenu},
};

}  // namespace

std::string_view MenuNode::kind() const {
  for (const auto& [n, t] : kTypes) {
    if (t == type) return n;
  }
  // Reached only by a type that kTypes does not list, so a new type needs its row there.
  return "MenuItem";
}

// Builds fresh widgets for the whole tree on each call, and passes the group down so that items in
// submenus bind their keys too. The menu is returned without being opened.
GtkWidget* build_gtk_menu(Host& host, const std::shared_ptr<MenuNode>& menu, GtkAccelGroup* accelerators) {
  GtkWidget* m = gtk_menu_new();
  if (accelerators) gtk_menu_set_accel_group(GTK_MENU(m), accelerators);
  fill(host, GTK_MENU_SHELL(m), menu, accelerators);
  return m;
}

// Like container_of, but the caller names the key that holds the id.
std::expected<std::shared_ptr<MenuNode>, std::string> menu_of(Host& host, const json::Value& args,
                                                              std::string_view key) {
  auto node = host.resources().get<MenuNode>(args, key, "a menu");
  if (!node) return std::unexpected(node.error());
  if (!(*node)->is_container()) return std::unexpected(std::string("a menu item is not a menu"));
  return node;
}

// Rebuilds the bar from the model instead of patching it: the old bar is removed first, then a new
// one is made if there is still a menu to show and a box to hold it. Calling it again with nothing
// changed gives an equal bar.
void refresh_window_menu(Host& h) {
  auto menu = window_menu.lock();
  // A closed menu leaves the bar.
  if (menu && !h.resources().id_of(menu.get())) menu.reset();
  if (window_bar) {
    // The weak pointer comes off before the variable is reused. Left on, a late end of the old bar
    // could set window_bar to null while it points to the new one.
    g_object_remove_weak_pointer(G_OBJECT(window_bar), reinterpret_cast<gpointer*>(&window_bar));
    gtk_widget_destroy(window_bar);
    window_bar = nullptr;
  }
  if (!menu || !h.content_box()) return;
  // The previous bar's accelerators went with its items.
  GtkAccelGroup* group = h.accelerators();
  window_bar = gtk_menu_bar_new();
  // The bar goes with the window.
  g_object_add_weak_pointer(G_OBJECT(window_bar), reinterpret_cast<gpointer*>(&window_bar));
  // The bar is given the window's group, so its accelerators work while the menus are closed.
  fill(h, GTK_MENU_SHELL(window_bar), menu, group);
  gtk_box_pack_start(h.content_box(), window_bar, FALSE, FALSE, 0);
  // Packing puts the bar after what the box already holds; moving it to position 0 brings it to
  // the top.
  gtk_box_reorder_child(h.content_box(), window_bar, 0);
  gtk_widget_show_all(window_bar);
}

const Facility& menu_facility() {
  static const Facility f{"menu", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
