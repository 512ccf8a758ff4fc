/*
 * Formats crash lines, appends them to a log of limited size and reads the recent ones back.
 * Writing goes through a fixed buffer: the end of the old log and the new line are joined, trimmed
 * and written to a temporary file that then replaces the log. The `detail` functions work in
 * memory given by the caller, so the signal path can use them; the others wrap them with strings
 * and the lock. Reading trusts nothing in the file: a line that doesn't match the written form
 * field by field is skipped.
 */
#include "core/report/crash_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/report/crash_lock.hpp"

namespace zazuv::report {

namespace {

bool version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A bounded writer into a fixed buffer; `ok` goes false when it overflows.
struct Out {
  std::span<char> buf;
  std::size_t n = 0;
  bool ok = true;
  void put(char c) {
    if (n < buf.size()) buf[n++] = c;
    else ok = false;
  }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  void number(std::uint64_t v) {
    // The largest 64-bit value has 20 digits. They come out lowest first and are put in reverse.
    char digits[20];
    std::size_t k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (k) put(digits[--k]);
  }
};

bool valid_kind(std::string_view kind) {
  return std::find(kCrashKinds.begin(), kCrashKinds.end(), kind) != kCrashKinds.end();
}

// "<unknown>" or a marker's folder "/" 1 to 120 path characters, then
// ":" digits ":" digits.
bool valid_location(std::string_view at) {
  const std::size_t c2 = at.rfind(':');
  if (c2 == std::string_view::npos || !all_digits(at.substr(c2 + 1))) return false;
  // With the last colon at position 0 the search finds that same colon again, and the test below
  // rejects it.
  const std::size_t c1 = at.rfind(':', c2 == 0 ? 0 : c2 - 1);
  if (c1 == std::string_view::npos || c1 >= c2 || !all_digits(at.substr(c1 + 1, c2 - c1 - 1))) return false;
  const std::string_view path = at.substr(0, c1);
  if (path == "<unknown>") return true;
  for (std::string_view root : kSourceRoots) {
    if (!path.starts_with(root)) continue;
    const std::string_view rest = path.substr(root.size());
    if (!rest.empty() && rest.size() <= kCrashPathMax && std::all_of(rest.begin(), rest.end(), path_char)) return true;
  }
  return false;
}

bool valid_line(std::string_view line) {
  // Takes a named field off the front of `line` with the space after it. A missing name leaves
  // `line` as it is, so the fields must come in the written order.
  auto field = [&](std::string_view name) -> std::optional<std::string_view> {
    if (!line.starts_with(name)) return std::nullopt;
    line.remove_prefix(name.size());
    const std::size_t sp = line.find(' ');
    std::string_view v = line.substr(0, sp);
    line.remove_prefix(sp == std::string_view::npos ? line.size() : sp + 1);
    return v;
  };
  auto ts = field("ts=");
  auto version = field("version=");
  auto at = field("at=");
  if (!ts || !version || !at || !all_digits(*ts)) return false;
  if (version->empty() || version->size() > kCrashVersionMax ||
      !std::all_of(version->begin(), version->end(), version_char)) {
    return false;
  }
  if (!valid_location(*at) || !line.starts_with("kind=")) return false;
  // The whole rest is compared with the known kinds, so extra text after the kind fails the line.
  return valid_kind(line.substr(5));
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

namespace detail {

std::size_t format_crash_line(std::span<char> out, std::uint64_t seconds, std::string_view version,
                              std::string_view location, std::string_view kind) {
  Out o{out};
  o.put("ts=");
  o.number(seconds);
  o.put(" version=");
  // Characters outside the allowed set are dropped, not replaced: `1.2 beta` becomes `1.2beta`. A
  // space let through would end the field early when the line is read back.
  std::size_t kept = 0;
  for (char c : version) {
    if (kept == kCrashVersionMax) break;
    if (version_char(c)) {
      o.put(c);
      ++kept;
    }
  }
  // An empty version would make `valid_line` refuse the line.
  if (kept == 0) o.put("unknown");
  o.put(" at=");
  o.put(location);
  o.put(" kind=");
  const bool kind_ok =
      !kind.empty() && std::all_of(kind.begin(), kind.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  o.put(kind_ok ? kind : std::string_view("other"));
  o.put('\n');
  // Zero on overflow, so callers never see a line without its end.
  return o.ok ? o.n : 0;
}

// Gives the offset from which at most `cap` bytes are kept, moved on to a line start. Lines of 3,
// 3 and 2 bytes make 10 bytes with two line feeds; a cap of 7 cuts at offset 3, the first line
// feed, and the result is 4, the start of the second line. Without a line feed after the cut, only
// the rest of a split UTF-8 character is skipped.
std::size_t trim_start(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return 0;
  std::size_t start = text.size() - cap;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  const std::size_t lf = text.find('\n', start);
  if (lf != std::string_view::npos) start = lf + 1;
  return start;
}

// Rewrites the log with `line` added at its end. Both callers hold the crash-log lock, which keeps
// two threads of this process off the buffer and the temporary file. `buffer` must be larger than
// the line by as much of the old log as is to be kept.
void append_raw(const char* folder, const char* log_path, const char* tmp_path, std::string_view line,
                std::span<char> buffer) {
  if (line.size() > buffer.size()) return;
  // The folder with its parents, each component in turn.
  char dir[4096];
  const std::size_t dlen = std::strlen(folder);
  if (dlen < sizeof dir) {
    std::memcpy(dir, folder, dlen + 1);
    // Starts at 1 so that the leading slash of an absolute path doesn't yield an empty name. The
    // step at `dlen` makes the folder itself. Errors are ignored, since the folders usually exist.
    for (std::size_t i = 1; i <= dlen; ++i) {
      if (dir[i] == '/' || dir[i] == '\0') {
        const char keep = dir[i];
        dir[i] = '\0';
        (void)::mkdir(dir, 0700);
        dir[i] = keep;
      }
    }
  }
  // The old log's end: only the last buffer.size() - line.size() bytes can
  // survive the cut, so no more is read.
  const std::size_t room = buffer.size() - line.size();
  // Stays 0 when there is no readable log, and the new log then holds just this line.
  std::size_t have = 0;
  const int in = ::open(log_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in >= 0) {
    struct stat st;
    if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode)) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      // With 1000 bytes of log and room for 600, reading starts at 400, perhaps inside a line;
      // `trim_start` drops that piece later.
      if (size > room) (void)::lseek(in, static_cast<off_t>(size - room), SEEK_SET);
      while (have < room) {
        const ssize_t got = ::read(in, buffer.data() + have, room - have);
        // A read broken off by a signal is tried again; any other error ends the loop with what
        // was read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
      }
    }
    ::close(in);
  }
  std::memcpy(buffer.data() + have, line.data(), line.size());
  const std::string_view all(buffer.data(), have + line.size());
  const std::string_view kept = all.substr(trim_start(all, kCrashLogCap));
  const int out = ::open(tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return;
  std::size_t done = 0;
  bool ok = true;
  while (done < kept.size()) {
    const ssize_t put = ::write(out, kept.data() + done, kept.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ok = false;
      break;
    }
    // A write may take fewer bytes than asked, so the next one goes on from here.
    done += static_cast<std::size_t>(put);
  }
  // Some write errors are reported only on closing, so a failed close must also prevent the
  // rename.
  if (::close(out) != 0) ok = false;
  // The rename swaps the log in one step, so a reader finds the old log or the new one, not a
  // half-written file. After a failure the old log stays and the temporary file goes.
  if (!ok || ::rename(tmp_path, log_path) != 0) (void)::unlink(tmp_path);
}

}  // namespace detail

std::string crash_line(std::uint64_t seconds, std::string_view version, std::string_view location,
                       std::string_view kind) {
  std::string out(64 + version.size() + location.size() + kind.size(), '\0');
  out.resize(detail::format_crash_line(out, seconds, version, location, kind));
  return out;
}

// The first match wins, so the order matters: `assertion failed: overflow` is `arithmetic`, as
// overflow is looked for before assertions. The two messages compared whole are the library's own
// `what()` texts.
std::string_view crash_kind(std::string_view m) {
  if (contains(m, "char boundary") || contains(m, "index out of bounds") || contains(m, "slice index") ||
      contains(m, "range end index") || contains(m, "range start index")) {
    return "slice_bounds";
  }
  if (m == "bad optional access") return "unwrap_none";
  if (m == "bad access to std::expected without expected value") return "unwrap_err";
  if (contains(m, "already borrowed") || contains(m, "already mutably borrowed")) return "borrow";
  if (contains(m, "overflow") || contains(m, "divide by zero")) return "arithmetic";
  if (contains(m, "assertion failed") || contains(m, "assertion `")) return "assert";
  if (contains(m, "unreachable") || contains(m, "not yet implemented")) return "unreachable";
  return "other";
}

std::string crash_location(std::string_view path, std::uint32_t line, std::uint32_t column) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // The path below the checkout: the last source root that starts a path
  // component, since the checkout's own folders may carry the same names
  // (a clone in /work/src, or one under a folder called tests).
  std::size_t start = std::string::npos;
  for (std::string_view root : kSourceRoots) {
    // Goes back from the last match until one starts a path component. At position 0 the search
    // must stop, because `at - 1` would wrap round and start again from the end.
    for (std::size_t at = p.rfind(root); at != std::string::npos; at = at == 0 ? std::string::npos : p.rfind(root, at - 1)) {
      if (at != 0 && p[at - 1] != '/') continue;
      if (start == std::string::npos || at > start) start = at;
      break;
    }
  }
  // The limit counts the root as well, so what follows the root stays within the length
  // `valid_location` accepts.
  const std::string where = start == std::string::npos ? "<unknown>" : p.substr(start, kCrashPathMax);
  return where + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// Drops lines that fail the check, then takes the newest that fit the excerpt cap and returns them
// oldest first. The kept views point into `text`, and the result is a copy.
std::optional<std::string> recent_crash_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = trim(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (valid_line(line)) kept.push_back(line);
  }
  std::size_t total = 0;
  std::size_t first = kept.size();
  while (first > 0) {
    // The extra 1 is the line feed between two lines, which the newest line doesn't need. Under a
    // cap of 100, lines of 40 bytes add up to 40, then 81; a third would make 122 and is left out.
    const std::size_t add = kept[first - 1].size() + (first == kept.size() ? 0 : 1);
    if (total + add > kCrashExcerptCap) break;
    total += add;
    --first;
  }
  // Reached with no valid line, or when the newest alone is over the cap.
  if (first == kept.size()) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (i > first) out += '\n';
    out += kept[i];
  }
  return out;
}

std::optional<std::string> read_crash_log(const std::filesystem::path& folder) {
  std::ifstream in(folder / kCrashLogName, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return recent_crash_lines(s.str());
}

void append_crash_line(const std::filesystem::path& folder, std::string_view line) {
  CrashLogLock lock;
  if (!lock.held()) return;
  const std::string dir = folder.string();
  const std::string log = (folder / kCrashLogName).string();
  const std::string tmp = log + ".tmp";
  // Sized so that exactly `kCrashLogCap` bytes of the old log can be read in front of the line.
  std::vector<char> buffer(kCrashLogCap + line.size());
  detail::append_raw(dir.c_str(), log.c_str(), tmp.c_str(), line, buffer);
}

}  // namespace zazuv::report
