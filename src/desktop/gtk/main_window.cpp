/*
 * Builds the one GTK window with its WebKit view, serves the page and its assets through two
 * custom URI schemes, and carries commands and events between the page and the program. A message
 * from the page enters at on_message, is checked for the invoke key, and goes either to a facility
 * table or to the command dispatcher; the answer returns as JSON on the GTK thread. Events travel
 * the other way as small scripts run in the page. The widgets may be destroyed before the
 * MainWindow object, so their pointers are cleared on destruction and tested before use, and
 * callbacks that answer commands or log assets hold the object weakly. The window's state is noted
 * while it is on screen, so that it can still be saved once the widgets are going.
 */
#include "desktop/gtk/main_window.hpp"

#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json/parse.hpp"
#include "base/json/writer.hpp"
#include "shell/browser.hpp"
#include "desktop/gtk/facilities/facility.hpp"
#include "desktop/window/asset_protocol.hpp"
#include "desktop/window/window_state.hpp"

namespace zazuv::desktop {

namespace {

// These constants are passed to C functions through data(), which is sound only because each views
// a whole string literal with its terminating zero.
constexpr std::string_view kInterfaceScheme = "zazuv";
constexpr std::string_view kAssetScheme = "zazuv-asset";
constexpr std::string_view kInterfaceOrigin = "zazuv://localhost";
constexpr std::string_view kStartPrefix = "zazuv://localhost/";
// GdkRGBA takes channels from 0 to 1, so this is red 15, green 12, blue 10 out of 255, fully
// opaque.
constexpr GdkRGBA kOpaque{15.0 / 255.0, 12.0 / 255.0, 10.0 / 255.0, 1.0};
constexpr GdkRGBA kClear{0, 0, 0, 0};
// The test hook's record of the project-file requests keeps the latest ones.
constexpr std::size_t kAssetLogLimit = 64;

// Runs `fn` on the GTK thread: at once when called there, else queued.
void on_gtk_thread(std::function<void()> fn) {
  // The function is boxed on the heap because GLib carries only a pointer. The destroy notify at
  // the end deletes the box after the run, and also if the source is dropped without running.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run only; continuing would call the same function again and again.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The same, waiting for the answer; `late` when the GTK thread does not
// take the work within a few seconds (it may itself be waiting for the
// commands to end, at exit).
template <typename T>
T on_gtk_thread_wait(std::function<T()> fn, T late) {
  // Waiting on the GTK thread for work queued to that same thread would block until the timeout,
  // so there the function is called directly.
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  // The promise is shared with the queued work, so it still exists if the work runs after this
  // caller has given up.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  on_gtk_thread([done, fn = std::move(fn)] { done->set_value(fn()); });
  // Giving up does not cancel the work: it stays queued and may still take effect after `late` was
  // returned.
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return late;
  return result.get();
}

using facilities::json_text;
using facilities::text_arg;

// The envelope of every reply to the page. Both helpers insert their argument as it stands, so it
// must already be JSON; plain error text has to go through json_text first.
std::string ok_json(std::string_view value) { return fmt::format(R"({{"ok":true,"value":{}}})", value); }
std::string err_json(std::string_view error) { return fmt::format(R"({{"ok":false,"err":{}}})", error); }

}  // namespace

// Holds the widgets by plain pointers that do not keep them alive; GTK owns them and the destroy
// handlers set window_ and view_ to null. The object must be owned by a shared_ptr, since
// asynchronous answers and backdrop calls take weak or shared pointers to it. Widget work belongs
// on the GTK thread.
class MainWindow : public window::WindowEffects,
                   public facilities::Host,
                   public std::enable_shared_from_this<MainWindow> {
 public:
  MainWindow(const context::WindowEntry& entry, WindowServices services)
      : entry_(entry), services_(std::move(services)) {}
  // The widgets may outlive this object at exit; their signals must not
  // reach it then.
  ~MainWindow() override {
    // Removing the timeout also runs its destroy notify, which frees the key event and the record
    // that points back to this object.
    if (key_repeat_ != 0) g_source_remove(key_repeat_);
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  }

  std::optional<std::string> build(GtkApplication* app);
  void present();
  std::optional<std::string> set_background(const GdkRGBA& colour);
  void evaluate_event(std::string_view name, std::string_view payload);
  void save_state() override;
  void note_presented();

  // What the facilities need of the window (GTK thread).
  const std::string& label() const override { return entry_.label; }
  // Null before build has made the window and again after its destruction; the same holds for
  // web_view() and content_box().
  GtkWindow* gtk_window() const override { return window_; }
  WebKitWebView* web_view() const override { return view_; }
  const WindowServices& services() const override { return services_; }
  facilities::Resources& resources() override { return resources_; }
  void emit(std::string_view event, std::string_view payload) override { evaluate_event(event, payload); }
  void restore_state() override;
  GtkBox* content_box() const override { return box_; }
  GtkAccelGroup* accelerators() override;
  void menus_changed() override;

  // Backdrop operations (any thread).
  void clear_effects() override {}
  // The refusal comes back as text, so the caller can tell the user or fall back; nothing on the
  // window changes.
  std::optional<std::string> apply_effect(window::Material, bool) override {
    return std::string("this window system has no translucent materials");
  }
  std::optional<std::string> set_backdrop_colour(bool opaque) override {
    // The strong pointer travels with the queued work, so the object is still there if the work
    // runs after the wait has timed out.
    auto self = shared_from_this();
    return on_gtk_thread_wait<std::optional<std::string>>(
        [self, opaque] { return self->set_background(opaque ? kOpaque : kClear); },
        std::string("the window did not answer"));
  }

 private:
  static void on_interface_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  // Returning no widget tells WebKit that no further view is opened, so the page cannot make
  // windows of its own.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_geometry(GtkWidget*, GdkEvent*, gpointer self);
  static void on_window_destroyed(GtkWidget*, gpointer self);
  static void on_view_destroyed(GtkWidget*, gpointer self);

  bool from_interface() const;
  void reply(WebKitScriptMessageReply* reply, JSCContext* js, std::string json);
  // A facility operation that passed the check; the reply's JSON.
  void facility(const std::string& name, const json::Value& args, WebKitScriptMessageReply* reply, JSCContext* js);
  // The test hook's calls: the array of smoke/calls.json, or null.
  std::string smoke_calls() const;
  void smoke_answers(const json::Value& answers);
  void smoke_report(const json::Value& report);
  void smoke_event(std::string_view name);
  void smoke_wait_for_quit();
  // The test hook's input: a close request as the window system sends it,
  // or a key press; queued as GDK events after the call is answered.
  void smoke_input(const json::Value& args);
  std::optional<std::string> smoke_probes() const;
  // Needs a living window_; callers test that first.
  window_state::WindowState current_state() const;
  void note_state();
  void log_asset(std::string path, int status);
  void write_state(const window_state::WindowState& s);

  context::WindowEntry entry_;
  WindowServices services_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Shared by the view and the two scheme handlers registered in build.
  WebKitWebContext* web_context_ = nullptr;
  GtkBox* box_ = nullptr;
  // Borrowed: the window holds the only lasting reference, so this is cleared together with
  // window_.
  GtkAccelGroup* accelerators_ = nullptr;
  facilities::Resources resources_;
  std::mutex asset_log_mutex_;  // guards asset_log_
  std::deque<std::pair<std::string, int>> asset_log_;  // test hook only
  // Milliseconds from services_.started to the first painted frame; empty until that frame, and
  // reported as null then.
  std::optional<double> first_paint_ms_;
  // The window's state as last seen while it was shown: what its
  // destruction saves, when the widget can no longer say.
  std::optional<window_state::WindowState> last_state_;
  guint key_repeat_ = 0;  // the test hook's key press, pressed again until the window goes
};

// ---- building -------------------------------------------------------------

std::optional<std::string> MainWindow::build(GtkApplication* app) {
  // Without a data folder this stays null and WebKit uses its default places. With one, the cache
  // goes into a "cache" folder beneath it, so both move together.
  WebKitWebsiteDataManager* data = nullptr;
  if (services_.web_data_folder) {
    const std::string base = services_.web_data_folder->string();
    const std::string cache = (*services_.web_data_folder / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  web_context_ = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  // The context holds its own reference to the data manager, so the one from creation is given up.
  if (data) g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Both schemes count as secure, so the page is not treated as mixed or insecure content when it
  // loads from them. Only the asset scheme also needs CORS, because the page reaches it from
  // another origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, kInterfaceScheme.data());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme.data());
  // The handlers receive this object as a plain pointer and must be registered before the page is
  // loaded below.
  webkit_web_context_register_uri_scheme(web_context_, kInterfaceScheme.data(), on_interface_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, kAssetScheme.data(), on_asset_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name "ipc" must match the detail in the signal name on the next line, or messages from the
  // page would reach no handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
  // The invoke key reaches the interface's own pages only.
  const std::string key_script = fmt::format(
      "if (location.origin === {}) {{ Object.defineProperty(window, '__ZAZUV_INVOKE_KEY__', {{ value: {} }}); }}",
      json_text(kInterfaceOrigin), json_text(services_.invoke_key));
  // Runs in the top frame only, so an embedded frame is not given the key, and at document start,
  // so the key is there before the page's own scripts ask for it. defineProperty without further
  // options makes it read-only.
  WebKitUserScript* script = webkit_user_script_new(key_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
  // The view took its own reference to the content manager when it was made.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Off at the start; the web-view facility's toggle_devtools switches it on when the inspector is
  // wanted.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, entry_.title.c_str());
  gtk_window_set_decorated(window_, entry_.decorations ? TRUE : FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(window_), static_cast<int>(entry_.min_width),
                              static_cast<int>(entry_.min_height));
  // The configured size comes first and restore_state may then replace it. The window is not
  // realised yet, so the saved size also goes in as a default size.
  gtk_window_set_default_size(window_, static_cast<int>(entry_.width), static_cast<int>(entry_.height));
  restore_state();
  // Needs both window_ and view_, so it cannot move above their creation. Doing it before the
  // window is shown keeps a light background from flashing up.
  if (auto failed = set_background(kOpaque)) return failed;
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_geometry), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_geometry), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(on_view_destroyed), this);
  // The box holds a menu bar above the web view once the page sets one.
  box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  // Packed from the end with expand and fill: the view takes all the room that a menu bar packed
  // from the start leaves.
  gtk_box_pack_end(box_, GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));
  facilities::bundle_type();  // how this copy was installed, read once at start
  facilities::watch_theme(*this);

  GdkFrameClock* clock = nullptr;
  // A widget has no frame clock until it is realised, so this must come before the clock is asked
  // for.
  gtk_widget_realize(GTK_WIDGET(window_));
  clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
  if (clock) {
    g_signal_connect(clock, "after-paint", G_CALLBACK((+[](GdkFrameClock* c, gpointer self) {
                       auto* w = static_cast<MainWindow*>(self);
                       if (!w->first_paint_ms_) {
                         w->first_paint_ms_ =
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w->services_.started)
                                 .count();
                       }
                       // The handler removes itself after the first frame; later frames are not
                       // measured.
                       g_signal_handlers_disconnect_by_data(c, self);
                     })),
                     this);
  }
  const std::string start = std::string(kStartPrefix) + entry_.start_page;
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return std::nullopt;
}

// The saved size, place and state, where one is saved for this window. A
// saved size below the window's least size is not taken.
void MainWindow::restore_state() {
  // Called both from build, before the window is realised, and later from the window-state
  // facility. An unknown label or a missing window leaves everything as it is.
  if (!window_) return;
  auto states = window_state::load(services_.window_state_file);
  auto it = states.find(entry_.label);
  if (it == states.end()) return;
  const window_state::WindowState& s = it->second;
  // Both sides must reach the minimum, or the size is passed over as a whole: with a minimum of
  // 800 by 600, a saved 1000 by 500 changes neither side. The place and the flags below are
  // applied all the same.
  if (s.width >= entry_.min_width && s.height >= entry_.min_height) {
    // A default size counts only until the window is first shown; a realised window has to be
    // resized.
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
      gtk_window_resize(window_, s.width, s.height);
    } else {
      gtk_window_set_default_size(window_, s.width, s.height);
    }
  }
  gtk_window_move(window_, s.x, s.y);
  // Both branches matter for a restore at run time, when the window may be in a state that was not
  // the saved one.
  if (s.maximised) gtk_window_maximize(window_); else if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  if (s.full_screen) gtk_window_fullscreen(window_); else gtk_window_unfullscreen(window_);
}

// Made at the first request, then the same group is returned. The result is null when there is no
// window, and the caller must not release it.
GtkAccelGroup* MainWindow::accelerators() {
  if (!accelerators_ && window_) {
    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, accelerators_);
    g_object_unref(accelerators_);  // the window holds it
  }
  return accelerators_;
}

void MainWindow::menus_changed() {
  // Runs both refreshes, so the window's menu bar and the tray menus show the same change.
  facilities::refresh_window_menu(*this);
  facilities::refresh_tray_menus(*this);
}

std::optional<std::string> MainWindow::set_background(const GdkRGBA& colour) {
  if (!window_ || !view_) return std::string("the window is gone");
  // The colour is set twice: on the web view for the area behind the page, and by CSS on the
  // window for what the view does not cover.
  webkit_web_view_set_background_color(view_, &colour);
  GtkCssProvider* css = gtk_css_provider_new();
  // CSS wants channels from 0 to 255. Adding 0.5 before the cast rounds to the nearest: red 15/255
  // becomes 15.5 and then 15, even if the product came out slightly below 15. Alpha stays between
  // 0 and 1.
  const std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}",
                                       static_cast<int>(colour.red * 255 + 0.5), static_cast<int>(colour.green * 255 + 0.5),
                                       static_cast<int>(colour.blue * 255 + 0.5), colour.alpha);
  GError* error = nullptr;
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, &error);
  std::optional<std::string> failed;
  if (error) {
    // The message is copied before the GError that owns it is freed. The provider is then not
    // added, and build treats the text as a failure.
    failed = error->message;
    g_error_free(error);
  } else {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The style context keeps its own reference where the provider was added; otherwise this frees
  // it.
  g_object_unref(css);
  return failed;
}

void MainWindow::present() {
  if (!window_) return;
  // An iconified window is brought back first, then raised and given the focus.
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

// ---- the two schemes ------------------------------------------------------

namespace {

void finish(WebKitURISchemeRequest* request, interface::Response r) {
  // g_bytes_new copies the body, so the stream stays valid after the response object is gone, even
  // if WebKit reads it later.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  if (!r.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      // WebKit keeps the content type apart from the headers, so it is set in both places. The
      // comparison is case-sensitive: the table must spell it "Content-Type".
      if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    // The response takes ownership of the headers, which is why they are not released here, unlike
    // the three objects below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void MainWindow::on_interface_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view u = uri ? uri : "";
  // Only the interface's own host is served; the path goes to the table.
  if (!u.starts_with(kStartPrefix) && u != kInterfaceOrigin) {
    return finish(request, interface::Response{404, {}, {}});
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish(request, interface::serve_page(w->services_.context->assets, w->services_.context->security_policy,
                                        path ? path : "/"));
}

// The request is answered later, from handle_request's callback. Everything taken from the request
// is read here first, and the request itself is touched again only on the GTK thread.
void MainWindow::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  std::optional<std::string> origin;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // A header that is not valid UTF-8 is treated as if there were no Origin at all.
    if (const char* o = soup_message_headers_get_one(headers, "Origin"); o && g_utf8_validate(o, -1, nullptr)) {
      origin = o;
    }
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Keeps the request alive until the answer comes; the matching release follows finish in the
  // callback.
  g_object_ref(request);
  // The test hook keeps a short record of what the page asked for; a
  // normal run keeps none.
#ifdef ZAZUV_TEST_HOOKS
  std::weak_ptr<MainWindow> logger;
  // Left empty when there is no test folder, and an empty weak pointer counts as expired, so the
  // path is not worked out and nothing is logged.
  if (w->services_.smoke_dir) logger = w->weak_from_this();
#else
  const std::weak_ptr<MainWindow> logger;
#endif
  std::string path = logger.expired() ? std::string() : asset_protocol::request_path(uri ? uri : "");
  commands::Context& ctx = w->services_.dispatcher->context();
  asset_protocol::handle_request(*ctx.state, *ctx.app.runtime, uri ? uri : "", std::move(origin),
                                 [request, logger, path = std::move(path)](interface::Response r) mutable {
                                   // The callback may come on another thread, and WebKit objects
                                   // belong to the GTK thread.
                                   on_gtk_thread([request, logger, path, r = std::move(r)]() mutable {
                                     // Only the log depends on the window. The request is finished
                                     // in any case, so WebKit is not left waiting.
                                     if (auto self = logger.lock()) self->log_asset(std::move(path), r.status);
                                     finish(request, std::move(r));
                                     g_object_unref(request);
                                   });
                                 });
}

void MainWindow::log_asset(std::string path, int status) {
  std::lock_guard lock(asset_log_mutex_);
  // The oldest entry makes room at 64, so a long run does not grow the record. The lock is needed
  // because the report reads the same list.
  if (asset_log_.size() == kAssetLogLimit) asset_log_.pop_front();
  asset_log_.emplace_back(std::move(path), status);
}

// ---- navigation -----------------------------------------------------------

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  // FALSE leaves other decisions, such as those on a response, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  // A request for a new window is refused even for the interface's own address; only a navigation
  // in place is let through.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.starts_with(kStartPrefix)) {
    webkit_policy_decision_use(decision);
  } else {
    // Nothing but the interface is ever shown in the window; a web link the
    // writer followed opens in the browser.
    webkit_policy_decision_ignore(decision);
    // The user gesture is required so that a script cannot open the browser by itself. Schemes
    // other than http and https are dropped without a word.
    if ((u.starts_with("https://") || u.starts_with("http://")) && webkit_navigation_action_is_user_gesture(action)) {
      if (auto opened = lib::open_in_browser(u); !opened) {
        util::warn(fmt::format("the link was not opened: {}", opened.error().text));
      }
    }
  }
  // TRUE tells WebKit that the decision has been made, whether it was to use or to ignore.
  return TRUE;
}

// ---- the command channel --------------------------------------------------

bool MainWindow::from_interface() const {
  // Looks at the address the view shows now. A null address, or one without the slash after the
  // host, does not count as the interface.
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && std::string_view(uri).starts_with(kStartPrefix);
}

// Gives up the references to the reply and the context that on_message took, so it must be called
// at most once for a message and neither may be used afterwards. The json text must be valid JSON.
void MainWindow::reply(WebKitScriptMessageReply* reply, JSCContext* js, std::string json) {
  JSCValue* value = jsc_value_new_from_json(js, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(js);
}

// Expects an object with "key", "cmd" and "args". From the point where references are taken, each
// path must end in exactly one reply or in releasing both.
gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  char* text = jsc_value_to_json(value, 0);
  auto parsed = json::parse(text ? std::string_view(text) : std::string_view("null"));
  g_free(text);
  // Text that does not parse, or is not an object, ends up as a null key and is refused with the
  // wrong keys below.
  const json::Value* key = parsed && parsed->is_object() ? parsed->find("key") : nullptr;
  if (!key || !key->is_string() || key->as_string() != w->services_.invoke_key || !w->from_interface()) {
    util::warn("a command message without the interface's invoke key was dropped");
    return FALSE;
  }
  // The answer may come long after this handler returns, so the context and the reply are held
  // until reply() releases them.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  const json::Value* cmd = parsed->find("cmd");
  const json::Value* args = parsed->find("args");
  if (!cmd || !cmd->is_string()) {
    w->reply(reply, js, err_json(json_text("a command message names no command")));
    return TRUE;
  }
  const std::string name = cmd->as_string();
  // Missing arguments, or ones that are not an object, become an empty object, so operations can
  // look up names without testing the type first.
  json::Value arguments = args && args->is_object() ? *args : json::Value::object();

  if (permissions::is_facility_call(name)) {
    // The shell's own report of the page, exempt from the check like the
    // channel's own data operation.
    if (name == "shell.test_calls") {
      w->reply(reply, js, ok_json(w->smoke_calls()));
      return TRUE;
    }
    if (name == "shell.test_probes") {
      w->reply(reply, js, ok_json(w->smoke_probes().value_or("null")));
      return TRUE;
    }
    if (name == "shell.test_input") {
      // Answered before the input is made, since the input may close the window and with it the
      // page that waits.
      w->reply(reply, js, ok_json("null"));
      w->smoke_input(arguments);
      return TRUE;
    }
    if (name == "shell.test_answers") {
      if (const json::Value* answers = arguments.find("answers")) w->smoke_answers(*answers);
      w->reply(reply, js, ok_json("null"));
      return TRUE;
    }
    if (name == "shell.page_report" || name == "shell.page_event") {
      if (name == "shell.page_event") {
        w->smoke_event(text_arg(arguments, "event"));
      } else if (const json::Value* report = arguments.find("report")) {
        w->smoke_report(*report);
      }
      w->reply(reply, js, ok_json("null"));
      return TRUE;
    }
    const permissions::Caller caller{w->entry_.label, w->entry_.label, w->from_interface()};
    // The check comes before the lookup, so a caller without permission gets the refusal whether
    // or not the operation exists.
    if (auto refused = permissions::check(*w->services_.context->authority, name, caller)) {
      w->reply(reply, js, err_json(json_text(*refused)));
      return TRUE;
    }
    w->facility(name, arguments, reply, js);
    return TRUE;
  }

  // Commands may outlast the window, so the callback holds it weakly and does not keep it alive.
  auto weak = w->weak_from_this();
  const bool listed = w->services_.dispatcher->dispatch(
      name, std::move(arguments), [weak, reply, js](commands::Reply r) {
        std::string answer = r.ok ? ok_json(r.json) : err_json(r.json);
        // The command may finish on another thread; the reply and its JavaScript context are used
        // only on the GTK thread.
        on_gtk_thread([weak, reply, js, answer = std::move(answer)]() mutable {
          if (auto self = weak.lock()) {
            self->reply(reply, js, std::move(answer));
          } else {
            // With the window gone nobody is answered, but the two references still have to be
            // given up.
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
          }
        });
      });
  // An unlisted name is answered here with the same references the callback holds, so this relies
  // on dispatch not running the callback when it returns false.
  if (!listed) w->reply(reply, js, err_json(json_text(commands::not_found_text(name))));
  return TRUE;
}

// ---- facility operations --------------------------------------------------

// An operation that passed the check goes to its facility's table; the
// answer of a later one may come after the window is gone.
void MainWindow::facility(const std::string& name, const json::Value& args, WebKitScriptMessageReply* r,
                          JSCContext* js) {
  const facilities::Operation* op = facilities::find_operation(name);
  if (!op) return reply(r, js, err_json(json_text(commands::not_found_text(name))));
  // A successful answer is already JSON and goes in as it is; an error is plain text and has to be
  // quoted.
  auto as_json = [](const facilities::Answer& a) { return a ? ok_json(*a) : err_json(json_text(a.error())); };
  // An operation with a `now` function is finished within this call; the `later` function is used
  // only when that one is null.
  if (op->now) return reply(r, js, as_json(op->now(*this, args)));
  auto weak = weak_from_this();
  // The flag is shared by all copies of the callback, so only the first answer counts. A second
  // one would release the reply and the context twice.
  auto pending = std::make_shared<bool>(true);
  op->later(*this, args, [weak, r, js, pending, as_json](facilities::Answer a) {
    if (!*pending) return;
    *pending = false;
    if (auto self = weak.lock()) {
      self->reply(r, js, as_json(a));
    } else {
      webkit_script_message_reply_unref(r);
      g_object_unref(js);
    }
  });
}

// ---- events, state ----------------------------------------------------------

void MainWindow::evaluate_event(std::string_view name, std::string_view payload) {
  // After the view is destroyed events are dropped without an error.
  if (!view_) return;
#ifdef ZAZUV_TEST_HOOKS
  if (services_.smoke_dir) {
    std::ofstream(*services_.smoke_dir / "sent.jsonl", std::ios::app)
        << fmt::format(R"({{"event":{},"payload":{}}})", json_text(name), payload) << "\n";
  }
#endif
  // The name is quoted, but the payload is placed in the script as it stands, so it must be valid
  // JSON. The test for window.__zazuvEvent makes an event that comes before the page has set up
  // its receiver do nothing; it is not kept for later.
  const std::string script =
      fmt::format("window.__zazuvEvent && window.__zazuvEvent({}, {});", json_text(name), payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

window_state::WindowState MainWindow::current_state() const {
  window_state::WindowState s;
  gtk_window_get_size(window_, &s.width, &s.height);
  gtk_window_get_position(window_, &s.x, &s.y);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // An unrealised window has no GdkWindow, and full screen then reads as false.
  const GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  s.maximised = gtk_window_is_maximized(window_);
  s.full_screen = st & GDK_WINDOW_STATE_FULLSCREEN;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  s.decorated = gtk_window_get_decorated(window_);
  return s;
}

// What the window shows now; read only while the widget lives.
void MainWindow::note_state() {
  // Skipped while the window is not mapped, so that the size and place from when it was last on
  // screen are not overwritten.
  if (window_ && gtk_widget_get_mapped(GTK_WIDGET(window_))) last_state_ = current_state();
}

void MainWindow::write_state(const window_state::WindowState& s) {
  // A failed save is only logged: losing the window's place must not stop it from closing.
  if (auto failed = window_state::save(services_.window_state_file, entry_.label, s)) {
    util::warn(fmt::format("window state not saved: {}", *failed));
  }
}

void MainWindow::save_state() {
  if (!window_) return;
  note_state();
  // A hidden window keeps the place it was last shown at.
  window_state::WindowState s = last_state_ ? *last_state_ : current_state();
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  write_state(s);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // The widgets are still whole here. Returning FALSE lets GTK go on and destroy the window.
  static_cast<MainWindow*>(self)->save_state();
  return FALSE;
}

gboolean MainWindow::on_geometry(GtkWidget*, GdkEvent*, gpointer self) {
  // Serves both moves or resizes and changes of state such as maximising. FALSE leaves the event
  // to GTK's own handling.
  static_cast<MainWindow*>(self)->note_state();
  return FALSE;
}

// By the time GTK tells of the destruction the window is hidden and
// unrealised, so its state is the one last seen while it was shown. From
// here on nothing may touch the widgets.
void MainWindow::on_window_destroyed(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (w->last_state_) w->write_state(*w->last_state_);
  // The handlers must go before the pointer is cleared, as they are found through it. The
  // destructor then sees null and leaves the dead widget alone.
  g_signal_handlers_disconnect_by_data(w->window_, w);
  w->window_ = nullptr;
  w->box_ = nullptr;
  w->accelerators_ = nullptr;
}

void MainWindow::on_view_destroyed(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // The view has its own handler because other code tests view_ alone, as evaluate_event does.
  g_signal_handlers_disconnect_by_data(w->view_, w);
  w->view_ = nullptr;
}

// ---- the smoke test's hooks -------------------------------------------------

std::string MainWindow::smoke_calls() const {
#ifdef ZAZUV_TEST_HOOKS
  // No folder, no file and a file that is not an array all give the JSON null, so the page needs
  // one test only. The parsed value is written out anew, so what goes into the reply is
  // well-formed.
  if (!services_.smoke_dir) return "null";
  std::ifstream in(*services_.smoke_dir / "calls.json");
  if (!in) return "null";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) {
    util::warn("the test hook's calls.json is not a JSON array");
    return "null";
  }
  return facilities::json_of(*parsed);
#else
  return "null";
#endif
}

// The page's self-test runs only when the hook's folder holds probes.json:
// what to probe, as a JSON object.
std::optional<std::string> MainWindow::smoke_probes() const {
#ifdef ZAZUV_TEST_HOOKS
  if (!services_.smoke_dir) return std::nullopt;
  std::ifstream in(*services_.smoke_dir / "probes.json");
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse(text);
  // Returns nothing instead of the text "null"; on_message puts that in for the page.
  if (!parsed || !parsed->is_object()) {
    util::warn("the test hook's probes.json is not a JSON object");
    return std::nullopt;
  }
  return facilities::json_of(*parsed);
#else
  return std::nullopt;
#endif
}

void MainWindow::smoke_input(const json::Value& args) {
#ifdef ZAZUV_TEST_HOOKS
  // A missing window or GdkWindow ends this quietly; the call was already answered.
  if (!services_.smoke_dir || !window_) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return;
  GdkEvent* event = nullptr;
  const std::string kind = text_arg(args, "kind");
  if (kind == "delete") {
    // What GDK makes of the window manager's close request (the close
    // button, Alt+F4).
    event = gdk_event_new(GDK_DELETE);
  } else if (kind == "key") {
    guint key = 0;
    GdkModifierType mods{};
    // Parses GTK's accelerator notation: "<Control>q" gives the key q and the Control modifier.
    // Text it cannot read leaves the key at 0, which is refused below.
    gtk_accelerator_parse(text_arg(args, "accelerator").c_str(), &key, &mods);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (key == 0 || !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(gdk)), key,
                                                        &keys, &count) || count == 0) {
      util::warn("the test hook's key has no key code");
      return;
    }
    event = gdk_event_new(GDK_KEY_PRESS);
    event->key.keyval = key;
    event->key.state = mods;
    // The first key that yields the symbol is used. Code that looks at the hardware key, not only
    // at the symbol, then also finds a value that fits.
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    event->key.time = GDK_CURRENT_TIME;
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(gdk))));
  } else {
    util::warn(fmt::format("the test hook has no input {}", json_text(kind)));
    return;
  }
  // Freeing the event releases its window, so it must own a reference of its own.
  event->any.window = GDK_WINDOW(g_object_ref(gdk));
  event->any.send_event = TRUE;
  if (kind != "key") {
    // gdk_event_put queues a copy, so this event can be freed at once, and the repeated key below
    // can be put again and again.
    gdk_event_put(event);
    gdk_event_free(event);
    return;
  }
  // An accelerator acts only on a menu bar that is on screen, which a busy
  // machine may not have painted yet: the key is pressed every 200 ms, for
  // at most 10 s, until the window is gone.
  struct Repeat {
    MainWindow* w;
    GdkEvent* event;
    int left;
  };
  // A new key press replaces one that is still being repeated; removing the old source frees its
  // event through the destroy notify.
  if (key_repeat_ != 0) g_source_remove(key_repeat_);
  key_repeat_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 200,
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<Repeat*>(data);
        // The count starts at 50 and is tested before it is lowered, so 50 ticks press the key and
        // the next one ends the source: 50 times 200 ms is the 10 s named above.
        if (!r->w->window_ || r->left-- <= 0) {
          // Cleared because the source ends by itself here; otherwise the destructor would try to
          // remove a source that no longer exists.
          r->w->key_repeat_ = 0;
          return G_SOURCE_REMOVE;
        }
        gdk_event_put(r->event);
        return G_SOURCE_CONTINUE;
      },
      new Repeat{this, event, 50},
      [](gpointer data) {
        // Runs however the source ends, by its own return value or by g_source_remove, so the
        // event and the record are freed in this one place.
        auto* r = static_cast<Repeat*>(data);
        gdk_event_free(r->event);
        delete r;
      });
#else
  (void)args;
#endif
}

void MainWindow::smoke_answers(const json::Value& answers) {
#ifdef ZAZUV_TEST_HOOKS
  if (!services_.smoke_dir) return;
  // Written under another name and then renamed, so whoever waits for answers.json never finds it
  // half written. The stream is a temporary that closes at the end of its statement, before the
  // rename.
  const std::filesystem::path tmp = *services_.smoke_dir / "answers.json.part";
  std::ofstream(tmp) << facilities::json_of(answers) << "\n";
  std::filesystem::rename(tmp, *services_.smoke_dir / "answers.json");
#else
  (void)answers;
#endif
}

void MainWindow::note_presented() {
  if (!services_.smoke_dir) return;
  // Appends a line for each call, so the number of times the window was presented can be counted.
  std::ofstream(*services_.smoke_dir / "presented", std::ios::app) << "presented\n";
}

void MainWindow::smoke_event(std::string_view name) {
  if (!services_.smoke_dir) return;
  std::ofstream(*services_.smoke_dir / "events", std::ios::app) << name << "\n";
}

void MainWindow::smoke_report(const json::Value& report) {
  if (!services_.smoke_dir || !view_) return;
  // The report is turned into text now, because the snapshot finishes after this call has returned
  // and the parsed arguments are gone.
  json::Writer pw;
  pw.value(report);
  const std::string page = pw.take();
  // Handed to the snapshot callback, which deletes it as its last step.
  auto* data = new std::pair<MainWindow*, std::string>(this, page);
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer user) {
        auto* d = static_cast<std::pair<MainWindow*, std::string>*>(user);
        MainWindow* w = d->first;
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
        const std::filesystem::path png = *w->services_.smoke_dir / "window.png";
        // Without a surface no picture is written, but the report below still is, so a failed
        // snapshot does not leave the test waiting.
        if (surface) {
          cairo_surface_write_to_png(surface, png.c_str());
          cairo_surface_destroy(surface);
        }
        if (error) g_error_free(error);
        int width = 0;
        int height = 0;
        // A window that is already gone is reported as 0 by 0 and not decorated.
        if (w->window_) gtk_window_get_size(w->window_, &width, &height);
        json::Writer out;
        out.begin_object();
        out.key("window");
        out.begin_object();
        out.key("width");
        out.integer(width);
        out.key("height");
        out.integer(height);
        out.key("decorated");
        out.boolean(w->window_ && gtk_window_get_decorated(w->window_));
        out.end_object();
        out.key("first_paint_ms");
        if (w->first_paint_ms_) out.number(*w->first_paint_ms_); else out.null();
        out.key("assets");
        out.begin_array();
        {
          // The lock is held only while the entries are copied out, as log_asset uses the same
          // list.
          std::lock_guard lock(w->asset_log_mutex_);
          for (const auto& [path, status] : w->asset_log_) {
            out.begin_object();
            out.key("path");
            out.string(path);
            out.key("status");
            out.integer(status);
            out.end_object();
          }
        }
        out.end_array();
        out.key("page");
        // Inserted unquoted: it is JSON already, written by the first Writer above.
        out.raw(d->second);
        out.end_object();
        const std::filesystem::path tmp = *w->services_.smoke_dir / "report.json.part";
        std::ofstream(tmp) << out.take() << "\n";
        // The rename makes the finished report appear at once; window.png has been dealt with by
        // then.
        std::filesystem::rename(tmp, *w->services_.smoke_dir / "report.json");
        w->smoke_wait_for_quit();
        delete d;
      },
      data);
}

void MainWindow::smoke_wait_for_quit() {
  // Looks for the file "quit" every 50 ms and goes on until it is there. An error from the file
  // system counts as not there yet, since the error code form of exists does not throw.
  g_timeout_add(50, +[](gpointer self) -> gboolean {
    auto* w = static_cast<MainWindow*>(self);
    std::error_code ec;
    if (!std::filesystem::exists(*w->services_.smoke_dir / "quit", ec)) return G_SOURCE_CONTINUE;
    // Quitting the application sends the window no delete-event, so the state is saved here first.
    w->save_state();
    g_application_quit(g_application_get_default());
    return G_SOURCE_REMOVE;
  }, this);
}

// ---- the free functions -------------------------------------------------------

std::expected<std::shared_ptr<MainWindow>, std::string> build_main_window(GtkApplication* app,
                                                                          const context::WindowEntry& entry,
                                                                          WindowServices services) {
  // The shared_ptr must exist before build runs, because callbacks set up there take weak pointers
  // from the object. If build fails, the object is dropped and its destructor disconnects the
  // window and view signals.
  auto window = std::make_shared<MainWindow>(entry, std::move(services));
  if (auto failed = window->build(app)) return std::unexpected(*failed);
  return window;
}

void present(MainWindow& window) { window.present(); }

std::optional<std::string> set_opaque_background(MainWindow& window) { return window.set_background(kOpaque); }

void send_event(const std::shared_ptr<MainWindow>& window, std::string_view name, std::string_view payload) {
  std::weak_ptr<MainWindow> weak = window;
  // May be called from any thread. The name and payload are copied, since the views may point to
  // text that is gone when the work runs, and a window that has gone by then makes the event a
  // no-op.
  on_gtk_thread([weak, name = std::string(name), payload = std::string(payload)] {
    if (auto w = weak.lock()) w->evaluate_event(name, payload);
  });
}

// The result shares ownership with the window, so holding the effects keeps the MainWindow object
// alive, though not its widgets.
std::shared_ptr<window::WindowEffects> effects_of(const std::shared_ptr<MainWindow>& window) { return window; }

void save_state(MainWindow& window) { window.save_state(); }

bool save_state_waiting(const std::shared_ptr<MainWindow>& window) {
  // False means that the GTK thread did not take the work within the wait, not that writing the
  // file failed; a failed write is only logged. The captured pointer keeps the object alive should
  // the work run later.
  return on_gtk_thread_wait<bool>([window] {
    window->save_state();
    return true;
  }, false);
}

void note_presented(MainWindow& window) { window.note_presented(); }

}  // namespace zazuv::desktop
