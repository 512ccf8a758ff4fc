#pragma once
// The failure hook of the crash log: armed once per run by the program's
// set-up, it appends one line to crash.log for
//   - a C++ exception that reaches std::terminate (the kind from the
//     exception's type: std::out_of_range is slice_bounds,
//     std::bad_optional_access unwrap_none, std::bad_expected_access
//     unwrap_err, std::overflow_error and friends arithmetic, else the
//     message's words),
//   - SIGSEGV, SIGBUS, SIGFPE (arithmetic), SIGILL and SIGABRT,
//   - a failure caught further up that ends the running operation
//     (note_caught_failure, called inside the catch block),
//   - a fatal failure met as an error value (note_fatal_error),
// and then hands the failure on to what was installed before (the previous
// terminate handler, the previous signal action or the default one), so the
// process ends as it would have. The signal path uses async-signal-safe
// calls only.

#include <exception>
#include <filesystem>
#include <source_location>
#include <string_view>

namespace zazuv::report {

// Keeps the folder and version and installs the handlers; a second call
// only replaces the folder and version.
void install_panic_hook(const std::filesystem::path& folder, std::string_view version);
bool panic_hook_installed();

// The kind word of an exception (what the terminate handler writes).
std::string_view exception_kind(std::exception_ptr e);

// Inside a catch block that turns a failure into an error reply: appends
// the line of the exception being handled. Nothing before the hook is
// installed.
void note_caught_failure();

// A failure that ends the program and arrives as an error value, not as an
// exception or a signal (the desktop program's set-up step): appends its
// line with the kind unwrap_err, a success having been required, at the
// caller's location. Nothing before the hook is installed.
void note_fatal_error(std::source_location where = std::source_location::current());

}  // namespace zazuv::report
