#include "desktop/gtk/program.hpp"

#include <pthread.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "base/os_random.hpp"
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/update_setup.hpp"
#include "core/report/crash_hook.hpp"
#include "shell/app_identity.hpp"
#include "desktop/window/app_context.hpp"
#include "desktop/gtk/main_window.hpp"
#include "desktop/window/window_state.hpp"

namespace zazuv::shell {

// A second start: the window "main", when it exists, leaves the minimised
// state and takes the focus; nothing else happens.
void on_second_instance(desktop::MainWindow* main) {
  if (main) desktop::present(*main);
}

}  // namespace zazuv::shell

namespace zazuv::lib {

SetupHooks& setup_hooks() {
  static SetupHooks hooks;
  return hooks;
}

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Events go to the window once it exists; before that (and after it is
// gone) a send fails with a text the caller warns about.
class WindowBroadcaster final : public events::EventBroadcaster {
 public:
  void attach(std::shared_ptr<desktop::MainWindow> window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  std::optional<std::string> broadcast(std::string_view name, std::string_view payload) override {
    std::shared_ptr<desktop::MainWindow> window;
    {
      std::lock_guard lock(mutex_);
      window = window_.lock();
    }
    if (!window) return std::string("the window is not open");
    desktop::send_event(window, name, payload);
    return std::nullopt;
  }

 private:
  std::mutex mutex_;  // guards window_
  std::weak_ptr<desktop::MainWindow> window_;
};

// What the running program holds; lives on run()'s stack for the life of
// the event loop.
struct Program {
  std::optional<std::string> profile;
  bool guard = false;
  std::filesystem::path window_state_file;
  context::AppContext context;
  commands::Context ctx;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::shared_ptr<WindowBroadcaster> events = std::make_shared<WindowBroadcaster>();
  std::shared_ptr<desktop::MainWindow> window;
  std::string invoke_key;
  std::optional<std::filesystem::path> smoke_dir;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  int activations = 0;
  std::optional<std::string> setup_failure;
};

// The generated context, built on a thread with an 8 MiB stack.
context::AppContext build_context_on_thread() {
  struct Job {
    std::optional<context::AppContext> result;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        try {
          j->result = context::build_app_context(interface::embedded_assets());
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) {
    std::cerr << "zazuv: the generated application context failed during creation\n";
    std::exit(101);
  }
  return std::move(*job.result);
}

std::optional<std::string> setup(GtkApplication* app, Program& p) {
  // 1. The crash log, first, so that a later failure is recorded.
  if (setup_hooks().install_crash_log) setup_hooks().install_crash_log(p.ctx.app);
  // 2. The old-update clean-up, only when no profile variable exists at all.
  if (!profile_is_set() && setup_hooks().clean_old_updates) setup_hooks().clean_old_updates(p.ctx.app);
  // 3. The window entry "main".
  const context::WindowEntry* entry = context::find_window(p.context, context::kMainLabel);
  if (!entry) return std::string("the configuration must define the main window");
  desktop::WindowServices services;
  services.context = &p.context;
  services.dispatcher = p.dispatcher.get();
  services.invoke_key = p.invoke_key;
  services.window_state_file = p.window_state_file;
  services.smoke_dir = p.smoke_dir;
  services.started = p.started;
  // 5. With a profile the web view keeps its data in the profile's folder.
  if (p.profile) {
    if (!p.ctx.app.dirs.local) {
      return fmt::format("the local application data folder is unknown: {}", p.ctx.app.dirs.unknown_reason);
    }
    services.web_data_folder = *p.ctx.app.dirs.local / "profiles" / *p.profile;
  }
  // 6. Background, then the window.
  auto built = desktop::build_main_window(app, *entry, std::move(services));
  if (!built) return built.error();
  p.window = *built;
  // 7. The background once more on the built window.
  if (auto failed = desktop::set_opaque_background(*p.window)) return *failed;
  p.events->attach(p.window);
  p.dispatcher->context().app.window = desktop::effects_of(p.window);
  // 8. What an update's installation needs of the window: its state saved
  // before the installer starts, then the program's orderly exit.
  std::weak_ptr<desktop::MainWindow> weak = p.window;
  update_platform().save_window = [weak] {
    auto window = weak.lock();
    return !window || desktop::save_state_waiting(window);
  };
  update_platform().exit_for_install = [app] {
    g_main_context_invoke(nullptr, [](gpointer a) -> gboolean {
      g_application_quit(G_APPLICATION(a));
      return G_SOURCE_REMOVE;
    }, app);
  };
  return std::nullopt;
}

void on_startup(GtkApplication* app, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (p.guard && !g_application_get_dbus_connection(G_APPLICATION(app))) {
    util::warn("no session bus: a second start of Zazuv opens a second window");
  }
  if (auto failed = setup(app, p)) {
    p.setup_failure = *failed;
    g_application_quit(G_APPLICATION(app));
  }
}

// The first activation follows start-up and shows the window; every later
// one is a second start handed over by the single-instance guard (whose
// arguments and working folder GApplication does not pass on here).
void on_activate(GtkApplication*, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (p.activations++ == 0) {
    if (p.window) desktop::present(*p.window);
    return;
  }
  shell::on_second_instance(p.window.get());
  if (p.window) desktop::note_presented(*p.window);
}

void on_shutdown(GtkApplication*, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (p.window) desktop::save_state(*p.window);
  commands::prepare_final_exit(*p.ctx.state);
  p.ctx.app.runtime->join();
  p.dispatcher->context().app.window.reset();
}

}  // namespace

int run() {
  Program p;
  p.profile = profile_from_env();
  p.guard = !p.profile;
  p.ctx.app.dirs = dirs_from_env();
#ifdef ZAZUV_TEST_HOOKS
  if (const char* smoke = std::getenv("ZAZUV_TEST_SMOKE"); smoke && *smoke) p.smoke_dir = std::filesystem::path(smoke);
#endif

  // The shell's services in their order: the single-instance guard (only
  // without a profile), native dialogs (GtkFileChooserNative, nothing to
  // register), the settings store (SettingsStore, opened by name), the
  // window-state file, then the updater (filled in by its own part).
  GtkApplication* app = gtk_application_new(std::string(kAppIdentifier).c_str(),
                                            p.guard ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  p.window_state_file = app_data_dir(p.ctx.app.dirs) / window_state::file_name(p.profile);
  if (setup_hooks().register_updater) setup_hooks().register_updater(p.ctx.app);

  // The managed state, the command handler and the asset scheme's state.
  p.ctx.state = std::make_shared<commands::AppState>();
  p.ctx.app.events = p.events;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  p.ctx.app.runtime = std::make_shared<Runtime>(cores, cores);
  p.dispatcher = std::make_unique<commands::Dispatcher>(p.ctx);
  p.invoke_key = os_random::hex(24);

  p.context = build_context_on_thread();

  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &p);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &p);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), &p);
  // An interrupt or a termination request ends the program the way closing
  // its window does, so the open project is closed cleanly.
  for (int sig : {SIGINT, SIGTERM}) {
    g_unix_signal_add(sig, [](gpointer a) -> gboolean {
      g_application_quit(G_APPLICATION(a));
      return G_SOURCE_CONTINUE;
    }, app);
  }
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::cerr << "error while building Zazuv: " << (error ? error->message : "registration failed") << "\n";
    if (error) g_error_free(error);
    g_object_unref(app);
    return 1;
  }
  // The program reads no arguments of its own; a second start's arguments
  // go nowhere.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  if (p.setup_failure) {
    report::note_fatal_error();  // the crash log was armed by the set-up's first step
    std::cerr << "error while running the Zazuv set-up: " << *p.setup_failure << "\n";
    return 1;
  }
  return status;
}

}  // namespace zazuv::lib
