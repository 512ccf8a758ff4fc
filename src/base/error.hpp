#pragma once
// The core's one error type, its interface form, and the diagnostic channel.
//
// Every fallible core function returns Result<T>; nothing is thrown across a
// module boundary.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_error.hpp"

namespace zazuv {

class CoreError {
 public:
  // The order fixes the kind table: do not reorder.
  enum class Kind : std::uint8_t {
    NoProject, NotAProject, NotFound, AlreadyExists, Invalid, Busy, Format, Io,
    NotImplemented, Conflict, BusyMessage, IoMessage,
  };

  static CoreError NoProject();
  static CoreError NotAProject(std::string folder);
  static CoreError NotFound(std::string what);
  // Not found, naming a path rather than an id or a name.
  static CoreError NotFoundPath(std::string path);
  static CoreError AlreadyExists(std::string path);
  static CoreError Invalid(std::string what);
  static CoreError Busy(std::string path);
  static CoreError Format(std::string path, std::string reason);
  static CoreError Io(std::string path, IoError io);
  static CoreError NotImplemented(std::string what);
  static CoreError Conflict(std::string rel_path);
  static CoreError BusyMessage(std::string message);
  static CoreError IoMessage(std::string message);

  Kind kind() const { return kind_; }
  // The display text: the message table filled with the payload.
  std::string message() const;

  // The payload: `text` is the single text of most variants (the path of the
  // path-carrying ones); `reason` is the second text of Format; `io` the
  // system error of Io.
  const std::string& text() const { return text_; }
  const std::string& reason() const { return reason_; }
  const IoError& io() const { return io_; }

  // Whether `text` is a path, which a message shows whole up to the
  // longest path the system takes; an id or a name is quoted shorter.
  bool names_path() const { return path_; }

  // Whether the text is a path changes only how much of it a message shows.
  bool operator==(const CoreError& o) const {
    return kind_ == o.kind_ && text_ == o.text_ && reason_ == o.reason_ &&
           io_.kind == o.io_.kind && io_.text == o.io_.text;
  }

 private:
  CoreError(Kind k, std::string text, std::string reason = {}, IoError io = {}, bool path = false)
      : kind_(k), text_(std::move(text)), reason_(std::move(reason)), io_(std::move(io)), path_(path) {}
  Kind kind_;
  std::string text_;
  std::string reason_;
  IoError io_;
  bool path_ = false;
};

template <typename T>
using Result = std::expected<T, CoreError>;
template <typename T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<IoError> fail_io(IoError e) { return std::unexpected(std::move(e)); }

// Propagates the error of an expected value, else yields its value.
#define TRY(expr)                                                   \
  ({                                                                \
    auto&& zazuv_try_r_ = (expr);                                   \
    if (!zazuv_try_r_) return std::unexpected(std::move(zazuv_try_r_).error()); \
    std::move(zazuv_try_r_).value();                                \
  })

enum class IpcErrorKind : std::uint8_t {
  no_project, not_a_project, not_found, already_exists, invalid, busy, format, io,
  not_implemented, conflict, internal,
};

std::string_view ipc_kind_name(IpcErrorKind kind);

// What a failed command returns to the interface: written as
// {"kind": ..., "message": ...}, kind first.
struct IpcError {
  std::string message;
  IpcErrorKind kind = IpcErrorKind::internal;
  bool operator==(const IpcError&) const = default;
};

namespace error {

IpcError to_ipc_error(CoreError e);
IpcErrorKind ipc_kind(CoreError::Kind kind);
// A short label without path or detail, for redacted messages.
std::string kind_label(const CoreError& e);
CoreError io_at_path(std::string_view path, IoError io);
bool is_busy(const IoError& io);
CoreError busy_or_io(std::string_view io_path, std::string_view busy_path, IoError io);

}  // namespace error

namespace util {
// One line on standard error: "[zazuv] {message}". Never fails.
void warn(std::string_view message);
}  // namespace util

}  // namespace zazuv
