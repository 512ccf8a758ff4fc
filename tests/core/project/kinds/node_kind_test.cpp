/*
 * Checks how an index entry is classed as a codex entry of some kind, as a codex node, or as
 * neither. Outside the trash the path decides; inside it the stored folder id does. The cases run
 * each entry through three functions that must agree, and a second test covers the conversions
 * between kinds, paths, ids and words.
 */
#include "core/project/kinds/node_kind.hpp"

#include <gtest/gtest.h>

#include "core/project/binder/node_scope.hpp"

namespace zazuv {
namespace {

// A document is an entry whose part holds a DocEntry, and the folder it was trashed from lives in
// its front matter. in_trash is set separately, so a case can combine the two freely.
IndexEntry doc_node(std::string path, bool in_trash = false, std::optional<std::string> trashed_from = std::nullopt) {
  IndexEntry e;
  e.id = "n";
  e.path = std::move(path);
  DocEntry doc;
  doc.front.trashed_from = std::move(trashed_from);
  e.part = std::move(doc);
  e.in_trash = in_trash;
  return e;
}

// Leaves part at its default, which makes the entry a folder rather than a document.
IndexEntry folder_node(std::string path) {
  IndexEntry e;
  e.id = "f";
  e.path = std::move(path);
  return e;
}

// A trashed entry no longer lies in its kind folder: its kind comes from the
// folder id it keeps. Documents under "codex" that are no entries are not
// codex nodes; every folder there is.
TEST(NodeKind, EntriesInTheirFoldersAndInTheTrash) {
  struct Case {
    IndexEntry node;
    std::optional<CodexKind> kind;
    bool codex_node;
  };
  const Case cases[] = {
      {doc_node("codex/places/Harbour.md"), CodexKind::place, true},
      {doc_node("codex/custom/ships/Gull.md"), CodexKind::custom, true},
      {doc_node("trash/Ana.md", true, "codex-character"), CodexKind::character, true},
      {doc_node("trash/Gull.md", true, "codex-custom-ships"), CodexKind::custom, true},
      {doc_node("trash/Scene.md", true, "part-1"), std::nullopt, false},
      {doc_node("trash/Scene.md", true), std::nullopt, false},
      {doc_node("trash/Odd.md", true, "codex-custom-Ships"), std::nullopt, false},
      // Out of the trash the path alone counts, whatever trashed_from says.
      {doc_node("manuscript/Ana.md", false, "codex-character"), std::nullopt, false},
      {doc_node("codex/notes.md"), std::nullopt, false},
      {doc_node("manuscript/Scene.md"), std::nullopt, false},
      {folder_node("codex/characters"), std::nullopt, true},
      {folder_node("codex"), std::nullopt, true},
      {folder_node("codex/custom/ships"), std::nullopt, true},
      {folder_node("manuscript"), std::nullopt, false},
  };
  // is_codex_entry must be true exactly when there is a kind. is_codex_node needs its own column,
  // because codex folders are nodes without a kind.
  for (const Case& c : cases) {
    EXPECT_EQ(codex::node_kind(c.node), c.kind) << c.node.path;
    EXPECT_EQ(codex::is_codex_entry(c.node), c.kind.has_value()) << c.node.path;
    EXPECT_EQ(binder::is_codex_node(c.node), c.codex_node) << c.node.path;
  }
}

// These functions return just the tag: both the path and the id of ships give custom, and the slug
// is dropped. The slug is still checked, so `codex-custom--ships` fails because what follows the
// prefix starts with a dash. Ids use the singular, so `codex-items` is no kind.
TEST(NodeKind, KindTagsOfPathsAndIds) {
  EXPECT_EQ(codex::path_kind("codex/lore/Tides.md"), CodexKind::lore);
  EXPECT_EQ(codex::path_kind("codex/custom/ships/Gull.md"), CodexKind::custom);
  EXPECT_EQ(codex::path_kind("codex/lore"), std::nullopt);
  EXPECT_EQ(codex::kind_tag_of_id("codex-item"), CodexKind::item);
  EXPECT_EQ(codex::kind_tag_of_id("codex-custom-ships"), CodexKind::custom);
  EXPECT_EQ(codex::kind_tag_of_id("codex-custom--ships"), std::nullopt);
  EXPECT_EQ(codex::kind_tag_of_id("codex-items"), std::nullopt);
  EXPECT_EQ(codex::kind_word(CodexKind::custom), "custom");
  EXPECT_EQ(codex::parse_builtin_kind("lore"), CodexKind::lore);
  // kind_word gives custom, but parse_builtin_kind does not take it back: a custom kind needs a
  // slug too.
  EXPECT_EQ(codex::parse_builtin_kind("custom"), std::nullopt);
  EXPECT_EQ(codex::parse_builtin_kind("Lore"), std::nullopt);
}

}  // namespace
}  // namespace zazuv
