#include "base/fs/posix_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>

#include "base/unicode.hpp"

namespace zazuv::posix {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

IoError not_regular() { return IoError::other("not a regular file"); }

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::filesystem::file_time_type file_time(const struct timespec& ts) {
  using namespace std::chrono;
  const sys_time<nanoseconds> sys{seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)};
  return file_clock::from_sys(sys);
}

// Reads until end of file or until `cap` bytes are in, whichever is first.
IoResult<std::string> read_up_to(int fd, std::uint64_t cap, std::uint64_t size_hint) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::min(cap, size_hint), 1u << 26)));
  char buf[65536];
  while (out.size() < cap) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, cap - out.size());
    const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_io(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::uint64_t cap_of(std::uint64_t limit) { return limit == kNoLimit ? kNoLimit : limit + 1; }

DirEntry entry_from_stat(std::string name, const struct stat& st) {
  DirEntry e;
  e.name = std::move(name);
  e.is_dir = S_ISDIR(st.st_mode);
  e.is_file = S_ISREG(st.st_mode);
  e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  e.modified = file_time(st.st_mtim);
  return e;
}

}  // namespace

IoResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  // The open itself never waits: a pipe's open would until a writer came.
  // Once open, anything but a regular file is read as it always was.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return fail_io(last_error());
  Fd fd(raw);
  struct stat st {};
  const bool looked = ::fstat(fd.get(), &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  const std::uint64_t hint = looked ? static_cast<std::uint64_t>(st.st_size) : 0;
  return read_up_to(fd.get(), cap_of(limit), hint);
}

IoResult<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit,
                                   const std::function<void()>& after_open) {
  // One look, at the open file itself: a file renamed over the path while
  // it is read is read whole, the old version or the new one, never
  // refused. O_NOFOLLOW refuses a link; O_NONBLOCK keeps the open of a pipe
  // from waiting for a writer, and the pipe is then refused like a folder,
  // socket or device, which could block the reader or never end.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return fail_io(errno == ELOOP ? not_regular() : last_error());
  Fd fd(raw);
  if (after_open) after_open();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_io(last_error());
  if (!S_ISREG(st.st_mode)) return fail_io(not_regular());
  return read_up_to(fd.get(), cap_of(limit), static_cast<std::uint64_t>(st.st_size));
}

IoResult<PiecesRead> read_regular_pieces(const std::filesystem::path& path, const PiecesStart& start,
                                         const PieceSink& piece) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) {
    if (errno == ELOOP) return PiecesRead::not_regular;
    return fail_io(last_error());
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_io(last_error());
  if (!S_ISREG(st.st_mode)) return PiecesRead::not_regular;
  if (!start(static_cast<std::uint64_t>(st.st_size))) return PiecesRead::stopped;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_io(last_error());
    }
    if (n == 0) return PiecesRead::read;
    piece(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& folder, bool stat_files) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail_io(last_error());
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  const int dfd = ::dirfd(dir);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const struct dirent* de = ::readdir(dir);
    if (de == nullptr) {
      if (errno != 0) return fail_io(last_error());
      break;
    }
    const std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    if (!is_valid_utf8(name)) continue;
    // The entry's type comes from the listing. Folders and links need
    // nothing more; the listing carries no size or time, so a regular file
    // (or an entry of unknown type) is looked at relative to the open
    // folder, never following a link.
    if (de->d_type == DT_DIR || de->d_type == DT_LNK || (de->d_type == DT_REG && !stat_files)) {
      DirEntry e;
      e.name = std::string(name);
      e.is_dir = de->d_type == DT_DIR;
      e.is_file = de->d_type == DT_REG;
      out.push_back(std::move(e));
      continue;
    }
    struct stat st {};
    if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was listed
      DirEntry e;
      e.name = std::string(name);
      e.is_file = de->d_type == DT_REG;
      out.push_back(std::move(e));
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      DirEntry e;
      e.name = std::string(name);
      out.push_back(std::move(e));
      continue;
    }
    out.push_back(entry_from_stat(std::string(name), st));
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

IoResult<std::optional<DirEntry>> entry_info(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<DirEntry>{};
    return fail_io(last_error());
  }
  return std::optional<DirEntry>(entry_from_stat(lossy_name(path.filename().native()), st));
}

IoResult<bool> is_link(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail_io(last_error());
  }
  return S_ISLNK(st.st_mode);
}

namespace {

// The path the system resolved an open descriptor to, or none.
std::optional<std::filesystem::path> resolved_path(int fd) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(std::move(buf));
}

}  // namespace

IoResult<std::optional<bool>> link_below(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::optional<bool>{};
  const int root_raw = ::open(root.c_str(), O_PATH | O_CLOEXEC);
  if (root_raw < 0) return std::optional<bool>{};
  Fd root_fd(root_raw);
  // O_PATH opens without reading; O_NOFOLLOW keeps a link at the last part
  // as itself, so that it shows in the descriptor's type. A name missing in
  // its folder is no link: the folder tells the rest.
  std::filesystem::path looked = path;
  int raw = ::open(looked.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0 && errno == ENOENT && path.has_parent_path() && path.parent_path() != root) {
    looked = path.parent_path();
    raw = ::open(looked.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (raw < 0) return std::optional<bool>{};
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_io(last_error());
  if (S_ISLNK(st.st_mode)) return std::optional<bool>(true);
  const auto real_root = resolved_path(root_fd.get());
  const auto real = resolved_path(fd.get());
  if (!real_root || !real) return std::optional<bool>{};
  // Without a link on the way the path resolves to the root's own place
  // with the same parts below it.
  return std::optional<bool>((*real_root / looked.lexically_relative(root)).lexically_normal() != real->lexically_normal());
}

IoResult<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStamp>{};
    return fail_io(last_error());
  }
  if (!S_ISREG(st.st_mode)) return std::optional<FileStamp>{};
  auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return std::optional<FileStamp>(FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                            static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)});
}

IoResult<void> rename_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return fail_io(last_error());
  if (::unlink(from.c_str()) != 0) {
    const IoError err = last_error();
    // Undo, so the caller sees one name as before rather than two.
    ::unlink(to.c_str());
    return fail_io(err);
  }
  return {};
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string lossy_name(std::string_view bytes) { return unicode::lossy_utf8(bytes); }

}  // namespace zazuv::posix
