/*
 * Turns a selector text into a list of compounds and tests single elements against it.
 * Selector::parse walks the text once with the shared index `i`, which its small lambdas advance,
 * and the first thing that doesn't fit ends the whole parse with none. Selector::matches then
 * needs one compound whose tag and tests all hold. remove_matching uses it to prune a tree while
 * walking it.
 */
#include "core/clip/selector.hpp"

#include "core/clip/ascii_text.hpp"

namespace zazuv::clip {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}



// Finds whole words only: in the list "card big", "card" is found and "car" is not. An empty
// `word` is not found, since a run of length zero is skipped.
bool has_word(std::string_view list, std::string_view word) {
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && ascii::is_blank(list[at])) ++at;
    std::size_t end = at;
    while (end < list.size() && !ascii::is_blank(list[end])) ++end;
    if (end > at && list.substr(at, end - at) == word) return true;
    at = end;
  }
  return false;
}

}  // namespace

std::optional<Selector> Selector::parse(std::string_view text) {
  Selector sel;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && ascii::is_blank(text[i])) ++i;
  };
  auto name = [&]() {
    const std::size_t from = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    return text.substr(from, i - from);
  };
  while (true) {
    skip_blanks();
    Compound c;
    if (i < text.size() && text[i] == '*') {
      ++i;
    } else {
      c.tag = ascii::lower(name());
    }
    // A star leaves the tag empty just as a missing name does, so the character before `i` tells
    // the two apart.
    bool any = !c.tag.empty() || (i > 0 && text[i - 1] == '*');
    while (i < text.size() && (text[i] == '#' || text[i] == '.' || text[i] == '[')) {
      const char kind = text[i++];
      if (kind == '#' || kind == '.') {
        std::string_view v = name();
        if (v.empty()) return std::nullopt;
        c.tests.push_back({kind == '#' ? "id" : "class", kind == '#' ? Op::equals : Op::word, std::string(v)});
      } else {
        skip_blanks();
        AttrTest t;
        t.name = ascii::lower(name());
        if (t.name.empty()) return std::nullopt;
        skip_blanks();
        if (i < text.size() && text[i] != ']') {
          if (text[i] == '=') {
            t.op = Op::equals;
            ++i;
          } else if (i + 1 < text.size() && text[i + 1] == '=' && (text[i] == '~' || text[i] == '^' || text[i] == '*')) {
            t.op = text[i] == '~' ? Op::word : text[i] == '^' ? Op::prefix : Op::contains;
            i += 2;
          } else {
            return std::nullopt;
          }
          skip_blanks();
          // A quoted value runs to the next quote of the same sort, with no escapes. An unquoted
          // one takes name characters only, so [href=/a] stops at the slash and fails the "]"
          // check below.
          if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            const char q = text[i++];
            const std::size_t end = text.find(q, i);
            if (end == std::string_view::npos) return std::nullopt;
            t.value = std::string(text.substr(i, end - i));
            i = end + 1;
          } else {
            t.value = std::string(name());
          }
          skip_blanks();
        }
        if (i >= text.size() || text[i] != ']') return std::nullopt;
        ++i;
        c.tests.push_back(std::move(t));
      }
      any = true;
    }
    // Catches an empty compound: blank text, "a,,b" and a trailing comma as in "a,".
    if (!any) return std::nullopt;
    sel.alternatives_.push_back(std::move(c));
    skip_blanks();
    if (i == text.size()) break;
    // After the blanks in "div p" comes a "p" and not a comma, so descendant forms are refused
    // here.
    if (text[i] != ',') return std::nullopt;
    ++i;
  }
  return sel;
}

bool Selector::matches(const Node& node) const {
  if (node.kind != NodeKind::element) return false;
  for (const Compound& c : alternatives_) {
    if (!c.tag.empty() && c.tag != node.tag) continue;
    bool ok = true;
    for (const AttrTest& t : c.tests) {
      const std::string* v = node.attr(t.name);
      if (v == nullptr) {
        ok = false;
      } else {
        switch (t.op) {
          case Op::exists: break;
          case Op::equals: ok = *v == t.value; break;
          case Op::word: ok = has_word(*v, t.value); break;
          // Empty values are ruled out here and below, because any string starts with and contains
          // the empty string.
          case Op::prefix: ok = !t.value.empty() && v->starts_with(t.value); break;
          case Op::contains: ok = !t.value.empty() && v->find(t.value) != std::string::npos; break;
        }
      }
      if (!ok) break;
    }
    if (ok) return true;
  }
  return false;
}

void remove_matching(Node* scope, const Selector& selector) {
  for (Node* n = scope->first; n != nullptr;) {
    if (selector.matches(*n)) {
      // The next node is fetched while `n` is still linked into the tree, since the walk goes on
      // from those links.
      Node* after = next_node(n, scope, true);
      detach(n);
      n = after;
    } else {
      n = next_node(n, scope);
    }
  }
}

}  // namespace zazuv::clip
