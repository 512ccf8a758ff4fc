// Splits arbitrary bytes as a document, reads its front matter, and runs
// the in-place editors (and the project-file line editors and the block
// merge) over it with a few changed records. The split must
// cover the text exactly, and every edit the editors accept must read back
// to the record it was asked for.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/project/project_file/field_edit.hpp"
#include "core/project/frontmatter/front_edit.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/key_edit.hpp"
#include "core/project/project_file/yaml_merge.hpp"

namespace {

using namespace zazuv;

// The view need not end in NUL, so its length is passed as the precision. Printing still stops at
// the first NUL byte inside the text.
[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- text ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void check_split(std::string_view text) {
  frontmatter::FrontSplit s = frontmatter::split(text);
  // The pointer test proves that the head is a view of the start of the text and not a copy; the
  // sizes then show that head and body together account for every byte.
  if (s.head.size() + s.body.size() != text.size() || s.head.data() != text.data()) fail("split loses bytes", text);
  if (!s.has_front_matter && !s.yaml.empty()) fail("yaml without front matter", text);
  frontmatter::FrontSplit l = frontmatter::split_lenient(text);
  if (l.head.size() + l.body.size() != text.size()) fail("lenient split loses bytes", text);
}

// Asks for the change from old_meta to new_meta. The editor may refuse, which ends the check; once
// it accepts, the whole record must read back equal, so an edit that disturbs an unrelated field
// fails as well.
void check_edit(std::string_view text, const FrontMatter& old_meta, const FrontMatter& new_meta) {
  auto edited = frontmatter::edit_doc_meta(text, old_meta, new_meta);
  if (!edited) return;
  auto back = frontmatter::parse(*edited);
  if (!back || back->meta != new_meta) fail("an accepted edit does not read back", *edited);
  // The body is never touched.
  if (back->split.body != frontmatter::split_lenient(text).body) fail("an edit changed the body", *edited);
}

void run_editors(std::string_view text) {
  auto doc = frontmatter::parse(text);
  if (!doc) return;
  const FrontMatter& old_meta = doc->meta;
  FrontMatter m = old_meta;
  m.status = "revised";
  // Each check starts again from the original text, but m keeps its changes until it is reset. The
  // second edit therefore carries the revised status along with the removed title and the new
  // keywords.
  check_edit(text, old_meta, m);
  m.title.reset();
  // "b: c" holds a colon and a space, which plain YAML would take for a mapping, so the editor has
  // to quote it to get it back as text.
  m.keywords = {"a", "b: c"};
  check_edit(text, old_meta, m);
  m = old_meta;
  // The line break inside the value tests that a scalar of more than one line survives an edit
  // made line by line.
  m.meta["pov"] = yaml::Generic::of_text("ann\nlee");
  // Drops whichever entry comes first. If the document had no meta entries, that is the pov just
  // set, and the edit comes down to the target alone.
  m.meta.erase(m.meta.empty() ? std::string() : m.meta.begin()->first);
  m.target = 1200;
  check_edit(text, old_meta, m);
  m = old_meta;
  m.extra["compile"] = yaml::Generic::of_bool(false);
  // An apostrophe ends a single-quoted YAML scalar unless it is doubled.
  m.label = "it's";
  check_edit(text, old_meta, m);

  std::string with_id = frontmatter::insert_id(text, "fz12ab34");
  // Whatever insert_id adds must come before the body, so the result has to end with the body's
  // exact bytes.
  if (!with_id.ends_with(frontmatter::split_lenient(text).body)) fail("insert_id changed the body", with_id);
}

void run_folder(std::string_view text) {
  auto folder = frontmatter::read_folder_meta(text);
  if (!folder) return;
  FolderMeta m = *folder;
  m.front.title = "Part";
  m.front.meta["x"] = yaml::Generic::of_int(1);
  if (auto edited = frontmatter::edit_yaml_in_place(text, *folder, m)) {
    auto back = frontmatter::read_folder_meta(*edited);
    if (!back || *back != m) fail("an accepted folder edit does not read back", *edited);
  }
  if (auto ordered = format::set_order_in_place(text, {"a", "b"})) {
    auto back = frontmatter::read_folder_meta(*ordered);
    // A result that no longer reads is let through here; only one that reads with a different
    // order fails.
    if (back && back->order != std::vector<std::string>{"a", "b"}) fail("order line edit lost the order", *ordered);
  }
}

void run_merge(std::string_view text) {
  Lines lines = yaml::split_lines(text);
  // Cuts by line count, rounding down: five lines give two to a and three to b, and a single line
  // leaves a empty.
  std::size_t half = lines.size() / 2;
  Lines a(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(half));
  Lines b(lines.begin() + static_cast<std::ptrdiff_t>(half), lines.end());
  static const std::vector<std::string> keys = {"name", "days", "months"};
  static const std::vector<yamlmerge::NestedSpec> nested = {{"months", {"name", "days"}, {}, true}};
  (void)yamlmerge::merge_block(a, b, keys, nested, "\n");
}

// The project-file line editors on any text: they must never crash, and
// they answer none rather than guess on a text that is not UTF-8.
void run_project_lines(std::string_view text) {
  Targets t;
  t.project = 5;
  (void)format::edit_targets_line(text, t);
  FieldEntries old_entries = {{"pov", yaml::Generic::of_map({{"type", yaml::Generic::of_text("codex-ref")}})},
                              {"Bad-Key", yaml::Generic::of_text("x")}};
  // Against the old entries this adds mood in front, moves pov to second place with its value
  // unchanged, and drops Bad-Key, so one call covers adding, moving and removing.
  FieldEntries new_entries = {{"mood", yaml::Generic::of_map({{"type", yaml::Generic::of_text("choice")}})},
                              {"pov", old_entries[0].second}};
  (void)format::edit_fields_lines(text, old_entries, new_entries);
  (void)format::trailing_comment(text);
  (void)format::space_flow_braces(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The shift binds tighter than the comparison, so the limit is 65,536 bytes.
  if (size > 1 << 16) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_split(text);
  run_editors(text);
  run_folder(text);
  run_merge(text);
  run_project_lines(text);
  return 0;
}
