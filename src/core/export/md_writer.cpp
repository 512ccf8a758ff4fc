/*
 * Turns a book into one Markdown string. The book is laid out as a flat list of chunks: title
 * page, part and chapter headings, scene blocks and finally the note definitions, joined by blank
 * lines. Blocks and inlines are rendered recursively into strings: a container renders its
 * children first and then wraps or prefixes the result, so nested quotes and lists gain their
 * indentation from the inside out. The book is only read, and a block with nothing to show leaves
 * no chunk behind.
 */
#include "core/export/md_writer.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/export/link_scheme.hpp"

namespace zazuv::export_::md {

namespace {

// The separator goes only between chunks, so an empty list gives an empty string; an empty chunk
// still gets its separators.
std::string join(const std::vector<std::string>& chunks, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out += sep;
    out += chunks[i];
  }
  return out;
}

// The leading blank is part of the result, so callers can append it straight after a destination,
// and an empty title adds nothing. Backslashes are doubled as well as quotes escaped, or a title
// ending in a backslash would escape its own closing quote.
std::string title_part(std::string_view title) {
  if (title.empty()) return {};
  std::string t;
  for (char c : title) {
    if (c == '\\') t += "\\\\";
    else if (c == '"') t += "\\\"";
    else t.push_back(c);
  }
  return " \"" + t + "\"";
}

// Keeps a reference to the book and a view of the directory name, so both must outlive it.
struct Writer {
  const ExportBook& book;
  std::string_view images_dir;

  std::string inlines(const std::vector<Inline>& list, bool line_start) {
    std::string out;
    // True while the next text would stand at the start of an output line, where a character such
    // as "-" could open a list.
    bool flag = line_start;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Inline& in = list[i];
      switch (in.kind) {
        case Inline::Kind::text:
          out += escape_text(in.v, flag);
          break;
        case Inline::Kind::emph:
          out += "*" + inlines(in.c, false) + "*";
          break;
        case Inline::Kind::strong:
          out += "**" + inlines(in.c, false) + "**";
          break;
        case Inline::Kind::strike:
          out += "~~" + inlines(in.c, false) + "~~";
          break;
        case Inline::Kind::code: {
          // The fence is one backtick longer than any run inside: "a`b" has a run of 1 and becomes
          // "``a`b``".
          std::string ticks(longest_backtick_run(in.v) + 1, '`');
          // A backtick at either edge would merge with the fence, and CommonMark strips one blank
          // from each side, so padding keeps a leading blank alive.
          bool pad = !in.v.empty() && (in.v.front() == '`' || in.v.back() == '`' || in.v.front() == ' ');
          out += ticks + (pad ? " " : "") + in.v + (pad ? " " : "") + ticks;
          break;
        }
        case Inline::Kind::link:
          if (is_script_url(in.url)) {
            out += inlines(in.c, false);
          } else if (in.auto_ && in.title.empty()) {
            // The autolink form shows the address itself, so the link's children are not rendered.
            // It has no place for a title, hence the check above.
            out += "<" + in.url + ">";
          } else {
            out += "[" + inlines(in.c, false) + "](" + link_destination(in.url) + title_part(in.title) + ")";
          }
          break;
        case Inline::Kind::br:
          out += "\\\n";
          break;
        case Inline::Kind::note:
          out += "[^" + in.id + "]";
          break;
        case Inline::Kind::ins:
          out += "{++" + inlines(in.c, false) + "++}";
          break;
        case Inline::Kind::del:
          // A deletion marked as half of a substitution is written together with the insertion
          // right after it, as "{~~old~>new~~}". The extra step of the index keeps that insertion
          // from being written twice; without such a neighbour it stays a plain deletion.
          if (in.sub && i + 1 < list.size() && list[i + 1].kind == Inline::Kind::ins) {
            out += "{~~" + inlines(in.c, false) + "~>" + inlines(list[i + 1].c, false) + "~~}";
            ++i;
          } else {
            out += "{--" + inlines(in.c, false) + "--}";
          }
          break;
        case Inline::Kind::comment:
          if (in.c.empty())
            out += "{>>" + in.text + "<<}";
          else
            out += "{==" + inlines(in.c, false) + "==}{>>" + in.text + "<<}";
          break;
      }
      // Only a hard break puts the following inline at the start of a line.
      flag = in.kind == Inline::Kind::br;
    }
    return out;
  }

  std::vector<std::string> blocks(const std::vector<Block>& list) {
    std::vector<std::string> out;
    for (const Block& b : list)
      if (auto chunk = block(b)) out.push_back(std::move(*chunk));
    return out;
  }

  // Gives no value for an image without an asset or whose asset is not in the image table;
  // blocks() then skips it, so no empty chunk adds blank lines.
  std::optional<std::string> block(const Block& b) {
    switch (b.kind) {
      case Block::Kind::para:
        return inlines(b.c, true);
      case Block::Kind::heading:
        return std::string(b.level, '#') + " " + inlines(b.c, false);
      case Block::Kind::quote:
        return prefix_lines(join(blocks(b.blocks), "\n\n"), "> ", "> ");
      case Block::Kind::list: {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < b.items.size(); ++i) {
          // Widened to 64 bits before the index is added, so the numbering does not wrap in a
          // narrower type.
          std::string marker = b.ordered ? fmt::format("{}. ", static_cast<std::uint64_t>(b.start) + i) : "- ";
          const auto& item = b.items[i];
          std::size_t paras = 0;
          bool other = false;
          for (const Block& ib : item) {
            if (ib.kind == Block::Kind::para) ++paras;
            else if (ib.kind != Block::Kind::list) other = true;
          }
          // One paragraph with nested lists stays tight, on adjacent lines; a second paragraph or
          // another kind of block needs blank lines between the parts.
          std::string joined = join(blocks(item), (paras > 1 || other) ? "\n\n" : "\n");
          // Later lines are indented by the marker's width, 2 for "- " and 4 for "10. ", which
          // keeps them inside the item.
          items.push_back(prefix_lines(joined, marker, std::string(marker.size(), ' ')));
        }
        return join(items, "\n");
      }
      case Block::Kind::code_block: {
        // At least three backticks, and more than any run in the code: a run of 3 inside gives a
        // fence of 4.
        std::string fence(std::max<std::size_t>(3, longest_backtick_run(b.v) + 1), '`');
        return fence + "\n" + b.v + "\n" + fence;
      }
      case Block::Kind::scene_break:
        return std::string("* * *");
      case Block::Kind::image: {
        if (!b.asset) return std::nullopt;
        auto it = book.image_table.find(*b.asset);
        if (it == book.image_table.end()) return std::nullopt;
        // The slash is added after encoding, since percent_encode would turn it into "%2F".
        std::string dest = link_destination(percent_encode(images_dir) + "/" + percent_encode(it->second.file));
        return "![" + escape_text(b.alt, false) + "](" + dest + title_part(b.title) + ")";
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::string escape_text(std::string_view text, bool line_start) {
  static constexpr std::string_view kSpecial = "!#&*<>[\\]_`{|}~";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  if (line_start && !out.empty()) {
    // "#", "*" and ">" are already escaped above, which leaves these three and numbers as
    // characters that matter only at a line start.
    if (out[0] == '-' || out[0] == '+' || out[0] == '=') {
      out.insert(0, "\\");
    } else {
      std::size_t i = 0;
      while (i < out.size() && out[i] >= '0' && out[i] <= '9') ++i;
      // The backslash goes before the delimiter, not the digits: "12. May" becomes "12\. May".
      if (i > 0 && i < out.size() && (out[i] == '.' || out[i] == ')')) out.insert(i, "\\");
    }
  }
  return out;
}

std::string prefix_lines(std::string_view text, std::string_view first, std::string_view later) {
  // Blank lines get the prefix without its trailing blanks, so a quote's empty line is ">" and a
  // list's is truly empty.
  std::string trimmed_later(later);
  while (!trimmed_later.empty() && (trimmed_later.back() == ' ' || trimmed_later.back() == '\t'))
    trimmed_later.pop_back();
  std::string out;
  std::size_t pos = 0;
  bool is_first = true;
  while (true) {
    std::size_t e = text.find('\n', pos);
    std::string_view line = text.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    if (!is_first) out.push_back('\n');
    if (is_first) {
      out += first;
      out += line;
    } else if (line.empty()) {
      out += trimmed_later;
    } else {
      out += later;
      out += line;
    }
    is_first = false;
    // Checked after the line is written, so empty text still yields the first prefix, and a
    // closing line feed yields one more, empty line.
    if (e == std::string_view::npos) break;
    pos = e + 1;
  }
  return out;
}

std::string link_destination(std::string_view url) {
  // Blanks and parentheses would end or unbalance a bare destination, so such a URL goes in angle
  // brackets, where only the brackets themselves need encoding: "a b" becomes "<a b>".
  if (url.find_first_of(" ()<>") == std::string_view::npos) return std::string(url);
  std::string out = "<";
  for (char c : url) {
    if (c == '<') out += "%3C";
    else if (c == '>') out += "%3E";
    else out.push_back(c);
  }
  return out + ">";
}

std::size_t longest_backtick_run(std::string_view text) {
  std::size_t best = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Unsigned, so that bytes above 0x7F format as two hex digits: "é" in UTF-8 becomes "%C3%A9".
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
        u == '_' || u == '~')
      out.push_back(c);
    else
      out += fmt::format("%{:02X}", u);
  }
  return out;
}

std::string write_book(const ExportBook& book, std::string_view images_dir) {
  Writer w{book, images_dir};
  std::vector<std::string> chunks;
  if (book.title_page) {
    chunks.push_back("# " + escape_text(book.title, true));
    if (book.author) chunks.push_back("*" + escape_text(*book.author, false) + "*");
  }
  for (const ChapterRef& ref : chapters_in_order(book)) {
    if (ref.part_title) chunks.push_back("# " + escape_text(*ref.part_title, false));
    if (ref.chapter->title)
      chunks.push_back(std::string(book.chapter_level, '#') + " " + escape_text(*ref.chapter->title, false));
    bool first = true;
    for (const Scene& s : ref.chapter->scenes) {
      // Stands between scenes only, never before a chapter's first or after its last.
      if (!first) chunks.push_back("* * *");
      first = false;
      for (std::string& c : w.blocks(s.blocks)) chunks.push_back(std::move(c));
    }
  }
  for (const Note& n : book.notes) {
    std::vector<std::string> parts = w.blocks(n.blocks);
    if (parts.empty()) {
      chunks.push_back("[^" + n.id + "]:");
      continue;
    }
    std::string text = "[^" + n.id + "]: " + parts[0];
    // Four blanks keep the later blocks of a note inside its definition; the first shares the line
    // with the label.
    for (std::size_t i = 1; i < parts.size(); ++i) text += "\n\n" + prefix_lines(parts[i], "    ", "    ");
    chunks.push_back(std::move(text));
  }
  return join(chunks, "\n\n") + "\n";
}

}  // namespace zazuv::export_::md
