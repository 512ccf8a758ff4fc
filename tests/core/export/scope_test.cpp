/*
 * Resolves small binder trees into the entries, parts and chapters that a compile would use, and
 * checks how many documents were left out. The builders make nodes whose titles follow from their
 * ids, so doc a is titled Ta and folder f is Ff, and an expected chapter can be read straight from
 * the tree. The tests go from the whole tree to a single folder and then to a collection, whose
 * ids are handed in by the caller.
 */
#include <gtest/gtest.h>

#include "core/export/compile_scope.hpp"

namespace zazuv::export_ {
namespace {

BinderNode doc(std::string id, bool compile = true, std::optional<std::string> type = std::nullopt) {
  BinderNode n;
  n.id = id;
  n.title = "T" + id;
  n.kind = NodeKind::doc;
  n.compile = compile;
  n.doc_type = std::move(type);
  return n;
}

BinderNode folder(std::string id, std::vector<BinderNode> children, bool compile = true) {
  BinderNode n;
  n.id = id;
  n.title = "F" + id;
  n.kind = NodeKind::folder;
  n.compile = compile;
  n.children = std::move(children);
  return n;
}

// Unwraps a result that is expected to succeed. On an error it records a failure and returns an
// empty scope, so tests that expect a refusal call resolve_compile_scope themselves.
ResolvedScope resolve(const BinderNode& root, CompileScope scope = {},
                      std::optional<std::vector<std::string>> ids = std::nullopt) {
  auto r = resolve_compile_scope(root, scope, ids);
  EXPECT_TRUE(r) << r.error().message();
  return r.value_or(ResolvedScope{});
}

TEST(CompileScope, TopLevelDocumentsAndFolderBecomeChapters) {
  BinderNode root = folder("m", {doc("a"), doc("b"), folder("f", {doc("c"), doc("d"), doc("e")})});
  ResolvedScope r = resolve(root);
  ASSERT_EQ(r.entries.size(), 3u);
  // A document at the top level is a chapter of its own, while a folder gathers its documents into
  // one chapter under the folder's title.
  EXPECT_EQ(r.entries[0].chapters[0], (CompileGroup{{"a"}, "Ta"}));
  EXPECT_EQ(r.entries[2].chapters[0], (CompileGroup{{"c", "d", "e"}, "Ff"}));
  EXPECT_FALSE(r.entries[2].is_part);
}

TEST(CompileScope, PartsAndLeftOut) {
  // A compiled sub-folder makes a part; documents deep inside join its chapter.
  BinderNode part = folder("p", {doc("a"), folder("c1", {doc("b"), folder("x", {folder("y", {doc("z")})})})});
  ResolvedScope r = resolve(folder("m", {part}));
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_TRUE(r.entries[0].is_part);
  EXPECT_EQ(r.entries[0].title, "Fp");
  ASSERT_EQ(r.entries[0].chapters.size(), 2u);
  EXPECT_EQ(r.entries[0].chapters[1].ids, (std::vector<std::string>{"b", "z"}));

  // The same folder whose only sub-folder is out is a plain chapter.
  BinderNode plain = folder("p", {doc("a"), folder("c1", {doc("b"), doc("c")}, false)});
  r = resolve(folder("m", {plain}));
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_FALSE(r.entries[0].is_part);
  EXPECT_EQ(r.entries[0].chapters[0].ids, (std::vector<std::string>{"a"}));
  // The count is of documents, b and c, and not of the folder that holds them.
  EXPECT_EQ(r.left_out, 2u);

  r = resolve(folder("m", {doc("a", false), doc("b", true, "vn"), folder("f", {doc("c")}, false), doc("d")}));
  // Three reasons to be left out: a is switched off itself, b has a document type of its own, and
  // c is in a folder that is switched off.
  EXPECT_EQ(r.left_out, 3u);
  EXPECT_EQ(collect_leaf_units(r.entries), (std::vector<std::string>{"d"}));
}

TEST(CompileScope, FolderScope) {
  BinderNode root = folder("m", {doc("a"), folder("f", {doc("b")}, false)});
  // Naming a folder as the scope compiles its documents even though the folder itself is switched
  // off.
  EXPECT_EQ(collect_leaf_units(resolve(root, {CompileScope::Folder{"f"}}).entries), (std::vector<std::string>{"b"}));
  EXPECT_EQ(resolve(root, {CompileScope::Folder{"m"}}), resolve(root));
  // The id exists but belongs to a document, which is reported just like an unknown id.
  auto bad = resolve_compile_scope(root, {CompileScope::Folder{"a"}}, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "not found: a");
  EXPECT_FALSE(resolve_compile_scope(root, {CompileScope::Folder{"nope"}}, std::nullopt));
}

TEST(CompileScope, CollectionScope) {
  BinderNode root = folder("m", {doc("a"), doc("b", false), folder("f", {doc("c")}, false), doc("d")});
  // The chapter follows the order of the list, so d comes before a. Ids that are not in the tree,
  // and the folder f, are passed over without being counted; b and c are counted as left out.
  ResolvedScope r = resolve(root, {CompileScope::Collection{"c"}},
                            std::vector<std::string>{"trashed", "d", "f", "a", "codex1", "b", "c"});
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].chapters[0], (CompileGroup{{"d", "a"}, std::nullopt}));
  EXPECT_EQ(r.left_out, 2u);
  r = resolve(root, {CompileScope::Collection{"c"}}, std::vector<std::string>{"b", "c"});
  // With nothing to compile there is no entry at all, not one with an empty chapter.
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(r.left_out, 2u);
  EXPECT_EQ(resolve_compile_scope(root, {CompileScope::Collection{"zz"}}, std::nullopt).error().message(),
            "not found: zz");
}

}  // namespace
}  // namespace zazuv::export_
