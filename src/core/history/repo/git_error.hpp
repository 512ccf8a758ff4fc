#pragma once
// Failures of the git library as values: its class and code, and a text
// that stays inside the history code (warnings show only the label).

#include <cerrno>
#include <expected>
#include <string>

#include "base/error.hpp"

namespace zazuv::history {

struct GitError {
  int klass = 0;     // the library's error class; 0 for our own texts
  int code = -1;     // the library's negative code; -1 is the generic error
  std::string text;  // never shown to the writer
  // The system's errno behind the failure when there was one (a file error
  // of ours, or a call the library made that failed), else 0.
  int os_code = 0;
};

template <typename T>
using GitResult = std::expected<T, GitError>;

inline constexpr int kGitNotFound = -3;
inline constexpr int kGitExists = -4;
inline constexpr int kGitUnbornBranch = -9;
inline constexpr int kGitLocked = -14;

// The library's last error for a call that answered `code`. Where the
// library says a system call failed (its class Os), it ends the message with
// the system's text for the errno: the errno is taken back from that text.
// Where it set no error, errno is the only word of the cause: the caller
// clears errno just before the failing call (GIT_TRY does), so that a value
// an earlier call left behind is never taken for it.
GitError last_git_error(int code);
// One of our own refusals or a file error during history work.
GitError git_error_text(std::string text);
GitError git_error_of(const CoreError& e);
GitError git_error_of(const IoError& e);
// "Class/Code" of the error.
std::string error_label(const GitError& e);

// Success, or the library's error for a negative answer.
GitResult<void> git_check(int rc);

}  // namespace zazuv::history

// Propagates a failed library call as a GitError. errno is cleared before
// the call, so that a failure the library reports without an error of its
// own takes a cause from errno only when this call set it.
#define GIT_TRY(call)                                            \
  do {                                                           \
    errno = 0;                                                   \
    const int zazuv_git_rc_ = (call);                            \
    if (zazuv_git_rc_ < 0) return std::unexpected(::zazuv::history::last_git_error(zazuv_git_rc_)); \
  } while (0)
