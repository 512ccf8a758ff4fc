/*
 * Makes the slug of a new custom kind, checks its display name, and rewrites the templates that
 * belong to a kind when it moves or goes. A name that clashes is refused, while a slug that
 * clashes is numbered until it is free. The template rewrite works on the text line by line, so
 * everything but the two kind keys keeps its bytes.
 */
#include "core/project/kinds/kind_slug.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/unicode.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/kinds/kind_name.hpp"
#include "core/project/project_file/yaml_lines.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"
#include "core/project/templates/template.hpp"

namespace zazuv::kinds {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

void trim_dashes_end(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

// Compared with the lower-cased name, so entries must be in lower case.
constexpr std::string_view kReservedNames[] = {"character", "characters", "place", "places", "item",
                                               "items",     "lore",       "tokoh", "tempat", "benda"};

}  // namespace

// Taken slugs match without regard to ASCII case, but the reserved words match exactly, so the
// candidate should already be in lower case.
bool is_slug_free(const std::vector<std::string>& taken, std::string_view candidate) {
  if (codex::is_reserved_slug(candidate)) return false;
  return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return ascii_iequal(t, candidate); });
}

// NFKD splits an accented letter into its base and a mark, and the mark is dropped. "Élan & Co."
// becomes "elan-co-" and, once trimmed, "elan-co". A name without any Latin letter or digit ends
// up empty and takes "kind".
std::string new_kind_slug(std::string_view name, const std::vector<std::string>& taken) {
  std::string slug;
  for (char32_t c : unicode::to_utf32(unicode::nfkd(name))) {
    if (is_mark(c)) continue;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if (slug.empty() || slug.back() != '-') {
      slug += '-';
    }
  }
  std::size_t lead = slug.find_first_not_of('-');
  slug = lead == std::string::npos ? std::string() : slug.substr(lead);
  trim_dashes_end(slug);
  if (slug.size() > kMaxSlug) {
    slug.resize(kMaxSlug);
    // Cuts back to the last dash so that no word is left in part; a single long word without a
    // dash keeps the full limit.
    if (std::size_t dash = slug.rfind('-'); dash != std::string::npos && dash > 0) slug.resize(dash);
    trim_dashes_end(slug);
  }
  if (slug.empty()) slug = "kind";
  if (is_slug_free(taken, slug)) return slug;
  // Numbering starts at 2: with "ships" taken the next try is "ships-2". The base is shortened to
  // make room for the suffix, and trimmed again so that the cut leaves no double dash.
  for (unsigned n = 2;; ++n) {
    const std::string suffix = fmt::format("-{}", n);
    std::string base = slug.substr(0, kMaxSlug - suffix.size());
    trim_dashes_end(base);
    std::string candidate = base + suffix;
    if (is_slug_free(taken, candidate)) return candidate;
  }
}

std::string_view refusal_code(KindNameRefusal r) {
  switch (r) {
    case KindNameRefusal::blank: return "kind_name_blank";
    case KindNameRefusal::too_long: return "kind_name_long";
    case KindNameRefusal::taken: break;
  }
  return "kind_name_taken";
}

// The limits apply to the cleaned name, and its length counts code points, not bytes. On success
// the cleaned form is returned, and that is the one to keep. For a rename, `others` must leave out
// the kind itself, or its present name counts as taken.
std::expected<std::string, KindNameRefusal> check_new_kind_name(std::string_view name,
                                                                const std::vector<CodexKindDef>& others) {
  std::string cleaned = clean_kind_name(name);
  if (cleaned.empty()) return std::unexpected(KindNameRefusal::blank);
  if (unicode::to_utf32(cleaned).size() > kMaxKindName) return std::unexpected(KindNameRefusal::too_long);
  const std::string lower = unicode::to_lower(cleaned);
  for (std::string_view reserved : kReservedNames)
    if (lower == reserved) return std::unexpected(KindNameRefusal::taken);
  for (const CodexKindDef& other : others)
    if (unicode::to_lower(other.name) == lower) return std::unexpected(KindNameRefusal::taken);
  return cleaned;
}

// No target turns the templates into scene templates. A failed read or write ends the run, and
// templates already rewritten stay so.
Result<void> move_kind_templates(ProjectStore& store, std::string_view old_slug, const std::optional<Kind>& target) {
  constexpr std::string_view folder = "templates";
  // Each template is read and written back whole: one another program
  // writes meanwhile waits instead of being put back to the one read.
  const project::WriteLock lock = TRY(project::lock_writes(store.files, folder));
  auto found = TRY(project::stat(store.files, folder));
  if (!found || !found->is_dir) return {};
  for (const std::string& name : TRY(project::list_dir_names(store.files, folder))) {
    if (!name.ends_with(".md")) continue;
    const std::string rel = fmt::format("{}/{}", folder, name);
    auto bytes = TRY(project::read_optional(store.files, rel));
    if (!bytes) continue;  // vanished meanwhile
    auto parsed = frontmatter::parse(*bytes);
    if (!parsed || !parsed->split.has_front_matter) continue;
    if (templates::template_kind(parsed->meta) != old_slug) continue;

    const std::string_view text = *bytes;
    const std::string_view block = parsed->split.yaml;
    // This subtraction needs the block to be a view into `bytes`, which must stay alive and
    // unchanged until the rest is copied.
    const std::size_t yaml_at = static_cast<std::size_t>(block.data() - text.data());
    std::string out(text.substr(0, yaml_at));
    for (const std::string& line : yaml::split_lines(block)) {
      // Each rewritten line keeps its own ending, so a file with CRLF breaks stays that way.
      const std::string_view ending = yaml::line_break_of(line);
      if (line.starts_with("template_for:")) {
        const std::string_view word =
            !target ? std::string_view("scene") : codex::kind_word(kind_tag(*target));
        out += fmt::format("template_for: {}{}", word, ending);
      } else if (line.starts_with("template_kind:")) {
        // Only a custom target has a slug to write; for a built-in kind or a scene the line is
        // dropped.
        if (target && !target->builtin) out += fmt::format("template_kind: {}{}", target->slug, ending);
      } else {
        out += line;
      }
    }
    out += text.substr(yaml_at + block.size());
    // The result is parsed before it is written; if that fails, the file on disk stays as it was
    // and the loop goes on.
    if (!frontmatter::parse(out)) {
      util::warn(fmt::format("{}: template not moved (its frontmatter didn't read back)", rel));
      continue;
    }
    TRY(project::write_file(store.files, rel, out));
  }
  return {};
}

}  // namespace zazuv::kinds
