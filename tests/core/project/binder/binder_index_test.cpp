/*
 * Checks the in-memory index of nodes without touching a disk: lookups by id and path, word and
 * character counts, changes of parent, walks up the tree and the titles shown for nodes. Two
 * helpers build folder and document entries, and a sample tree made from them serves most tests.
 * Parent, children and the trash list are separate records of one structure, so the helpers'
 * arguments have to agree with each other.
 */
#include <gtest/gtest.h>

#include "core/project/binder/binder_index.hpp"

namespace zazuv {
namespace {

IndexEntry folder(std::string id, std::string path, std::vector<std::string> children,
                  std::optional<std::string> parent, std::optional<std::string> title = std::nullopt) {
  IndexEntry e;
  e.id = std::move(id);
  e.path = std::move(path);
  e.children = std::move(children);
  e.parent = std::move(parent);
  FolderPart part;
  part.meta.front.title = std::move(title);
  e.part = std::move(part);
  return e;
}

IndexEntry doc(std::string id, std::string path, std::optional<std::string> parent, std::string body,
               std::optional<std::string> title = std::nullopt) {
  IndexEntry e;
  e.id = std::move(id);
  e.path = std::move(path);
  e.parent = std::move(parent);
  FrontMatter fm;
  fm.title = std::move(title);
  // The head text is left empty because the tests on the sample look at counts, titles and places,
  // not at the hash.
  e.part = project::make_doc_entry("", std::move(fm), std::move(body));
  return e;
}

// manuscript(root) > Part(p) > a.md, b.md; manuscript > empty(e); trash: t.md
BinderIndex sample() {
  BinderIndex index;
  index.root = "root";
  // Elements of an initializer list are const, so the loop takes each entry by value to be able to
  // move it into the map.
  for (IndexEntry e : {folder("root", "manuscript", {"p", "e"}, std::nullopt),
                       folder("p", "manuscript/Part", {"a", "b"}, "root", "  "),
                       folder("e", "manuscript/Empty", {}, "root"),
                       doc("a", "manuscript/Part/a.md", "p", "one two three"),
                       doc("b", "manuscript/Part/b.markdown", "p", "four five", "Bee"),
                       doc("t", "trash/t.md", std::nullopt, "six")}) {
    index.entries.emplace(e.id, std::move(e));
  }
  // Being in the trash is recorded twice, as a flag on the entry and as a place in the trash list.
  index.entries.at("t").in_trash = true;
  index.trash = {"t"};
  return index;
}

TEST(BinderIndex, DocumentEntriesCarryHashAndCounts) {
  DocEntry d = project::make_doc_entry("---\nid: a\n---\n", FrontMatter{}, "one *two* three");
  EXPECT_EQ(d.hash.size(), 64u);
  // The three words have 3 + 3 + 5 = 11 characters.
  EXPECT_EQ(d.counts, (Counts{3, 11}));  // markup and blanks are not counted
  EXPECT_NE(d.hash, project::make_doc_entry("", FrontMatter{}, "one *two* three!").hash);
}

TEST(BinderIndex, LookupsAndTheirErrors) {
  BinderIndex index = sample();
  EXPECT_EQ((*store::node_by_id(index, "a"))->path, "manuscript/Part/a.md");
  EXPECT_EQ(store::node_by_id(index, "zz").error().message(), "not found: zz");
  EXPECT_EQ(store::id_by_path(index, "manuscript/Part"), "p");
  // Paths are compared exactly, case included, unlike the clash check for new names.
  EXPECT_FALSE(store::id_by_path(index, "manuscript/part"));
  EXPECT_EQ(binder::require_folder(index, "a").error().message(), "invalid request: a is not a folder");
  // The entry t is both a document and in the trash; the check for a folder comes first and
  // decides the message.
  EXPECT_EQ(binder::require_folder(index, "t").error().message(), "invalid request: t is not a folder");
  index.entries.at("e").in_trash = true;
  EXPECT_EQ(binder::require_folder(index, "e").error().message(), "invalid request: e is in the trash");
  EXPECT_EQ(binder::require_document(index.entries.at("p")).error().message(), "invalid request: p is a folder");
}

TEST(BinderIndex, CountsSumFoldersAndLeaveTheTrashOut) {
  BinderIndex index = sample();
  EXPECT_EQ(store::node_counts(index, "e"), (Counts{0, 0}));
  // The documents add up: 3 words and 11 characters in a, 2 words and 8 characters in b.
  EXPECT_EQ(store::node_counts(index, "p"), (Counts{5, 19}));
  EXPECT_EQ(store::manuscript_counts(index), (Counts{5, 19}));
  EXPECT_EQ(store::node_counts(index, "nope"), (Counts{0, 0}));
  EXPECT_EQ(binder::manuscript_doc_ids(index), (std::vector<std::string>{"a", "b"}));
}

TEST(BinderIndex, RefilingToNoParentAppendsToTheTrashOnce) {
  BinderIndex index = sample();
  // Refiling takes the node out of its old parent's children, so it is never listed in two places.
  store::set_parent(index, "a", std::nullopt);
  EXPECT_EQ(index.entries.at("p").children, std::vector<std::string>{"b"});
  EXPECT_EQ(index.trash, (std::vector<std::string>{"t", "a"}));
  store::set_parent(index, "t", std::nullopt);  // already listed: moved to the end
  EXPECT_EQ(index.trash, (std::vector<std::string>{"a", "t"}));
  store::set_parent(index, "t", "e");  // the caller places it among the children
  EXPECT_EQ(index.trash, std::vector<std::string>{"a"});
  EXPECT_TRUE(index.entries.at("e").children.empty());
  store::set_children(index, "e", {"t"});
  EXPECT_EQ(index.entries.at("e").children, std::vector<std::string>{"t"});
}

TEST(BinderIndex, WalkingUpAndTitles) {
  BinderIndex index = sample();
  EXPECT_TRUE(binder::is_within(index, "a", "a"));
  EXPECT_TRUE(binder::is_within(index, "a", "root"));
  // A top-level trash item has no parent, so the walk up ends without reaching the root.
  EXPECT_FALSE(binder::is_within(index, "t", "root"));
  EXPECT_FALSE(binder::is_within(index, "root", "a"));
  // Without a title the file name serves, cut before its extension, be it .md or .markdown.
  EXPECT_EQ(binder::node_title(index.entries.at("a")), "a");
  EXPECT_EQ(binder::node_title(index.entries.at("b")), "Bee");
  EXPECT_EQ(binder::node_title(index.entries.at("p")), "Part");  // a blank title counts as none
  index.entries.at("b").doc()->front.title.reset();
  EXPECT_EQ(binder::node_title(index.entries.at("b")), "b");
  // An empty folder path adds no leading slash.
  EXPECT_EQ(binder::join_path("", "x.md"), "x.md");
  EXPECT_EQ(binder::join_path("manuscript", "x.md"), "manuscript/x.md");
}

}  // namespace
}  // namespace zazuv
