/*
 * Catches fatal signals and uncaught exceptions, writes one crash line and passes the failure to
 * the handler that was there before. Installing copies paths and version into static buffers and
 * then sets `armed`, so the handlers find their data ready and need no allocation. Two flags per
 * thread steer the writing: `in_hook` stops a failure inside the hook from entering it again, and
 * `recorded` keeps the abort after a terminate from adding a second line. The two note functions
 * serve failures that reach neither handler.
 */
#include "core/report/crash_hook.hpp"

#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <expected>
#include <optional>
#include <stdexcept>
#include <variant>

#include "core/report/crash_lock.hpp"
#include "core/report/crash_log.hpp"

namespace zazuv::report {

namespace {

constexpr std::string_view kNoLocation = "<unknown>:0:0";
constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the handlers need, prepared at install: no allocation later.
struct HookData {
  char folder[4096] = {};
  char log_path[4200] = {};
  char tmp_path[4200] = {};
  char version[64] = {};
  // Holds the old log's end and the new line together; the 512 spare bytes are more than the 256 a
  // line can take in `write_line`.
  char buffer[kCrashLogCap + 512] = {};
  struct sigaction previous[kSignals.size()] = {};
  std::terminate_handler previous_terminate = nullptr;
};

HookData data;
std::atomic<bool> installed{false};
std::atomic<bool> armed{false};  // the paths are set

// The per-thread guard against a failure inside the hook, and the mark that
// this thread's failure has its line already (the abort that follows an
// uncaught exception must not add a second one).
thread_local bool in_hook = false;
thread_local bool recorded = false;

bool copy_text(char* out, std::size_t size, std::string_view text) {
  // An equal size is refused too, as the closing zero needs a byte.
  if (text.size() >= size) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

std::uint64_t now_seconds() {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec);
}

// Async-signal-safe: formats into a stack buffer, appends under the try-lock.
void write_line(std::string_view kind) {
  if (!armed.load(std::memory_order_acquire)) return;
  CrashLogLock lock;
  if (!lock.held()) return;
  char line[256];
  const std::size_t n =
      detail::format_crash_line(line, now_seconds(), std::string_view(data.version), kNoLocation, kind);
  // Zero means the line didn't fit; a cut line is not written.
  if (n == 0) return;
  detail::append_raw(data.folder, data.log_path, data.tmp_path, std::string_view(line, n), data.buffer);
}

void record_once(std::string_view kind) {
  if (in_hook) return;
  in_hook = true;
  if (!recorded) write_line(kind);
  recorded = true;
  in_hook = false;
}

std::size_t signal_slot(int sig) {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == sig) return i;
  }
  return kSignals.size();
}

void on_signal(int sig, siginfo_t* info, void* context) {
  record_once(sig == SIGFPE ? "arithmetic" : "other");
  // Hand over to what was there before: put it back and call it, or let the
  // default action end the process once this handler returns.
  const std::size_t slot = signal_slot(sig);
  // Without a saved action for this signal there is nothing to hand over to.
  if (slot == kSignals.size()) return;
  const struct sigaction& prev = data.previous[slot];
  ::sigaction(sig, &prev, nullptr);
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
    return;
  }
  if (prev.sa_handler == SIG_IGN) return;
  if (prev.sa_handler == SIG_DFL) {
    ::raise(sig);
    return;
  }
  prev.sa_handler(sig);
}

[[noreturn]] void on_terminate() {
  record_once(exception_kind(std::current_exception()));
  // A terminate handler must not return; should the previous one do so, the abort below still ends
  // the process.
  if (data.previous_terminate) data.previous_terminate();
  std::abort();
}

void install_alternate_stack() {
  // A stack overflow can only be reported on a stack of its own.
  static char stack[1 << 16];
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  stack_t old{};
  if (::sigaltstack(nullptr, &old) == 0 && old.ss_sp && !(old.ss_flags & SS_DISABLE)) return;
  (void)::sigaltstack(&ss, nullptr);
}

}  // namespace

// Rethrows the exception to sort it by type. The specific types must come before `std::exception`,
// which would catch them first and leave only the message to go by.
// `std::bad_expected_access<void>` is the base of that template's other forms, so one clause
// covers any error type. A null pointer, as when terminate is called without an exception, gives
// `other`.
std::string_view exception_kind(std::exception_ptr e) {
  if (!e) return "other";
  try {
    std::rethrow_exception(e);
  } catch (const std::out_of_range&) {
    return "slice_bounds";
  } catch (const std::bad_optional_access&) {
    return "unwrap_none";
  } catch (const std::bad_expected_access<void>&) {
    return "unwrap_err";
  } catch (const std::overflow_error&) {
    return "arithmetic";
  } catch (const std::underflow_error&) {
    return "arithmetic";
  } catch (const std::exception& x) {
    return crash_kind(x.what());
  } catch (...) {
    return "other";
  }
}

void install_panic_hook(const std::filesystem::path& folder, std::string_view version) {
  const std::string dir = folder.string();
  const std::string log = (folder / kCrashLogName).string();
  // Disarmed while the buffers change, so that a failure in between writes no line rather than
  // using a half-copied path. If one of the paths is too long, the hook stays disarmed.
  armed.store(false, std::memory_order_release);
  const bool ok = copy_text(data.folder, sizeof data.folder, dir) &&
                  copy_text(data.log_path, sizeof data.log_path, log) &&
                  copy_text(data.tmp_path, sizeof data.tmp_path, log + ".tmp");
  // Cut to 63 characters, so a long version is shortened and doesn't keep the hook from arming.
  copy_text(data.version, sizeof data.version, version.substr(0, sizeof data.version - 1));
  armed.store(ok, std::memory_order_release);
  // The handlers go in once. A second round would save `on_signal` as its own previous action, and
  // handing over would lead back to it.
  if (installed.exchange(true)) return;
  install_alternate_stack();
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction act{};
    act.sa_sigaction = on_signal;
    // `SA_ONSTACK` makes the handler run on the alternate stack, without which a stack overflow
    // leaves it no room.
    act.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&act.sa_mask);
    ::sigaction(kSignals[i], &act, &data.previous[i]);
  }
  data.previous_terminate = std::set_terminate(on_terminate);
}

bool panic_hook_installed() { return installed.load(); }

// Leaves `recorded` unset, since the thread goes on and a later crash on it needs its own line.
void note_caught_failure() {
  if (!armed.load(std::memory_order_acquire) || in_hook) return;
  in_hook = true;
  write_line(exception_kind(std::current_exception()));
  in_hook = false;
}

void note_fatal_error(std::source_location where) {
  if (!armed.load(std::memory_order_acquire) || in_hook) return;
  in_hook = true;
  const std::string at = crash_location(where.file_name(), where.line(), where.column());
  // Allocates, unlike `write_line`, so this must not be called from a signal handler.
  // `append_crash_line` takes the crash-log lock itself.
  append_crash_line(data.folder, crash_line(now_seconds(), data.version, at, "unwrap_err"));
  // If the program now ends by an abort on this thread, no second line follows.
  recorded = true;
  in_hook = false;
}

}  // namespace zazuv::report
