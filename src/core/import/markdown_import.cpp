/*
 * Reads a folder of Markdown files into an ImportBatch in two passes. scan_folder lists the whole
 * tree first, counting the documents and indexing the pictures by name; read_folder then walks
 * that tree, so an embed can find a picture from a folder not yet read. Each document is decoded,
 * parted from its front matter and has its picture links replaced by placeholders for staged
 * images. MdContext carries the batch, the picture index and the progress through both passes. A
 * folder that can't be listed ends the import, while trouble with a single file becomes an issue
 * and the reading goes on.
 */
#include "core/import/markdown_import.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>

#include "base/unicode.hpp"
#include "base/yaml/generic.hpp"
#include "base/yaml/reader.hpp"
#include "core/assets/capped_read.hpp"
#include "core/assets/image_link.hpp"
#include "core/assets/image_scan.hpp"
#include "core/assets/natural_sort.hpp"
#include "core/import/import_driver.hpp"
#include "core/import/import_text.hpp"
#include "core/import/text_decode.hpp"

namespace zazuv::import {

namespace sfs = std::filesystem;

namespace {

// The names in links are only reported, not followed. Names starting with a dot appear in neither
// list.
struct Listing {
  std::vector<DirEntry> entries;
  std::vector<std::string> links;
};

// What staging one picture path gave: the staged name, or the issue kind
// and the refusal's reason. Each path is read once per import, however often
// the documents use it.
struct StagedPicture {
  std::optional<std::string> name;
  // The default makes an empty StagedPicture mean "not found"; kind has no meaning once name is
  // set.
  ImportIssueKind kind = ImportIssueKind::image_missing;
  std::string reason;
};

// fs and progress are borrowed, so both must outlive the context.
struct MdContext {
  const FileAccess& fs;
  sfs::path source;
  const ProgressFn& progress;
  ImportBatch batch;
  // Filled by the scan and only looked up while reading; pointers into its paths are held during
  // the embeds pass, so it must not change then.
  std::map<std::string, std::vector<std::string>> pictures;  // lower-cased name -> source-relative paths
  std::map<std::string, StagedPicture> staged;         // source-relative path -> outcome
  // Counts the documents begun, also those that turn out unreadable or too large, so it reaches
  // total at the end.
  std::uint32_t done = 0;
  std::uint32_t total = 0;
};

std::string_view trim_ascii_view(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

Result<Listing> list_folder(const FileAccess& fs, const sfs::path& folder) {
  auto listed = fs.list_dir(folder);
  if (!listed) return fail(error::io_at_path(folder.string(), listed.error()));
  Listing out;
  for (DirEntry& e : *listed) {
    if (e.name.starts_with('.')) continue;
    // The listing already tells folders and regular files from links; only
    // the rest is looked at again.
    if (e.is_dir || e.is_file) {
      out.entries.push_back(std::move(e));
      continue;
    }
    auto link = fs.is_link(folder / e.name);
    // A failed test counts as a link: the entry is reported as skipped instead of being opened
    // without knowing where it leads.
    if (!link || *link) out.links.push_back(e.name);
    else out.entries.push_back(std::move(e));
  }
  // This order becomes the order of the items in the batch and of the issues about skipped files.
  std::sort(out.entries.begin(), out.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return sort::natural_cmp(a.name, b.name) < 0; });
  std::sort(out.links.begin(), out.links.end(),
            [](const std::string& a, const std::string& b) { return sort::natural_cmp(a, b) < 0; });
  return out;
}

void note_links(MdContext& ctx, std::string_view rel, const std::vector<std::string>& links) {
  for (const std::string& name : links) push_issue(ctx.batch, ImportIssueKind::skipped, join_rel(rel, name), "link");
}

// One folder of the source as the scan found it: its listing and, for each
// of its folders in listing order, theirs. The reading walks this tree, so
// every folder is listed once whatever its depth.
struct ScannedFolder {
  // Holds one element for each directory entry of the listing, in the same order. The walkers pair
  // the two by a running index, so neither may be sorted or filtered alone.
  Listing listing;
  std::vector<ScannedFolder> folders;
  bool has_markdown = false;  // in this folder or below
  bool too_deep = false;      // below the deepest level a project keeps: not listed
};

// A folder becomes a binder folder when it holds Markdown somewhere or
// holds nothing at all.
bool imported(const ScannedFolder& f) { return f.has_markdown || (f.listing.entries.empty() && f.listing.links.empty()); }

// The source itself has depth 0, so folders down to depth kMaxFolderDepth are listed and the next
// level is only marked. A failed listing at any level is passed up and ends the scan.
Result<ScannedFolder> scan_folder(MdContext& ctx, const sfs::path& folder, std::string_view rel, std::size_t depth) {
  ScannedFolder out;
  if (depth > kMaxFolderDepth) {
    out.too_deep = true;
    return out;
  }
  out.listing = TRY(list_folder(ctx.fs, folder));
  for (const DirEntry& e : out.listing.entries) {
    const std::string child = join_rel(rel, e.name);
    if (e.is_dir) {
      ScannedFolder sub = TRY(scan_folder(ctx, folder / e.name, child, depth + 1));
      // What lies too deep is not looked at: the folders above it are kept,
      // so the report names where the source was cut.
      out.has_markdown = out.has_markdown || sub.has_markdown || sub.too_deep;
      out.folders.push_back(std::move(sub));
    } else if (e.is_file && is_markdown_file(e.name)) {
      // The condition is the one read_folder uses for documents; if the two differed, the progress
      // would not end at the total.
      ++ctx.total;
      out.has_markdown = true;
    } else if (e.is_file && is_image_file(e.name)) {
      // Names that differ only in case share one key: "Map.png" in a and "map.PNG" in b both land
      // under "map.png".
      ctx.pictures[unicode::to_lower(e.name)].push_back(child);
    }
  }
  return out;
}

void report_unimported(MdContext& ctx, const ScannedFolder& scanned, std::string_view rel) {
  note_links(ctx, rel, scanned.listing.links);
  // Advances on folders only, to stay level with scanned.folders.
  std::size_t k = 0;
  for (const DirEntry& e : scanned.listing.entries) {
    const std::string child = join_rel(rel, e.name);
    if (!e.is_dir) {
      // A picture is no issue of its own, since documents may still use it through a link or an
      // embed.
      if (!is_image_file(e.name)) push_issue(ctx.batch, ImportIssueKind::skipped, child, lower_extension(e.name));
    } else if (const ScannedFolder& inner = scanned.folders[k++]; inner.too_deep) {
      push_issue(ctx.batch, ImportIssueKind::unreadable, child, std::string(kNestedTooDeep));
    } else {
      report_unimported(ctx, inner, child);
    }
  }
}

// A value's text for the metadata: strings trimmed, numbers as written,
// booleans; nothing for the rest or an empty text.
std::optional<std::string> value_text(const yaml::Value& v) {
  std::string text;
  switch (v.kind) {
    case yaml::Kind::String: text = unicode::trim_white_space(v.text); break;
    case yaml::Kind::Int:
    case yaml::Kind::Float: text = v.text; break;
    case yaml::Kind::Bool: text = v.boolean ? "true" : "false"; break;
    default: return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// A scalar is split at commas, a sequence is not: "a, #b, a" gives a and b, while the sequence
// item "a, b" stays one keyword. Words already in the list are dropped and the first order is
// kept, which also merges keywords with tags.
void add_keywords(std::vector<std::string>& keywords, const yaml::Value& v) {
  std::vector<std::string> candidates;
  if (v.is_sequence()) {
    for (const yaml::Value& item : v.items)
      if (auto t = value_text(item)) candidates.push_back(*t);
  } else if (auto t = value_text(v)) {
    for (std::string_view part : split_on(*t, ',')) candidates.emplace_back(part);
  }
  for (const std::string& c : candidates) {
    std::string k = unicode::trim_white_space(c);
    std::string_view view = k;
    while (view.starts_with('#')) view.remove_prefix(1);
    // Trimmed again, because "# b" leaves a space once the mark is gone.
    k = unicode::trim_white_space(view);
    if (k.empty() || std::find(keywords.begin(), keywords.end(), k) != keywords.end()) continue;
    keywords.push_back(std::move(k));
  }
}

FrontMatter metadata_of(const yaml::Value& mapping) {
  // Points into mapping, which must outlive the map. emplace doesn't overwrite, so the first of
  // two equal keys wins.
  std::map<std::string, const yaml::Value*> keys;
  for (const yaml::Entry& e : mapping.entries) keys.emplace(e.key.text, &e.value);
  FrontMatter fm;
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    auto it = keys.find(std::string(key));
    return it == keys.end() ? std::nullopt : value_text(*it->second);
  };
  fm.title = text_of("title");
  fm.label = text_of("label");
  fm.status = text_of("status");
  // The first key with a usable text wins, so an empty description falls through to summary. The
  // keys not chosen are dropped, as kTaken keeps them out of extra.
  for (std::string_view key : {"description", "summary", "synopsis"}) {
    if (auto t = text_of(key)) {
      fm.synopsis = t;
      break;
    }
  }
  for (std::string_view key : {"keywords", "tags"}) {
    auto it = keys.find(std::string(key));
    if (it != keys.end()) add_keywords(fm.keywords, *it->second);
  }
  // The keys handled above, together with id and trashed_from, which are left out so that the
  // source's own values don't travel on in extra.
  static constexpr std::string_view kTaken[] = {"title",   "label",    "status", "description", "summary",
                                                "synopsis", "keywords", "tags",   "id",          "trashed_from"};
  for (const auto& [key, value] : keys) {
    if (std::find(std::begin(kTaken), std::end(kTaken), key) != std::end(kTaken)) continue;
    fm.extra.insert_or_assign(key, yaml::to_generic(*value));
  }
  return fm;
}

struct Split {
  std::optional<FrontMatter> meta;
  std::string body;
};

// Expects LF line ends and the opening "---" at the very first byte. For "---\ntitle:
// A\n---\nText" the closing line starts at 13, so the YAML is the 9 bytes from 4 and the body is
// "Text". Where no block is recognised, the whole text comes back as the body.
Split split_front_matter(MdContext& ctx, std::string text, std::string_view rel) {
  if (!text.starts_with("---\n")) return {std::nullopt, std::move(text)};
  std::size_t line = 4;
  for (;;) {
    const std::size_t lf = text.find('\n', line);
    // Without a further line feed the rest of the text is the line, so a closing mark at the very
    // end still counts.
    const std::string_view l = std::string_view(text).substr(line, lf == std::string::npos ? lf : lf - line);
    if (l == "---" || l == "...") {
      const std::string yaml_text = text.substr(4, line - 4);
      std::string after = lf == std::string::npos ? std::string() : text.substr(lf + 1);
      auto parsed = yaml::parse(yaml_text);
      if (!parsed) {
        push_issue(ctx.batch, ImportIssueKind::malformed, rel, "the frontmatter doesn't parse: kept in the text");
        return {std::nullopt, std::move(text)};
      }
      // A block that parses to null, such as an empty one, holds no metadata but is still taken
      // out of the body.
      if (parsed->is_null()) return {std::nullopt, std::move(after)};
      if (parsed->is_mapping()) return {metadata_of(*parsed), std::move(after)};
      // A list or a plain text between two rules is not metadata, so it stays in the document.
      return {std::nullopt, std::move(text)};
    }
    if (lf == std::string::npos) return {std::nullopt, std::move(text)};
    line = lf + 1;
  }
}

StagedPicture stage_picture_file(MdContext& ctx, std::string_view picture) {
  std::vector<std::string> parts;
  bool safe = !picture.empty();
  for (std::string_view c : split_on(picture, '/')) {
    safe = safe && is_safe_name(c);
    parts.emplace_back(c);
  }
  // A name that is_safe_name refuses, or a link anywhere below the source, gives the default
  // outcome, the same as a file that isn't there.
  if (!safe || has_link(ctx.fs, ctx.source, parts)) return {};
  sfs::path abs = ctx.source;
  for (const std::string& p : parts) abs /= p;
  auto bytes = assets::read_file_capped(ctx.fs, abs, kMaxPictureBytes);
  if (!bytes) return {};
  // Two layers: the outer one tells whether reading worked, the inner one is empty when the file
  // is over the limit.
  if (!*bytes) return {std::nullopt, ImportIssueKind::too_large, {}};
  auto staged = assets::stage_image(ctx.batch.images, parts.back(), **bytes);
  if (!staged) {
    const CoreError& e = staged.error();
    return {std::nullopt, ImportIssueKind::image_unsupported, e.kind() == CoreError::Kind::Invalid ? e.text() : e.message()};
  }
  return {std::move(*staged), ImportIssueKind::image_missing, {}};
}

// Failures are remembered as well as successes, so a bad picture isn't read again. The issue is
// still pushed at each use, and so each document that names the picture appears in the report.
// Without a placeholder the caller leaves the link as written.
std::optional<std::string> stage_markdown_image(MdContext& ctx, std::string_view alt, std::string_view picture,
                                                std::string_view doc, std::string_view written) {
  auto found = ctx.staged.find(std::string(picture));
  if (found == ctx.staged.end()) found = ctx.staged.emplace(std::string(picture), stage_picture_file(ctx, picture)).first;
  const StagedPicture& staged = found->second;
  if (staged.name) return assets::placeholder_image_link(alt, *staged.name);
  std::string detail(written);
  if (staged.kind == ImportIssueKind::image_unsupported) detail = fmt::format("{}: {}", written, staged.reason);
  push_issue(ctx.batch, staged.kind, doc, std::move(detail));
  return std::nullopt;
}

// The text with the given spans replaced, built in one pass; the spans are
// in order and do not overlap.
struct Replacement {
  // A half-open range of byte offsets in the original text: end is the first byte kept after the
  // span.
  std::size_t start = 0, end = 0;
  std::string text;
};

// For a body of 10 bytes and one span from 2 to 8, it takes bytes 0 and 1, the new text, then
// bytes 8 and 9. A span starting before the end of the previous one would make r.start - at wrap
// around.
std::string apply_replacements(std::string_view body, const std::vector<Replacement>& spans) {
  std::string out;
  out.reserve(body.size());
  std::size_t at = 0;
  for (const Replacement& r : spans) {
    out += body.substr(at, r.start - at);
    out += r.text;
    at = r.end;
  }
  out += body.substr(at);
  return out;
}

std::string take_picture_links(MdContext& ctx, std::string body, std::string_view doc) {
  std::vector<assets::ImageLink> links = assets::find_image_links(body);
  const std::string doc_folder = folder_of(doc);
  // Taken from the last to the first, as the issues are recorded.
  std::vector<Replacement> spans;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    std::string_view target = it->target;
    // Cut before decoding, so a "#" written as %23 in a file name stays part of the name.
    target = target.substr(0, target.find_first_of("?#"));
    // Bare fragments, rooted paths and targets with a scheme stay as written and raise no issue.
    if (target.empty() || target.starts_with('/') || has_scheme(target)) continue;
    const std::string decoded = assets::percent_decode(target).value_or(std::string(target));
    auto resolved = resolve_against(doc_folder, decoded);
    // The path climbs above the source folder or holds a name that is_safe_name refuses.
    if (!resolved) {
      push_issue(ctx.batch, ImportIssueKind::image_missing, doc, it->target);
      continue;
    }
    if (auto link = stage_markdown_image(ctx, it->alt, *resolved, doc, it->target))
      spans.push_back({it->start, it->end, std::move(*link)});
  }
  // The links were visited backwards, while apply_replacements needs them in rising order.
  std::reverse(spans.begin(), spans.end());
  return apply_replacements(body, spans);
}

std::string escape_alt(std::string_view alt) {
  std::string out;
  for (char c : alt) {
    if (c == '\\' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

// Only the last component of the name is matched, in lower case. "![[pics/Map.png|300]]" gives the
// name "pics/Map.png", the option "300" and the key "map.png"; the folder part doesn't take part
// in the choice.
std::string take_picture_embeds(MdContext& ctx, std::string body, std::string_view doc) {
  const std::string doc_folder = folder_of(doc);
  std::vector<Replacement> spans;
  std::map<std::string, const std::string*> nearest;  // the picture each name means from this document
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = body.find("![[", at);
    if (open == std::string::npos) break;
    const std::size_t close = body.find("]]", open + 3);
    if (close == std::string::npos) break;
    const std::string inner = body.substr(open + 3, close - open - 3);
    // Moved on before the checks below, so that an embed left in the text is passed over and the
    // loop can't meet it again.
    at = close + 2;
    const std::size_t bar = inner.find('|');
    const std::string_view raw_name = std::string_view(inner).substr(0, bar);
    if (!is_image_file(raw_name) || inner.find('\n') != std::string::npos) continue;
    const std::string name(trim_ascii_view(raw_name));
    const std::string option(bar == std::string::npos ? std::string_view() : trim_ascii_view(std::string_view(inner).substr(bar + 1)));
    const std::string key = unicode::to_lower(split_on(name, '/').back());
    auto found = ctx.pictures.find(key);
    if (found == ctx.pictures.end() || found->second.empty()) {
      push_issue(ctx.batch, ImportIssueKind::image_missing, doc, name);
      continue;
    }
    // A reference into the map, so the choice made below is kept for later embeds of the same name
    // in this document.
    const std::string*& best = nearest[key];
    if (!best) {
      std::uint32_t best_distance = 0;
      for (const std::string& path : found->second) {
        const std::uint32_t d = folder_distance(folder_of(path), doc_folder);
        // For a document in a/b, a picture in a is 1 step away and one in c is 3, so the first is
        // taken. With equal distances the one the scan found first stays.
        if (!best || d < best_distance) best = &path, best_distance = d;
      }
    }
    // An option like "300" or "300x200" is a display size, not a description, so it doesn't become
    // the alt text.
    const bool size_only = std::all_of(option.begin(), option.end(), [](char c) { return (c >= '0' && c <= '9') || c == 'x'; });
    const std::string alt = option.empty() || size_only ? std::string() : escape_alt(option);
    if (auto link = stage_markdown_image(ctx, alt, *best, doc, name)) spans.push_back({open, close + 2, std::move(*link)});
  }
  return apply_replacements(body, spans);
}

// For "[[a]] ![[b]] [[c\nd]]" the count is 1: the second is an embed and the third runs over a
// line end. The links stay in the text, and the document gets a single issue with the number as
// its detail.
void count_wiki_links(MdContext& ctx, std::string_view body, std::string_view doc) {
  // The next "]]" and the next line feed only move forward as the "[[" do,
  // so each is searched once per position it stops at: linear in the body.
  std::uint32_t count = 0;
  std::size_t close = 0, lf = 0;
  bool close_known = false, lf_known = false;
  for (std::size_t open = body.find("[["); open != std::string_view::npos; open = body.find("[[", open + 2)) {
    if (open > 0 && body[open - 1] == '!') continue;
    if (!close_known || close < open + 2) close = body.find("]]", open + 2), close_known = true;
    // With no "]]" after this point, no later "[[" can be closed either.
    if (close == std::string_view::npos) break;
    if (!lf_known || lf < open + 2) lf = body.find('\n', open + 2), lf_known = true;
    if (lf == std::string_view::npos || lf >= close) ++count;
  }
  if (count > 0) push_issue(ctx.batch, ImportIssueKind::wiki_links, doc, std::to_string(count));
}

// Every CR LF and lone CR as LF; a text without CR comes back as it is.
std::string normalize_line_ends(std::string text) {
  std::size_t cr = text.find('\r');
  if (cr == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (cr != std::string::npos) {
    out.append(text, at, cr - at);
    out += '\n';
    at = cr + 1;
    // The LF of a CR LF pair is already written, so it is passed over: "a\r\nb\rc" becomes
    // "a\nb\nc".
    if (at < text.size() && text[at] == '\n') ++at;
    cr = text.find('\r', at);
  }
  out.append(text, at);
  return out;
}

std::optional<ImportItem> read_markdown_file(MdContext& ctx, const sfs::path& path, std::string_view rel,
                                             const DirEntry& entry) {
  // The listed size spares reading a file known to be too large; the capped read below still
  // catches one whose listed size was too small.
  if (entry.size > kMaxMarkdownBytes) {
    push_issue(ctx.batch, ImportIssueKind::too_large, rel, fmt::format("{} MB", entry.size >> 20));
    return std::nullopt;
  }
  auto bytes = assets::read_file_capped(ctx.fs, path, kMaxMarkdownBytes);
  if (!bytes) {
    push_issue(ctx.batch, ImportIssueKind::unreadable, rel, error_detail(bytes.error()));
    return std::nullopt;
  }
  if (!*bytes) {
    push_issue(ctx.batch, ImportIssueKind::too_large, rel, fmt::format("{} MB", kMaxMarkdownBytes >> 20));
    return std::nullopt;
  }
  DecodedText decoded = decode_text(**bytes);
  if (decoded.encoding) push_issue(ctx.batch, ImportIssueKind::encoding, rel, *decoded.encoding);
  // Must come before split_front_matter, which looks for "---\n" and would miss a block with CR LF
  // ends.
  std::string text = normalize_line_ends(std::move(decoded.text));
  const std::string_view file_name = entry.name;
  const std::string_view stem = file_name.substr(0, file_name.rfind('.'));
  Split split = split_front_matter(ctx, std::move(text), rel);
  FrontMatter front = split.meta.value_or(FrontMatter{});
  // A blank title counts as none, and the file name without its extension takes its place.
  std::string name = front.title && !unicode::trim_white_space(*front.title).empty() ? *front.title
                                                                                     : title_from_name(stem);
  std::string body = std::move(split.body);
  // Drops the empty lines left after the front matter; a body of nothing but line feeds becomes
  // empty.
  body.erase(0, body.find_first_not_of('\n') == std::string::npos ? body.size() : body.find_first_not_of('\n'));
  // Image links go first, so that this pass doesn't meet the placeholders made for embeds.
  body = take_picture_links(ctx, std::move(body), rel);
  body = take_picture_embeds(ctx, std::move(body), rel);
  count_wiki_links(ctx, body, rel);
  ImportItem item = new_doc_item(std::move(name), std::move(front), std::move(body));
  // The path in the source identifies the document when links between documents are pointed at the
  // new files.
  item.source = std::string(rel);
  return item;
}

std::vector<ImportItem> read_folder(MdContext& ctx, const ScannedFolder& scanned, const sfs::path& folder,
                                    std::string_view rel) {
  note_links(ctx, rel, scanned.listing.links);
  std::vector<ImportItem> items;
  std::size_t k = 0;
  for (const DirEntry& e : scanned.listing.entries) {
    const std::string child = join_rel(rel, e.name);
    const sfs::path path = folder / e.name;
    if (e.is_file && is_markdown_file(e.name)) {
      ++ctx.done;
      if (ctx.progress) ctx.progress(ImportStage::reading, ctx.done, ctx.total);
      if (auto doc = read_markdown_file(ctx, path, child, e)) items.push_back(std::move(*doc));
    } else if (!e.is_dir) {
      if (!is_image_file(e.name)) push_issue(ctx.batch, ImportIssueKind::skipped, child, lower_extension(e.name));
    } else {
      const ScannedFolder& inner = scanned.folders[k++];
      // Tested before imported(), which would take the unlisted folder for an empty one.
      if (inner.too_deep) {
        push_issue(ctx.batch, ImportIssueKind::unreadable, child, std::string(kNestedTooDeep));
      } else if (imported(inner)) {
        std::vector<ImportItem> children = read_folder(ctx, inner, path, child);
        items.push_back(new_folder_item(title_from_name(e.name), FrontMatter{}, std::move(children)));
      } else {
        // Nothing in here becomes an item, but its files and links still have to show up in the
        // report.
        report_unimported(ctx, inner, child);
      }
    }
  }
  return items;
}

}  // namespace

ImportItem new_doc_item(std::string name, FrontMatter front, std::string body) {
  ImportItem item;
  item.name = std::move(name);
  item.front = std::move(front);
  item.body = std::move(body);
  item.is_doc = true;
  return item;
}

ImportItem new_folder_item(std::string name, FrontMatter front, std::vector<ImportItem> children) {
  ImportItem item;
  item.name = std::move(name);
  item.front = std::move(front);
  item.children = std::move(children);
  return item;
}

// "a.tar.GZ" gives "gz", and a name without a dot gives an empty text.
std::string lower_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ascii_lower(name.substr(dot + 1));
}

bool is_markdown_file(std::string_view name) {
  const std::string ext = lower_extension(name);
  return ext == "md" || ext == "markdown";
}

// A file with an extension outside this list, such as svg, is reported as skipped, and an embed of
// it stays in the text.
bool is_image_file(std::string_view name) {
  static constexpr std::string_view kExts[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff"};
  const std::string ext = lower_extension(name);
  return std::find(std::begin(kExts), std::end(kExts), ext) != std::end(kExts);
}

// Takes off a leading number used for ordering: "01 - Start" becomes "Start". A name that is only
// a number and separators, such as "1984", is kept whole, so the title doesn't end up empty.
std::string title_from_name(std::string_view name) {
  std::size_t at = 0;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  if (at == 0) return std::string(name);
  while (at < name.size() && (name[at] == ' ' || name[at] == '.' || name[at] == '_' || name[at] == '-')) ++at;
  const std::string_view rest = name.substr(at);
  if (unicode::trim_white_space(rest).empty()) return std::string(name);
  return std::string(rest);
}

// The steps from one folder up to the nearest common one and down to the other: "a/b" and "a/c/d"
// share a, which gives 1 + 2 = 3. Empty pieces are dropped, so "" stands for the source folder
// itself.
std::uint32_t folder_distance(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa, pb;
  for (std::string_view c : split_on(a, '/'))
    if (!c.empty()) pa.push_back(c);
  for (std::string_view c : split_on(b, '/'))
    if (!c.empty()) pb.push_back(c);
  std::size_t common = 0;
  while (common < pa.size() && common < pb.size() && pa[common] == pb[common]) ++common;
  return static_cast<std::uint32_t>(pa.size() - common + pb.size() - common);
}

// All characters before the first colon must be ones a scheme may have: "https:" and "C:" pass,
// while in "a/b:c" the slash shows that the colon belongs to a path.
bool has_scheme(std::string_view target) {
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos) return false;
  return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
           c == '-';
  });
}

std::string folder_of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// From "a/b", the path "../c/./d.png" gives "a/c/d.png". A ".." beyond the source folder gives
// nothing instead of stopping at the top. The result may be empty, for a path like ".", and
// stage_picture_file treats that as not found.
std::optional<std::string> resolve_against(std::string_view doc_folder, std::string_view path) {
  std::vector<std::string> parts;
  for (std::string_view c : split_on(doc_folder, '/'))
    if (!c.empty()) parts.emplace_back(c);
  for (std::string_view c : split_on(path, '/')) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    if (!is_safe_name(c)) return std::nullopt;
    parts.emplace_back(c);
  }
  std::string out;
  for (const std::string& p : parts) out = join_rel(out, p);
  return out;
}

Result<ImportBatch> read_markdown(const FileAccess& fs, const sfs::path& source, const ProgressFn& progress) {
  MdContext ctx{fs, source, progress, ImportBatch{}, {}, {}, 0, 0};
  // The scan must be complete before any document is read: it supplies the total for the progress
  // and the picture index for the embeds.
  const ScannedFolder scanned = TRY(scan_folder(ctx, source, "", 0));
  if (progress) progress(ImportStage::reading, 0, ctx.total);
  ctx.batch.manuscript = read_folder(ctx, scanned, source, "");
  // A member of a local isn't moved on return by itself, so without std::move the whole batch
  // would be copied.
  return std::move(ctx.batch);
}

}  // namespace zazuv::import
