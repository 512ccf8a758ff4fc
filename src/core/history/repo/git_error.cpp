#include "core/history/repo/git_error.hpp"

#include <git2.h>

#include "core/history/git/error_label.hpp"

namespace zazuv::history {

GitError last_git_error(int code) {
  GitError e;
  e.code = code;
  if (const git_error* last = git_error_last()) {
    e.klass = last->klass;
    if (last->message) e.text = last->message;
  }
  return e;
}

GitError git_error_text(std::string text) { return GitError{0, -1, std::move(text)}; }
GitError git_error_of(const CoreError& e) { return git_error_text(e.message()); }
GitError git_error_of(const IoError& e) { return git_error_text(e.text); }

std::string error_label(const GitError& e) { return git::error_label(e.klass, e.code); }

GitResult<void> git_check(int rc) {
  if (rc < 0) return std::unexpected(last_git_error(rc));
  return {};
}

}  // namespace zazuv::history
