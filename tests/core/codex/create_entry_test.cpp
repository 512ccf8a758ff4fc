/*
 * Checks how a new Codex entry is created: its file, its place in the project index and the
 * mentions counted for it. Several tests share one pattern: create entries, copy the index or the
 * mention state held in memory, then read the folder or count the mentions afresh and expect both
 * to agree. The full reading is thus the yardstick for the update made in memory, and the copies
 * must be taken before it overwrites that state. Faults injected into file access show what
 * remains when a write stops halfway.
 */
#include "core/codex/create_entry.hpp"

#include <gtest/gtest.h>

#include "core/codex/mention_index.hpp"
#include "core/project/doc_fixture.hpp"
#include "support/fault_file_access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "core/project/documents/doc_io.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_files.hpp"
#include "core/project/reconcile/reconcile.hpp"

namespace zazuv::codex {
namespace {

class CreateEntryTest : public testing::DocProject {
 protected:
  void SetUp() override {
    // The one scene names Anna and Rob, so an entry created under either name has a mention to
    // find in scene001.
    open_with({{"manuscript/One.md", "---\nid: scene001\ntitle: One\n---\nAnna met Rob at the pier.\n"}});
    install_mention_index(store());
  }
  // template_id has three meanings: left out, the kind's default sheet is used; an empty string
  // means no template and gives a bare entry; anything else names a sheet, such as
  // templates/hero.md.
  Result<CodexCreated> create(CodexKind kind, std::string_view title, std::vector<Alias> aliases = {},
                              std::optional<std::string> template_id = std::nullopt,
                              std::optional<std::string> custom = std::nullopt) {
    return create_entry_op(*handle, kind, std::move(custom), title, std::move(aliases), std::move(template_id));
  }
  // Asks the disk itself, not the index, so it can tell the two apart after a failed write.
  bool exists(std::string_view rel) { return std::filesystem::exists(root() / rel); }
};

// Without a templates folder the built-in sheet gives the body and the meta
// keys, and the folder is seeded; the mentions of the new name are counted.
TEST_F(CreateEntryTest, FirstCharacterTakesTheBuiltInSheetAndSeedsTheTemplates) {
  auto made = create(CodexKind::character, "  Anna  ", {{" Annie ", AliasCase::auto_, false}});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(file("codex/characters/Anna.md"),
            "---\nid: " + made->id +
                "\ntitle: Anna\nkind: character\naliases: [Annie]\nmeta:\n  age: ''\n  occupation: ''\n"
                "  origin: ''\n  role: ''\n---\n## Appearance\n\n## Personality\n\n## Background\n\n"
                "## Relationships\n\n## Notes\n");
  for (std::string_view t : {"character", "place", "item", "lore"}) EXPECT_TRUE(exists(fmt::format("templates/{}.md", t)));
  ASSERT_EQ(made->entries.size(), 1u);
  EXPECT_EQ(made->entries[0].id, made->id);
  EXPECT_EQ(made->entries[0].aliases, (std::vector<Alias>{{"Annie", AliasCase::auto_, false}}));
  auto mentions = mentions_of_entry(*handle, made->id);
  ASSERT_TRUE(mentions);
  // The scene was there before the entry, so its text has to be searched when the entry is made.
  ASSERT_EQ(mentions->size(), 1u);
  EXPECT_EQ((*mentions)[0].doc, "scene001");
  const auto patterns = list_patterns(*handle);
  EXPECT_TRUE(std::any_of(patterns.begin(), patterns.end(), [](const CodexPattern& p) { return p.text == "Anna"; }));
}

// What a binder node holds that a reading of the folder decides.
std::string node_summary(const IndexEntry& e) {
  // The id is left out because index_summary uses it as the key. t marks an entry in the trash, p
  // one whose order is still to be written. Children are listed in their order, so a wrong sort
  // shows up as a difference.
  std::string out = e.path + "|" + e.parent.value_or("-") + "|" + (e.in_trash ? "t" : "") + (e.order_pending ? "p" : "");
  for (const std::string& c : e.children) out += "," + c;
  if (const FolderPart* f = e.folder()) {
    out += "|" + std::string(f->no_folder_file ? "made" : "file") + "|" + f->file_text;
    for (const std::string& c : f->meta.order) out += ";" + c;
  }
  if (const DocEntry* d = e.doc()) out += "|" + d->head + "|" + d->body + "|" + d->hash;
  return out;
}

// A std::map sorts by id, so two indexes with the same nodes compare equal whatever order their
// entries are kept in.
std::map<std::string, std::string> index_summary(const BinderIndex& index) {
  std::map<std::string, std::string> out;
  for (const auto& [id, e] : index.entries) out.emplace(id, node_summary(e));
  return out;
}

// New entries are filed into the index where reading the project again
// puts them, in folders with and without a stored order, and their
// mentions are those a rebuild of the whole index finds.
TEST_F(CreateEntryTest, EntriesAreFiledAndCountedAsAFullReadingWould) {
  testing::put_file(root() / "manuscript/Two.md", "---\nid: scene002\ntitle: Two\n---\nbob and Zed. Zedd, Anna.\n");
  testing::put_file(root() / "codex/places/Quay.md", "---\nid: plc00001\ntitle: Quay\n---\n");
  testing::put_file(root() / "codex/places/Bay.md", "---\nid: plc00002\ntitle: Bay\n---\n");
  testing::put_file(root() / "codex/places/Fort.md", "---\nid: plc00003\ntitle: Fort\n---\n");
  testing::put_file(root() / "templates/character.md", "---\ntemplate_for: character\n---\n");
  testing::put_file(root() / "templates/place.md", "---\ntemplate_for: place\n---\n");
  ASSERT_TRUE(project::rescan(store()));
  install_mention_index(store());
  ASSERT_TRUE(create(CodexKind::character, "Zed"));
  // The names come unsorted, with mixed case, an accented letter and Zed a second time, so putting
  // each new entry at the end of its folder would not match the rescan.
  for (std::string_view title : {"anna", "Bob", "Cara", "\u00C1lvaro", "Zed"}) ASSERT_TRUE(create(CodexKind::character, title));
  for (std::string_view title : {"Anchor", "Gate", "quay"}) ASSERT_TRUE(create(CodexKind::place, title));

  StoreGuard guard = project::lock_store(*handle);
  // Copies, not references: the rescan and install_mention_index below replace what they were
  // taken from.
  const auto filed = index_summary(guard->index);
  const MentionIndex counted = mention_state(*guard).index;
  const auto entries = mention_state(*guard).entries;
  const auto patterns = mention_state(*guard).matcher.patterns;
  ASSERT_TRUE(project::rescan(*guard));
  EXPECT_EQ(filed, index_summary(guard->index));
  install_mention_index(*guard);
  EXPECT_EQ(counted, mention_state(*guard).index);
  EXPECT_EQ(entries, mention_state(*guard).entries);
  EXPECT_EQ(patterns, mention_state(*guard).matcher.patterns);
  const IndexEntry& places = guard->index.entries.at(store::id_by_path(guard->index, "codex/places").value_or(""));
  std::vector<std::string> names;
  for (const std::string& id : places.children) names.push_back(guard->index.entries.at(id).path);
  // Case does not count: quay clashes with Quay and becomes quay-2.md, which stands before Quay.md
  // as the hyphen comes before the full stop in ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"codex/places/Anchor.md", "codex/places/Bay.md", "codex/places/Fort.md",
                                             "codex/places/Gate.md", "codex/places/quay-2.md", "codex/places/Quay.md"}));
  std::size_t anna_mentions = 0;
  for (const auto& [doc, found] : counted) anna_mentions += found.mentions.size();
  // The sum covers every entry a scene names, not just anna. The lower bound makes sure that the
  // two equal indexes above were not both empty.
  EXPECT_GE(anna_mentions, 3u);
}

// The index and the mentions take a new entry while its file is written; a
// failure meanwhile or after (making the file, the move into place, or the
// folder's flush) leaves the index and the mentions as reading the disk
// again gives them, and a mentions query right after a create sees it.
TEST_F(CreateEntryTest, AFailedWriteLeavesWhatTheDiskHolds) {
  // The first create also seeds the templates folder. With that done, the single fault set below
  // hits the write of the entry itself and not that of a sheet.
  ASSERT_TRUE(create(CodexKind::character, "Rob"));
  struct Case {
    testing::FaultOp op;
    std::string title;
    bool on_disk;
  };
  // WriteFresh and RenameNoreplace fail before the file is in place, so it is absent. SyncDir
  // fails after the move, so create reports an error though Cara.md stays on the disk. Anna is
  // used only where nothing remains, which leaves the name free for the try at the end.
  for (const Case& c : {Case{testing::FaultOp::WriteFresh, "Anna", false},
                        Case{testing::FaultOp::RenameNoreplace, "Anna", false},
                        Case{testing::FaultOp::SyncDir, "Cara", true}}) {
    SCOPED_TRACE(c.title);
    fa->fail_times(c.op, 1, IoError::from_errno(EIO));
    ASSERT_FALSE(create(CodexKind::character, c.title));
    fa->clear(c.op);
    EXPECT_EQ(exists("codex/characters/" + c.title + ".md"), c.on_disk);

    StoreGuard guard = project::lock_store(*handle);
    const auto held = index_summary(guard->index);
    const MentionIndex counted = mention_state(*guard).index;
    const auto patterns = mention_state(*guard).matcher.patterns;
    ASSERT_TRUE(project::rescan(*guard));
    EXPECT_EQ(held, index_summary(guard->index));
    install_mention_index(*guard);
    EXPECT_EQ(counted, mention_state(*guard).index);
    EXPECT_EQ(patterns, mention_state(*guard).matcher.patterns);
    // Looks in the patterns copied before the rebuild, so it checks what the failed create itself
    // left behind.
    const bool named = std::any_of(patterns.begin(), patterns.end(),
                                   [&](const NamePattern& p) { return p.text == c.title; });
    EXPECT_EQ(named, c.on_disk);
  }
  // The name is free again for the next try.
  auto anna = create(CodexKind::character, "Anna");
  ASSERT_TRUE(anna);
  EXPECT_TRUE(exists("codex/characters/Anna.md"));
  auto mentions = mentions_of_entry(*handle, anna->id);
  ASSERT_TRUE(mentions);
  ASSERT_EQ(mentions->size(), 1u);
  EXPECT_EQ((*mentions)[0].doc, "scene001");
  const auto listed = list_entries(*handle);
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const CodexEntry& e) { return e.id == anna->id; }));
}

// A write that fails while the folder cannot be read again either: the
// entry filed while its file was written stays listed only when the file
// made it to the disk (the folder's flush failed after the move in).
TEST_F(CreateEntryTest, AFailedWriteAndAFailedRescanListNothingThatIsNotOnDisk) {
  ASSERT_TRUE(create(CodexKind::character, "Rob"));
  for (const auto& [op, title, on_disk] : {std::tuple{testing::FaultOp::WriteFresh, "Anna", false},
                                           std::tuple{testing::FaultOp::SyncDir, "Cara", true}}) {
    SCOPED_TRACE(title);
    // The folder's reads fail from the write on, so the rescan after it fails.
    fa->before(op, [&](const std::filesystem::path&) { fa->fail_times(testing::FaultOp::ListDir, 1000, IoError::from_errno(EIO)); });
    fa->fail_times(op, 1, IoError::from_errno(EIO));
    // A failing ASSERT inside the lambda leaves only the lambda, so the hook and the faults are
    // still cleared below.
    std::string err = testing::captured_stderr([&] { ASSERT_FALSE(create(CodexKind::character, title)); });
    EXPECT_NE(err.find("rescan failed"), std::string::npos) << err;
    // The hook has to go as well as the faults. One left on WriteFresh would run again in the next
    // round's create and make its folder reads fail before SyncDir is reached.
    fa->before(op, nullptr);
    fa->clear(op);
    // Failures left over from the 1000 would make the rescan at the end of this round fail too.
    fa->clear(testing::FaultOp::ListDir);
    EXPECT_EQ(exists(std::string("codex/characters/") + title + ".md"), on_disk);
    const auto listed = list_entries(*handle);
    const bool is_listed =
        std::any_of(listed.begin(), listed.end(), [&](const CodexEntry& e) { return e.title == title; });
    EXPECT_EQ(is_listed, on_disk);
    StoreGuard guard = project::lock_store(*handle);
    const auto held = index_summary(guard->index);
    ASSERT_TRUE(project::rescan(*guard));
    EXPECT_EQ(held, index_summary(guard->index));
  }
}

// A folder with a stored order keeps the children it names first; the new
// one joins the rest by name, and the order is marked for writing.
TEST_F(CreateEntryTest, NewDocumentJoinsAFolderWithAStoredOrder) {
  // The stored order names z and then b; d is in the folder but not in the order.
  testing::put_file(root() / "manuscript/Part/_folder.yaml", "id: part0001\ntitle: Part\norder: [doc00003, doc00001]\n");
  testing::put_file(root() / "manuscript/Part/b.md", "---\nid: doc00001\ntitle: b\n---\n");
  testing::put_file(root() / "manuscript/Part/d.md", "---\nid: doc00002\ntitle: d\n---\n");
  testing::put_file(root() / "manuscript/Part/z.md", "---\nid: doc00003\ntitle: z\n---\n");
  ASSERT_TRUE(project::rescan(store()));
  // The names arrive out of order. Each file is written as well as filed, so the rescan below
  // finds the same documents.
  for (std::string_view name : {"C", "a", "e"}) {
    const std::string text = fmt::format("---\nid: new0000{}\ntitle: {}\n---\n", name, name);
    testing::put_file(root() / fmt::format("manuscript/Part/{}.md", name), text);
    IndexEntry node;
    node.id = fmt::format("new0000{}", name);
    node.path = fmt::format("manuscript/Part/{}.md", name);
    node.parent = "part0001";
    auto parsed = frontmatter::parse(text);
    ASSERT_TRUE(parsed);
    node.part = project::make_doc_entry(std::string(parsed->split.head), std::move(parsed->meta),
                                        std::string(parsed->split.body));
    ASSERT_TRUE(reconcile::file_new_document(store().index, node));
    EXPECT_FALSE(reconcile::file_new_document(store().index, node));
  }
  const auto filed = index_summary(store().index);
  const IndexEntry& part = store().index.entries.at("part0001");
  // z and b come first as stored, then a, C, d and e by name without regard to case.
  EXPECT_EQ(part.children, (std::vector<std::string>{"doc00003", "doc00001", "new0000a", "new0000C", "doc00002", "new0000e"}));
  EXPECT_TRUE(part.order_pending);
  ASSERT_TRUE(project::rescan(store()));
  EXPECT_EQ(filed, index_summary(store().index));
  IndexEntry stray;
  stray.id = "new0000x";
  // No entry has this id, so there is no folder to file the node under and it is turned down.
  stray.parent = "nowhere";
  EXPECT_FALSE(reconcile::file_new_document(store().index, stray));
}

TEST_F(CreateEntryTest, NamesStayUniqueAndTheTemplateArgumentChoosesTheBody) {
  ASSERT_TRUE(create(CodexKind::place, "Harbour", {}, ""));
  auto second = create(CodexKind::place, "harbour", {}, "");
  ASSERT_TRUE(second);
  EXPECT_TRUE(exists("codex/places/Harbour.md"));
  // File names clash even when only the case differs, so the second file gets -2 while its title
  // stays harbour. The empty template leaves out both the meta keys and the body.
  EXPECT_EQ(file("codex/places/harbour-2.md"), "---\nid: " + second->id + "\ntitle: harbour\nkind: place\n---\n");
  // A lore entry where the templates folder has no lore sheet adds one.
  std::filesystem::remove(root() / "templates/lore.md");
  ASSERT_TRUE(create(CodexKind::lore, "Tides: the old law"));
  EXPECT_TRUE(exists("templates/lore.md"));
  EXPECT_TRUE(exists("codex/lore/Tides the old law.md"));
}

TEST_F(CreateEntryTest, RefusalsLeaveTheFolderAsItWas) {
  struct Case {
    CodexKind kind;
    std::string title;
    std::vector<Alias> aliases;
    std::optional<std::string> template_id, custom;
    std::string message;
  };
  // A custom kind and a custom id go together: an unknown id has its own message, while a custom
  // kind without an id and a built-in kind with one share another.
  const Case cases[] = {
      {CodexKind::character, " \t", {}, {}, {}, "the title is empty"},
      {CodexKind::character, "Anna", {{"  ", AliasCase::auto_, false}}, {}, {}, "an alias is blank"},
      {CodexKind::character, "Anna", {}, "builtin:place", {}, "builtin:place is not a character template"},
      {CodexKind::custom, "Gull", {}, {}, "ships", "kind_unknown: no Codex kind `ships`"},
      {CodexKind::custom, "Gull", {}, {}, {}, "kind_unknown: a custom kind needs its id, a built-in none"},
      {CodexKind::item, "Oar", {}, {}, "ships", "kind_unknown: a custom kind needs its id, a built-in none"},
  };
  for (const Case& c : cases) {
    auto r = create(c.kind, c.title, c.aliases, c.template_id, c.custom);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_FALSE(exists("codex/characters/Anna.md"));
  // A first create would seed this folder; its absence shows that the refusals come before
  // anything is written.
  EXPECT_FALSE(exists("templates"));
  EXPECT_TRUE(list_entries(*handle).empty());
}

TEST_F(CreateEntryTest, TemplateAliasesJoinWithoutRepeats) {
  // The sheet's own title and template_for do not carry over; aliases, tint and status do, and the
  // title placeholder in the body becomes Bobby. Bob is in both alias lists and is written once.
  testing::put_file(root() / "templates/hero.md",
           "---\ntitle: Hero\ntemplate_for: character\naliases: [Bob, Rob]\ntint: fuji\nstatus: draft\n---\n"
           "# {{title}}\n");
  auto made = create(CodexKind::character, "Bobby", {{"Bob", AliasCase::auto_, false}}, "templates/hero.md");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(file("codex/characters/Bobby.md"),
            "---\nid: " + made->id + "\ntitle: Bobby\nkind: character\naliases: [Bob, Rob]\ntint: fuji\n"
                                     "status: draft\n---\n# Bobby\n");
}

// Creates after scenes changed: a scene that took a name before its entry
// existed is looked at again when the entry comes, in a book of more scenes
// than one table of the prefix filter holds; the mentions are those a
// rebuild of the whole index finds.
TEST_F(CreateEntryTest, CreatesAfterEditsCountWhatAFullRebuildCounts) {
  // The scenes name Kestrel0, Kestrel1 and Kestrel2 in turn by i % 3, so scn00003 starts with
  // Kestrel0 and scn00068 with Kestrel2.
  for (int i = 0; i < 70; ++i) {
    testing::put_file(root() / fmt::format("manuscript/S{:02}.md", i),
                      fmt::format("---\nid: scn{:05}\ntitle: S{}\n---\nThe harbour at night, Kestrel{} said.\n", i, i, i % 3));
  }
  ASSERT_TRUE(project::rescan(store()));
  install_mention_index(store());
  ASSERT_TRUE(create(CodexKind::character, "Kestrel0"));
  auto write = [&](std::string_view id, std::string_view body) {
    // The hash is read from the index just before each write, because scn00068 is written twice
    // and its first write changes the text the hash belongs to.
    const std::string hash = store().index.entries.at(std::string(id)).doc()->hash;
    auto done = project::write_doc(*handle, id, body, hash);
    ASSERT_TRUE(done) << done.error().message();
  };
  // The scene loses Kestrel0, which already has an entry, and gains two names that have none yet;
  // the creates below have to find both.
  write("scn00003", "Marrow came, and Kestrel1.\n");
  write("scn00068", "At last, Marrow.\n");
  ASSERT_TRUE(create(CodexKind::character, "Kestrel1"));
  write("scn00068", "At last, Marrow and Kestrel2.\n");
  ASSERT_TRUE(create(CodexKind::character, "Marrow"));
  ASSERT_TRUE(create(CodexKind::character, "Kestrel2"));

  StoreGuard guard = project::lock_store(*handle);
  const MentionIndex counted = mention_state(*guard).index;
  install_mention_index(*guard);
  EXPECT_EQ(counted, mention_state(*guard).index);
  const auto& entries = mention_state(*guard).entries;
  const auto marrow = std::find_if(entries.begin(), entries.end(), [](const CodexEntry& e) { return e.title == "Marrow"; });
  ASSERT_NE(marrow, entries.end());
  std::size_t named = 0;
  // Counted in the copy from before the rebuild. Marrow stands in scn00003 and scn00068 alone,
  // hence 2.
  for (const auto& [doc, found] : counted) named += found.mentions.contains(marrow->id) ? 1 : 0;
  EXPECT_EQ(named, 2u);
}

}  // namespace
}  // namespace zazuv::codex
