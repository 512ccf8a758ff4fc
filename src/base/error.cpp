/*
 * Builds the core's errors and turns them into the forms that people and the interface see. Each
 * factory fixes a kind, its payload and whether that payload is a path; message() later uses that
 * flag to choose how to clip it. to_ipc_error() joins the finished message with a coarser kind for
 * the interface. Both kind lookups index a table by enum value, so a change to either enum must be
 * carried into its table.
 */
#include "base/error.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "base/clip_text.hpp"
#include "base/fs/stream_write.hpp"

namespace zazuv {

CoreError CoreError::NoProject() { return {Kind::NoProject, {}}; }
// The trailing true marks the text as a path, so message() clips it by bytes rather than by
// characters; the empty braces stand for the unused reason and i/o error.
CoreError CoreError::NotAProject(std::string folder) { return {Kind::NotAProject, std::move(folder), {}, {}, true}; }
CoreError CoreError::NotFound(std::string what) { return {Kind::NotFound, std::move(what)}; }
CoreError CoreError::NotFoundPath(std::string path) { return {Kind::NotFound, std::move(path), {}, {}, true}; }
CoreError CoreError::AlreadyExists(std::string path) { return {Kind::AlreadyExists, std::move(path), {}, {}, true}; }
CoreError CoreError::Invalid(std::string what) { return {Kind::Invalid, std::move(what)}; }
CoreError CoreError::Busy(std::string path) { return {Kind::Busy, std::move(path), {}, {}, true}; }
CoreError CoreError::Format(std::string path, std::string reason) {
  return {Kind::Format, std::move(path), std::move(reason), {}, true};
}
CoreError CoreError::Io(std::string path, IoError io) { return {Kind::Io, std::move(path), {}, std::move(io), true}; }
CoreError CoreError::NotImplemented(std::string what) { return {Kind::NotImplemented, std::move(what)}; }
CoreError CoreError::Conflict(std::string rel_path) { return {Kind::Conflict, std::move(rel_path), {}, {}, true}; }
CoreError CoreError::BusyMessage(std::string message) { return {Kind::BusyMessage, std::move(message)}; }
CoreError CoreError::IoMessage(std::string message) { return {Kind::IoMessage, std::move(message)}; }

std::string CoreError::message() const {
  // The payload may be an id, a name or a path from a request: quoted
  // bounded, a path whole up to the longest the system takes. An invalid
  // request's payload is mostly a sentence of the program's own (with a
  // child program's report in it, say), bounded more generously. The
  // finished messages are the program's own and stay whole.
  const auto quoted = [&] { return path_ ? util::clip_path(text_) : util::clip_text(text_); };
  switch (kind_) {
    case Kind::NoProject: return "no project is open";
    case Kind::NotAProject: return fmt::format("not a Zazuv project: {}", quoted());
    case Kind::NotFound: return fmt::format("not found: {}", quoted());
    case Kind::AlreadyExists: return fmt::format("already exists: {}", quoted());
    case Kind::Invalid: return fmt::format("invalid request: {}", util::clip_text(text_, util::kReportChars));
    case Kind::Busy: return fmt::format("file is busy (held by another program): {}", quoted());
    case Kind::Format: return fmt::format("cannot parse {}: {}", quoted(), reason_);
    case Kind::Io: return fmt::format("i/o error at {}: {}", quoted(), io_.text);
    case Kind::NotImplemented: return fmt::format("not implemented yet: {}", quoted());
    case Kind::Conflict: return fmt::format("changed on disk since it was read: {}", quoted());
    case Kind::BusyMessage:
    case Kind::IoMessage: return text_;
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case; this return
  // serves only a value outside the enum.
  return text_;
}

std::string_view ipc_kind_name(IpcErrorKind kind) {
  static constexpr std::string_view names[] = {
      "no_project", "not_a_project", "not_found", "already_exists", "invalid", "busy",
      "format", "io", "not_implemented", "conflict", "internal",
  };
  // The index is not checked: the kind must be a declared enumerator, and the names must keep the
  // enum's order.
  return names[static_cast<int>(kind)];
}

namespace error {

IpcErrorKind ipc_kind(CoreError::Kind kind) {
  // Indexed by CoreError::Kind. The first ten kinds keep their position; BusyMessage (10) then
  // maps to 5, busy, and IoMessage (11) to 7, io, so the interface sees no difference between a
  // finished message and its plain counterpart.
  static constexpr std::uint8_t table[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 7};
  return static_cast<IpcErrorKind>(table[static_cast<int>(kind)]);
}

IpcError to_ipc_error(CoreError e) { return IpcError{e.message(), ipc_kind(e.kind())}; }

std::string kind_label(const CoreError& e) {
  using K = CoreError::Kind;
  switch (e.kind()) {
    case K::NoProject: return "no project";
    case K::NotAProject: return "not a project";
    case K::NotFound: return "not found";
    case K::AlreadyExists: return "already exists";
    case K::Invalid: return "invalid";
    case K::Busy: return "busy";
    case K::Format: return "does not parse";
    // Adds only the name of the system error's kind; the path and the system's own text stay out.
    case K::Io: return fmt::format("i/o {}", io_kind_name(e.io().kind));
    case K::NotImplemented: return "not implemented";
    case K::Conflict: return "changed on disk";
    case K::BusyMessage:
    case K::IoMessage: return e.text();
  }
  return e.text();
}

CoreError io_at_path(std::string_view path, IoError io) {
  return CoreError::Io(std::string(path), std::move(io));
}

bool is_busy(const IoError& io) {
  // Either sign is enough: a busy kind, or one of the three hold codes below whatever the kind
  // says.
  if (io.kind == IoKind::ResourceBusy || io.kind == IoKind::ExecutableFileBusy) return true;
  return io.hold_code == kHoldAccessDenied || io.hold_code == kHoldSharingViolation ||
         io.hold_code == kHoldLockViolation;
}

// The two paths may differ: a held file is reported under busy_path and the system error is
// dropped, while any other failure names io_path and keeps it.
CoreError busy_or_io(std::string_view io_path, std::string_view busy_path, IoError io) {
  if (is_busy(io)) return CoreError::Busy(std::string(busy_path));
  return io_at_path(io_path, std::move(io));
}

}  // namespace error

namespace util {

// The result of the write is ignored, since a warning that cannot be written has nowhere else to
// go.
void warn(std::string_view message) {
  // One write, so lines from several threads never interleave.
  const std::string_view parts[] = {"[zazuv] ", message, "\n"};
  (void)posix::write_stream(STDERR_FILENO, parts);
}

}  // namespace util
}  // namespace zazuv
