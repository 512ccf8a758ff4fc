/*
 * Turns a Scrivener 3 project into an ImportBatch: manuscript and trash trees, research files,
 * images, tag definitions and a list of issues. locate_scrivx picks the project file;
 * read_scrivener parses it, fills the label, status and keyword tables, then walks the binder with
 * one ScrivenerReader. A text item takes its metadata from the XML and its text, synopsis and
 * notes from the folder named by its UUID. Trouble with a single item becomes an issue in the
 * batch and the walk goes on, while an unusable project file or a linked data folder makes
 * read_scrivener fail.
 */
#include "core/import/scrivener_import.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <pugixml.hpp>

#include "base/unicode.hpp"
#include "core/assets/capped_read.hpp"
#include "core/import/import_driver.hpp"
#include "core/import/import_text.hpp"
#include "core/import/rtf/rtf_reader.hpp"
#include "core/import/text_decode.hpp"

namespace zazuv::import {

namespace sfs = std::filesystem;

namespace {

// Binder items nested deeper than this are not read: the walk is recursive
// and a hostile project file could nest them without end.

std::string_view local_name(const pugi::xml_node& node) {
  // Drops a namespace prefix, so "x:Binder" and "Binder" match the same look-ups.
  std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_named(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node) == name;
}

// The first match among direct children. A null node has no children in pugixml, so look-ups can
// be chained through an absent parent and end in a null node.
pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (is_named(c, name)) return c;
  return {};
}

std::vector<pugi::xml_node> children_named(const pugi::xml_node& node, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (is_named(c, name)) out.push_back(c);
  return out;
}

bool has_child_element(const pugi::xml_node& node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// Every descendant in document order, without recursion.
template <typename Visit>
void each_descendant(const pugi::xml_node& node, Visit&& visit) {
  // Visits a node before its children, then climbs through the parents until one has a next
  // sibling. The visitor must leave the current node in the tree, as the walk continues from it.
  pugi::xml_node cur = node.first_child();
  while (cur) {
    visit(cur);
    if (cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur && cur != node && !cur.next_sibling()) cur = cur.parent();
    // Back at the starting node the subtree is done; going on to its sibling would leave the
    // subtree.
    if (!cur || cur == node) break;
    cur = cur.next_sibling();
  }
}

// Joins all text and CDATA below the node without trimming, so RTF held in XML keeps its own white
// space.
std::string raw_text(const pugi::xml_node& node) {
  std::string out;
  each_descendant(node, [&](const pugi::xml_node& n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  });
  return out;
}

// An absent and an empty element both give an empty string; callers that must tell them apart test
// the node first.
std::string element_text(const pugi::xml_node& node) {
  if (!node) return {};
  return unicode::trim_white_space(raw_text(node));
}

std::optional<std::string> attribute(const pugi::xml_node& node, const char* name) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  return std::string(a.value());
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

std::string drop_leading_bom(std::string text) {
  // Also removes a repeated mark. The loop ends at the latest when the offset reaches the size,
  // where compare sees an empty rest.
  std::size_t at = 0;
  while (text.compare(at, 3, "\xEF\xBB\xBF") == 0) at += 3;
  return text.substr(at);
}

std::string side_text(std::string_view bytes) { return drop_leading_bom(utf8_lossy(bytes)); }

// The quoted form of a UUID for the report: quotes, backslashes and control
// characters escaped.
std::string quote_uuid(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : unicode::to_utf32(text)) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || !u_isprint(static_cast<UChar32>(c))) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      unicode::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

// A plain, case-sensitive search of the whole text, so the words inside a comment or CDATA section
// count too.
bool has_doctype(std::string_view text) { return text.find("<!DOCTYPE") != std::string_view::npos; }

// Nodes are handles into doc, so this must outlive each node taken from it.
struct ParsedXml {
  pugi::xml_document doc;
  std::string error;
  bool ok = false;
};

// On failure ok stays false and error says why. load_buffer works on its own copy of the text, so
// callers may pass a temporary string.
void parse_xml(std::string_view text, ParsedXml& out) {
  if (has_doctype(text)) {
    out.error = "a document type declaration is not allowed";
    return;
  }
  pugi::xml_parse_result r = out.doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) {
    out.error = fmt::format("{} at offset {}", r.description(), r.offset);
    return;
  }
  out.ok = true;
}

bool is_positive_number(std::string_view text) {
  text = std::string_view(text).substr(0);
  const std::string trimmed = unicode::trim_white_space(text);
  if (trimmed.empty()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), v);
  // The whole text must be one number: "500" passes; "500 words", "0", "-3" and "inf" do not.
  return ec == std::errc{} && end == trimmed.data() + trimmed.size() && std::isfinite(v) && v > 0;
}

// A label or status table: the (ID, name) pairs in document order, and the
// first name of each ID for look-ups.
struct TagTable {
  std::vector<std::pair<std::string, std::string>> entries;
  std::unordered_map<std::string, std::string> by_id;
};

TagTable read_tag_table(const pugi::xml_node& root, std::string_view settings, std::string_view list,
                        std::string_view item) {
  TagTable table;
  pugi::xml_node container = child_named(child_named(root, settings), list);
  for (const pugi::xml_node& n : children_named(container, item)) {
    if (auto id = attribute(n, "ID")) {
      table.entries.emplace_back(*id, element_text(n));
      // With a duplicate ID, emplace keeps the first name for look-ups, while entries holds both
      // rows.
      table.by_id.emplace(*id, table.entries.back().second);
    }
  }
  return table;
}

// An ID of "-1" or one missing from the table gives nothing, and the item then carries no such
// tag.
std::optional<std::string> lookup_tag_name(const TagTable& table, std::string_view id) {
  if (id == "-1") return std::nullopt;
  auto it = table.by_id.find(std::string(id));
  if (it == table.by_id.end()) return std::nullopt;
  return it->second;
}

// The Scrivener names of the labels (statuses) that imported items carry,
// each once, in order of first use.
struct UsedNames {
  std::vector<std::string> order;
  std::unordered_set<std::string> seen;
  void add(const std::string& name) {
    if (seen.insert(name).second) order.push_back(name);
  }
};

// The defaults come first, then the used names in table order. slug_of has to be the function that
// gave the items their slugs, or an item could name a tag that is not defined here.
std::vector<TagDef> merge_tag_defs(std::vector<std::string_view> defaults, const TagTable& table,
                                   const UsedNames& used, std::optional<std::string> (*slug_of)(std::string_view)) {
  std::vector<TagDef> defs;
  std::unordered_set<std::string> ids;
  for (std::string_view d : defaults) {
    defs.push_back(TagDef{std::string(d), std::nullopt});
    ids.insert(std::string(d));
  }
  for (const auto& [id, name] : table.entries) {
    if (!used.seen.contains(name)) continue;
    auto slug = slug_of(name);
    if (!slug || !ids.insert(*slug).second) continue;
    defs.push_back(TagDef{*slug, name});
  }
  return defs;
}

// Leaving an item out of the compile is stored as "compile: false" among the extra front matter;
// has_no_compile looks for exactly that value.
void set_no_compile(FrontMatter& front) { front.extra.insert_or_assign("compile", yaml::Generic::of_bool(false)); }

bool has_no_compile(const FrontMatter& front) {
  auto it = front.extra.find("compile");
  return it != front.extra.end() && it->second == yaml::Generic::of_bool(false);
}

std::string trim_end(std::string_view s) {
  const std::string trimmed = unicode::trim_white_space(s);
  if (trimmed.empty()) return {};
  // The trimmed text starts with a character that is not white space, so its first match lies
  // right after the leading white space, which is kept: "  a \n" gives "  a".
  const std::size_t at = s.find(trimmed);
  return std::string(s.substr(0, at + trimmed.size()));
}

// These types become documents or folders in the tree; items of another type are imported as
// files.
bool is_text_type(std::string_view type) {
  return type == "Text" || type == "Folder" || type == "DraftFolder" || type == "ResearchFolder" ||
         type == "TrashFolder";
}

// Walks the binder recursively and gathers results and issues in batch. The caller fills labels,
// statuses, keywords and total before the first import call, and reads used_labels and
// used_statuses after the last one. The file access and the progress function are held by
// reference and must outlive the reader.
class ScrivenerReader {
 public:
  ScrivenerReader(const FileAccess& fs, sfs::path data, const ProgressFn& progress)
      : fs_(fs), data_(std::move(data)), progress_(progress) {}

  ImportBatch batch;
  TagTable labels, statuses;
  UsedNames used_labels, used_statuses;
  std::map<std::string, std::string> keywords;
  std::uint32_t total = 0;

  // Called once for each binder item reached. Items below the depth limit or under a file item are
  // not reached, so the count may stop short of total; the minimum keeps it from passing it.
  void tick() {
    done_ = std::min(done_ + 1, total);
    if (progress_) progress_(ImportStage::reading, done_, total);
  }

  std::vector<ImportItem> import_children(const pugi::xml_node& item, std::size_t depth) {
    std::vector<ImportItem> out;
    pugi::xml_node children = child_named(item, "Children");
    if (!children) return out;
    // The item itself is kept and just its children are left out, with one issue under its title.
    // This bounds the recursion shared with import_binder_item.
    if (depth >= kMaxFolderDepth) {
      push_issue(batch, ImportIssueKind::unreadable, binder_title(item), std::string(kNestedTooDeep));
      return out;
    }
    for (const pugi::xml_node& child : children_named(children, "BinderItem"))
      if (auto imported = import_binder_item(child, depth + 1)) out.push_back(std::move(*imported));
    return out;
  }

  static std::string binder_title(const pugi::xml_node& item) {
    std::string title = element_text(child_named(item, "Title"));
    return title.empty() ? "Untitled" : title;
  }

  // Answers nothing for a file item, whose bytes go to research_files instead of the tree. The
  // depth is that of the item; import_children passes its own plus one.
  std::optional<ImportItem> import_binder_item(const pugi::xml_node& item, std::size_t depth) {
    tick();
    const std::string title = binder_title(item);
    const std::string type = attribute(item, "Type").value_or("Text");
    const std::string uuid = attribute(item, "UUID").value_or("");
    std::optional<sfs::path> folder;
    // The UUID becomes part of a path, so it must be a plain name and no link. Otherwise the item
    // still keeps its title, metadata and children, but no file of it is read.
    if (!is_safe_name(uuid) || has_link(fs_, data_, {uuid})) {
      push_issue(batch, ImportIssueKind::unreadable, title, fmt::format("its UUID {} is not a plain folder", quote_uuid(uuid)));
    } else {
      folder = data_ / uuid;
    }
    if (!is_text_type(type)) {
      import_file_item(title, folder);
      return std::nullopt;
    }
    FrontMatter front;
    read_metadata(item, front);
    read_keywords(item, front);
    std::string body;
    if (folder) body = read_item_folder(*folder, title, front);
    // The children are read before the form of the result is chosen, since that depends on whether
    // any were imported. File items among them do not count.
    std::vector<ImportItem> children = import_children(item, depth);
    // Just a childless "Text" becomes a bare document; a childless folder with a blank body stays
    // an empty folder.
    if (children.empty() && type == "Text") return new_doc_item(title, std::move(front), std::move(body));
    if (unicode::trim_white_space(body).empty()) return new_folder_item(title, std::move(front), std::move(children));
    push_issue(batch, ImportIssueKind::text_with_children, title, std::nullopt);
    // Text and children cannot share one item, so the text becomes the first document inside a
    // folder of the same title. An item with text and two children gives a folder of three. The
    // document takes the label, status, keywords and synopsis; the folder repeats the compile
    // setting alone.
    FrontMatter fresh;
    // Must come before front is moved into the document below.
    if (has_no_compile(front)) set_no_compile(fresh);
    std::vector<ImportItem> all;
    all.push_back(new_doc_item(title, std::move(front), std::move(body)));
    for (ImportItem& c : children) all.push_back(std::move(c));
    return new_folder_item(title, std::move(fresh), std::move(all));
  }

 private:
  void import_file_item(const std::string& title, const std::optional<sfs::path>& folder) {
    std::optional<DirEntry> content;
    if (folder) {
      if (auto listing = fs_.list_dir(*folder)) {
        for (const DirEntry& e : *listing) {
          // Takes the first file in listing order whose name starts with "content."; a folder that
          // cannot be listed counts as a missing file.
          if (e.is_file && e.name.starts_with("content.")) {
            content = e;
            break;
          }
        }
      }
    }
    if (!content) {
      push_issue(batch, ImportIssueKind::unreadable, title, "its file is missing");
      return;
    }
    // Checking the listed size first avoids the read and lets the issue name the real size. The
    // shift gives whole megabytes rounded down: 5,500,000 bytes shows as 5 MB.
    if (content->size > kMaxScrivenerFileBytes) {
      push_issue(batch, ImportIssueKind::too_large, title, fmt::format("{} MB", content->size >> 20));
      return;
    }
    // Three outcomes: an error, an empty optional when the file is over the cap, or the bytes. The
    // cap counts here even if the listed size was smaller.
    auto bytes = assets::read_file_capped(fs_, *folder / content->name, kMaxScrivenerFileBytes);
    if (!bytes) {
      push_issue(batch, ImportIssueKind::unreadable, title, error_detail(bytes.error()));
      return;
    }
    if (!*bytes) {
      push_issue(batch, ImportIssueKind::too_large, title, fmt::format("{} MB", kMaxScrivenerFileBytes >> 20));
      return;
    }
    const std::size_t dot = content->name.rfind('.');
    // Only the part after the last dot is offered as the extension: "content.tar.gz" gives "gz".
    std::optional<std::string> ext =
        dot == std::string::npos ? std::nullopt : normalize_extension(std::string_view(content->name).substr(dot + 1));
    batch.research_files.push_back({title, std::move(**bytes), std::move(ext)});
  }

  void read_metadata(const pugi::xml_node& item, FrontMatter& front) {
    pugi::xml_node meta = child_named(item, "MetaData");
    if (!meta) return;
    // Nothing for an absent element, an empty string for one without text.
    auto text_of = [&](std::string_view name) -> std::optional<std::string> {
      pugi::xml_node n = child_named(meta, name);
      if (!n) return std::nullopt;
      return element_text(n);
    };
    if (auto id = text_of("LabelID")) {
      if (auto name = lookup_tag_name(labels, *id)) {
        if (auto slug = label_slug(*name)) {
          front.label = *slug;
          // Records the Scrivener name, not the slug, because merge_tag_defs matches table rows by
          // name. A label that yields no slug is neither set nor recorded.
          used_labels.add(*name);
        }
      }
    }
    if (auto id = text_of("StatusID")) {
      if (auto name = lookup_tag_name(statuses, *id)) {
        if (auto slug = status_slug(*name)) {
          front.status = *slug;
          used_statuses.add(*name);
        }
      }
    }
    // An item without this element is treated as compiled; only "no", in either case, switches it
    // off.
    if (auto include = text_of("IncludeInCompile"); include && equals_ignoring_case(*include, "no"))
      set_no_compile(front);
  }

  void read_keywords(const pugi::xml_node& item, FrontMatter& front) {
    for (const pugi::xml_node& k : children_named(child_named(item, "Keywords"), "KeywordID")) {
      // IDs missing from the keyword table are skipped; the others keep the order of the item.
      auto it = keywords.find(element_text(k));
      if (it != keywords.end()) front.keywords.push_back(it->second);
    }
  }

  std::optional<std::string> read_side_file(const sfs::path& folder, std::string_view name, const std::string& title) {
    auto bytes = assets::read_file_capped(fs_, folder / name, kMaxScrivenerFileBytes);
    // Side files are optional: one that cannot be read is treated as absent and raises no issue,
    // while one over the cap is reported.
    if (!bytes) return std::nullopt;
    if (!*bytes) {
      push_issue(batch, ImportIssueKind::too_large, title, std::string(name));
      return std::nullopt;
    }
    return std::move(**bytes);
  }

  rtf::CommentTable read_comments(const sfs::path& folder, const std::string& title) {
    rtf::CommentTable table;
    auto bytes = read_side_file(folder, "content.comments", title);
    if (!bytes) return table;
    ParsedXml xml;
    parse_xml(side_text(*bytes), xml);
    // A comments file that is not valid XML gives an empty table, and the text is still imported.
    if (!xml.ok) return table;
    each_descendant(xml.doc, [&](const pugi::xml_node& n) {
      if (!is_named(n, "Comment")) return;
      auto id = attribute(n, "ID");
      if (!id) return;
      const bool footnote = equals_ignoring_case(attribute(n, "Footnote").value_or(""), "yes");
      // The table is keyed by upper-cased ID, as read_rtf expects. With a repeated ID the last
      // comment wins.
      table.insert_or_assign(ascii_upper(*id), rtf::ScrivenerComment{raw_text(n), footnote});
    });
    return table;
  }

  // The picture sink of content.rtf.
  std::optional<std::string> stage_picture(const rtf::RtfPictureRef& ref, const std::optional<sfs::path>& folder,
                                           const std::string& title, std::vector<ImportIssue>& issues) {
    std::string bytes, ext, offered;
    auto issue = [&](ImportIssueKind kind, std::string detail) {
      issues.push_back(ImportIssue{kind, title, std::move(detail)});
    };
    if (auto* named = std::get_if<rtf::NamedPicture>(&ref)) {
      const std::string& name = named->name;
      // The name comes from the text and is joined to a path, so anything but a plain name is
      // reported as missing and never opened.
      if (!is_safe_name(name) || !folder) {
        issue(ImportIssueKind::image_missing, name);
        return std::nullopt;
      }
      auto read = assets::read_file_capped(fs_, *folder / name, kMaxScrivenerFileBytes);
      // Looks in content.rtfd only when the first read failed. A file over the cap is not an error
      // here, so it ends the search and is reported below.
      if (!read && !has_link(fs_, *folder, {"content.rtfd"}))
        read = assets::read_file_capped(fs_, *folder / "content.rtfd" / name, kMaxScrivenerFileBytes);
      if (read && !*read) {
        issue(ImportIssueKind::too_large, name);
        return std::nullopt;
      }
      if (!read) {
        issue(ImportIssueKind::image_missing, name);
        return std::nullopt;
      }
      bytes = std::move(**read);
      const std::size_t dot = name.rfind('.');
      ext = (dot == std::string::npos ? std::nullopt : normalize_extension(std::string_view(name).substr(dot + 1)))
                .value_or("png");
    } else {
      const auto& embedded = std::get<rtf::EmbeddedPicture>(ref);
      bytes = embedded.bytes;
      ext = embedded.format;
    }
    // The image is stored in the batch under a name built from the item title, such as
    // "Title.png"; the returned Markdown points to the staged image.
    auto staged = assets::stage_image(batch.images, fmt::format("{}.{}", title, ext), bytes);
    if (!staged) {
      const CoreError& e = staged.error();
      issue(ImportIssueKind::image_unsupported, e.kind() == CoreError::Kind::Invalid ? e.text() : e.message());
      return std::nullopt;
    }
    return assets::placeholder_image_link("", *staged);
  }

  // Answers the Markdown of content.rtf, or an empty string after an issue. If the item has no
  // folder, a missing file is normal and raises no issue.
  std::string read_content(const sfs::path& folder, const std::string& title, bool folder_exists) {
    const sfs::path path = folder / "content.rtf";
    auto unreadable = [&](std::string detail) {
      push_issue(batch, ImportIssueKind::unreadable, title, std::move(detail));
      return std::string();
    };
    auto missing = [&]() {
      if (folder_exists) push_issue(batch, ImportIssueKind::unreadable, title, "content.rtf is missing");
      return std::string();
    };
    // The link test comes before the size and the read, so a link is refused without being
    // followed.
    auto link = fs_.is_link(path);
    if (!link) return link.error().kind == IoKind::NotFound ? missing() : unreadable(link.error().text);
    if (*link) return unreadable("a link, not a file");
    auto entry = fs_.entry_info(path);
    if (!entry) return entry.error().kind == IoKind::NotFound ? missing() : unreadable(entry.error().text);
    if (!*entry) return missing();
    if ((*entry)->size > kMaxScrivenerFileBytes) {
      push_issue(batch, ImportIssueKind::too_large, title, fmt::format("{} MB", (*entry)->size >> 20));
      return {};
    }
    auto bytes = assets::read_file_capped(fs_, path, kMaxScrivenerFileBytes);
    if (!bytes) return unreadable(error_detail(bytes.error()));
    if (!*bytes) {
      push_issue(batch, ImportIssueKind::too_large, title, fmt::format("{} MB", kMaxScrivenerFileBytes >> 20));
      return {};
    }
    const rtf::CommentTable comments = read_comments(folder, title);
    // Picture issues wait here while read_rtf runs and go into the batch after its warnings, so
    // the report lists the warnings first.
    std::vector<ImportIssue> sink_issues;
    const std::optional<sfs::path> at = folder;
    rtf::PictureSink sink = [&](const rtf::RtfPictureRef& ref) { return stage_picture(ref, at, title, sink_issues); };
    rtf::RtfOutput out = rtf::read_rtf(**bytes, comments, sink);
    for (const rtf::RtfWarning& w : out.warnings) push_issue(batch, w.kind, title, w.text);
    for (ImportIssue& i : sink_issues) batch.issues.push_back(std::move(i));
    return std::move(out.markdown);
  }

  std::string read_item_folder(const sfs::path& folder, const std::string& title, FrontMatter& front) {
    if (auto synopsis = read_side_file(folder, "synopsis.txt", title)) {
      std::string text = side_text(*synopsis);
      std::string lf;
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops the CR of each CRLF pair and keeps a lone CR: "a\r\nb" becomes "a\nb".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf += text[i];
      }
      std::string trimmed = unicode::trim_white_space(lf);
      if (!trimmed.empty()) front.synopsis = std::move(trimmed);
    }
    auto info = fs_.entry_info(folder);
    const bool folder_exists = info && *info && (*info)->is_dir;
    std::string body = read_content(folder, title, folder_exists);
    if (auto notes = read_side_file(folder, "notes.rtf", title)) {
      // Notes are read without a comment table and without pictures.
      rtf::RtfOutput out = rtf::read_rtf(*notes, {}, rtf::drop_picture);
      std::vector<std::string> pieces;
      std::string_view md = out.markdown;
      // Splits at blank lines and drops blank pieces. Joined again by single line feeds, the note
      // has no blank line and stays one Markdown paragraph.
      for (;;) {
        const std::size_t at = md.find("\n\n");
        std::string piece = unicode::trim_white_space(md.substr(0, at));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (at == std::string_view::npos) break;
        md.remove_prefix(at + 2);
      }
      if (!pieces.empty()) {
        // The body "Text\n" with the note paragraphs "a" and "b" gives "Text\n\n{>>Notes:
        // a\nb<<}\n". Notes alone also make the body non-blank, so an item with children then gets
        // a document for them in import_binder_item.
        std::string next = trim_end(body);
        if (!unicode::trim_white_space(body).empty()) next += "\n\n";
        next += "{>>Notes: ";
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          if (i) next += '\n';
          next += pieces[i];
        }
        next += "<<}\n";
        body = std::move(next);
      }
    }
    return body;
  }

  const FileAccess& fs_;
  sfs::path data_;
  const ProgressFn& progress_;
  std::uint32_t done_ = 0;
};

// Adds one issue for each kind of project data that the import leaves behind, however often it
// occurs.
void note_unsupported(const FileAccess& fs, const sfs::path& source, const pugi::xml_node& root, ImportBatch& batch) {
  auto add = [&](std::string_view code) { push_issue(batch, ImportIssueKind::unsupported, code, std::nullopt); };
  if (has_child_element(child_named(root, "CustomMetaDataSettings"))) add("custom_metadata");
  bool targets = false;
  if (pugi::xml_node t = child_named(root, "ProjectTargets")) {
    each_descendant(t, [&](const pugi::xml_node& n) {
      // Targets count only when some text below the element is a number above zero; a project with
      // all targets at 0 raises no issue.
      if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) && is_positive_number(n.value()))
        targets = true;
    });
  }
  if (targets) add("project_targets");
  bool collections = false;
  for (const pugi::xml_node& c : children_named(child_named(root, "Collections"), "Collection")) {
    const std::string type = attribute(c, "Type").value_or("");
    // The binder itself and search results are not collections made by hand; an absent type counts
    // as one.
    if (type != "Binder" && type != "SearchResults" && type != "Search Results") collections = true;
  }
  if (collections) add("collections");
  if (!has_link(fs, source, {"Snapshots"})) {
    auto listing = fs.list_dir(source / "Snapshots");
    // A missing Snapshots folder fails to list and is treated like an empty one.
    if (listing && !listing->empty()) add("snapshots");
  }
  bool bookmarks = false;
  each_descendant(root, [&](const pugi::xml_node& n) {
    if ((is_named(n, "ProjectBookmarks") || is_named(n, "Bookmarks")) && has_child_element(n)) bookmarks = true;
  });
  if (bookmarks) add("bookmarks");
}

}  // namespace

// Only tests whether the text parses, with the same BOM and doctype handling as read_scrivener;
// the document is thrown away.
ScrivxCheck parse_scrivx_text(std::string_view bytes) {
  ParsedXml xml;
  parse_xml(drop_leading_bom(utf8_lossy(bytes)), xml);
  return {xml.ok, xml.error};
}

std::string slugify(std::string_view text) {
  std::string out;
  bool dash = false;
  for (char32_t c : unicode::to_utf32(unicode::to_lower(text))) {
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    const bool keep = u_isUAlphabetic(static_cast<UChar32>(c)) || type == U_DECIMAL_DIGIT_NUMBER ||
                      type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!keep) {
      // The dash is only remembered here and written before the next kept character. Runs collapse
      // to one and none stands at either end: "Act  2: End!" gives "act-2-end".
      dash = true;
      continue;
    }
    if (dash && !out.empty()) out += '-';
    dash = false;
    unicode::append_utf8(out, c);
  }
  return out;
}

std::optional<std::string> label_slug(std::string_view name) {
  std::string slug = slugify(name);
  // "No Label" and names without a letter or digit mean that the item has no label.
  if (slug.empty() || slug == "no-label") return std::nullopt;
  return slug;
}

std::optional<std::string> status_slug(std::string_view name) {
  std::string slug = slugify(name);
  if (slug.empty() || slug == "no-status") return std::nullopt;
  // Scrivener's stock names map to the default status IDs, so "First Draft" joins "draft" instead
  // of adding a "first-draft" status.
  if (slug == "to-do") return "todo";
  if (slug == "first-draft") return "draft";
  if (slug == "revised-draft") return "revised";
  if (slug == "final-draft" || slug == "final" || slug == "done") return "done";
  return slug;
}

Result<sfs::path> locate_scrivx(const FileAccess& fs, const sfs::path& source) {
  // This test runs before the search for the .scrivx, so a project with a Files/Docs folder gets
  // the more specific refusal.
  if (!has_link(fs, source, {"Files", "Docs"})) {
    auto docs = fs.entry_info(source / "Files" / "Docs");
    if (!docs) return fail(error::io_at_path(source.string(), docs.error()));
    if (*docs && (*docs)->is_dir) return fail(refusal("scrivener_2"));
  }
  auto listing = fs.list_dir(source);
  if (!listing) return fail(error::io_at_path(source.string(), listing.error()));
  std::vector<std::string> found;
  for (const DirEntry& e : *listing)
    if (!e.is_dir && ascii_lower(e.name).ends_with(".scrivx")) found.push_back(e.name);
  // Two project files are refused just like none, since nothing tells which one belongs to the
  // data.
  if (found.size() != 1) return fail(refusal("no_scrivx"));
  return source / found.front();
}

// Fails before the walk starts or not at all. The parsed document lives until the return, as the
// binder nodes used throughout point into it.
Result<ImportBatch> read_scrivener(const FileAccess& fs, const sfs::path& source, const sfs::path& scrivx,
                                   const ProgressFn& progress) {
  const std::string path = scrivx.string();
  auto bytes = assets::read_file_capped(fs, scrivx, kMaxScrivenerFileBytes);
  if (!bytes) return fail(std::move(bytes).error());
  if (!*bytes) return fail(CoreError::Format(path, fmt::format("the .scrivx is over {} MB", kMaxScrivenerFileBytes >> 20)));
  ParsedXml xml;
  parse_xml(drop_leading_bom(utf8_lossy(**bytes)), xml);
  if (!xml.ok) return fail(CoreError::Format(path, fmt::format("not XML: {}", xml.error)));
  const pugi::xml_node root = xml.doc.document_element();
  const pugi::xml_node binder = child_named(root, "Binder");
  if (!binder) return fail(CoreError::Format(path, "no Binder in the .scrivx"));
  // The reader checks links only from the data folder down, so the two folders above an item have
  // to be checked here.
  if (has_link(fs, source, {"Files", "Data"}))
    return fail(CoreError::Format(path, "Files/Data is a link out of the project"));

  ScrivenerReader reader(fs, source / "Files" / "Data", progress);
  reader.labels = read_tag_table(root, "LabelSettings", "Labels", "Label");
  reader.statuses = read_tag_table(root, "StatusSettings", "StatusItems", "Status");
  // Counts binder items at every depth, the top-level ones included, which is why the container
  // branches below call tick themselves.
  each_descendant(binder, [&](const pugi::xml_node& n) { reader.total += is_named(n, "BinderItem"); });
  // Keywords may be nested, so the walk covers every depth. An entry needs both an ID and a title.
  each_descendant(child_named(root, "Keywords"), [&](const pugi::xml_node& n) {
    if (!is_named(n, "Keyword")) return;
    auto id = attribute(n, "ID");
    pugi::xml_node title = child_named(n, "Title");
    if (id && title) reader.keywords.insert_or_assign(*id, element_text(title));
  });
  note_unsupported(fs, source, root, reader.batch);
  if (progress) progress(ImportStage::reading, 0, reader.total);

  // Holds the top-level items outside the draft and trash, to be placed after the draft whatever
  // their order in the binder.
  std::vector<ImportItem> others;
  for (const pugi::xml_node& item : children_named(binder, "BinderItem")) {
    const std::string type = attribute(item, "Type").value_or("");
    if (type == "DraftFolder") {
      reader.tick();
      // The contents of the draft go straight into the manuscript; the draft folder gets no folder
      // of its own. The trash is handled the same way.
      for (ImportItem& c : reader.import_children(item, 0)) reader.batch.manuscript.push_back(std::move(c));
    } else if (type == "TrashFolder") {
      reader.tick();
      for (ImportItem& c : reader.import_children(item, 0)) reader.batch.trash.push_back(std::move(c));
    } else if (type == "ResearchFolder") {
      reader.tick();
      std::vector<ImportItem> children = reader.import_children(item, 0);
      // The research folder is kept as a folder but left out of the compile; its own metadata and
      // text are not read.
      FrontMatter front;
      set_no_compile(front);
      others.push_back(new_folder_item(ScrivenerReader::binder_title(item), std::move(front), std::move(children)));
    } else if (auto imported = reader.import_binder_item(item, 0)) {
      set_no_compile(imported->front);
      others.push_back(std::move(*imported));
    }
  }
  for (ImportItem& o : others) reader.batch.manuscript.push_back(std::move(o));
  // Has to follow the whole walk, because the used names are complete only then.
  reader.batch.labels = merge_tag_defs({"scene", "chapter", "interlude"}, reader.labels, reader.used_labels, label_slug);
  reader.batch.statuses =
      merge_tag_defs({"todo", "draft", "revised", "done"}, reader.statuses, reader.used_statuses, status_slug);
  // A member is not moved implicitly on return; without the move the whole batch would be copied.
  return std::move(reader.batch);
}

}  // namespace zazuv::import
