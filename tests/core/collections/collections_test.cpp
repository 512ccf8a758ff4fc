/*
 * Runs a project's collections against a real folder on disk: edits to collections.yaml,
 * evaluation of manual and smart collections, and searches limited to one. Each fixture test opens
 * a small project, puts raw YAML in place, calls the library through the project handle, then
 * compares the exact file text or the returned ids. Because the YAML is written after the project
 * is open, these tests also rely on the library picking up later changes to the file. The filter
 * and JSON tests near the end work on plain values, with no project.
 */
#include "core/collections/collections.hpp"

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "core/collections/evaluate.hpp"
#include "core/collections/project_fixture.hpp"
#include "core/project/binder/binder_trash.hpp"
#include "core/search/search.hpp"
#include "support/json_check.hpp"

namespace zazuv {
namespace {

using collections::delete_collection;
using collections::eval_collection;
using collections::list_collections;
using collections::preview_query;
using collections::save_collection;

// An empty id asks save_collection for a new collection, while a filled one has to match an item
// in the file. Fuji is the colour that saving leaves out, so expected lines need no color key.
Collection manual(std::string id, std::string name, std::vector<std::string> items = {}) {
  return {std::move(id), std::move(name), CollectionKind::manual, Ink::fuji, std::move(items), std::nullopt};
}

// Items stay empty because the query picks the documents. A nullopt query is legal and is saved as
// a default SmartQuery.
Collection smart(std::string id, std::string name, std::optional<SmartQuery> query) {
  return {std::move(id), std::move(name), CollectionKind::smart, Ink::fuji, {}, std::move(query)};
}

class CollectionsFile : public testing::CollectionsProject {};

TEST_F(CollectionsFile, MissingFileListsNothingAndTheFirstSaveWritesOneLine) {
  auto listed = list_collections(*handle_);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  ::testing::internal::CaptureStderr();
  // Stderr is captured around the save to show that a missing file is an ordinary start and brings
  // no rewrite notice.
  auto saved = save_collection(*handle_, manual("", "Act one", {"x"}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved) << saved.error().message();
  // The id was passed empty, so this one was generated.
  EXPECT_EQ(saved->id.size(), 8u);
  EXPECT_EQ(err, "");
  EXPECT_EQ(collections_text(), "- { id: " + saved->id + ", name: Act one, kind: manual, items: [x] }\n");
  ASSERT_EQ(saved->collections.size(), 1u);
  EXPECT_EQ(saved->collections[0].name, "Act one");

  auto second = save_collection(*handle_, manual("", "Act two"));
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, saved->id);
  EXPECT_EQ(second->collections.size(), 2u);
  // The list in a save reply has to equal a fresh listing, so callers can use it without reading
  // again.
  EXPECT_EQ(list_collections(*handle_).value(), second->collections);
}

TEST_F(CollectionsFile, ALineEditKeepsCommentsBlankLinesAndOtherItems) {
  // Item b covers three lines, so replacing it must remove all three. Item m is unusable because
  // kind names are matched with their capitals, yet its line must survive each edit.
  const std::string before =
      "# my collections\n"
      "- {id: a, name: A, kind: manual}   # first\n"
      "\n"
      "- id: b\n"
      "  name: B\n"
      "  kind: manual\n"
      "- {id: m, kind: Manual}\n";
  put_collections(before);
  auto saved = save_collection(*handle_, manual("b", "B2", {"d1"}));
  ASSERT_TRUE(saved) << saved.error().message();
  // Only the lines of b change, and its block form becomes a single flow line in the same
  // position.
  EXPECT_EQ(collections_text(),
            "# my collections\n"
            "- {id: a, name: A, kind: manual}   # first\n"
            "\n"
            "- { id: b, name: B2, kind: manual, items: [d1] }\n"
            "- {id: m, kind: Manual}\n");
  EXPECT_EQ(saved->collections.size(), 2u);  // the unusable item is kept, not listed

  // The comment after item a shares its line and goes with it, while the blank line below belongs
  // to no item and stays.
  auto left = delete_collection(*handle_, "a");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(collections_text(),
            "# my collections\n"
            "\n"
            "- { id: b, name: B2, kind: manual, items: [d1] }\n"
            "- {id: m, kind: Manual}\n");
}

TEST_F(CollectionsFile, CarriageReturnLineEndsAreKept) {
  // The appended item has to take over the line ends already in use, or the file would end up with
  // a mixture.
  put_collections("- {id: a, name: A, kind: manual}\r\n");
  ASSERT_TRUE(save_collection(*handle_, manual("", "New")));
  const std::string text = collections_text();
  EXPECT_TRUE(text.starts_with("- {id: a, name: A, kind: manual}\r\n- { id: ")) << text;
  EXPECT_TRUE(text.ends_with(", name: New, kind: manual }\r\n")) << text;
}

TEST_F(CollectionsFile, AnUnchangedSaveWritesNothing) {
  // A save compares the parsed collection, not the text. The block layout, the comment and the
  // items key, which means nothing for a smart collection, would all be lost if this save rewrote
  // the item.
  const std::string before = "- id: a   # mine\n  name: A\n  kind: smart\n  query: {text: moon}\n  items: [gone]\n";
  put_collections(before);
  SmartQuery q;
  q.text = "moon";
  auto saved = save_collection(*handle_, smart("a", "A", q));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(collections_text(), before);
}

TEST_F(CollectionsFile, AFileThatCannotBeEditedByLinesIsRewrittenWhole) {
  // The "..." line ends the YAML document, which is enough to rule out editing by lines. The
  // fallback writes the parsed collections afresh, so the marker is gone afterwards.
  put_collections("- {id: a, name: A, kind: manual}\n...\n");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_collection(*handle_, manual("a", "A2")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("collections.yaml: not editable line by line, rewriting the file"), std::string::npos) << err;
  EXPECT_EQ(collections_text(), "- { id: a, name: A2, kind: manual }\n");
}

TEST_F(CollectionsFile, AFileThatIsNoListIsNeverOverwritten) {
  // This is valid YAML, but a mapping at the top level instead of a list. Reading copes by warning
  // and listing nothing; writing must refuse, since a rewrite from that empty list would wipe the
  // user's text.
  const std::string before = "id: a\nkind: manual\n";
  put_collections(before);
  ::testing::internal::CaptureStderr();
  auto listed = list_collections(*handle_);
  auto saved = save_collection(*handle_, manual("", "X"));
  auto deleted = delete_collection(*handle_, "a");
  auto eval = eval_collection(*handle_, "a");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CoreError::Kind::Format);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), CoreError::Kind::Format);
  // Evaluation only reads, so it sees an empty list and reports the id as not found, not a format
  // error.
  ASSERT_FALSE(eval);
  EXPECT_EQ(eval.error().kind(), CoreError::Kind::NotFound);
  EXPECT_NE(err.find("collections.yaml unreadable: not a list of collections"), std::string::npos) << err;
  EXPECT_EQ(collections_text(), before);
}

TEST_F(CollectionsFile, ColourRules) {
  // Purple is no known ink. The saved collection carries fuji, and in that case the unknown word
  // is kept, so an unrelated rename does not lose it.
  put_collections("- {id: a, name: A, kind: manual, color: purple}\n");
  ASSERT_TRUE(save_collection(*handle_, manual("a", "A2")));
  EXPECT_EQ(collections_text(), "- { id: a, name: A2, kind: manual, color: purple }\n");
  Collection c = manual("a", "A2");
  // A real choice other than fuji replaces the unknown word.
  c.color = Ink::koke;
  ASSERT_TRUE(save_collection(*handle_, c));
  EXPECT_EQ(collections_text(), "- { id: a, name: A2, kind: manual, color: koke }\n");
  // Going back to fuji from a known colour drops the key altogether, unlike the purple case above.
  c.color = Ink::fuji;
  ASSERT_TRUE(save_collection(*handle_, c));
  EXPECT_EQ(collections_text(), "- { id: a, name: A2, kind: manual }\n");
}

TEST_F(CollectionsFile, SaveRules) {
  // Blanks and tabs alone count as an empty name, but a usable name is stored untrimmed, as "
  // spaced " shows below.
  auto blank = save_collection(*handle_, manual("", " \t "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(blank.error().message(), CoreError::Invalid("the collection name is empty").message());

  Collection m = manual("", " spaced ", {"d"});
  // A manual collection cannot carry a query, so saving drops it instead of refusing the
  // collection.
  m.query = SmartQuery{"x", false, false, {}, {}};
  auto saved_m = save_collection(*handle_, m);
  ASSERT_TRUE(saved_m);
  EXPECT_EQ(saved_m->collections[0].name, " spaced ");
  EXPECT_FALSE(saved_m->collections[0].query);

  Collection s = smart("", "S", std::nullopt);
  // The reverse holds for a smart collection: its items are dropped and the absent query becomes
  // the default one. It is read at index 1 because new collections go to the end.
  s.items = {"d"};
  auto saved_s = save_collection(*handle_, s);
  ASSERT_TRUE(saved_s);
  EXPECT_TRUE(saved_s->collections[1].items.empty());
  EXPECT_EQ(saved_s->collections[1].query, SmartQuery{});

  // A filled id never creates a collection, so saving one that was deleted meanwhile fails instead
  // of bringing it back.
  auto missing = save_collection(*handle_, manual("nope", "N"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  auto gone = delete_collection(*handle_, "nope");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), CoreError::Kind::NotFound);

  const std::string before = collections_text();
  // "(" is an unclosed group. The pattern is compiled before anything is written, so the file
  // stays as it was.
  auto bad = save_collection(*handle_, smart("", "R", SmartQuery{"(", true, false, {}, {}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(collections_text(), before);
}

// Three manuscript documents chosen so that each query below separates them: one has its match in
// the title, one in the body, one nowhere.
class CollectionsEval : public testing::CollectionsProject {
 protected:
  void add_files() override {
    // The quotes keep the trailing blank of the status through YAML, so a filter matches only if
    // values are trimmed. "Moon" stands in the title alone, not in the body.
    put("manuscript/a.md",
        "---\nid: aaaa1111\ntitle: Moon Rise\nstatus: 'revised '\nsynopsis: night falls\nkeywords: [Night]\n"
        "meta:\n  pov: c1\n---\nThe sky.\n");
    // No title here, and "MOON" is in the body only. The pov list mixes a string with the number 3
    // to test values that are not text.
    put("manuscript/part/b.md", "---\nid: bbbb2222\nlabel: Blue\nmeta:\n  pov: [c2, 3]\n---\nA MOON here.\n");
    put("manuscript/part/c.md", "---\nid: cccc3333\n---\nNothing.\n");
  }

  // A failed query is recorded as a test failure and gives an empty list, so a test that expects
  // no hits cannot pass because of an error.
  std::vector<std::string> preview(const SmartQuery& q) {
    auto r = preview_query(*handle_, q);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<std::string>{};
  }

  // Gives the ids in binder order, the order that query results are compared in. The guard is
  // released on return, before the caller goes on to run a query.
  std::vector<std::string> all() {
    StoreGuard store = project::lock_store_via_handle(*handle_);
    return binder::manuscript_doc_ids(store->index);
  }
};

TEST_F(CollectionsEval, QueriesWithoutTextSelectTheWholeManuscript) {
  ASSERT_EQ(all().size(), 3u);
  EXPECT_EQ(preview(SmartQuery{}), all());
  // Text made of blanks and line feeds counts as no text, not as a search for blanks.
  EXPECT_EQ(preview(SmartQuery{" \n ", false, false, {}, {}}), all());
  // Neither name nor query is given; evaluation still works and treats the absent query as one
  // without conditions.
  put_collections("- {id: s, kind: smart}\n");
  EXPECT_EQ(eval_collection(*handle_, "s").value(), all());
}

TEST_F(CollectionsEval, TextInScopesAndCase) {
  const auto q = [](std::string text, bool regex, bool cs, std::vector<TextScope> scope) {
    return SmartQuery{std::move(text), regex, cs, std::move(scope), {}};
  };
  using V = std::vector<std::string>;
  // An empty scope list means every scope: the first document matches by its title, the second by
  // its body.
  EXPECT_EQ(preview(q("moon", false, false, {})), (V{"aaaa1111", "bbbb2222"}));
  EXPECT_EQ(preview(q("moon", false, false, {TextScope::body})), V{"bbbb2222"});
  // With case respected, "Moon" fits "Moon Rise" but not "MOON".
  EXPECT_EQ(preview(q("Moon", false, true, {})), V{"aaaa1111"});
  EXPECT_EQ(preview(q("NIGHT", false, false, {TextScope::synopsis})), V{"aaaa1111"});
  EXPECT_EQ(preview(q("^c$", true, false, {TextScope::title})), V{"cccc3333"});  // title falls back to the file name
  EXPECT_EQ(preview(q("m[o]+N", true, false, {TextScope::body})), V{"bbbb2222"});
  // The pattern needs a small m and a capital N, so "MOON" matches only while case is ignored, as
  // in the check before.
  EXPECT_TRUE(preview(q("m[o]+N", true, true, {TextScope::body})).empty());
  auto bad = preview_query(*handle_, q("(", true, false, {}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Invalid);
}

TEST_F(CollectionsEval, FrontMatterFilters) {
  using V = std::vector<std::string>;
  const auto f = [](std::map<std::string, std::vector<std::string>> filters) {
    return SmartQuery{std::nullopt, false, false, {}, std::move(filters)};
  };
  // " Revised" has to meet "revised " in the file, so both sides are trimmed and compared without
  // case.
  EXPECT_EQ(preview(f({{"status", {" Revised"}}})), V{"aaaa1111"});
  EXPECT_EQ(preview(f({{"Status", {"Revised"}}})).size(), 3u);  // not a filter key
  EXPECT_EQ(preview(f({{"status", {}}})).size(), 3u);          // no values: no condition
  // Values under one key are alternatives: "blue" is enough although nothing is labelled "red".
  EXPECT_EQ(preview(f({{"label", {"blue", "red"}}})), V{"bbbb2222"});
  // Different keys must all hold. The first document has the keyword but no label, the second the
  // label but no keyword, so nothing is left.
  EXPECT_EQ(preview(f({{"keywords", {"night"}}, {"label", {"blue"}}})), V{});
  // The number 3 in the list is compared by its text.
  EXPECT_EQ(preview(f({{"meta.pov", {"3"}}})), V{"bbbb2222"});
  EXPECT_EQ(preview(f({{"meta.pov", {"c1", "c2"}}})), (V{"aaaa1111", "bbbb2222"}));
  // A key that a document does not have fails the filter; it is not skipped.
  EXPECT_EQ(preview(f({{"meta.place", {"x"}}})), V{});
  // Until the mention index is built nothing mentions anything.
  EXPECT_EQ(preview(f({{"mentions", {"c1"}}})), V{});
}

TEST(CollectionsFilters, AMetaValueMatchesByTheCodexEntrysNames) {
  FrontMatter front;
  front.meta["pov"] = yaml::Generic::of_text("c1");
  // Maps a codex entry's id to the names it goes by, so a filter can give a name where the front
  // matter stores the id "c1".
  const collections::CodexNames names = {{"c1", {"Anna Berg", "Annie"}}, {"c2", {"Bob"}}};
  const auto holds = [&](std::string value) {
    SmartQuery q;
    q.filters["meta.pov"] = {std::move(value)};
    return collections::filters_hold(front, collections::front_filters(q), names);
  };
  EXPECT_TRUE(holds("annie"));
  EXPECT_TRUE(holds(" Anna Berg "));
  // The stored id itself still matches, again without regard to case.
  EXPECT_TRUE(holds("C1"));
  EXPECT_FALSE(holds("bob"));
  // A map holds no single value to compare, so not even the id matches now.
  front.meta["pov"] = yaml::Generic::of_map({});
  EXPECT_FALSE(holds("c1"));
}

TEST_F(CollectionsEval, ManualItemsKeepOnlyManuscriptDocumentsInTheirOrder) {
  const std::string folder = id_of("manuscript/part");
  ASSERT_FALSE(folder.empty());
  {
    // trash_node_locked expects the caller to hold the store lock. The inner block releases it
    // before eval_collection runs.
    StoreGuard store = project::lock_store_via_handle(*handle_);
    ASSERT_TRUE(trash::trash_node_locked(*store, "cccc3333"));
  }
  // The items name a folder, a trashed document and an unknown id, all of which drop out. The
  // repeated bbbb2222 stays, because evaluation does not remove duplicates.
  put_collections("- {id: m, kind: manual, items: [bbbb2222, " + folder +
                  ", cccc3333, nope, aaaa1111, bbbb2222]}\n");
  EXPECT_EQ(eval_collection(*handle_, "m").value(), (std::vector<std::string>{"bbbb2222", "aaaa1111", "bbbb2222"}));
  auto missing = eval_collection(*handle_, "other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
}

TEST_F(CollectionsEval, SearchInACollection) {
  // Unscoped, "moon" would find both aaaa1111 and bbbb2222. Each collection admits one of them, so
  // a scope that was ignored would show up as an extra hit.
  put_collections("- {id: m, kind: manual, items: [bbbb2222]}\n- {id: s, kind: smart, query: {text: sky}}\n");
  SearchQuery q;
  q.text = "moon";
  q.fields = {TextScope::title, TextScope::body};
  const auto docs_of = [&](std::string id) {
    q.scope.value = SearchScope::Collection{std::move(id)};
    auto r = search::run_search(*handle_, q);
    std::vector<std::string> out;
    // An error becomes a list entry, so the comparison fails with its message in the output.
    if (!r) return std::vector<std::string>{"error: " + r.error().message()};
    for (const SearchDoc& d : r->docs) out.push_back(d.id);
    return out;
  };
  EXPECT_EQ(docs_of("m"), std::vector<std::string>{"bbbb2222"});
  EXPECT_EQ(docs_of("s"), std::vector<std::string>{"aaaa1111"});
  q.scope.value = SearchScope::Collection{"nope"};
  auto missing = search::run_search(*handle_, q);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
}

TEST(CollectionRecords, JsonForm) {
  using testing::outcome;
  using testing::parsed;
  // Text may be left out and reads as absent, but filters is required even when empty. The keys
  // come in as z, a and go out sorted as a, z, since filters is an ordered map.
  auto q = json::read<SmartQuery>(parsed(R"({"regex":false,"case":true,"scope":["body"],"filters":{"z":["1"],"a":[]}})"));
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->text);
  EXPECT_EQ(json::to_json(*q), R"({"text":null,"regex":false,"case":true,"scope":["body"],"filters":{"a":[],"z":["1"]}})");
  EXPECT_EQ(outcome<SmartQuery>(R"({"regex":false,"case":true,"scope":[]})"), "missing field `filters`");

  auto c = json::read<Collection>(parsed(R"({"id":"a","name":"A","kind":"smart","color":"fuji","items":[]})"));
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->query);
  // An absent query is written as null, not left out, so reading accepts a gap that writing never
  // produces.
  EXPECT_EQ(json::to_json(*c), R"({"id":"a","name":"A","kind":"smart","color":"fuji","items":[],"query":null})");
  // The reader is strict where the YAML file is lenient: a miscapitalised kind or a null colour
  // fails the whole record.
  EXPECT_NE(outcome<Collection>(R"({"id":"a","name":"A","kind":"Smart","color":"fuji","items":[]})"), "ok");
  EXPECT_NE(outcome<Collection>(R"({"id":"a","name":"A","kind":"smart","color":null,"items":[]})"), "ok");

  SearchScope scope{SearchScope::Collection{"c1"}};
  EXPECT_EQ(json::to_json(scope), R"({"kind":"collection","id":"c1"})");
}

}  // namespace
}  // namespace zazuv
