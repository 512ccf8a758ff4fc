#include "core/clip/element_precheck.hpp"

#include "core/clip/ascii_text.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace zazuv::clip {
namespace {

constexpr std::array<std::string_view, 35> kNoDepth = {
    "p",     "li",    "dt",   "dd",    "option", "optgroup", "tr",    "td",     "th",
    "tbody", "thead", "tfoot", "colgroup", "rt", "rp",       "rb",    "rtc",    "html",
    "head",  "body",  "area", "base",  "br",     "col",      "embed", "hr",     "img",
    "input", "link",  "meta", "source", "track", "wbr",      "param", "keygen"};

bool counts_for_depth(std::string_view name) {
  return std::find(kNoDepth.begin(), kNoDepth.end(), name) == kNoDepth.end();
}


// The next "</name" at or after `from`, the name compared without regard to
// ASCII case; npos when there is none.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 1)) {
    if (html.size() - at - 2 < name.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = ascii::lower(html[at + 2 + i]) == name[i];
    if (same) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// Depth is the number of open elements that count for it. An end tag closes
// the innermost open element of its name and every element opened inside it,
// as the parser does; an end tag with no such element open is ignored, so
// stray end tags cannot wind the count back while the real tree grows.
// Elements the parser treats as void never add depth.
bool precheck_elements(std::string_view html, PrecheckLimits limits) {
  std::size_t tags = 0;
  std::vector<std::string> open;
  std::unordered_map<std::string, std::size_t> open_count;
  std::size_t at = 0;
  std::string name;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 4) == "<!--") {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    std::size_t p = at + 1;
    const bool closing = p < html.size() && html[p] == '/';
    if (closing) ++p;
    if (p >= html.size() || !ascii::is_alpha(html[p])) {
      at = p;
      continue;
    }
    name.clear();
    while (p < html.size() && ascii::is_alnum(html[p])) name.push_back(ascii::lower(html[p++]));
    const std::size_t gt = html.find('>', p);
    const std::size_t tag_end = gt == std::string_view::npos ? html.size() : gt + 1;
    const bool self_closing = gt != std::string_view::npos && html[gt - 1] == '/';
    if (closing) {
      if (auto it = open_count.find(name); it != open_count.end() && it->second > 0) {
        while (!open.empty()) {
          const bool match = open.back() == name;
          --open_count[open.back()];
          open.pop_back();
          if (match) break;
        }
      }
      at = tag_end;
      continue;
    }
    if (++tags > limits.max_tags) return false;
    if (name == "script" || name == "style" || name == "textarea" || name == "title") {
      // The end tag itself is passed over with the contents.
      const std::size_t end = find_end_tag(html, tag_end, name);
      if (end == std::string_view::npos) break;
      const std::size_t end_gt = html.find('>', end);
      at = end_gt == std::string_view::npos ? html.size() : end_gt + 1;
      continue;
    }
    // The parser honours "/>" only inside SVG and MathML; elsewhere "<div/>"
    // opens a div like any other start tag.
    const bool foreign = open_count["svg"] + open_count["math"] > 0;
    if (!(self_closing && foreign) && counts_for_depth(name)) {
      if (open.size() + 1 > limits.max_depth) return false;
      open.push_back(name);
      ++open_count[name];
    }
    at = tag_end;
  }
  return true;
}

}  // namespace zazuv::clip
