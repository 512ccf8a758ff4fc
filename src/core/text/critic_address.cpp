/*
 * Measures how many bytes at the start of a text form a web, mail or xmpp address, with 0 for
 * none. address_length picks the branch by the prefix that matched; the helpers match a broad
 * pattern and then refuse it or cut its end back. Each pattern is built once, on first use.
 */
#include "core/text/critic_address.hpp"

#include <algorithm>

#include "core/text/pattern.hpp"

namespace zazuv::text {
namespace {

const Pattern& autolink_start() {
  static const Pattern p(R"(^(?:(www\.)|(https?://)|([A-Za-z0-9_.+-]{1,100}@)|(mailto:|xmpp:)))");
  return p;
}
const Pattern& address_body() {
  static const Pattern p(R"(^[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)+(?::\d+)?(?:/[^\s<]*)?)");
  return p;
}
const Pattern& valid_host() {
  static const Pattern p(R"([A-Za-z0-9_-]+\.[A-Za-z0-9_-]+(?:$|[/:]))");
  return p;
}
const Pattern& entity_at_end() {
  static const Pattern p(R"(&(?:#\d+|#x[a-f\d]+|\w+);$)");
  return p;
}
const Pattern& email() {
  static const Pattern p(R"(^[A-Za-z0-9_.+-]+@[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_.-]+)+)");
  return p;
}
const Pattern& xmpp_resource() {
  static const Pattern p(R"(^/[a-zA-Z\d@.]+)");
  return p;
}

// Trailing punctuation belongs to the sentence, not to the address.
std::size_t trim_address_end(std::string_view s, std::size_t len) {
  while (len > 0) {
    const char c = s[len - 1];
    if (std::string_view("?!.,:*_~").find(c) != std::string_view::npos) {
      --len;
    } else if (c == ';') {
      PatternMatch m;
      if (!entity_at_end().find(s.substr(0, len), m)) break;
      // An entity goes as a whole: for a.b&amp; the length drops from 8 to 3. A semicolon that
      // ends no entity stops the trimming.
      len = m.start;
    } else if (c == ')') {
      const std::string_view a = s.substr(0, len);
      // A balanced parenthesis stays: x.y/(a) keeps its last byte, while x.y/a) loses it.
      if (std::count(a.begin(), a.end(), ')') <= std::count(a.begin(), a.end(), '(')) break;
      --len;
    } else {
      break;
    }
  }
  return len;
}

// Inside link text the address stops before the first "]", and before a "["
// that no "]" follows.
std::size_t cut_at_link_brackets(std::string_view a) {
  // A failed find gives npos, the largest value, so min then keeps the other length.
  std::size_t len = std::min(a.size(), a.find(']'));
  const std::size_t last_close = a.rfind(']');
  const std::size_t open = a.find('[', last_close == std::string_view::npos ? 0 : last_close);
  return std::min(len, open);
}

std::size_t web_address_length(std::string_view s, std::size_t prefix, bool in_link) {
  PatternMatch body;
  if (!address_body().find(s.substr(prefix), body)) return 0;
  const std::string_view host_part = s.substr(prefix, body.end);
  PatternMatch host;
  if (!valid_host().find(host_part, host)) return 0;
  // The host pattern has no anchor at its start and settles on the last two labels, so the
  // underscore test covers only those: a_b.c.d passes, a.b_c.d does not.
  if (host_part.substr(host.start, host.end - host.start).find('_') != std::string_view::npos) return 0;
  std::size_t len = trim_address_end(s, prefix + body.end);
  if (in_link) len = cut_at_link_brackets(s.substr(0, len));
  return len;
}

std::size_t email_length(std::string_view s) {
  PatternMatch m;
  if (!email().find(s, m)) return 0;
  std::size_t len = m.end;
  if (s[len - 1] == '-' || s[len - 1] == '_') return 0;
  if (s[len - 1] == '.') --len;
  return len;
}

}  // namespace

std::size_t address_length(std::string_view s, bool in_link) {
  PatternMatch start;
  if (!autolink_start().find(s, start)) return 0;
  if (start.group_set[1] || start.group_set[2]) return web_address_length(s, start.end, in_link);
  if (start.group_set[4]) {
    const std::size_t mail = email_length(s.substr(start.end));
    if (mail == 0) return 0;
    std::size_t len = start.end + mail;
    if (s.substr(0, 5) == "xmpp:") {
      PatternMatch res;
      if (xmpp_resource().find(s.substr(len), res)) len += res.end;
    }
    return len;
  }
  // Here the matched prefix is already the part before the at sign, so measuring starts again from
  // the beginning of s.
  return email_length(s);
}

}  // namespace zazuv::text
