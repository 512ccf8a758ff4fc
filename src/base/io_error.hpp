#pragma once
// A system I/O error as the core sees it: a kind from the standard
// classification, the operating system's code when there is one, and a text.

#include <string>
#include <string_view>

namespace zazuv {

enum class IoKind {
  NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable,
  NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable,
  NetworkDown, BrokenPipe, AlreadyExists, WouldBlock, NotADirectory, IsADirectory,
  DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle,
  InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable,
  QuotaExceeded, FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock,
  CrossesDevices, TooManyLinks, InvalidFilename, ArgumentListTooLong, Interrupted,
  Unsupported, UnexpectedEof, OutOfMemory, InProgress, TooManyOpenFiles,
  InputOutputError, Other, Uncategorized,
};

// The camel-case name of a kind, as it follows "i/o " in a short label.
std::string_view io_kind_name(IoKind kind);

// Hold codes of the sharing family: the access-denied, sharing-violation and
// lock-violation codes some file systems report when another program holds a
// file. Linux never reports them itself; a layer of ours (a network share
// emulation or a test double) may, and the busy test honours them.
inline constexpr int kHoldAccessDenied = 5;
inline constexpr int kHoldSharingViolation = 32;
inline constexpr int kHoldLockViolation = 33;

struct IoError {
  IoKind kind = IoKind::Other;
  int os_code = 0;     // errno, 0 when the error was made by the program
  int hold_code = 0;   // one of the hold codes above, 0 when none
  std::string text;    // the system's own description, or the program's text

  // The error of a failed system call, from its errno.
  static IoError from_errno(int err);
  // An error the program makes itself: kind Other with a fixed text.
  static IoError other(std::string text);
  static IoError make(IoKind kind, std::string text);
  // A hold reported by an emulation layer (kind PermissionDenied).
  static IoError held(int hold_code, std::string text);

  const std::string& message() const { return text; }
};

IoKind io_kind_of_errno(int err);

}  // namespace zazuv
