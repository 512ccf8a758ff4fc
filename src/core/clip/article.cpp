/*
 * Finds the main text of a parsed web page, together with its title, site name and byline.
 * find_article reads the metadata, strips scripts and styles from the body, then runs grab in up
 * to four rounds, each with one more rule relaxed, until the text is long enough. A round works on
 * its own clone of the body: it prunes unlikely elements, lets paragraphs give points to their
 * ancestors, picks the best container with its fitting siblings, and passes the result to
 * clean_article. If no round reaches the wanted length, the longest result is used, provided it
 * meets the minimum.
 */
#include "core/clip/article.hpp"

#include "core/clip/ascii_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace zazuv::clip {
namespace {



// Matches anywhere in the text, so "header" is found in "page-header-wrap". The words must be
// lower case, as callers pass lowered text.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

template <std::size_t N>
bool is_one_of(std::string_view tag, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), tag) != names.end();
}

// Words in a class or id that get an element dropped while strip_unlikely is on. The array size
// must equal the number of words: a spare slot would be an empty view, which is found in every
// text.
constexpr std::array<std::string_view, 31> kUnlikely = {
    "-ad-",     "ai2html",   "banner",  "breadcrumbs", "combx",   "comment",     "community", "cover-wrap",
    "disqus",   "extra",     "footer",  "gdpr",        "header",  "legends",     "menu",      "related",
    "remark",   "replies",   "rss",     "shoutbox",    "sidebar", "skyscraper",  "social",    "sponsor",
    "supplemental", "ad-break", "agegate", "pagination", "pager", "popup",       "yom-remote"};
// Any of these words saves an element from kUnlikely: "comment-body" holds "comment" but also
// "body", so it stays.
constexpr std::array<std::string_view, 7> kMaybe = {"and", "article", "body", "column", "content", "main", "shadow"};
constexpr std::array<std::string_view, 13> kPositive = {"article", "body",  "content", "entry", "hentry",
                                                        "h-entry", "main",  "page",    "post",  "text",
                                                        "blog",    "story", "pagination"};
constexpr std::array<std::string_view, 24> kNegative = {
    "-ad-",  "hidden", "banner", "combx",   "comment", "com-",    "contact", "footer",
    "gdpr",  "masthead", "media", "meta",   "outbrain", "promo",  "related", "scroll",
    "share", "shoutbox", "sidebar", "skyscraper", "sponsor", "shopping", "tags", "widget"};
constexpr std::array<std::string_view, 5> kByline = {"byline", "author", "dateline", "writtenby", "p-author"};
constexpr std::array<std::string_view, 7> kUnlikelyRoles = {"menu",  "menubar", "complementary", "navigation",
                                                            "alert", "alertdialog", "dialog"};
// Elements whose text earns points for their ancestors. A div is not listed because grab either
// renames it to p or wraps its loose inline content in paragraphs.
constexpr std::array<std::string_view, 9> kScored = {"section", "h2", "h3", "h4", "h5", "h6", "p", "td", "pre"};
// A div with none of these below it is treated as a paragraph. Links and images are listed, so a
// div holding one stays a div and has its inline runs wrapped instead.
constexpr std::array<std::string_view, 12> kBlockInDiv = {"a",  "blockquote", "dl",  "div",   "img",    "ol",
                                                          "p",  "pre",        "table", "ul", "section", "figure"};
constexpr std::array<std::string_view, 13> kJunkTags = {"form",   "fieldset", "object", "embed",  "footer",
                                                        "link",   "aside",    "iframe", "input",  "textarea",
                                                        "select", "button",   "nav"};
constexpr std::array<std::string_view, 36> kPhrasing = {
    "abbr", "audio", "b",      "bdo",    "br",     "button", "cite",   "code",  "data", "datalist", "dfn",  "em",
    "embed", "i",    "img",    "input",  "kbd",    "label",  "mark",   "math",  "meter", "noscript", "object",
    "output", "progress", "q", "ruby",   "samp",   "select", "small",  "span",  "strong", "sub",   "sup", "time",
    "var"};

// The space keeps the end of the class and the start of the id from joining into a word that
// neither contains.
std::string class_and_id(const Node& n) {
  std::string s;
  if (const std::string* c = n.attr("class")) s += *c;
  s += ' ';
  if (const std::string* i = n.attr("id")) s += *i;
  return ascii::lower(s);
}

// Looks at the three nearest ancestors by default, and all the way up when max_depth is 0. The
// node itself is not tested.
bool has_ancestor(const Node* n, std::string_view tag, int max_depth = 3) {
  int depth = 0;
  for (const Node* p = n->parent; p != nullptr; p = p->parent) {
    if (max_depth > 0 && depth++ >= max_depth) return false;
    if (p->is(tag)) return true;
  }
  return false;
}

// Counts bytes after blanks are collapsed, so the length limits here are in bytes and a non-ASCII
// letter in UTF-8 weighs more than one.
std::size_t text_length(const Node* n) { return normalize_spaces(text_content(n)).size(); }

std::size_t comma_count(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), ',')); }

// The share of the text that sits in links. Links to a place on the same page count for 0.3: in
// 200 bytes of text, a 50-byte link and a 100-byte "#" link give (50 + 30) / 200 = 0.4. Without
// text the result is 0, which avoids dividing by zero.
double link_density(const Node* n) {
  const std::size_t total = text_length(n);
  if (total == 0) return 0;
  std::size_t links = 0;
  for (Node* e : elements_below(const_cast<Node*>(n))) {
    // Only outermost links count, or the text of a nested link would be added twice.
    if (e->is("a") && !has_ancestor(e, "a", 0)) {
      const std::string* href = e->attr("href");
      const double coefficient = (href != nullptr && href->starts_with('#')) ? 0.3 : 1.0;
      links += static_cast<std::size_t>(static_cast<double>(text_length(e)) * coefficient);
    }
  }
  return static_cast<double>(links) / static_cast<double>(total);
}

// Ranges from -50 to 50. Class and id each count once per list however many words match, so a
// class of "sidebar content" gives -25 + 25 = 0.
int class_weight(const Node& n) {
  int weight = 0;
  for (const char* key : {"class", "id"}) {
    const std::string* v = n.attr(key);
    if (v == nullptr || v->empty()) continue;
    const std::string l = ascii::lower(*v);
    if (contains_any(l, kNegative)) weight -= 25;
    if (contains_any(l, kPositive)) weight += 25;
  }
  return weight;
}

// Sees only attributes and inline style, not style sheets. Blanks are taken out of the style first
// so that "display: none" matches as well.
bool is_probably_hidden(const Node& n) {
  if (n.attr("hidden") != nullptr) return true;
  if (const std::string* aria = n.attr("aria-hidden"); aria != nullptr && *aria == "true") return true;
  if (const std::string* style = n.attr("style")) {
    std::string s;
    for (char c : ascii::lower(*style)) {
      if (!ascii::is_blank(c)) s += c;
    }
    if (s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos) return true;
  }
  return false;
}

// Walks stop at the first thing found, so that asking this of every
// container of a deep page does not read each subtree whole.
bool is_element_without_content(const Node* n) {
  // The cast is only there because next_node walks non-const nodes; nothing is changed. The same
  // holds for the other walks that use it.
  Node* scope = const_cast<Node*>(n);
  for (Node* d = scope->first; d != nullptr; d = next_node(d, scope)) {
    if (d->kind == NodeKind::text) {
      if (std::any_of(d->text.begin(), d->text.end(), [](char c) { return !ascii::is_blank(c); })) return false;
    } else if (d->kind == NodeKind::element && !d->is("br") && !d->is("hr")) {
      return false;
    }
  }
  return true;
}

bool has_media(const Node* n) {
  Node* scope = const_cast<Node*>(n);
  for (Node* e = scope->first; e != nullptr; e = next_node(e, scope)) {
    if (e->is("img") || e->is("picture") || e->is("video") || e->is("svg") || e->is("figure")) return true;
  }
  return false;
}

// Tells whether a node can sit inside a paragraph. A link, del or ins qualifies only if all its
// children do, so a link wrapped around a div counts as a block.
bool is_phrasing(const Node* n) {
  if (n->kind == NodeKind::text) return true;
  if (n->kind != NodeKind::element) return false;
  if (is_one_of(n->tag, kPhrasing)) return true;
  if (n->is("a") || n->is("del") || n->is("ins")) {
    for (Node* k = n->first; k != nullptr; k = k->next) {
      if (!is_phrasing(k)) return false;
    }
    return true;
  }
  return false;
}

// Searches every level below the node, not just its direct children.
bool has_block_child(const Node* n) {
  Node* scope = const_cast<Node*>(n);
  for (Node* d = scope->first; d != nullptr; d = next_node(d, scope)) {
    if (d->kind == NodeKind::element && is_one_of(d->tag, kBlockInDiv)) return true;
  }
  return false;
}

// Metadata from <meta> elements: name or property (several names may share
// one element) mapped to the content, first one wins.
std::unordered_map<std::string, std::string> meta_values(Node* root) {
  std::unordered_map<std::string, std::string> values;
  for (Node* e : elements_below(root)) {
    if (!e->is("meta")) continue;
    const std::string* content = e->attr("content");
    // Blank content is skipped so that it cannot take the place of a later element with a real
    // value.
    if (content == nullptr || normalize_spaces(*content).empty()) continue;
    for (const char* key : {"property", "name", "itemprop"}) {
      const std::string* names = e->attr(key);
      if (names == nullptr) continue;
      std::size_t at = 0;
      // Keys are stored in lower case, so the names given to first_value must be lower case too.
      const std::string l = ascii::lower(*names);
      while (at < l.size()) {
        while (at < l.size() && ascii::is_blank(l[at])) ++at;
        std::size_t end = at;
        while (end < l.size() && !ascii::is_blank(l[end])) ++end;
        if (end > at) values.emplace(l.substr(at, end - at), normalize_spaces(*content));
        at = end;
      }
    }
  }
  return values;
}

// The order of the keys sets the priority, not the order of the elements in the page.
std::optional<std::string> first_value(const std::unordered_map<std::string, std::string>& values,
                                       std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (auto it = values.find(std::string(k)); it != values.end()) return it->second;
  }
  return std::nullopt;
}

std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  bool in = false;
  for (char c : s) {
    if (ascii::is_blank(c)) {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

// The document's <title>, with a site name after a separator cut off when
// enough words remain.
std::string title_from_head(Node* root) {
  std::string title;
  for (Node* e : elements_below(root)) {
    if (e->is("title")) {
      title = normalize_spaces(text_content(e));
      break;
    }
  }
  const std::string original = title;
  // The first separator in this list that occurs decides, even if another stands nearer the end.
  // "How to bake bread | Site" gives the head with four words, and "Site | How to bake bread"
  // gives the tail, as its head is too short.
  for (std::string_view sep : {" | ", " - ", " \u2013 ", " \u2014 ", " \\ ", " / ", " > ", " \u00bb "}) {
    const std::size_t at = original.rfind(sep);
    if (at != std::string::npos && at > 0) {
      std::string head = original.substr(0, at);
      if (word_count(head) >= 3) return head;
      std::string tail = original.substr(at + sep.size());
      // The tail is used only if the separator occurs once; otherwise the text before it may hold
      // part of the title, so the whole is kept.
      if (word_count(tail) >= 3 && original.find(sep) == at) return tail;
      return original;
    }
  }
  // Reached only when no separator was found: "Site news: how to bake bread" gives "how to bake
  // bread".
  if (const std::size_t colon = original.find(": "); colon != std::string::npos) {
    std::string tail = original.substr(original.rfind(": ") + 2);
    if (word_count(tail) >= 3) return tail;
  }
  return title;
}

// Points by node of the current clone. Reading score with [] adds a missing node with 0, so ask
// has() first where it matters whether a node was scored.
struct Scores {
  std::unordered_map<const Node*, double> score;
  bool has(const Node* n) const { return score.contains(n); }
};

// The starting points by tag, before any paragraph adds its own: containers of prose begin ahead,
// while lists, forms and headings begin behind.
double initial_score(const Node& n, bool weight_classes) {
  double s = 0;
  if (n.is("div")) s = 5;
  else if (n.is("pre") || n.is("td") || n.is("blockquote")) s = 3;
  else if (n.is("address") || n.is("ol") || n.is("ul") || n.is("dl") || n.is("dd") || n.is("dt") || n.is("li") ||
           n.is("form"))
    s = -3;
  else if (n.is("h1") || n.is("h2") || n.is("h3") || n.is("h4") || n.is("h5") || n.is("h6") || n.is("th"))
    s = -5;
  if (weight_classes) s += class_weight(n);
  return s;
}

// The outcome of one round. A null content means that no round has been kept yet.
struct Attempt {
  Node* content = nullptr;
  std::size_t length = 0;
};

// Removes what never belongs to an article, and drops sections that look
// like lists of links or forms.
void clean_article(Node* article, bool weight_classes, bool clean_conditionally) {
  for (Node* e : elements_below(article)) {
    // The element list was taken before the loop, so detaching during it is fine; nodes inside a
    // removed one are merely cut off from a part that has already gone.
    if (e->parent != nullptr && is_one_of(e->tag, kJunkTags)) detach(e);
  }
  for (Node* e : elements_below(article)) {
    // Headings become h2 in the clone only, so find_article must compare the title with h2 as well
    // as h1.
    if (e->is("h1")) e->tag = "h2";
  }
  if (clean_conditionally) {
    std::vector<Node*> all = elements_below(article);
    // Going backwards judges inner elements before those around them, so an outer block is
    // measured without the parts already removed from it.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      Node* e = *it;
      if (!(e->is("table") || e->is("ul") || e->is("ol") || e->is("div") || e->is("section"))) continue;
      // Skips what has no parent any more and leaves everything inside pre or code as it is.
      if (e->parent == nullptr || has_ancestor(e, "pre", 0) || has_ancestor(e, "code", 0)) continue;
      const int weight = weight_classes ? class_weight(*e) : 0;
      if (weight < 0) {
        detach(e);
        continue;
      }
      const std::string text = normalize_spaces(text_content(e));
      // Ten or more commas are taken as a sign of prose, and none of the counts below can then
      // remove the element.
      if (comma_count(text) >= 10) continue;
      std::size_t p = 0, img = 0, li = 0, input = 0, embeds = 0;
      for (Node* d : elements_below(e)) {
        if (d->is("p")) ++p;
        else if (d->is("img")) ++img;
        else if (d->is("li")) ++li;
        else if (d->is("input")) ++input;
        else if (d->is("embed") || d->is("object") || d->is("iframe") || d->is("video")) ++embeds;
      }
      const bool is_list = e->is("ul") || e->is("ol");
      const double density = link_density(e);
      const std::size_t length = text.size();
      bool remove = false;
      // More than one image with fewer than one paragraph for every two: 3 images and 1 paragraph
      // give 0.33, so the block goes unless a figure holds it.
      if (img > 1 && static_cast<double>(p) / static_cast<double>(img) < 0.5 && !has_ancestor(e, "figure", 0)) remove = true;
      if (!is_list && li > p + 100) remove = true;
      if (input > p / 3) remove = true;
      if (!is_list && length < 25 && (img == 0 || img > 2) && !has_ancestor(e, "figure", 0)) remove = true;
      // A list of links inside the article (sources, apps, further reading)
      // is content; menus went earlier by their tags and class names.
      if (!is_list && weight < 25 && density > 0.2) remove = true;
      if (!is_list && weight >= 25 && density > 0.5) remove = true;
      if ((embeds == 1 && length < 75) || embeds > 1) remove = true;
      // Overrides all the counts above for a non-list block of pictures without any text, but not
      // the removal for a negative weight.
      if (remove && img > 0 && length == 0 && p == 0 && !is_list) remove = false;  // a lone picture stays
      if (remove) detach(e);
    }
  }
  // Runs last so that paragraphs emptied by the removals above go as well.
  for (Node* e : elements_below(article)) {
    if (e->parent == nullptr) continue;
    if (e->is("p") && is_element_without_content(e) && !has_media(e)) detach(e);
  }
}

// One round over a fresh clone, which leaves the original body intact for the next. The byline is
// both input and output: a known one is only used to recognise its line, and an empty one is
// filled from the first line that fits.
Attempt grab(Document& doc, const Node* body_original, bool strip_unlikely, bool weight_classes,
             bool clean_conditionally, const ArticleSettings& settings, std::optional<std::string>& byline) {
  Node* page = clone_subtree(doc, body_original);
  std::vector<Node*> to_score;
  // The loop has no step of its own because a node may be dropped on the way; each path moves n on
  // before it continues.
  for (Node* n = page->first; n != nullptr;) {
    if (n->kind != NodeKind::element) {
      n = next_node(n, page);
      continue;
    }
    auto drop = [&] {
      // The next node must be found before detaching, while n still has its links. The last
      // argument passes over the children of n, which go with it.
      Node* after = next_node(n, page, true);
      detach(n);
      n = after;
    };
    if (is_probably_hidden(*n)) {
      drop();
      continue;
    }
    const std::string match = class_and_id(*n);
    {
      const std::string* rel = n->attr("rel");
      const std::string* itemprop = n->attr("itemprop");
      const bool candidate = (rel != nullptr && *rel == "author") ||
                             (itemprop != nullptr && itemprop->find("author") != std::string::npos) ||
                             contains_any(match, kByline);
      if (candidate) {
        // The byline line is metadata, not article text; with the byline
        // known from the page's metadata, the line that repeats it goes.
        const std::string text = normalize_spaces(text_content(n));
        // The limit of 100 bytes keeps a whole section from being dropped merely because its class
        // mentions an author.
        if (!text.empty() && text.size() < 100 && (!byline || text.find(*byline) != std::string::npos)) {
          if (!byline) byline = text;
          drop();
          continue;
        }
      }
    }
    if (strip_unlikely) {
      // Tables and code are looked for among the three nearest ancestors only. Links are spared
      // here, whatever their class.
      if (contains_any(match, kUnlikely) && !contains_any(match, kMaybe) && !has_ancestor(n, "table") &&
          !has_ancestor(n, "code") && !n->is("body") && !n->is("a")) {
        drop();
        continue;
      }
      if (const std::string* role = n->attr("role"); role != nullptr && is_one_of(ascii::lower(*role), kUnlikelyRoles)) {
        drop();
        continue;
      }
    }
    if ((n->is("div") || n->is("section") || n->is("header") || n->is("h1") || n->is("h2") || n->is("h3") ||
         n->is("h4") || n->is("h5") || n->is("h6")) &&
        is_element_without_content(n)) {
      drop();
      continue;
    }
    if (is_one_of(n->tag, kScored)) to_score.push_back(n);
    if (n->is("div")) {
      if (!has_block_child(n)) {
        // Renaming makes a div of plain inline text count as a paragraph, both for points and for
        // the sibling tests later.
        n->tag = "p";
        to_score.push_back(n);
      } else {
        // Runs of inline content directly in the div become paragraphs of
        // their own, so that they are scored like any other text.
        Node* run = nullptr;
        // Works on a list taken beforehand, since the children are moved into the new paragraphs
        // during the loop.
        for (Node* k : children_of(n)) {
          if (is_phrasing(k)) {
            if (run == nullptr) {
              // Blank text does not start a run, or the gaps between blocks would turn into empty
              // paragraphs.
              if (k->kind == NodeKind::text && normalize_spaces(k->text).empty()) continue;
              run = doc.make_element("p");
              insert_before(k, run);
            }
            append_child(run, k);
          } else if (run != nullptr) {
            to_score.push_back(run);
            run = nullptr;
          }
        }
        if (run != nullptr) to_score.push_back(run);
      }
    }
    n = next_node(n, page);
  }

  Scores scores;
  std::vector<Node*> candidates;
  for (Node* e : to_score) {
    if (e->parent == nullptr || e->parent->kind != NodeKind::element) continue;
    const std::string text = normalize_spaces(text_content(e));
    if (text.size() < 25) continue;
    // One point, one per comma, and one per full 100 bytes up to three: 250 bytes with 3 commas
    // make 1 + 3 + 2 = 6.
    double content_score = 1 + static_cast<double>(comma_count(text)) +
                           std::min(std::floor(static_cast<double>(text.size()) / 100.0), 3.0);
    int level = 0;
    for (Node* a = e->parent; a != nullptr && a->kind == NodeKind::element && level < 5; a = a->parent, ++level) {
      // The starting points are added once, on first contact, which also keeps each ancestor in
      // candidates only once.
      if (!scores.has(a)) {
        scores.score[a] = initial_score(*a, weight_classes);
        candidates.push_back(a);
      }
      // Nearer ancestors get more. Of 6 points the parent gets 6, the grandparent 3, the next 6 /
      // 6 = 1, then 6 / 9 and 6 / 12.
      const double divider = level == 0 ? 1 : level == 1 ? 2 : level * 3;
      scores.score[a] += content_score / divider;
    }
  }
  std::vector<Node*> top;
  for (Node* c : candidates) {
    // Scales the points down by the share of links, so 50 points at a density of 0.4 become 30.
    // This comes before the insertion so that top compares only scaled scores.
    scores.score[c] *= 1 - link_density(c);
    // Inserting before the first lower score keeps top in descending order, and the weakest falls
    // off the end once the list is too long.
    auto pos = std::find_if(top.begin(), top.end(), [&](Node* t) { return scores.score[c] > scores.score[t]; });
    top.insert(pos, c);
    if (top.size() > settings.top_candidates) top.pop_back();
  }

  Node* best = top.empty() ? nullptr : top.front();
  Node* article = doc.make_element("div");
  // With no convincing container, everything left on the page becomes the article and
  // clean_article has to do the sorting.
  if (best == nullptr || best->is("body") || scores.score[best] < settings.min_score) {
    move_children(page, article);
  } else {
    const double best_score = scores.score[best];
    // Several strong candidates under one ancestor: the ancestor holds the
    // article, which the page split into parts.
    std::vector<Node*> strong;
    for (std::size_t i = 1; i < top.size(); ++i) {
      // Within a quarter of the best score: against 100, a candidate needs at least 75. The best
      // itself is not in this list.
      if (scores.score[top[i]] / best_score >= 0.75) strong.push_back(top[i]);
    }
    if (strong.size() >= 3) {
      // Climbs from the best candidate and takes the nearest ancestor below the page that holds at
      // least three strong ones. If there is none, best stays as it was.
      for (Node* a = best->parent; a != nullptr && a != page && a->kind == NodeKind::element; a = a->parent) {
        std::size_t holding = 0;
        for (Node* s : strong) {
          for (Node* p = s->parent; p != nullptr; p = p->parent) {
            if (p == a) {
              ++holding;
              break;
            }
          }
        }
        if (holding >= 3) {
          best = a;
          break;
        }
      }
    }
    // The ancestor chosen above may lie too far up to have received points, so it gets its
    // starting value here.
    if (!scores.has(best)) scores.score[best] = initial_score(*best, weight_classes);
    // A candidate that is its parent's only child says nothing the parent
    // does not; the parent gathers the siblings.
    while (best->parent != nullptr && best->parent != page && best->parent->kind == NodeKind::element &&
           child_count(best->parent) == 1) {
      best = best->parent;
    }
    // A fifth of the best score, but never under sibling_score: 100 points ask for 20. After the
    // climb above, best may be a node without points, and then sibling_score alone applies.
    const double threshold = std::max(settings.sibling_score, scores.score.contains(best) ? scores.score[best] * 0.2 : 0);
    const std::string* best_class = best->attr("class");
    Node* parent = best->parent;
    // Copied first because append_child below takes siblings out of the parent while the loop
    // runs.
    const std::vector<Node*> siblings = parent != nullptr ? children_of(parent) : std::vector<Node*>{best};
    for (Node* s : siblings) {
      bool take = s == best;
      if (!take && s->kind == NodeKind::element) {
        double bonus = 0;
        const std::string* cls = s->attr("class");
        // A sibling with exactly the same class is likely another piece of the same text, so a
        // fifth of the best score is added to its own.
        if (best_class != nullptr && cls != nullptr && !best_class->empty() && *cls == *best_class) {
          bonus = (scores.score.contains(best) ? scores.score[best] : 0) * 0.2;
        }
        if (scores.has(s) && scores.score[s] + bonus >= threshold) {
          take = true;
        } else if (s->is("p")) {
          const double density = link_density(s);
          const std::string text = normalize_spaces(text_content(s));
          // Paragraphs that missed the threshold still get in if they read like prose. Over 80
          // bytes, less than a quarter may be links; shorter ones need to be free of links and
          // hold a sentence end, so "It rained." stays and "Share this" does not.
          if (text.size() > 80 && density < 0.25) take = true;
          else if (!text.empty() && text.size() <= 80 && density == 0 && text.find(". ") != std::string::npos) take = true;
          else if (!text.empty() && text.size() <= 80 && density == 0 && text.ends_with('.')) take = true;
        }
      }
      // Siblings are appended in page order, so the best one keeps its place among them.
      if (take) append_child(article, s);
    }
  }
  clean_article(article, weight_classes, clean_conditionally);
  // Measured after cleaning, so that rounds are compared by the text that would really be
  // returned.
  return {article, text_length(article)};
}

}  // namespace

// Turns each run of blanks into one space and leaves none at either end: a space is written only
// once a further character follows.
std::string normalize_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (ascii::is_blank(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Returns nothing for a page with too many elements, without a body, or with too little text. The
// document itself is changed: scripts and styles are detached from the body, and the clones are
// made through it.
std::optional<Article> find_article(Document& doc, const ArticleSettings& settings) {
  if (doc.element_count() > settings.max_elements) return std::nullopt;
  Node* root = doc.root();
  Node* body = nullptr;
  for (Node* e : elements_below(root)) {
    if (e->is("body")) {
      body = e;
      break;
    }
  }
  if (body == nullptr) return std::nullopt;

  Article art;
  const auto meta = meta_values(root);
  // Titles meant for sharing come first because a page's own title element often carries the site
  // name, which title_from_head has to cut off.
  art.title = first_value(meta, {"dc:title", "dcterm:title", "og:title", "weibo:article:title", "weibo:webpage:title",
                                 "title", "twitter:title"})
                  .value_or(std::string());
  if (art.title.empty()) art.title = title_from_head(root);
  std::optional<std::string> byline = first_value(meta, {"dc:creator", "dcterm:creator", "author", "parsely-author"});
  // A web address is not a name, so it is discarded and grab may find a byline in the text
  // instead.
  if (byline && (byline->starts_with("http://") || byline->starts_with("https://"))) byline.reset();
  art.site_name = first_value(meta, {"og:site_name"});

  // The page's script, style and similar elements carry no article text.
  for (Node* e : elements_below(body)) {
    // Done once on the original body so that every clone starts without these. A font element
    // becomes a span because kPhrasing knows span, and its text can then join a paragraph.
    if (e->parent != nullptr && (e->is("script") || e->is("noscript") || e->is("style") || e->is("link"))) detach(e);
    else if (e->is("font")) e->tag = "span";
  }

  // The flags are strip_unlikely, weight_classes and clean_conditionally, in the order grab takes
  // them. Each round gives up one more, for pages where the strict rules threw the article away.
  const std::array<std::array<bool, 3>, 4> rounds = {{{true, true, true}, {false, true, true}, {false, false, true},
                                                      {false, false, false}}};
  Attempt longest;
  std::optional<std::string> longest_byline;
  for (const auto& flags : rounds) {
    // Each round starts again from the metadata byline, so a line picked up in a rejected round
    // does not influence the next.
    std::optional<std::string> found_byline = byline;
    Attempt a = grab(doc, body, flags[0], flags[1], flags[2], settings, found_byline);
    if (a.length >= settings.char_threshold) {
      longest = a;
      longest_byline = found_byline;
      break;
    }
    // Only a strictly longer text replaces the earlier one, so on a tie the stricter round is
    // kept.
    if (longest.content == nullptr || a.length > longest.length) {
      longest = a;
      longest_byline = found_byline;
    }
  }
  if (longest.content == nullptr || longest.length < settings.min_content_length) return std::nullopt;
  art.content = longest.content;
  art.byline = longest_byline;
  // The last source for a title. It has to search the original body, as clean_article renames
  // every h1 left in the clone.
  if (art.title.empty()) {
    for (Node* e : elements_below(body)) {
      if (e->is("h1")) {
        art.title = normalize_spaces(text_content(e));
        break;
      }
    }
  }
  // A heading that repeats the title is the title, not article text.
  if (!art.title.empty()) {
    for (Node* e : elements_below(art.content)) {
      if ((e->is("h1") || e->is("h2")) && normalize_spaces(text_content(e)) == art.title) {
        detach(e);
        // Only the first match is removed; a later heading with the same words stays in the
        // article.
        break;
      }
    }
  }
  return art;
}

}  // namespace zazuv::clip
