/*
 * Writes a small project folder to disk, opens it and checks what the binder makes of it: the JSON
 * of the whole tree, the metadata and split names of single index entries, and which relative
 * paths count as safe. The tests share write_book, whose files carry the odd values (blank types,
 * a quoted boolean, unsorted keys) that the expected JSON then settles. The book has to be written
 * before the project is opened, because the trees and entries checked here come from the loaded
 * project.
 */
#include <gtest/gtest.h>

#include "core/project/binder/binder_tree.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::put_file;
namespace fs = std::filesystem;

// A small book: inherited and own document types, compile flags, metadata,
// an empty folder, a decomposed file name and one trashed document.
void write_book(const fs::path& r) {
  put_file(r / "zazuv.yaml", "id: p\ntitle: T\n");
  // Children come out in the order of these ids, not by name: by name the Cafe file would stand
  // before Empty and Part.
  put_file(r / "manuscript/_folder.yaml", "id: root0001\ntitle: Manuscript\norder: [part0001, empty001, e0000001]\n");
  // A default_type reaches the documents below that name no type of their own: b.md comes out as
  // scene, while the folder's own doc_type stays null.
  put_file(r / "manuscript/Part/_folder.yaml",
           "id: part0001\ntitle: Part One\nlabel: chapter\ndefault_type: scene\n"
           "order: [a0000001, b0000001, notes001]\n");
  // The padded type is trimmed to chapter and wins over the folder's scene. The meta keys are out
  // of order on purpose, zeta before alpha and b before a, since the JSON is expected to have them
  // sorted at both levels.
  put_file(r / "manuscript/Part/a.md",
           "---\nid: a0000001\nstatus: draft\nkeywords: [storm, sea]\ntarget: 1200\n"
           "meta:\n  zeta: 1\n  alpha: {b: true, a: [x]}\ntype: '  chapter '\n---\none two three\n");
  put_file(r / "manuscript/Part/b.md", "---\nid: b0000001\n---\n");
  put_file(r / "manuscript/Part/Notes/_folder.yaml",
           "id: notes001\ndefault_type: note\ncompile: false\norder: [c0000001]\n");
  // A blank type counts as none, so the note of the Notes folder applies. The quoted 'false' is a
  // string and not a boolean, so compile stays true.
  put_file(r / "manuscript/Part/Notes/c.md", "---\nid: c0000001\ntype: '   '\ncompile: 'false'\n---\nfour five\n");
  put_file(r / "manuscript/Empty/_folder.yaml", "id: empty001\ndefault_type: '  '\n");
  // The name ends in a plain e followed by the combining accent U+0301, two code points for one
  // visible letter.
  put_file(r / "manuscript/Cafe\xcc\x81.md", "---\nid: e0000001\ncompile: false\nsynopsis: Coffee.\n---\nsix\n");
  put_file(r / "trash/Old.md", "---\nid: t0000001\ntrashed_from: manuscript/Part\n---\nseven eight\n");
}

// Puts the four values in as they are, without JSON escaping, so they must hold no quotes or
// backslashes. The rest starts at the label key and runs to the end of children; the closing brace
// is added here.
std::string node(const char* id, const char* kind, const char* title, const char* path, const char* rest) {
  return std::string(R"({"id":")") + id + R"(","kind":")" + kind + R"(","title":")" + title + R"(","path":")" +
         path + "\"," + rest + "}";
}

TEST(BinderTree, ASmallBookAsTheInterfaceReceivesIt) {
  testing::TempDir tmp;
  write_book(tmp.path());
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  const std::string none = R"("label":null,"status":null,"trashed_from":null,)";
  // Nodes are built from the leaves up, because a parent's string contains those of its children.
  // The chars leave out white space: "four five" is 2 words and 8 chars. The folder's compile:
  // false isn't passed on to the document, which stays true.
  const std::string c = node("c0000001", "doc", "c", "manuscript/Part/Notes/c.md",
                             (none + R"("counts":{"words":2,"chars":8},"synopsis":null,"keywords":[],"meta":{},)"
                                     R"("doc_type":"note","compile":true,"children":[])").c_str());
  const std::string notes = node("notes001", "folder", "Notes", "manuscript/Part/Notes",
                                 (none + R"("counts":{"words":2,"chars":8},"synopsis":null,"keywords":[],"meta":{},)"
                                         R"("doc_type":null,"compile":false,"children":[)" + c + "]").c_str());
  const std::string a = node("a0000001", "doc", "a", "manuscript/Part/a.md",
                             R"("label":null,"status":"draft","trashed_from":null,"counts":{"words":3,"chars":11},)"
                             R"("synopsis":null,"keywords":["storm","sea"],"meta":{"alpha":{"a":["x"],"b":true},"zeta":1},)"
                             R"("doc_type":"chapter","compile":true,"children":[])");
  const std::string b = node("b0000001", "doc", "b", "manuscript/Part/b.md",
                             (none + R"("counts":{"words":0,"chars":0},"synopsis":null,"keywords":[],"meta":{},)"
                                     R"("doc_type":"scene","compile":true,"children":[])").c_str());
  // A folder's counts are the sums over what is below it: 3 + 0 + 2 = 5 words and 11 + 0 + 8 = 19
  // chars.
  const std::string part = node("part0001", "folder", "Part One", "manuscript/Part",
                                (R"("label":"chapter","status":null,"trashed_from":null,"counts":{"words":5,"chars":19},)"
                                 R"("synopsis":null,"keywords":[],"meta":{},"doc_type":null,"compile":true,"children":[)" +
                                 a + "," + b + "," + notes + "]").c_str());
  const std::string empty = node("empty001", "folder", "Empty", "manuscript/Empty",
                                 (none + R"("counts":{"words":0,"chars":0},"synopsis":null,"keywords":[],"meta":{},)"
                                         R"("doc_type":null,"compile":true,"children":[])").c_str());
  // The title keeps the file name's own spelling; the path is composed.
  const std::string e = node("e0000001", "doc", "Cafe\xcc\x81", "manuscript/Caf\xc3\xa9.md",
                             (none + R"("counts":{"words":1,"chars":3},"synopsis":"Coffee.","keywords":[],"meta":{},)"
                                     R"("doc_type":null,"compile":false,"children":[])").c_str());
  // The sums go up through each level: 5 + 0 + 1 = 6 words and 19 + 0 + 3 = 22 chars. The two
  // words in the trash aren't part of them.
  const std::string root = node("root0001", "folder", "Manuscript", "manuscript",
                                (none + R"("counts":{"words":6,"chars":22},"synopsis":null,"keywords":[],"meta":{},)"
                                        R"("doc_type":null,"compile":true,"children":[)" + part + "," + empty + "," + e +
                                 "]").c_str());
  const std::string old = node("t0000001", "doc", "Old", "trash/Old.md",
                               R"("label":null,"status":null,"trashed_from":"manuscript/Part",)"
                               R"("counts":{"words":2,"chars":10},"synopsis":null,"keywords":[],"meta":{},)"
                               R"("doc_type":null,"compile":true,"children":[])");
  const BinderTree tree = binder::tree_locked(*loaded->handle);
  // Comparing the whole text also pins the order of the keys and of the children, so a new or
  // moved field in the JSON has to be changed in node or in the strings above.
  EXPECT_EQ(json::to_json(tree), R"({"manuscript":)" + root + R"(,"trash":[)" + old + "]}");

  EXPECT_EQ(binder::find_node(tree.manuscript, "c0000001")->path, "manuscript/Part/Notes/c.md");
  // The result points into the tree that was passed in, and the search includes the node it starts
  // from.
  EXPECT_EQ(binder::find_node(tree.manuscript, "root0001"), &tree.manuscript);
  // The document exists, but under tree.trash: only the given subtree is searched, and a miss is a
  // null pointer.
  EXPECT_EQ(binder::find_node(tree.manuscript, "t0000001"), nullptr);
  EXPECT_TRUE(binder::contains_document(tree.manuscript));
  EXPECT_FALSE(binder::contains_document(*binder::find_node(tree.manuscript, "empty001")));
}

TEST(BinderTree, DocMetaAndNamesOfNodes) {
  testing::TempDir tmp;
  write_book(tmp.path());
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  const BinderIndex& index = loaded->store->store.index;
  // Unlike a tree node, this form has the target but no path, counts, type or children.
  EXPECT_EQ(json::to_json(binder::doc_meta(index.entries.at("a0000001"))),
            R"({"id":"a0000001","title":"a","label":null,"status":"draft","synopsis":null,)"
            R"("keywords":["storm","sea"],"target":1200,"meta":{"alpha":{"a":["x"],"b":true},"zeta":1},)"
            R"("trashed_from":null})");
  EXPECT_EQ(binder::doc_meta(index.entries.at("part0001")).label, "chapter");
  EXPECT_EQ(binder::doc_meta(index.entries.at("t0000001")).trashed_from, "manuscript/Part");

  EXPECT_EQ(binder::split_doc_name(index.entries.at("a0000001")), (binder::SplitName{"a", ".md"}));
  // A folder has no extension to split off, so its whole name is the first part.
  EXPECT_EQ(binder::split_doc_name(index.entries.at("notes001")), (binder::SplitName{"Notes", ""}));
  // Only a document's own extension is split off: .me stays in the name, and .md is given although
  // the path doesn't end in it.
  IndexEntry plain{"x", "research/read.me", {}, std::nullopt, project::make_doc_entry("", {}, ""), false, false};
  EXPECT_EQ(binder::split_doc_name(plain), (binder::SplitName{"read.me", ".md"}));
}

TEST(BinderTree, SafeRelativePaths) {
  testing::TempDir tmp;
  testing::TempDir outside;
  write_book(tmp.path());
  // The link lies inside the project but leads to a real folder outside it, so a check of the
  // path's text alone would let it through.
  fs::create_directory_symlink(outside.path(), tmp / "linked");
  auto fa = std::make_shared<testing::FaultFileAccess>();
  auto loaded = project::open_with(fa, tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  const ProjectFiles& files = loaded->store->store.files;
  struct Case {
    const char* path;
    bool safe;
  };
  // Refused are the empty path, a backslash, an empty segment, dot segments even where they would
  // end up inside the project, a link and anything below a link. The last case names a file that
  // isn't there: a path needn't exist to be safe.
  for (const Case& k : {Case{"", false}, Case{"a\\b.md", false}, Case{"manuscript//a.md", false},
                        Case{"./manuscript/a.md", false}, Case{"manuscript/../zazuv.yaml", false},
                        Case{"manuscript/.", false}, Case{"linked", false}, Case{"linked/x.md", false},
                        Case{"manuscript/Part/a.md", true}, Case{"manuscript/New/new.md", true}}) {
    // Two questions in one result: whether the check could be made at all, and then what it found.
    auto r = binder::is_safe_relative_path(files, k.path);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(*r, k.safe) << k.path;
  }
  // When the link check itself fails, the result is an error and not an answer; this line tests
  // for the missing value, not for an answer of false.
  fa->fail_times(testing::FaultOp::IsLink, 1, IoError::from_errno(EACCES));
  EXPECT_FALSE(binder::is_safe_relative_path(files, "manuscript/a.md"));
}

}  // namespace
}  // namespace zazuv
