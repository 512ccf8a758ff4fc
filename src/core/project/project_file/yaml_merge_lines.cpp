/*
 * Cuts YAML text into entries and list items by indentation alone, without parsing values, and
 * supplies the helpers that shift lines and set their breaks. The splitters take the first content
 * line as the measure for the block, decide which neighbour owns each comment, and return an empty
 * result for shapes they do not follow. find_block_list works differently: it reports index ranges
 * into the caller's lines, which hold only as long as those lines are not inserted or removed.
 */
#include "core/project/project_file/yaml_merge_lines.hpp"

namespace zazuv::yamlmerge {

namespace {

// A first character of "-", "{" or "[" marks a list item or a flow collection, which may hold a
// ":" without being a "key:" line.
bool opens_entry_key(std::string_view key) {
  return !key.empty() && key.front() != '-' && key.front() != '{' && key.front() != '[';
}

}  // namespace

std::optional<Entries> split_entries(const Lines& lines) {
  Entries out;
  bool found_base = false;
  for (const auto& l : lines) {
    if (!yaml::is_blank_or_comment(l)) {
      out.indent = yaml::indent_width(l);
      found_base = true;
      break;
    }
  }
  if (!found_base) {
    // Without content there is no base to measure, so `indent` keeps its default of 2 and the
    // lines all count as trailing.
    out.trailing = lines;
    return out;
  }
  Lines pending;
  Entry* open = nullptr;
  for (const auto& l : lines) {
    std::size_t width = yaml::indent_width(l);
    if (yaml::is_blank_or_comment(l)) {
      // A deeper comment directly under an entry belongs to it. Blank lines and comments at or
      // left of the base wait in `pending` until the next content line shows whose they are.
      if (width > out.indent && !yaml::trim_space(l).empty() && open && pending.empty())
        open->lines.push_back(l);
      else
        pending.push_back(l);
      continue;
    }
    if (width == out.indent) {
      std::string_view text = std::string_view(l).substr(width);
      std::size_t colon = text.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string_view key = yaml::trim_space(text.substr(0, colon));
      if (!opens_entry_key(key)) return std::nullopt;
      out.entries.push_back({std::string(key), std::move(pending), {l}});
      pending.clear();
      // push_back may move the entries, so the pointer is taken anew after each one.
      open = &out.entries.back();
      continue;
    }
    if (width < out.indent || !open) return std::nullopt;
    // A deeper content line proves that the waiting lines lay inside the open entry, so they join
    // it first, in order.
    for (auto& p : pending) open->lines.push_back(std::move(p));
    pending.clear();
    open->lines.push_back(l);
  }
  out.trailing = std::move(pending);
  return out;
}

bool is_dash_line(std::string_view line, std::size_t indent) {
  if (yaml::indent_width(line) < indent) return false;
  std::string_view text = trim_line_breaks(line.substr(indent));
  return text == "-" || text.starts_with("- ");
}

// The first content line must be a dash line and fixes the column. Deeper lines, nested dashes
// included, belong to the open item; content left of the dash, or a list without items, gives
// none.
std::optional<ListItems> split_list_items(const Lines& lines) {
  ListItems out;
  bool have_indent = false;
  for (const auto& l : lines) {
    if (yaml::is_blank_or_comment(l)) {
      if (out.items.empty()) out.leading.push_back(l);
      else out.items.back().push_back(l);
      continue;
    }
    std::size_t width = yaml::indent_width(l);
    if (!have_indent && is_dash_line(l, width)) {
      out.dash_indent = width;
      have_indent = true;
    }
    if (have_indent && width == out.dash_indent && is_dash_line(l, width)) {
      out.items.push_back({l});
    } else if (have_indent && width > out.dash_indent && !out.items.empty()) {
      out.items.back().push_back(l);
    } else {
      return std::nullopt;
    }
  }
  if (out.items.empty()) return std::nullopt;
  return out;
}

namespace {
BlockList unusable() {
  BlockList b;
  b.state = BlockList::State::unusable;
  return b;
}
}  // namespace

// A missing key gives the default state `absent`, while "key: []" is found with no items. Any
// other value on the key line makes the list unusable.
BlockList find_block_list(const Lines& lines, std::string_view key) {
  format::KeyLine at = format::find_key_line(lines, key);
  if (at.state == format::KeyLine::State::ambiguous) return unusable();
  if (at.state == format::KeyLine::State::missing) return {};
  BlockList out{BlockList::State::found, at.index, {}, 2};
  std::string_view rest = trim_line_breaks(std::string_view(lines[at.index]).substr(key.size() + 1));
  std::string_view comment = format::strip_line_comment(rest);
  std::string_view value = yaml::trim_space(rest.substr(0, rest.size() - comment.size()));
  if (value == "[]") return out;
  if (!value.empty()) return unusable();
  bool have_indent = false;
  for (std::size_t i = at.index + 1; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (yaml::is_blank_or_comment(l)) continue;
    // indent_width does not count tabs, so a line indented by one would look as if it stood at
    // column 0.
    if (l.front() == '\t') return unusable();
    std::size_t width = yaml::indent_width(l);
    bool dash = is_dash_line(l, width);
    // Dashes at column 0 still belong to the key; other content there starts the next key and ends
    // the list.
    if (width == 0 && !dash) break;
    if (dash && !have_indent) {
      out.dash_indent = width;
      have_indent = true;
    }
    if (dash && width == out.dash_indent) {
      out.items.push_back({i, i + 1});
    } else if (have_indent && width > out.dash_indent) {
      // Moving the end over this line also takes in comments skipped before it: a dash at 4, a
      // comment at 5 and a deeper line at 6 give [4, 7). Comments after the last content line stay
      // outside.
      out.items.back().second = i + 1;
    } else {
      return unusable();
    }
  }
  return out;
}

bool has_block_value(const Entry& entry) {
  if (entry.lines.empty()) return false;
  std::string_view first = trim_line_breaks(entry.lines.front());
  first.remove_prefix(yaml::indent_width(first));
  std::size_t colon = first.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = yaml::trim_space(first.substr(colon + 1));
  return rest.empty() || rest.front() == '#';
}

std::string_view key_line_comment(std::string_view line, std::size_t key_length) {
  line = trim_line_breaks(line);
  line.remove_prefix(yaml::indent_width(line));
  if (line.size() < key_length + 1) return {};
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut here would fall inside one;
  // the length does not fit this line and no comment is reported.
  if (key_length + 1 < line.size() && (static_cast<unsigned char>(line[key_length + 1]) & 0xC0) == 0x80)
    return {};
  return format::strip_line_comment(line.substr(key_length + 1));
}

std::string_view line_ending(const Lines& lines) {
  return !lines.empty() && lines.front().ends_with("\r\n") ? "\r\n" : "\n";
}

std::string_view trim_line_breaks(std::string_view line) { return yaml::trim_line_breaks(line); }

std::string_view strip_indent(std::string_view line, std::size_t n) {
  // Removes no more than the blanks that are there, so a line indented by less than `n` keeps its
  // text whole.
  line.remove_prefix(std::min(n, yaml::indent_width(line)));
  return line;
}

std::string dedent_lines(const Lines& lines, std::size_t n) {
  std::string out;
  for (const auto& l : lines) {
    out += trim_line_breaks(strip_indent(l, n));
    out += '\n';
  }
  return out;
}

// Depth beyond `from` is kept: from 2 to 4, a line with four blanks ends up with six.
std::string reindent_line(std::string_view line, std::size_t from, std::size_t to, std::string_view ending) {
  std::string out(to, ' ');
  out += trim_line_breaks(strip_indent(line, from));
  out += ending;
  return out;
}

std::string set_line_ending(std::string_view line, std::string_view ending) {
  // The line gets a break even if it had none, as the last line of a file may; otherwise a line
  // placed after it would run on.
  std::string out(trim_line_breaks(line));
  out += ending;
  return out;
}

Lines indent_lines(std::string_view text, std::size_t n, std::string_view ending) {
  Lines out;
  for (const auto& l : yaml::split_lines(text)) {
    std::string line(n, ' ');
    line += trim_line_breaks(l);
    line += ending;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace zazuv::yamlmerge
