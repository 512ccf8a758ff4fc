#include "core/history/repo/git_error.hpp"

#include <git2.h>

#include <errno.h>
#include <string.h>

#include <string_view>

#include "core/history/git/error_label.hpp"

namespace zazuv::history {

namespace {

// The errno whose text ends the message after ": ", or 0. The library wrote
// the text with strerror in this process, so the same call finds it again.
int os_code_of(std::string_view message) {
  for (int err = 1; err < 256; ++err) {
    char buf[256];
    const std::string_view text = strerror_r(err, buf, sizeof buf);
    if (text.empty() || message.size() < text.size() + 2 || !message.ends_with(text)) continue;
    if (message.substr(message.size() - text.size() - 2, 2) == ": ") return err;
  }
  return 0;
}

// Errors of the storage itself, which no call makes by the way (as a look
// for a missing file leaves ENOENT behind) and which therefore still name
// the cause when the library gave up without a word.
bool storage_failure(int err) {
  return err == ENOSPC || err == EDQUOT || err == EIO || err == EROFS || err == EFBIG || err == EMFILE ||
         err == ENFILE;
}

}  // namespace

GitError last_git_error(int code) {
  // Taken first, before any call of ours can change it.
  const int err = errno;
  GitError e;
  e.code = code;
  if (const git_error* last = git_error_last()) {
    e.klass = last->klass;
    if (last->message) e.text = last->message;
    if (e.klass == GIT_ERROR_OS) e.os_code = os_code_of(e.text);
  } else if (storage_failure(err)) {
    // Some of the library's writes (a buffered file that could not be
    // written out) fail without setting an error: the system's errno of
    // that write, set during the call since the caller cleared it, is all
    // there is.
    e.os_code = err;
  }
  return e;
}

GitError git_error_text(std::string text) { return GitError{0, -1, std::move(text)}; }
GitError git_error_of(const CoreError& e) {
  GitError g = git_error_text(e.message());
  if (e.kind() == CoreError::Kind::Io) g.os_code = e.io().os_code;
  return g;
}
GitError git_error_of(const IoError& e) {
  GitError g = git_error_text(e.text);
  g.os_code = e.os_code;
  return g;
}

std::string error_label(const GitError& e) { return git::error_label(e.klass, e.code); }

GitResult<void> git_check(int rc) {
  if (rc < 0) return std::unexpected(last_git_error(rc));
  return {};
}

}  // namespace zazuv::history
