/*
 * Maps between link text written in documents and project-relative picture paths.
 * resolve_image_link strips the wrapping, cuts off query and fragment, decodes percent escapes and
 * only then checks and joins the path, so an escaped slash or dot is judged by what it decodes to.
 * relative_link goes the other way and encodes each component. parse_portrait puts a front-matter
 * value through the same resolver and narrows what it accepts.
 */
#include "core/assets/image_link.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode.hpp"

namespace zazuv::assets {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Empty components are kept: "a//b" gives "a", "" and "b". Empty text gives one empty part, so the
// result always has an element and callers may pop_back unchecked. The parts are views into the
// argument, which must outlive them.
std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::string join_slash(const std::vector<std::string_view>& parts, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '/';
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string_view> mime_for_path(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name, so "a.png/b" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return std::nullopt;
}

bool is_image_path(std::string_view path) { return mime_for_path(path).has_value(); }

bool has_url_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return true;
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape cut off by the end of the text, such as "%4", gives -1 here and fails the whole
    // text instead of staying literal.
    int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked after decoding, because "%FF" is plain ASCII as written but yields a byte that is not
  // UTF-8.
  if (!unicode::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> resolve_image_link(std::string_view doc_path, std::string_view target) {
  std::string_view t = trim(target);
  if (t.size() > 1 && t.front() == '<' && t.back() == '>') t = trim(t.substr(1, t.size() - 2));
  // Done before decoding, so a name can still hold a '#' written as "%23". With neither character
  // present, find_first_of gives npos and substr keeps everything.
  t = t.substr(0, t.find_first_of("?#"));
  auto decoded = percent_decode(t);
  if (!decoded) return std::nullopt;
  const std::string& d = *decoded;
  if (d.empty() || d.find('\\') != std::string::npos || d.find('\0') != std::string::npos ||
      d.front() == '/' || has_url_scheme(d))
    return std::nullopt;

  std::vector<std::string_view> parts = split_slash(d);
  auto last_assets = std::find(parts.rbegin(), parts.rend(), std::string_view("_assets"));
  if (last_assets != parts.rend()) {
    // The distance to rend is the index just past the match: for "../_assets/a.png" it is 2, and
    // parts[2] is "a.png". The search ran from the back, so the last "_assets" counts and whatever
    // stands before it is ignored.
    size_t after = static_cast<size_t>(parts.rend() - last_assets);
    if (after >= parts.size()) return std::nullopt;
    for (size_t i = after; i < parts.size(); ++i)
      if (parts[i] == "..") return std::nullopt;
    return "_assets/" + join_slash(parts, after);
  }

  std::vector<std::string_view> out = split_slash(doc_path);
  out.pop_back();  // the document's own name
  for (std::string_view part : parts) {
    if (part == "..") {
      // From "notes/day.md", "../img/a.png" pops "notes" and gives "img/a.png"; a second ".."
      // would find nothing left to pop.
      if (out.empty()) return std::nullopt;
      out.pop_back();
    } else {
      out.push_back(part);
    }
  }
  if (out.empty() || (!out.front().empty() && out.front().front() == '.')) return std::nullopt;
  return join_slash(out);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
      continue;
    }
    // Where char is signed, bytes from 0x80 up are negative and would index outside the digit
    // table.
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

std::string relative_link(std::string_view doc_path, std::string_view target) {
  std::vector<std::string_view> folder = split_slash(doc_path);
  folder.pop_back();
  const std::vector<std::string_view> parts = split_slash(target);
  // The target's last component is never counted as shared, so the link always ends in it. From
  // "a/b/doc.md" to "a/_assets/x.png" one folder is shared, which gives "../_assets/x.png".
  size_t shared = 0;
  while (shared < folder.size() && shared + 1 < parts.size() && folder[shared] == parts[shared]) ++shared;
  std::string out;
  for (size_t i = shared; i < folder.size(); ++i) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (size_t i = shared; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += percent_encode(parts[i]);
  }
  return out;
}

std::optional<std::string> parse_portrait(const yaml::Generic* value) {
  if (!value || !value->as_text()) return std::nullopt;
  std::string text = unicode::trim_white_space(*value->as_text());
  if (text.empty()) return std::nullopt;
  // Only the folder of this document path matters: "../_assets/x.png" and "_assets/x.png" both
  // resolve to "_assets/x.png".
  auto path = resolve_image_link("codex/entry.md", text);
  if (!path || !path->starts_with("_assets/") || !is_image_path(*path)) return std::nullopt;
  return path;
}

}  // namespace zazuv::assets
