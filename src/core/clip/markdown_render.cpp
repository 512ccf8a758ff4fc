/*
 * Walks an article's node tree and writes it as Markdown. render_markdown makes a Renderer for one
 * base address and calls blocks, which sorts children into block elements and runs of inline
 * content. block picks the form by tag and goes back into blocks for containers, while inline_of
 * and flat_inline call each other for text, links and emphasis. Page text is escaped where it
 * leaves its text node, and paragraph later folds blanks and guards line starts. An empty string
 * means there is nothing to write, and blocks leaves such parts out.
 */
#include "core/clip/markdown_render.hpp"

#include "core/clip/ascii_text.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/clip/article.hpp"
#include "core/clip/url_text.hpp"

namespace zazuv::clip {
namespace {


constexpr std::array<std::string_view, 34> kBlocks = {
    "address", "article", "aside",  "blockquote", "body",   "center", "dd",     "details", "dialog",
    "dir",     "div",     "dl",     "dt",         "fieldset", "figcaption", "figure", "footer", "form",
    "h1",      "h2",      "h3",     "h4",         "h5",     "h6",     "header", "hr",      "li",
    "main",    "nav",     "ol",     "p",          "pre",    "section", "table"};

// A tag found neither in the list nor in the extra tests counts as inline, and its text joins the
// paragraph around it. A new block tag has to be added here to stand apart.
bool is_block(const Node* n) {
  if (n->kind != NodeKind::element) return false;
  return std::find(kBlocks.begin(), kBlocks.end(), n->tag) != kBlocks.end() || n->is("ul") || n->is("tr") ||
         n->is("tbody") || n->is("thead") || n->is("tfoot") || n->is("summary");
}

std::string trim(std::string_view s) {
  while (!s.empty() && ascii::is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii::is_blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Characters Markdown could read as emphasis, code, links or HTML.
std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash is in the set too, since one from the page would otherwise escape whatever
    // follows it. All of these are ASCII, so going byte by byte leaves UTF-8 sequences whole.
    if (c == '\\' || c == '`' || c == '*' || c == '_' || c == '[' || c == ']' || c == '<') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// Link texts and alt texts carry escaped brackets as character references,
// so that a bracket in the text never hides where the link's text ends
// (the clean-up of script and data links looks for that end).
std::string bracket_safe(std::string_view text) {
  // Expects text that escape_text has been through, as only brackets with a backslash before them
  // are changed: `a\]b` becomes `a&#93;b`.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '[' || text[i + 1] == ']')) {
      out += text[i + 1] == '[' ? "&#91;" : "&#93;";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A link to a script or to a data address becomes its text: a nested
// picture in the link's text could otherwise hide the link from the later
// clean-up of such links.
bool runs_or_embeds(std::string_view url) {
  const std::string l = ascii::lower(ascii::trim(url));
  return l.starts_with("javascript:") || l.starts_with("vbscript:") || l.starts_with("data:");
}

// Spaces, parentheses and angle brackets in an address are percent-encoded
// so that the address ends where Markdown expects.
std::string link_target(std::string_view url) {
  // For example `a b(1)` becomes `a%20b%281%29`. Line breaks and tabs are left out rather than
  // encoded.
  std::string out;
  for (char c : url) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '(': out += "%28"; break;
      case ')': out += "%29"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      case '\n': case '\r': case '\t': break;
      default: out += c;
    }
  }
  return out;
}

// A line of paragraph text that would begin a heading, quote, list or
// thematic break gets its first character escaped.
std::string escape_line_start(std::string_view line) {
  std::size_t lead = 0;
  while (lead < line.size() && line[lead] == ' ') ++lead;
  std::string_view rest = line.substr(lead);
  std::string prefix(line.substr(0, lead));
  if (rest.empty()) return std::string(line);
  const char c = rest.front();
  // A "-" or "+" counts only when it stands alone, before a space or doubled, so `- x` is escaped
  // and `-5` is not. "*" is not tested because escape_text has already dealt with those of the
  // page.
  if (c == '#' || c == '>' || c == '=' || ((c == '-' || c == '+') && (rest.size() == 1 || rest[1] == ' ' || rest[1] == c))) {
    return prefix + "\\" + std::string(rest);
  }
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // A number at the start is a list marker only when a space or the line's end follows the sign:
  // `1. x` becomes `1\. x`, `1.5` stays. The backslash goes before the sign, since Markdown does
  // not treat one before a digit as an escape.
  if (digits > 0 && digits < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
      (digits + 1 == rest.size() || rest[digits + 1] == ' ')) {
    return prefix + std::string(rest.substr(0, digits)) + "\\" + std::string(rest.substr(digits));
  }
  return std::string(line);
}

// The result holds at least one line: empty text gives one empty line, and a newline at the end
// gives an empty last line.
std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = s.find('\n', at);
    lines.emplace_back(s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return lines;
}

// `first` goes before the first line and `rest` before the others. Later empty lines get the
// prefix without its trailing spaces, so with "> " the text `a\n\nb` becomes `> a\n>\n> b`, and
// the indent of a list item leaves them empty.
std::string prefix_lines(std::string_view block, std::string_view first, std::string_view rest) {
  std::string out;
  bool first_line = true;
  for (const std::string& line : split_lines(block)) {
    if (!first_line) out += '\n';
    std::string_view p = first_line ? first : rest;
    if (line.empty() && !first_line) {
      std::string_view q = p;
      while (!q.empty() && q.back() == ' ') q.remove_suffix(1);
      out += q;
    } else {
      out += p;
      out += line;
    }
    first_line = false;
  }
  return out;
}

class Renderer {
 public:
  explicit Renderer(std::string_view base) : base_(base) {}

  std::string blocks(const Node* container) {
    std::vector<std::string> parts;
    std::string inline_run;
    auto flush = [&] {
      std::string para = paragraph(inline_run);
      if (!para.empty()) parts.push_back(std::move(para));
      inline_run.clear();
    };
    for (const Node* k = container->first; k != nullptr; k = k->next) {
      if (is_block(k)) {
        // The inline run collected so far is written before the block, which keeps the page's
        // order. Neighbouring text and inline elements thus end up in one paragraph.
        flush();
        std::string b = block(k);
        if (!b.empty()) parts.push_back(std::move(b));
      } else {
        inline_run += inline_of(k);
      }
    }
    flush();
    std::string out;
    for (const std::string& p : parts) {
      if (!out.empty()) out += "\n\n";
      out += p;
    }
    return out;
  }

 private:
  // A view, not a copy: the address has to outlive the renderer.
  std::string_view base_;
  int pre_depth_ = 0;

  // Inline text as one paragraph: blanks folded, each line trimmed and
  // guarded against reading as a block marker.
  std::string paragraph(std::string_view text) {
    std::string out;
    for (const std::string& raw : split_lines(text)) {
      std::string line;
      bool space = false;
      for (char c : raw) {
        if (c == ' ') {
          space = true;
          continue;
        }
        if (space && !line.empty()) line += ' ';
        space = false;
        line += c;
      }
      if (line.empty()) continue;
      // Two spaces and a newline are Markdown's hard break. Empty lines were skipped above, so
      // `a<br><br>b` gives a single break and does not split the paragraph.
      if (!out.empty()) out += "  \n";
      out += escape_line_start(line);
    }
    return out;
  }

  std::string block(const Node* n) {
    const std::string& t = n->tag;
    if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') {
      std::string text = paragraph(flat_inline(n));
      // A heading ends with its line, so breaks inside it become spaces.
      std::replace(text.begin(), text.end(), '\n', ' ');
      if (text.empty()) return {};
      return std::string(static_cast<std::size_t>(t[1] - '0'), '#') + " " + text;
    }
    if (t == "hr") return "* * *";
    if (t == "pre") return code_block(n);
    if (t == "blockquote") {
      const std::string inner = blocks(n);
      return inner.empty() ? std::string() : prefix_lines(inner, "> ", "> ");
    }
    if (t == "ul" || t == "ol" || t == "dir") return list(n, t == "ol");
    if (t == "table") return table(n);
    // Markdown has no common form for definition lists, so a term becomes a bold paragraph. Its dd
    // falls through to blocks like other containers.
    if (t == "dt") {
      const std::string text = paragraph(flat_inline(n));
      return text.empty() ? std::string() : "**" + text + "**";
    }
    // Containers without a Markdown form of their own, such as div or section, leave only their
    // content.
    return blocks(n);
  }

  std::string list(const Node* n, bool ordered) {
    std::vector<std::string> items;
    long number = 1;
    if (ordered) {
      if (const std::string* start = n->attr("start")) {
        long v = 0;
        // At most eight digits are taken, so the number fits a long on every platform. A sign,
        // another character or an empty value leaves the list starting at 1.
        bool ok = !start->empty() && start->size() < 9;
        for (char c : *start) ok = ok && c >= '0' && c <= '9';
        if (ok) {
          for (char c : *start) v = v * 10 + (c - '0');
          number = v;
        }
      }
    }
    bool loose = false;
    for (const Node* k = n->first; k != nullptr; k = k->next) {
      if (k->kind != NodeKind::element) continue;
      // An element that is not an li, such as a list nested directly in this one, still becomes an
      // item. Text directly inside the list is skipped. Items without content use up no number.
      std::string content = k->is("li") ? blocks(k) : block(k);
      if (content.empty()) continue;
      // One item with a blank line inside makes the whole list loose, and then a blank line
      // separates all its items.
      if (content.find("\n\n") != std::string::npos) loose = true;
      const std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      // Later lines are indented by the width of the marker, four spaces for "10. ", which keeps
      // nested blocks inside their item.
      items.push_back(prefix_lines(content, marker, std::string(marker.size(), ' ')));
    }
    std::string out;
    for (const std::string& item : items) {
      if (!out.empty()) out += loose ? "\n\n" : "\n";
      out += item;
    }
    return out;
  }

  std::string code_block(const Node* n) {
    // The raw text is taken without escape_text, because Markdown shows backslashes in a fenced
    // block as they are.
    std::string code = text_content(n);
    while (!code.empty() && code.back() == '\n') code.pop_back();
    if (!code.empty() && code.front() == '\n') code.erase(0, 1);
    std::string lang;
    auto lang_of = [](const Node* e) -> std::string {
      const std::string* cls = e->attr("class");
      if (cls == nullptr) return {};
      const std::size_t at = cls->find("language-");
      if (at == std::string::npos) return {};
      std::string l;
      // 9 is the length of "language-". A class of `language-c++ wide` gives `c++`, as the space
      // ends the name.
      for (std::size_t i = at + 9; i < cls->size(); ++i) {
        const char c = (*cls)[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+'))
          break;
        l += c;
      }
      return l;
    };
    lang = lang_of(n);
    // The class of the pre itself wins, and its code element is asked only when it is the very
    // first child.
    if (lang.empty() && n->first != nullptr && n->first->is("code")) lang = lang_of(n->first);
    std::size_t longest = 0, run = 0;
    for (char c : code) {
      run = c == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // The fence has to be longer than any run of backticks in the code, or that run could close
    // it: a run of three gives a fence of four.
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    return fence + lang + "\n" + code + "\n" + fence;
  }

  std::string table(const Node* n) {
    std::vector<std::vector<std::string>> rows;
    bool nested = false;
    // A cell of a Markdown table holds only one line of inline text. A single list, quote, code
    // block or inner table at any depth therefore sends the whole table to blocks_of_cells.
    for (Node* e : elements_below(const_cast<Node*>(n))) {
      if (e->is("table") || e->is("ul") || e->is("ol") || e->is("pre") || e->is("blockquote")) nested = true;
    }
    if (nested) return blocks_of_cells(n);
    // Going through all elements below also finds the rows inside thead, tbody and tfoot.
    for (Node* e : elements_below(const_cast<Node*>(n))) {
      if (!e->is("tr")) continue;
      std::vector<std::string> row;
      for (const Node* c = e->first; c != nullptr; c = c->next) {
        if (!c->is("td") && !c->is("th")) continue;
        std::string cell = paragraph(flat_inline(c));
        std::string one_line;
        for (char ch : cell) {
          // A bare "|" would end the cell and a line break would end the row.
          if (ch == '|') one_line += '\\';
          one_line += ch == '\n' ? ' ' : ch;
        }
        row.push_back(trim(one_line));
      }
      if (!row.empty()) rows.push_back(std::move(row));
    }
    if (rows.empty()) return {};
    std::size_t cols = 0;
    for (const auto& r : rows) cols = std::max(cols, r.size());
    // With a single column there is nothing to line up, so the table is taken as layout.
    if (cols < 2) return blocks_of_cells(n);
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Short rows are filled with empty cells up to the widest one: beside a row of three, a row
      // of two gets an empty third.
      rows[i].resize(cols);
      out += "|";
      for (const std::string& c : rows[i]) out += " " + c + " |";
      out += "\n";
      // Markdown needs a delimiter row after the first, so the first row becomes the header
      // whether its cells are th or td.
      if (i == 0) {
        out += "|";
        for (std::size_t c = 0; c < cols; ++c) out += " --- |";
        out += "\n";
      }
    }
    out.pop_back();
    return out;
  }

  // A table used for layout: its cells' content, block after block.
  std::string blocks_of_cells(const Node* n) {
    std::vector<std::string> parts;
    for (Node* e : elements_below(const_cast<Node*>(n))) {
      // Cells inside another cell are listed here too, but blocks has already written them with
      // the outer cell, so taking them again would repeat their text.
      if ((e->is("td") || e->is("th") || e->is("caption")) && !nested_in_cell(e, n)) {
        std::string b = blocks(e);
        if (!b.empty()) parts.push_back(std::move(b));
      }
    }
    std::string out;
    for (const std::string& p : parts) {
      if (!out.empty()) out += "\n\n";
      out += p;
    }
    return out;
  }

  static bool nested_in_cell(const Node* cell, const Node* table) {
    // The climb stops at this table, so a cell of an outer table around it does not count as
    // nesting.
    for (const Node* p = cell->parent; p != nullptr && p != table; p = p->parent) {
      if (p->is("td") || p->is("th")) return true;
    }
    return false;
  }

  // The inline rendering of a node's children, block children included as
  // plain inline text (a heading's or a cell's content).
  std::string flat_inline(const Node* n) {
    std::string out;
    for (const Node* k = n->first; k != nullptr; k = k->next) {
      if (is_block(k)) {
        // The spaces keep words of adjoining blocks apart: `<p>a</p><p>b</p>` must not become
        // `ab`. Doubled ones are folded later by paragraph.
        out += ' ';
        out += flat_inline(k);
        out += ' ';
      } else {
        out += inline_of(k);
      }
    }
    return out;
  }

  // Blanks at the edges move outside the marks, because Markdown does not read `** a **` as
  // emphasis: `<b> a </b>` gives ` **a** `. Content of blanks alone becomes one space without
  // marks.
  std::string wrap(const Node* n, std::string_view mark) {
    std::string inner = flat_inline(n);
    std::size_t lead = 0;
    while (lead < inner.size() && ascii::is_blank(inner[lead])) ++lead;
    std::size_t tail = inner.size();
    while (tail > lead && ascii::is_blank(inner[tail - 1])) --tail;
    if (tail == lead) return inner.empty() ? std::string() : std::string(" ");
    std::string out = lead > 0 ? " " : "";
    out += mark;
    out += inner.substr(lead, tail - lead);
    out += mark;
    if (tail < inner.size()) out += ' ';
    return out;
  }

  std::string image(const Node* n) {
    const std::string* src = n->attr("src");
    std::string source = src != nullptr ? trim(*src) : std::string();
    // A data address under 200 bytes is taken for a placeholder. It is kept when none of the
    // attributes below has a value.
    if (source.empty() || (source.starts_with("data:") && source.size() < 200)) {
      // Pages that load pictures late keep the address elsewhere.
      for (const char* key : {"data-src", "data-lazy-src", "data-original", "data-url"}) {
        if (const std::string* v = n->attr(key); v != nullptr && !trim(*v).empty()) {
          source = trim(*v);
          break;
        }
      }
    }
    // Asked only when no address was found so far. The first candidate is cut at a blank or comma:
    // `a.png 1x, b.png 2x` gives `a.png`.
    if (source.empty()) {
      if (const std::string* set = n->attr("srcset")) {
        std::string first = trim(*set);
        const std::size_t end = first.find_first_of(" \t\n,");
        source = first.substr(0, end);
      }
    }
    if (source.empty()) return {};
    // A data address is complete in itself and is not resolved against the page. A picture whose
    // address does not resolve is left out, alt text included.
    const std::optional<std::string> url = source.starts_with("data:") ? std::optional<std::string>(source)
                                                                       : resolve_link(base_, source);
    if (!url) return {};
    std::string alt;
    // bracket_safe has to come after escape_text, as it looks for the backslashes that one adds.
    if (const std::string* a = n->attr("alt")) alt = bracket_safe(escape_text(normalize_spaces(*a)));
    return "![" + alt + "](" + link_target(*url) + ")";
  }

  std::string inline_of(const Node* n) {
    if (n->kind == NodeKind::text) {
      if (pre_depth_ > 0) return escape_text(n->text);
      // A run of blanks becomes one space and is kept at both ends too, since it may be all that
      // separates this text from the next element.
      std::string folded;
      bool space = false;
      for (char c : n->text) {
        if (ascii::is_blank(c)) {
          space = true;
          continue;
        }
        if (space) folded += ' ';
        space = false;
        folded += c;
      }
      if (space) folded += ' ';
      return escape_text(folded);
    }
    if (n->kind != NodeKind::element) return {};
    const std::string& t = n->tag;
    if (t == "br") return "\n";
    if (t == "img") return image(n);
    if (t == "strong" || t == "b") return wrap(n, "**");
    if (t == "em" || t == "i" || t == "cite" || t == "dfn") return wrap(n, "*");
    if (t == "del" || t == "s" || t == "strike") return wrap(n, "~~");
    if (t == "code" || t == "kbd" || t == "samp" || t == "tt") {
      std::string code = normalize_spaces(text_content(n));
      if (code.empty()) return {};
      // The delimiter is one backtick longer than the longest run inside, so code with a single
      // backtick gets two. When the code begins or ends with a backtick, a space on each side
      // keeps it off the delimiter, and Markdown strips that pair again.
      std::size_t longest = 0, run = 0;
      for (char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      const std::string ticks(longest + 1, '`');
      const bool pad = code.front() == '`' || code.back() == '`';
      return ticks + (pad ? " " : "") + code + (pad ? " " : "") + ticks;
    }
    if (t == "a") {
      std::string text = flat_inline(n);
      const std::string inner = trim(text);
      const std::string* href = n->attr("href");
      // A link without an address, or to a place in the same page, leaves just its text. The same
      // goes below for one that does not resolve, has no visible content or runs a script.
      if (href == nullptr || trim(*href).empty() || trim(*href).starts_with('#')) return text;
      const std::optional<std::string> url = resolve_link(base_, *href);
      if (!url || inner.empty() || runs_or_embeds(*url)) return text;
      std::string inner_line;
      // The text of the link is kept on one line, so a br inside it becomes a space.
      for (char c : bracket_safe(inner)) inner_line += c == '\n' ? ' ' : c;
      // Blanks at the edges of the text go outside the brackets, which keeps the link apart from
      // the words around it.
      const bool lead = !text.empty() && ascii::is_blank(text.front());
      const bool tail = !text.empty() && ascii::is_blank(text.back());
      return std::string(lead ? " " : "") + "[" + inner_line + "](" + link_target(*url) + ")" + (tail ? " " : "");
    }
    // Form controls, drawings and formulas are dropped with everything inside them. Other tags,
    // span for example, fall through and keep their content.
    if (t == "input" || t == "button" || t == "select" || t == "textarea" || t == "svg" || t == "math") return {};
    return flat_inline(n);
  }
};

}  // namespace

std::string render_markdown(const Node* content, std::string_view base_url) {
  Renderer r(base_url);
  return r.blocks(content);
}

}  // namespace zazuv::clip
