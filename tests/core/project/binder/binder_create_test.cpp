/*
 * Checks how new documents and folders come into a project: the name each gets on disk, the text
 * written into it, its place in the parent's order, and what stays behind when a step fails. Tests
 * build a BinderProject, create nodes through a small helper that hands back the new id or the
 * error, then compare files on disk with the index. Content put in by hand is followed by a rescan
 * where the index has to know about it. Hooks on the rename operations let a test step in halfway
 * through a creation.
 */
#include "core/project/binder/binder_create.hpp"

#include <gtest/gtest.h>

#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/binder_fixture.hpp"

namespace zazuv {
namespace {

using testing::BinderProject;
using testing::order_on_disk;
using testing::FaultOp;

// Keeps only the id of the answer, so a test that needs the returned tree calls create_node_op
// itself. With index, templ and patch left out, the node goes last in its parent and gets no
// template and no extra metadata.
Result<std::string> make(BinderProject& p, std::string_view parent, NodeKind kind, std::string_view title,
                         std::optional<std::uint32_t> index = std::nullopt,
                         std::optional<std::string> templ = std::nullopt,
                         std::optional<MetaPatch> patch = std::nullopt) {
  auto made = binder::create_node_op(p.handle(), parent, kind, title, index, std::move(templ), std::move(patch));
  if (!made) return fail(made.error());
  return made->id;
}

TEST(BinderCreate, NamesAreMadeUniqueIgnoringCase) {
  BinderProject p;
  const std::string root = p.manuscript();
  auto a = make(p, root, NodeKind::doc, "Chapter One");
  // The same title is no error: the second file takes the first free numbered name, and the number
  // goes before the extension, giving "Chapter One-2.md".
  auto b = make(p, root, NodeKind::doc, "Chapter One");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(p.index().entries.at(*a).path, "manuscript/Chapter One.md");
  EXPECT_EQ(p.index().entries.at(*b).path, "manuscript/Chapter One-2.md");

  // Here the names differ only in case. They must still clash, because a file system that ignores
  // case would treat "chapter one.md" and "Chapter One.md" as one file.
  BinderProject q;
  q.put("manuscript/chapter one.md", "lower\n");
  q.rescan();
  auto c = make(q, q.manuscript(), NodeKind::doc, "Chapter One");
  ASSERT_TRUE(c);
  EXPECT_EQ(q.index().entries.at(*c).path, "manuscript/Chapter One-2.md");
  // The rescan put front matter in front of the hand-made file, so only the end of the text is
  // compared. Its body must outlive the creation of its near namesake.
  EXPECT_TRUE(q.read("manuscript/chapter one.md").ends_with("---\nlower\n"));
  // Folders share one set of names with documents, so this title clashes with "chapter one.md". A
  // folder name has no extension to keep apart, so the number goes at the very end, after ".MD".
  auto f = make(q, q.manuscript(), NodeKind::folder, "CHAPTER ONE.MD");
  ASSERT_TRUE(f);
  EXPECT_EQ(q.index().entries.at(*f).path, "manuscript/CHAPTER ONE.MD-2");
}

TEST(BinderCreate, ADocumentWithoutTemplateIsItsFrontMatterOnly) {
  BinderProject p;
  // Blanks around the title are cut off before it is used, both for the file name and for the
  // title key.
  auto id = make(p, p.manuscript(), NodeKind::doc, "  The Storm  ");
  ASSERT_TRUE(id);
  EXPECT_EQ(p.read("manuscript/The Storm.md"), "---\nid: " + *id + "\ntitle: The Storm\n---\n");
  const IndexEntry& e = p.at("manuscript/The Storm.md");
  EXPECT_EQ(e.parent, p.manuscript());
  EXPECT_FALSE(e.in_trash);

  // A title file names cannot hold still makes a node.
  auto odd = make(p, p.manuscript(), NodeKind::doc, "???");
  ASSERT_TRUE(odd);
  EXPECT_EQ(p.index().entries.at(*odd).path, "manuscript/untitled.md");
  EXPECT_EQ(binder::node_title(p.index().entries.at(*odd)), "???");
}

// A folder's id, title and order live in its _folder.yaml, which has to be there from the start,
// with an empty order, for the folder to keep its id.
TEST(BinderCreate, ANewFolderHoldsItsFolderFile) {
  BinderProject p;
  auto id = make(p, p.manuscript(), NodeKind::folder, "Part One");
  ASSERT_TRUE(id);
  EXPECT_EQ(p.read("manuscript/Part One/_folder.yaml"), "id: " + *id + "\ntitle: Part One\norder: []\n");
  EXPECT_FALSE(p.at("manuscript/Part One").is_doc());
  // Nothing of the temporary folder it was made under is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(p.root() / "manuscript"),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(BinderCreate, TheIndexPlacesTheNodeInTheOrder) {
  BinderProject p;
  const std::string root = p.manuscript();
  auto a = make(p, root, NodeKind::doc, "A");
  auto b = make(p, root, NodeKind::doc, "B");
  auto c = make(p, root, NodeKind::doc, "C");
  // An index counts places in the order as it stands at that moment, and one past the end means
  // last. From A, B, C, index 0 gives First, A, B, C; index 99 then adds Far at the end; index 2
  // puts Middle between A and B.
  auto first = make(p, root, NodeKind::doc, "First", 0);
  auto far = make(p, root, NodeKind::doc, "Far", 99);
  auto middle = make(p, root, NodeKind::folder, "Middle", 2);
  ASSERT_TRUE(a && b && c && first && far && middle);
  const std::vector<std::string> want{*first, *a, *middle, *b, *c, *far};
  // The order is held twice, in the folder file and in the index, and a creation has to update
  // both alike.
  EXPECT_EQ(order_on_disk(p, "manuscript"), want);
  EXPECT_EQ(p.index().entries.at(root).children, want);
  auto made = binder::create_node_op(p.handle(), root, NodeKind::doc, "Last", std::nullopt, std::nullopt,
                                     std::nullopt);
  ASSERT_TRUE(made);
  // The returned tree is built after the insertion, so a caller can show the new node without
  // asking again.
  EXPECT_EQ(made->tree.manuscript.children.back().id, made->id);
  EXPECT_EQ(made->tree.manuscript.children.back().title, "Last");
}

TEST(BinderCreate, RefusalsWriteNothing) {
  BinderProject p;
  auto doc = make(p, p.manuscript(), NodeKind::doc, "Doc");
  ASSERT_TRUE(doc);
  p.mkdir("trash/Bin");
  p.mkdir("codex/characters");
  p.mkdir("research");
  // Folders made directly on disk have no id until a rescan has taken them into the index, and the
  // cases below name their parents by id.
  p.rescan();
  const std::optional<std::string> bin = p.id_at("trash/Bin");
  const std::string codex = p.id_at("codex/characters");
  const std::string research = p.id_at("research");
  MetaPatch zero;
  zero.target = json::Tristate<std::uint32_t>::of(0);
  MetaPatch keyword;
  // One good keyword stands beside the blank one, since a single blank entry is enough to refuse
  // the whole patch.
  keyword.keywords = std::vector<std::string>{"storm", " \t"};
  MetaPatch label;
  label.label = json::Tristate<std::string>::of("  ");
  MetaPatch status;
  status.status = json::Tristate<std::string>::of("");
  MetaPatch key;
  key.meta = yaml::Generic::Map{{" ", yaml::Generic::of_text("x")}};

  // An empty message means that only the kind of error is compared, as for the NotFound cases.
  struct Case {
    std::string parent;
    NodeKind kind;
    std::string title;
    std::optional<std::string> templ;
    std::optional<MetaPatch> patch;
    CoreError::Kind error;
    std::string message;
  };
  const std::string root = p.manuscript();
  // Some cases also fix the order of the checks. "templates/none.md" does not exist, yet for a
  // folder the answer is Invalid and not NotFound, so the kind of node is checked before the
  // template is looked for.
  const Case cases[] = {
      {root, NodeKind::doc, " \t ", {}, {}, CoreError::Kind::Invalid, "the title is empty"},
      {*doc, NodeKind::doc, "X", {}, {}, CoreError::Kind::Invalid, *doc + " is not a folder"},
      {*bin, NodeKind::doc, "X", {}, {}, CoreError::Kind::Invalid, *bin + " is in the trash"},
      {codex, NodeKind::doc, "X", {}, {}, CoreError::Kind::Invalid, "Codex entries are made with codex_create"},
      {research, NodeKind::doc, "X", {}, {}, CoreError::Kind::Invalid,
       "research notes are made with research_note_create"},
      {root, NodeKind::folder, "X", "templates/none.md", {}, CoreError::Kind::Invalid,
       "templates make docs, not folders"},
      {root, NodeKind::doc, "X", "builtin:character", {}, CoreError::Kind::Invalid,
       "builtin:character is not a scene template"},
      {root, NodeKind::doc, "X", "templates/none.md", {}, CoreError::Kind::NotFound, ""},
      // The patch is checked before the parent is looked up.
      {"nobody", NodeKind::doc, "X", {}, zero, CoreError::Kind::Invalid, "a target must be greater than 0"},
      {"nobody", NodeKind::doc, "X", {}, keyword, CoreError::Kind::Invalid, "a keyword is blank"},
      {"nobody", NodeKind::doc, "X", {}, label, CoreError::Kind::Invalid, "a label or status is blank"},
      {"nobody", NodeKind::doc, "X", {}, status, CoreError::Kind::Invalid, "a label or status is blank"},
      {"nobody", NodeKind::folder, "X", {}, key, CoreError::Kind::Invalid, "a meta key is blank"},
      {"nobody", NodeKind::doc, "X", {}, {}, CoreError::Kind::NotFound, ""},
  };
  // The count is taken after the setup, whose own writes would otherwise be blamed on the
  // refusals.
  const int writes = p.fa->calls(FaultOp::WriteFresh);
  for (const Case& c : cases) {
    auto r = make(p, c.parent, c.kind, c.title, std::nullopt, c.templ, c.patch);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), c.error) << c.message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().text(), c.message);
    }
  }
  EXPECT_EQ(p.fa->calls(FaultOp::WriteFresh), writes);
}

TEST(BinderCreate, ThePatchIsAppliedToTheNewRecord) {
  BinderProject p;
  MetaPatch patch;
  // A null value in a patch means "no label", unlike a label of blanks, which is refused.
  patch.label = json::Tristate<std::string>::null_value();
  patch.status = json::Tristate<std::string>::of("draft");
  patch.keywords = std::vector<std::string>{"storm"};
  patch.target = json::Tristate<std::uint32_t>::of(1500);
  // A meta key with a null value is left out of the record, so "gone" must not turn up in the file
  // while "pov" does.
  patch.meta = yaml::Generic::Map{{"pov", yaml::Generic::of_text("Ana")}, {"gone", yaml::Generic()}};
  patch.compile = json::Tristate<bool>::of(false);
  auto id = make(p, p.manuscript(), NodeKind::doc, "Scene", std::nullopt, std::nullopt, patch);
  ASSERT_TRUE(id) << id.error().message();
  const std::string text = p.read("manuscript/Scene.md");
  auto parsed = frontmatter::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->meta.status, "draft");
  EXPECT_FALSE(parsed->meta.label);
  EXPECT_EQ(parsed->meta.keywords, std::vector<std::string>{"storm"});
  EXPECT_EQ(parsed->meta.target, 1500u);
  EXPECT_EQ(parsed->meta.meta, (yaml::Generic::Map{{"pov", yaml::Generic::of_text("Ana")}}));
  // There is no typed field for compile in the front matter; it is kept among the extra keys,
  // where a template's unknown keys go as well.
  EXPECT_EQ(parsed->meta.extra.at("compile"), yaml::Generic::of_bool(false));
}

TEST(BinderCreate, ATemplateGivesItsKeysAndBodyFilledIn) {
  BinderProject p;
  // The template mixes keys of different fates: title gives way to the new title, template_for and
  // trashed_from are dropped, and mood and the empty pov are carried over. In the body {{title}}
  // is filled in at both places, {{date}} becomes the current date, and the unknown {{other}}
  // stays as it is.
  p.put("templates/scene.md",
        "---\ntitle: Scene sheet\ntemplate_for: scene\nmood: grim\ntrashed_from: old\nmeta:\n  pov: ''\n---\n"
        "# {{title}}\n\nWritten {{date}}; {{other}} and {{title}}\n");
  auto id = make(p, p.manuscript(), NodeKind::doc, "Storm", std::nullopt, "templates/scene.md");
  ASSERT_TRUE(id) << id.error().message();
  const std::string text = p.read("manuscript/Storm.md");
  auto parsed = frontmatter::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->meta.id, *id);
  EXPECT_EQ(parsed->meta.title, "Storm");
  EXPECT_FALSE(parsed->meta.trashed_from);
  EXPECT_FALSE(parsed->meta.extra.contains("template_for"));
  EXPECT_EQ(parsed->meta.extra.at("mood"), yaml::Generic::of_text("grim"));
  EXPECT_EQ(parsed->meta.meta.at("pov"), yaml::Generic::of_text(""));
  const std::string date = binder::today(p.store());
  EXPECT_EQ(parsed->split.body, "# Storm\n\nWritten " + date + "; {{other}} and Storm\n");
  EXPECT_EQ(date.size(), 10u);

  // A template made for another kind is refused for a document, and the message names the template
  // by its path.
  p.put("templates/villain.md", "---\ntemplate_for: character\n---\nbody\n");
  auto kind = make(p, p.manuscript(), NodeKind::doc, "V", std::nullopt, "templates/villain.md");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().text(), "templates/villain.md is not a scene template");
}

TEST(BinderCreate, AFileThatAppearsMeanwhileIsNeverReplaced) {
  BinderProject p;
  const auto target = p.root() / "manuscript" / "Scene.md";
  // The hook runs just before the new file is moved to its final name, when that name has already
  // been chosen as free. Only a rename that refuses to replace can still notice the stranger's
  // file.
  p.fa->before(FaultOp::RenameNoreplace, [&](const std::filesystem::path&) {
    if (!std::filesystem::exists(target)) testing::put_file(target, "someone else's\n");
  });
  auto r = make(p, p.manuscript(), NodeKind::doc, "Scene");
  ASSERT_FALSE(r);
  EXPECT_EQ(p.read("manuscript/Scene.md"), "someone else's\n");
  EXPECT_FALSE(p.exists("manuscript/Scene.md.zazuv-tmp"));
  // The order must not name a document that never arrived.
  EXPECT_TRUE(order_on_disk(p, "manuscript").empty());

  const auto folder = p.root() / "manuscript" / "Part";
  p.fa->before(FaultOp::RenameNoreplace, [&](const std::filesystem::path&) {
    std::filesystem::create_directories(folder);
    testing::put_file(folder / "keep.md", "mine\n");
  });
  auto f = make(p, p.manuscript(), NodeKind::folder, "Part");
  ASSERT_FALSE(f);
  // The folder that got there first keeps its contents and is not merged with the new one, so no
  // _folder.yaml appears in it.
  EXPECT_EQ(p.read("manuscript/Part/keep.md"), "mine\n");
  EXPECT_FALSE(p.exists("manuscript/Part/_folder.yaml"));
}

TEST(BinderCreate, AnOrderThatCannotBeSavedLeavesTheFileForTheRescan) {
  BinderProject p;
  // The document moves in without replacing; only the order is written
  // over an existing file.
  p.fa->fail_times(FaultOp::Rename, 1, IoError::from_errno(EACCES));
  auto r = make(p, p.manuscript(), NodeKind::doc, "Scene");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_TRUE(p.exists("manuscript/Scene.md"));
  // The document is complete on disk although the call failed, so the rescan finds it and lists it
  // under the manuscript. Nothing has to be created again.
  p.rescan();
  EXPECT_EQ(p.index().entries.at(p.manuscript()).children.size(), 1u);
}

}  // namespace
}  // namespace zazuv
