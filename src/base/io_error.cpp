/*
 * Sorts system error codes into the program's own kinds and builds the error values that carry
 * them. A failed system call goes through from_errno, which fills kind, code and text together.
 * Errors the program raises itself go through other or make, which leave os_code at 0, while held
 * adds a hold code. io_kind_name turns a kind back into text.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace zazuv {

std::string_view io_kind_name(IoKind kind) {
  // Indexed by the enumerator's number, so the names must stand in the order of IoKind, and a kind
  // added there needs its name at the same place here: NotFound is 0 and reads the first entry,
  // PermissionDenied is 1 and reads the second.
  static constexpr std::string_view names[] = {
      "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
      "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable",
      "NetworkDown", "BrokenPipe", "AlreadyExists", "WouldBlock", "NotADirectory", "IsADirectory",
      "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle",
      "InvalidInput", "InvalidData", "TimedOut", "WriteZero", "StorageFull", "NotSeekable",
      "QuotaExceeded", "FileTooLarge", "ResourceBusy", "ExecutableFileBusy", "Deadlock",
      "CrossesDevices", "TooManyLinks", "InvalidFilename", "ArgumentListTooLong", "Interrupted",
      "Unsupported", "UnexpectedEof", "OutOfMemory", "InProgress", "TooManyOpenFiles",
      "InputOutputError", "Other", "Uncategorized",
  };
  return names[static_cast<int>(kind)];
}

// Some codes share a kind, as EPERM and EACCES do, so the errno cannot be told from the kind
// alone. InvalidData, WriteZero, UnexpectedEof and Other are not produced here; they have to be
// set through make or other.
IoKind io_kind_of_errno(int err) {
  switch (err) {
    case ENOENT: return IoKind::NotFound;
    case EPERM:
    case EACCES: return IoKind::PermissionDenied;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case EHOSTUNREACH: return IoKind::HostUnreachable;
    case ENETUNREACH: return IoKind::NetworkUnreachable;
    case ECONNABORTED: return IoKind::ConnectionAborted;
    case ENOTCONN: return IoKind::NotConnected;
    case EADDRINUSE: return IoKind::AddrInUse;
    case EADDRNOTAVAIL: return IoKind::AddrNotAvailable;
    case ENETDOWN: return IoKind::NetworkDown;
    case EPIPE: return IoKind::BrokenPipe;
    case EEXIST: return IoKind::AlreadyExists;
    // On Linux EWOULDBLOCK is the same number as EAGAIN and so lands here too; a case of its own
    // would be a duplicate label and not compile.
    case EAGAIN: return IoKind::WouldBlock;
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case ELOOP: return IoKind::FilesystemLoop;
    case ESTALE: return IoKind::StaleNetworkFileHandle;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case ENOSPC: return IoKind::StorageFull;
    case ESPIPE: return IoKind::NotSeekable;
    case EDQUOT: return IoKind::QuotaExceeded;
    case EFBIG: return IoKind::FileTooLarge;
    case EBUSY: return IoKind::ResourceBusy;
    case ETXTBSY: return IoKind::ExecutableFileBusy;
    case EDEADLK: return IoKind::Deadlock;
    case EXDEV: return IoKind::CrossesDevices;
    case EMLINK: return IoKind::TooManyLinks;
    case ENAMETOOLONG: return IoKind::InvalidFilename;
    case E2BIG: return IoKind::ArgumentListTooLong;
    case EINTR: return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;
    case ENOMEM: return IoKind::OutOfMemory;
    case EINPROGRESS: return IoKind::InProgress;
    case EMFILE:
    case ENFILE: return IoKind::TooManyOpenFiles;
    case EIO: return IoKind::InputOutputError;
    // A code without a kind of its own ends here, 0 included; from_errno still keeps its number
    // and text.
    default: return IoKind::Uncategorized;
  }
}

// The code is passed in, so a caller must take errno before another call can change it.
IoError IoError::from_errno(int err) {
  IoError e;
  e.kind = io_kind_of_errno(err);
  e.os_code = err;
  // Copied into the string, so the text outlives strerror's buffer.
  e.text = std::strerror(err);
  return e;
}

IoError IoError::other(std::string text) { return make(IoKind::Other, std::move(text)); }

IoError IoError::make(IoKind kind, std::string text) {
  IoError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// A plain EACCES has the same kind, so hold_code is what tells a hold apart; os_code stays 0.
IoError IoError::held(int hold_code, std::string text) {
  IoError e;
  e.kind = IoKind::PermissionDenied;
  e.hold_code = hold_code;
  e.text = std::move(text);
  return e;
}

}  // namespace zazuv
