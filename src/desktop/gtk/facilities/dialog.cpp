// The native dialogs: a message (also ask and confirm), open and save.
// Every argument a page passes either changes what the dialog shows or is
// refused: a page that asked for a filter or a button label the dialog
// would not show learns so instead of getting another dialog.
#include "desktop/gtk/facilities/facility.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "desktop/gtk/main_window.hpp"

namespace zazuv::desktop::facilities {

namespace {

namespace fs = std::filesystem;

using Checked = std::optional<std::string>;  // the refusal, or none

struct Pending {
  Respond respond;
  bool multiple = false;
};

std::string title_of(Host& h, const json::Value& args) {
  return text_arg(args, "title", h.services().context->product_name);
}

// A member the dialog does not know is refused by its name.
Checked only_known(const json::Value& args, std::initializer_list<std::string_view> known, std::string_view dialog) {
  if (!args.is_object()) return std::nullopt;
  for (const json::Member& m : args.as_object()) {
    if (std::find(known.begin(), known.end(), m.key) == known.end()) {
      return invalid_arg(m.key, fmt::format("{} has no such setting", dialog));
    }
  }
  return std::nullopt;
}

// A text or a boolean member that, when present, is of its type.
Checked typed(const json::Value& args, std::string_view key, bool text) {
  const json::Value* v = args.find(key);
  if (!v || v->is_null() || (text ? v->is_string() : v->is_bool())) return std::nullopt;
  return invalid_arg(key, text ? "not a string" : "not a boolean");
}

// ---- the test hook's record of what a dialog would show ---------------------

// In test builds under the smoke switch a dialog is described into
// dialogs.jsonl instead of waiting for a person, and answers as cancelled.
bool described(Host& h, const std::string& line) { return test_record(h, "dialogs.jsonl", line); }

std::string_view or_empty(const char* text) { return text ? text : ""; }

std::string describe_chooser(GtkFileChooser* chooser) {
  json::Writer w;
  w.begin_object();
  w.key("action");
  const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
  w.string(action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "save"
           : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                             : "open");
  w.key("title");
  w.string(or_empty(gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(chooser))));
  w.key("multiple");
  w.boolean(gtk_file_chooser_get_select_multiple(chooser));
  w.key("createFolders");
  w.boolean(gtk_file_chooser_get_create_folders(chooser));
  w.key("overwriteConfirmation");
  w.boolean(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  auto text = [&w](std::string_view key, char* value) {
    w.key(key);
    if (value) w.string(value); else w.null();
    g_free(value);
  };
  text("folder", gtk_file_chooser_get_current_folder(chooser));
  text("name", action == GTK_FILE_CHOOSER_ACTION_SAVE ? gtk_file_chooser_get_current_name(chooser) : nullptr);
  text("selected", action == GTK_FILE_CHOOSER_ACTION_OPEN ? gtk_file_chooser_get_filename(chooser) : nullptr);
  w.key("filters");
  w.begin_array();
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f; f = f->next) {
    // (name, [(kind, pattern)]): kind 0 is a glob.
    GVariant* v = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(f->data));
    const char* name = nullptr;
    GVariantIter* rules = nullptr;
    g_variant_get(v, "(&sa(us))", &name, &rules);
    w.begin_object();
    w.key("name");
    w.string(name);
    w.key("patterns");
    w.begin_array();
    guint32 kind = 0;
    const char* pattern = nullptr;
    while (g_variant_iter_loop(rules, "(u&s)", &kind, &pattern)) w.string(pattern);
    w.end_array();
    w.end_object();
    g_variant_iter_free(rules);
    g_variant_unref(v);
  }
  g_slist_free(filters);
  w.end_array();
  w.end_object();
  return w.take();
}

// ---- file dialogs -------------------------------------------------------------

// "md" as a glob that matches whatever the case of the name: "*.[mM][dD]".
std::expected<std::string, std::string> extension_glob(std::string_view ext) {
  if (ext == "*") return std::string("*");
  if (ext.starts_with('.')) ext.remove_prefix(1);
  if (ext.empty() || ext.find_first_of("/*?[]\\") != std::string_view::npos) {
    return std::unexpected(invalid_arg("filters", fmt::format("{} is not a file extension", json_text(ext))));
  }
  std::string glob = "*.";
  for (const char c : ext) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      glob += '[';
      glob += static_cast<char>(std::tolower(u));
      glob += static_cast<char>(std::toupper(u));
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

// Each {name, extensions} becomes one filter of the chooser, in order.
Checked add_filters(GtkFileChooser* chooser, const json::Value* filters, bool folder) {
  if (!filters || filters->is_null()) return std::nullopt;
  if (!filters->is_array()) return invalid_arg("filters", "not a list of filters");
  if (folder && !filters->as_array().empty()) {
    return invalid_arg("filters", "a dialog that chooses folders shows no file-type filters");
  }
  for (const json::Value& f : filters->as_array()) {
    const json::Value* name = f.is_object() ? f.find("name") : nullptr;
    const json::Value* exts = f.is_object() ? f.find("extensions") : nullptr;
    if (!name || !name->is_string() || name->as_string().empty()) {
      return invalid_arg("filters", "every filter needs a name");
    }
    if (!exts || !exts->is_array() || exts->as_array().empty()) {
      return invalid_arg("filters", fmt::format("the filter {} names no extensions", json_text(name->as_string())));
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    g_object_ref_sink(filter);
    gtk_file_filter_set_name(filter, name->as_string().c_str());
    for (const json::Value& e : exts->as_array()) {
      auto glob = e.is_string() ? extension_glob(e.as_string())
                                : std::expected<std::string, std::string>(
                                      std::unexpect, invalid_arg("filters", "an extension is not a string"));
      if (!glob) {
        g_object_unref(filter);
        return glob.error();
      }
      gtk_file_filter_add_pattern(filter, glob->c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
    g_object_unref(filter);
  }
  return std::nullopt;
}

// Marks a chooser asked to select a file, which it does once it has listed
// the folder (the test hook waits for that).
constexpr const char* kSelecting = "zazuv-selecting";

// A folder opens at that folder; a file opens at its folder, selected when
// it exists in an open dialog and as the suggested name in a save dialog;
// a bare name is only the suggested name of a save dialog. Answers whether
// a folder was set.
std::expected<bool, std::string> start_at(GtkFileChooser* chooser, const std::string& start, bool save) {
  if (start.empty()) return false;
  const fs::path p(start);
  std::error_code ec;
  if (!p.is_absolute()) {
    if (save && !p.has_parent_path() && p.filename() != ".." && p.filename() != ".") {
      gtk_file_chooser_set_current_name(chooser, start.c_str());
      return false;
    }
    return std::unexpected(invalid_arg("defaultPath", fmt::format("{} is not an absolute path", json_text(start))));
  }
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    return true;
  }
  const fs::path folder = p.parent_path();
  if (!p.has_filename() || !fs::is_directory(folder, ec)) {
    return std::unexpected(invalid_arg("defaultPath", fmt::format("the folder of {} does not exist", json_text(start))));
  }
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (save) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (fs::exists(p, ec) && gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN) {
    gtk_file_chooser_select_filename(chooser, start.c_str());
    g_object_set_data(G_OBJECT(chooser), kSelecting, GINT_TO_POINTER(1));
  }
  return true;
}

// Everything the page asked of a file dialog, set on the chooser before it
// is shown; answers whether a folder to start in was set.
std::expected<bool, std::string> configure_chooser(GtkFileChooser* chooser, const json::Value& args, bool save) {
  const bool folder = !save && bool_arg(args, "directory");
  if (bool_arg(args, "multiple") && save) return std::unexpected(invalid_arg("multiple", "a save dialog chooses one file"));
  gtk_file_chooser_set_select_multiple(chooser, bool_arg(args, "multiple"));
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const json::Value* create = args.find("canCreateDirectories"); create && create->is_bool()) {
    // GTK offers a new folder in save and folder dialogs only.
    if (create->as_bool() && !save && !folder) {
      return std::unexpected(invalid_arg("canCreateDirectories", "a dialog that opens files cannot make folders"));
    }
    gtk_file_chooser_set_create_folders(chooser, create->as_bool());
  }
  if (auto failed = add_filters(chooser, args.find("filters"), folder)) return std::unexpected(*failed);
  return start_at(chooser, text_arg(args, "defaultPath"), save);
}

Checked check_chooser_args(const json::Value& args, bool save) {
  if (auto unknown = save ? only_known(args, {"title", "filters", "defaultPath", "multiple", "canCreateDirectories"}, "a save dialog")
                          : only_known(args, {"title", "filters", "defaultPath", "multiple", "directory", "recursive",
                                              "canCreateDirectories"}, "an open dialog")) {
    return unknown;
  }
  for (std::string_view key : {"title", "defaultPath"}) {
    if (auto bad = typed(args, key, true)) return bad;
  }
  for (std::string_view key : {"multiple", "directory", "recursive", "canCreateDirectories"}) {
    if (auto bad = typed(args, key, false)) return bad;
  }
  return std::nullopt;
}

void on_chosen(GtkNativeDialog* dlg, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  json::Writer w;
  if (response != GTK_RESPONSE_ACCEPT) {
    w.null();
  } else if (p->multiple) {
    w.begin_array();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
    for (GSList* f = files; f; f = f->next) w.string(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
    w.end_array();
  } else {
    char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
    if (file) w.string(file); else w.null();
    g_free(file);
  }
  p->respond(w.take());
  g_object_unref(dlg);
  delete p;
}

// The test hook: the chooser takes its folder, and a file to select, once
// GTK has listed the folder (on the main loop), so the description waits
// for both, at most 5 s.
void describe_when_settled(Host& h, GtkFileChooserNative* native, bool folder_set, Respond respond) {
  struct Waiting {
    Host* host;
    GtkFileChooserNative* native;
    bool folder_set;
    Respond respond;
    int ticks = 0;
  };
  g_timeout_add(10, +[](gpointer data) -> gboolean {
    auto* w = static_cast<Waiting*>(data);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->native);
    char* folder = w->folder_set ? gtk_file_chooser_get_current_folder(chooser) : nullptr;
    const bool selecting = g_object_get_data(G_OBJECT(chooser), kSelecting) != nullptr;
    char* selected = selecting ? gtk_file_chooser_get_filename(chooser) : nullptr;
    const bool settled = ((!w->folder_set || folder) && (!selecting || selected)) || ++w->ticks >= 500;
    g_free(folder);
    g_free(selected);
    if (!settled) return G_SOURCE_CONTINUE;
    described(*w->host, describe_chooser(chooser));
    g_object_unref(w->native);
    w->respond(std::string("null"));
    delete w;
    return G_SOURCE_REMOVE;
  }, new Waiting{&h, native, folder_set, std::move(respond)});
}

void choose(Host& h, const json::Value& args, Respond respond, bool save) {
  if (auto refused = check_chooser_args(args, save)) return respond(std::unexpected(*refused));
  const bool folder = !save && bool_arg(args, "directory");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title_of(h, args).c_str(), h.gtk_window(),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  auto folder_set = configure_chooser(chooser, args, save);
  if (!folder_set) {
    g_object_unref(native);
    return respond(std::unexpected(folder_set.error()));
  }
  if (h.services().smoke_dir) return describe_when_settled(h, native, *folder_set, std::move(respond));
  auto* pending = new Pending{std::move(respond), gtk_file_chooser_get_select_multiple(chooser) != FALSE};
  g_signal_connect(native, "response", G_CALLBACK(on_chosen), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// ---- the message dialog ---------------------------------------------------------

struct MessageButtons {
  std::string affirmative;  // OK or Yes
  std::string negative;     // Cancel or No; empty: none
  GtkResponseType yes = GTK_RESPONSE_OK;
  GtkResponseType no = GTK_RESPONSE_CANCEL;
};

// The buttons of a message: "ok", "ok_cancel" or "yes_no", each label the
// page's own where it gave one. A label for a button the message does not
// have is refused.
std::expected<MessageButtons, std::string> message_buttons(const json::Value& args) {
  const std::string buttons = text_arg(args, "buttons", "ok");
  if (buttons != "ok" && buttons != "ok_cancel" && buttons != "yes_no") {
    return std::unexpected(invalid_arg("buttons", fmt::format("{} is not ok, ok_cancel or yes_no", json_text(buttons))));
  }
  const bool yes_no = buttons == "yes_no";
  if (!yes_no) {
    for (std::string_view key : {"yesLabel", "noLabel"}) {
      if (args.find(key)) return std::unexpected(invalid_arg(key, fmt::format("a message with {} buttons has no such button", buttons)));
    }
  }
  if (buttons == "ok") {
    if (args.find("cancelLabel")) return std::unexpected(invalid_arg("cancelLabel", "a message with only an OK button has no cancel button"));
  }
  // The first of the keys that gives a label, else GTK's own.
  auto label = [&args](std::initializer_list<std::string_view> keys, std::string_view fallback) {
    for (std::string_view key : keys) {
      if (std::string text = text_arg(args, key); !text.empty()) return text;
    }
    return std::string(fallback);
  };
  MessageButtons b;
  if (yes_no) {
    // ask() names its buttons by the OK and cancel labels too.
    b.yes = GTK_RESPONSE_YES;
    b.no = GTK_RESPONSE_NO;
    b.affirmative = label({"yesLabel", "okLabel"}, "_Yes");
    b.negative = label({"noLabel", "cancelLabel"}, "_No");
  } else {
    b.affirmative = label({"okLabel"}, "_OK");
    if (buttons == "ok_cancel") b.negative = label({"cancelLabel"}, "_Cancel");
  }
  return b;
}

std::string describe_message(GtkWidget* d) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  char* text = nullptr;
  g_object_get(d, "message-type", &type, "text", &text, nullptr);
  json::Writer w;
  w.begin_object();
  w.key("kind");
  w.string(type == GTK_MESSAGE_ERROR ? "error" : type == GTK_MESSAGE_WARNING ? "warning" : "info");
  w.key("title");
  w.string(or_empty(gtk_window_get_title(GTK_WINDOW(d))));
  w.key("message");
  w.string(text ? text : "");
  g_free(text);
  w.key("buttons");
  w.begin_object();
  for (const auto& [name, response] : {std::pair{"ok", GTK_RESPONSE_OK}, std::pair{"cancel", GTK_RESPONSE_CANCEL},
                                       std::pair{"yes", GTK_RESPONSE_YES}, std::pair{"no", GTK_RESPONSE_NO}}) {
    if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), response)) {
      w.key(name);
      w.string(or_empty(gtk_button_get_label(GTK_BUTTON(b))));
    }
  }
  w.end_object();
  w.end_object();
  return w.take();
}

void message(Host& h, const json::Value& args, Respond respond) {
  if (auto unknown = only_known(args, {"title", "message", "kind", "buttons", "okLabel", "cancelLabel", "yesLabel",
                                       "noLabel"}, "a message dialog")) {
    return respond(std::unexpected(*unknown));
  }
  for (std::string_view key : {"title", "kind", "buttons", "okLabel", "cancelLabel", "yesLabel", "noLabel"}) {
    if (auto bad = typed(args, key, true)) return respond(std::unexpected(*bad));
  }
  auto text = required_text(args, "message");
  if (!text) return respond(std::unexpected(text.error()));
  const std::string kind = text_arg(args, "kind", "info");
  if (kind != "info" && kind != "warning" && kind != "error") {
    return respond(std::unexpected(invalid_arg("kind", fmt::format("{} is not info, warning or error", json_text(kind)))));
  }
  auto buttons = message_buttons(args);
  if (!buttons) return respond(std::unexpected(buttons.error()));
  const GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* d = gtk_message_dialog_new(h.gtk_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text->c_str());
  gtk_window_set_title(GTK_WINDOW(d), title_of(h, args).c_str());
  if (!buttons->negative.empty()) gtk_dialog_add_button(GTK_DIALOG(d), buttons->negative.c_str(), buttons->no);
  gtk_dialog_add_button(GTK_DIALOG(d), buttons->affirmative.c_str(), buttons->yes);
  gtk_dialog_set_default_response(GTK_DIALOG(d), buttons->yes);
  if (described(h, describe_message(d))) {
    gtk_widget_destroy(d);
    return respond(std::string("false"));
  }
  g_signal_connect(d, "response", G_CALLBACK((+[](GtkDialog* dlg, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                     p->respond(std::string(yes ? "true" : "false"));
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                     delete p;
                   })),
                   (new Pending{std::move(respond)}));
  gtk_widget_show(d);
}

void open(Host& h, const json::Value& args, Respond respond) { choose(h, args, std::move(respond), false); }
void save(Host& h, const json::Value& args, Respond respond) { choose(h, args, std::move(respond), true); }

constexpr Operation kOps[] = {
    {"message", nullptr, message},
    {"open", nullptr, open},
    {"save", nullptr, save},
};

}  // namespace

const Facility& dialog_facility() {
  static const Facility f{"dialog", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
