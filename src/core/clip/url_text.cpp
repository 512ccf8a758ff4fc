/*
 * Splits address texts into five parts and builds the rest on that: resolving links, reading the
 * host, taking the file name and telling web addresses. `split` accepts any text, and what it
 * can't place ends up in the path. resolve_link cleans the link, picks each part from the link or
 * the base, and writes the result back through `join`.
 */
#include "core/clip/url_text.hpp"

#include "core/clip/ascii_text.hpp"

#include <vector>

#include "base/percent.hpp"
#include "base/unicode.hpp"

namespace zazuv::clip {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}


// Absent and empty are kept apart: "a?" has an empty query and "a" has none, and `join` writes the
// question mark only for the first.
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The order matters. Cutting off the fragment and then the query keeps their colons, slashes and
// question marks out of the later searches: "a?b:c#d?e" gives fragment "d?e", query "b:c" and path
// "a".
Reference split(std::string_view s) {
  Reference r;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    r.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    r.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  const std::size_t colon = s.find(':');
  // A colon ends a scheme only after a leading letter and scheme characters, so "a/b:c" and "1:2"
  // stay paths.
  if (colon != std::string_view::npos && colon > 0 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) {
    bool ok = true;
    for (std::size_t i = 0; i < colon && ok; ++i) ok = is_scheme_char(s[i]);
    const std::size_t slash = s.find('/');
    if (ok && (slash == std::string_view::npos || slash > colon)) {
      r.scheme = ascii::lower(s.substr(0, colon));
      s = s.substr(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    const std::size_t end = s.find('/', 2);
    r.authority = std::string(s.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  r.path = std::string(s);
  return r;
}

// In "/a/b/.." the dots drop "b" and, being last, set `trailing`, which gives "/a/" and not "/a".
// Dots above the root drop nothing.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  const bool absolute = path.starts_with('/');
  std::size_t at = absolute ? 1 : 0;
  bool trailing = false;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(at, end - at);
    const bool last = end == path.size();
    if (seg == ".") {
      trailing = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else {
      out.push_back(seg);
      trailing = false;
    }
    at = end + 1;
  }
  std::string r = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) r += '/';
    r += out[i];
  }
  if (trailing && !r.ends_with('/')) r += '/';
  return r;
}

// Requires `r.scheme`; resolve_link calls it only once one is set.
std::string join(const Reference& r) {
  std::string out = *r.scheme + ":";
  if (r.authority) out += "//" + *r.authority;
  out += r.path;
  if (r.query) out += "?" + *r.query;
  if (r.fragment) out += "#" + *r.fragment;
  return out;
}

std::string trim_ascii(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  std::string out;
  // Tabs and line breaks inside an address are dropped, as browsers do.
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::optional<UrlParts> split_absolute(std::string_view url) {
  Reference r = split(url);
  if (!r.scheme) return std::nullopt;
  return UrlParts{*r.scheme, r.authority, r.path, r.query, r.fragment};
}

std::optional<std::string> resolve_link(std::string_view base, std::string_view link) {
  const std::string clean = trim_ascii(link);
  Reference ref = split(clean);
  // A link with its own scheme doesn't need the base, but its scheme still comes out in lower case
  // and its path without dot segments.
  if (ref.scheme) {
    ref.path = remove_dot_segments(ref.path);
    return join(ref);
  }
  Reference b = split(base);
  if (!b.scheme) return std::nullopt;
  Reference t;
  t.scheme = b.scheme;
  if (ref.authority) {
    t.authority = ref.authority;
    t.path = remove_dot_segments(ref.path);
    t.query = ref.query;
  } else {
    t.authority = b.authority;
    if (ref.path.empty()) {
      // An empty path, as in "?x" or "#top", points at the base page itself; the base's query
      // stays only when the link has none.
      t.path = b.path;
      t.query = ref.query ? ref.query : b.query;
    } else {
      if (ref.path.starts_with('/')) {
        t.path = remove_dot_segments(ref.path);
      } else {
        std::string merged;
        if (b.authority && b.path.empty()) {
          merged = "/" + ref.path;
        } else {
          // With base path "/a/b" and link "c", the part up to the last slash is kept, so "/a/"
          // and "c" make "/a/c".
          const std::size_t slash = b.path.rfind('/');
          merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + ref.path;
        }
        t.path = remove_dot_segments(merged);
      }
      t.query = ref.query;
    }
  }
  t.fragment = ref.fragment;
  if (t.authority && t.path.empty() && (*t.scheme == "http" || *t.scheme == "https")) t.path = "/";
  return join(t);
}

std::string url_host(std::string_view url) {
  const Reference r = split(url);
  if (!r.authority) return {};
  std::string_view a = *r.authority;
  // User information goes first, since it may hold a colon of its own at which the port cut would
  // stop.
  if (auto at = a.rfind('@'); at != std::string_view::npos) a = a.substr(at + 1);
  // Bracketed literals return before the port cut, which would stop at their first colon:
  // "[::1]:80" gives "[::1]".
  if (a.starts_with('[')) {
    const std::size_t close = a.find(']');
    return ascii::lower(close == std::string_view::npos ? a : a.substr(0, close + 1));
  }
  if (auto colon = a.find(':'); colon != std::string_view::npos) a = a.substr(0, colon);
  return ascii::lower(a);
}

std::string path_file_name(std::string_view url) {
  const Reference r = split(url);
  std::string_view path = r.path;
  const std::size_t slash = path.rfind('/');
  // Cut before decoding, so an encoded slash doesn't split the name. An address whose path ends in
  // a slash gives an empty one.
  const std::string_view seg = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return unicode::lossy_utf8(percent::decode(seg));
}

bool is_web_address(std::string_view url) {
  const Reference r = split(url);
  return r.scheme && (*r.scheme == "http" || *r.scheme == "https") && !url_host(url).empty();
}

}  // namespace zazuv::clip
