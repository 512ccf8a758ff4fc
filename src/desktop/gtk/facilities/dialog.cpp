// The native dialogs: a message (also ask and confirm), open and save.
#include "desktop/gtk/facilities/facility.hpp"

#include "base/json/writer.hpp"
#include "desktop/gtk/main_window.hpp"

namespace zazuv::desktop::facilities {

namespace {

struct Pending {
  Respond respond;
  bool multiple = false;
};

std::string title_of(Host& h, const json::Value& args) {
  return text_arg(args, "title", h.services().context->product_name);
}

void message(Host& h, const json::Value& args, Respond respond) {
  const std::string kind = text_arg(args, "kind", "info");
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  const std::string buttons = text_arg(args, "buttons", "ok");
  GtkWidget* d = gtk_message_dialog_new(h.gtk_window(), GTK_DIALOG_MODAL, type,
                                        buttons == "ok_cancel" ? GTK_BUTTONS_OK_CANCEL
                                        : buttons == "yes_no"  ? GTK_BUTTONS_YES_NO
                                                               : GTK_BUTTONS_OK,
                                        "%s", text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(d), title_of(h, args).c_str());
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

void choose(Host& h, const json::Value& args, Respond respond, bool save) {
  const bool folder = bool_arg(args, "directory");
  const bool multiple = bool_arg(args, "multiple") && !save;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title_of(h, args).c_str(), h.gtk_window(),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (auto start = text_arg(args, "defaultPath"); !start.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  }
  g_signal_connect(chooser, "response", G_CALLBACK((+[](GtkNativeDialog* dlg, gint response, gpointer data) {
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
                   })),
                   (new Pending{std::move(respond), multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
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
