/*
 * Tests the search in layers. The first tests compile a query and run it over single strings,
 * checking matches, positions, context, replacement text and broken patterns. The SearchStore
 * fixture then builds a small binder in memory and searches it through a project handle, which
 * adds scopes, field order and the hit limit. The last tests read and write the JSON records that
 * carry queries and results.
 */
#include "core/search/search.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/json_check.hpp"

#include "base/json/args.hpp"
#include "base/unicode.hpp"
#include "core/project/project_store.hpp"
#include "core/search/compiled_query.hpp"
#include "core/search/find_hits.hpp"

namespace zazuv {
namespace {

using testing::parsed;

using search::find_in_text;

// Leaves fields and scope at their defaults, which mean the body only and the whole manuscript
// without the trash.
SearchQuery query(std::string text, bool regex = false, bool case_ = false, bool whole_word = false) {
  SearchQuery q;
  q.text = std::move(text);
  q.regex = regex;
  q.case_ = case_;
  q.whole_word = whole_word;
  return q;
}

// The matched texts of a query in one text, or the error message.
std::vector<std::string> matches(const SearchQuery& q, std::string_view text) {
  // Compiling has three outcomes: an error, an empty optional when there is no text to look for,
  // or a usable query. Errors come back as a single entry starting with "error: ", so a test can
  // compare them like matches.
  auto compiled = search::compile_query(q);
  if (!compiled) return {"error: " + compiled.error().message()};
  if (!*compiled) return {};
  auto hits = find_in_text(text, TextScope::body, **compiled, std::nullopt, 100);
  if (!hits) return {"error: " + hits.error().message()};
  std::vector<std::string> out;
  for (const auto& h : *hits) out.push_back(h.hit.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(SearchMatch, LiteralRegexCaseAndWholeWords) {
  struct Case {
    SearchQuery q;
    std::string text;
    Texts found;
  };
  // Some expected results are easy to misread. "straße" does not find "STRASSE", as ß is not
  // folded to two letters. An apostrophe ends a word, but an accented letter, a plain letter or a
  // digit next to the match does not. In "aaaaa" the hits are 0 to 2 and 2 to 4, and the last
  // letter is left over.
  const std::vector<Case> cases = {
      {query("a.b"), "a.b axb", {"a.b"}},
      {query("a.b", true), "a.b axb", {"a.b", "axb"}},
      {query("(x)[y]{2}$^|\\"), "(x)[y]{2}$^|\\", {"(x)[y]{2}$^|\\"}},
      {query("anna"), "Anna ANNA anna", {"Anna", "ANNA", "anna"}},
      {query("anna", false, true), "Anna ANNA anna", {"anna"}},
      {query("straße"), "STRASSE Straße", {"Straße"}},
      {query("art", false, false, true), "art art. start artist (art)", {"art", "art", "art"}},
      {query("été", false, false, true), "l'été", {"été"}},
      {query("été", false, false, true), "l'étéa l'été1", {}},
      // leftmost, without overlaps; empty matches are never hits
      {query("aa"), "aaaaa", {"aa", "aa"}},
      {query("x*", true), "axxbx", {"xx", "x"}},
      // "$" only at the very end, "." not across a line feed
      {query("end$", true), "end\nend", {"end"}},
      {query("a.b", true), "a\nb", {}},
      {query("", true), "anything", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q.text + " in " + c.text);
    EXPECT_EQ(matches(c.q, c.text), c.found);
  }
}

TEST(SearchMatch, PositionsLinesAndContext) {
  const auto compiled = *search::compile_query(query("fox"));
  // Runs the query on a text that holds exactly one match and returns that hit.
  auto one = [&](std::string_view text) {
    auto hits = find_in_text(text, TextScope::title, *compiled, std::nullopt, 10);
    EXPECT_TRUE(hits && hits->size() == 1u);
    return hits->front().hit;
  };
  const SearchHit first = one("fox jumps");
  EXPECT_EQ(first.before, "");
  EXPECT_EQ(first.line, 1u);
  EXPECT_EQ(first.after, " jumps");
  EXPECT_EQ(first.field, TextScope::title);
  // an emoji counts two units
  const SearchHit emoji = one("\U0001F600 é fox");
  // The emoji takes two units and the blank, é and blank one each, so "fox" starts at 5.
  EXPECT_EQ(emoji.start, 5u);
  EXPECT_EQ(emoji.end, 8u);
  const SearchHit third = one("one\r\ntwo\r\nthe fox\r\nnext");
  // A CRLF counts as one line end, and its carriage return must not show up in the text after the
  // hit.
  EXPECT_EQ(third.line, 3u);
  EXPECT_EQ(third.before, "the ");
  EXPECT_EQ(third.after, "");
  const std::string long_line = std::string(100, 'x') + "fox" + std::string(100, 'y');
  const SearchHit deep = one(long_line);
  // The context is cut to 40 characters on each side, while start still counts from the beginning
  // of the text.
  EXPECT_EQ(deep.before, std::string(40, 'x'));
  EXPECT_EQ(deep.after, std::string(40, 'y'));
  EXPECT_EQ(deep.start, 100u);
  // 40 characters, not bytes
  const SearchHit wide = one(std::string("ab") + [] {
    std::string s;
    for (int i = 0; i < 45; ++i) s += "é";
    return s;
  }() + "fox");
  // Of the 45 é the last 40 are kept. They take 80 bytes, so a cut made by bytes would keep only
  // 20.
  EXPECT_EQ(unicode::utf16_length(wide.before), 40u);
}

TEST(SearchMatch, ReplacementsExpandGroupsOnlyForRegex) {
  // Returns the replacement worked out for each hit; the text itself is not changed.
  auto previews = [](const SearchQuery& q, std::string_view text, std::string replacement) {
    const auto compiled = *search::compile_query(q);
    std::vector<std::string> out;
    const auto hits = find_in_text(text, TextScope::body, *compiled, replacement, 10);
    for (const auto& h : *hits) {
      out.push_back(*h.hit.replacement);
    }
    return out;
  };
  EXPECT_EQ(previews(query("(\\w+) (\\w+)", true), "hello world, big cat", "$2 $1"),
            (Texts{"world hello", "cat big"}));
  // Groups are found by name or number, and "$$" gives one dollar sign. The missing groups $9 and
  // ${nope} become empty, while $x stays as written, hence the two hyphens in a row before it.
  EXPECT_EQ(previews(query("(?<first>\\w)(\\w)", true), "ab", "${first}-${2}-$$-$9-$x-${nope}"),
            (Texts{"a-b-$--$x-"}));
  // In a literal query "$1" is plain text, even though the searched text contains brackets.
  EXPECT_EQ(previews(query("(a)"), "(a)", "$1"), (Texts{"$1"}));
}

TEST(SearchMatch, InvalidAndHostilePatterns) {
  // check_regex returns the message of a bad pattern and nothing for a good one. compile_query
  // must pass on the same message inside its own error.
  const auto message = search::check_regex("(unclosed");
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("missing closing parenthesis"), std::string::npos);
  EXPECT_FALSE(search::check_regex("(\\p{L}+)\\s$"));
  const auto bad = search::compile_query(query("(unclosed", true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Invalid);
  EXPECT_NE(bad.error().message().find(*message), std::string::npos);
  // Nested repetition against a near miss backtracks without end: the
  // engine's limit stops it and the search fails instead of hanging.
  const auto started = std::chrono::steady_clock::now();
  const Texts hostile = matches(query("(a+)+$", true), std::string(5000, 'a') + "b");
  ASSERT_EQ(hostile.size(), 1u);
  EXPECT_TRUE(hostile[0].starts_with("error: ")) << hostile[0];
  // A wide bound, meant to catch a search that hangs and not to measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// The hits keep the offsets of the original text, though each "Eva" is one byte shorter than what
// it replaces, so apply_hits must not let earlier replacements shift later ones. The last hit
// stands after an emoji of four bytes and two units, which fails if units are used as bytes.
TEST(SearchMatch, ApplyingHitsChangesOnlyTheirBytes) {
  const std::string text = "Anna met anna.\r\nANNA left; \xF0\x9F\x98\x80 anna";
  const auto compiled = *search::compile_query(query("anna", false, false, true));
  auto hits = *find_in_text(text, TextScope::body, *compiled, std::string("Eva"), 100);
  ASSERT_EQ(hits.size(), 4u);
  hits.erase(hits.begin() + 1);  // not ticked
  EXPECT_EQ(search::apply_hits(text, hits), "Eva met anna.\r\nEva left; \xF0\x9F\x98\x80 Eva");
}

// A binder in memory: manuscript > Part (p) > a, b; manuscript > c; trash: t.
class SearchStore : public ::testing::Test {
 protected:
  // Builds the store directly, without files. The handle shares the cell, so a test can change a
  // document through cell_ and the next search sees it.
  void SetUp() override {
    cell_ = std::make_shared<StoreCell>();
    BinderIndex& index = cell_->store.index;
    index.root = "root";
    add_folder("root", "manuscript", {"p", "c"}, std::nullopt);
    add_folder("p", "manuscript/Part", {"a", "b"}, "root");
    add_doc("a", "manuscript/Part/a.md", "p", "Moon title", "the moon and the sea", "a moon synopsis");
    add_doc("b", "manuscript/Part/b.md", "p", "Other", "no hit here", std::nullopt);
    add_doc("c", "manuscript/c.md", "root", "C", "moon moon", std::nullopt);
    add_doc("t", "trash/t.md", std::nullopt, "T", "moon in the trash", std::nullopt);
    // A trashed document is both flagged on its entry and listed in the index, so the two have to
    // be set together.
    index.entries.at("t").in_trash = true;
    index.trash = {"t"};
    handle_.store = cell_;
  }

  // Neither helper links entries to each other: the parent given here and the children list of
  // that parent must be kept in step by the caller.
  void add_folder(std::string id, std::string path, std::vector<std::string> children,
                  std::optional<std::string> parent) {
    IndexEntry e;
    e.id = id;
    e.path = std::move(path);
    e.children = std::move(children);
    e.parent = std::move(parent);
    e.part = FolderPart{};
    cell_->store.index.entries.emplace(id, std::move(e));
  }

  // Documents go through make_doc_entry instead of being filled in by hand, so whatever it derives
  // from the front matter and body fits them. Tests that assign body later bypass it.
  void add_doc(std::string id, std::string path, std::optional<std::string> parent, std::string title,
               std::string body, std::optional<std::string> synopsis) {
    IndexEntry e;
    e.id = id;
    e.path = std::move(path);
    e.parent = std::move(parent);
    FrontMatter fm;
    fm.title = std::move(title);
    fm.synopsis = std::move(synopsis);
    e.part = project::make_doc_entry("", std::move(fm), std::move(body));
    cell_->store.index.entries.emplace(id, std::move(e));
  }

  Result<SearchResults> search(SearchQuery q) { return search::run_search(handle_, q); }

  // Flattens the results to "id:field" in the order found. The quotes around the field come from
  // its JSON form.
  static std::vector<std::string> where(const SearchResults& r) {
    std::vector<std::string> out;
    for (const SearchDoc& d : r.docs) {
      for (const SearchHit& h : d.hits) out.push_back(d.id + ":" + std::string(json::to_json(h.field)));
    }
    return out;
  }

  std::shared_ptr<StoreCell> cell_;
  ProjectHandle handle_;
};

TEST_F(SearchStore, FieldsInTheirFixedOrderAndTheManuscriptOnly) {
  SearchQuery q = query("moon");
  const SearchResults body_only = *search(q);
  // Document a comes before c because the binder lists its folder first. Its title also has
  // "moon", but the title is not searched by default.
  EXPECT_EQ(where(body_only), (Texts{"a:\"body\"", "c:\"body\"", "c:\"body\""}));
  EXPECT_EQ(body_only.total, 3u);
  EXPECT_FALSE(body_only.truncated);
  EXPECT_EQ(body_only.docs[0].title, "Moon title");
  EXPECT_EQ(body_only.docs[0].path, "manuscript/Part/a.md");
  EXPECT_FALSE(body_only.docs[0].hits[0].replacement);
  // The order and the repeat are deliberate: fields are searched as title, synopsis, body whatever
  // the query says, and a field named twice gives its hits once.
  q.fields = {TextScope::body, TextScope::title, TextScope::title, TextScope::synopsis};
  EXPECT_EQ(where(*search(q)),
            (Texts{"a:\"title\"", "a:\"synopsis\"", "a:\"body\"", "c:\"body\"", "c:\"body\""}));
  const SearchResults preview = *search::replace_preview(handle_, q, "sun");
  EXPECT_EQ(*preview.docs[0].hits[0].replacement, "sun");
}

TEST_F(SearchStore, Scopes) {
  SearchQuery q = query("moon");
  q.scope.value = SearchScope::Folders{{"p"}};
  EXPECT_EQ(where(*search(q)), (Texts{"a:\"body\""}));
  q.scope.value = SearchScope::Docs{{"c", "t", "b"}};  // the trashed one is not searched
  EXPECT_EQ(where(*search(q)), (Texts{"c:\"body\"", "c:\"body\""}));
  // One unknown id fails the whole search, although the other folder could have been searched.
  q.scope.value = SearchScope::Folders{{"p", "nope"}};
  const auto missing = search(q);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
}

// The scope names a document that does not exist, yet the result is empty and not an error: with
// no text to look for, the scope does not matter.
TEST_F(SearchStore, EmptyTextFindsNothingWhateverTheSettings) {
  SearchQuery q = query("", true, true, true);
  q.scope.value = SearchScope::Docs{{"nope"}};
  const SearchResults r = *search(q);
  EXPECT_TRUE(r.docs.empty());
  EXPECT_EQ(r.total, 0u);
  EXPECT_FALSE(r.truncated);
}

TEST_F(SearchStore, StopsAtTheHitLimit) {
  std::string many;
  for (int i = 0; i < 700; ++i) many += "moon ";
  cell_->store.index.entries.at("a").doc()->body = many;
  cell_->store.index.entries.at("c").doc()->body = many;
  // There are 1400 matches. Document a uses up 700 of the 1000 allowed, which leaves 300 for c.
  const SearchResults r = *search(query("moon"));
  EXPECT_EQ(r.total, 1000u);
  EXPECT_TRUE(r.truncated);
  ASSERT_EQ(r.docs.size(), 2u);
  EXPECT_EQ(r.docs[0].hits.size(), 700u);
  EXPECT_EQ(r.docs[1].hits.size(), 300u);
  // Exactly as many as the limit is not truncated.
  cell_->store.index.entries.at("c").doc()->body = many.substr(0, 300 * 5);
  const SearchResults exact = *search(query("moon"));
  EXPECT_EQ(exact.total, 1000u);
  EXPECT_FALSE(exact.truncated);
  // No limit for applying.
  const auto all = search::find_hits(cell_->store, query("moon"), std::string("x"), std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->docs[0].hits.size() + all->docs[1].hits.size(), 1000u);
}

TEST(SearchRecords, ReadQueriesAndRefs) {
  // Keys may come in any order, and the ids are ignored because the kind is manuscript. The JSON
  // key "case" fills case_.
  const auto q = json::read<SearchQuery>(parsed(
      R"({"scope":{"kind":"manuscript","ids":["x"]},"fields":[],"whole_word":false,"case":true,"regex":false,"text":"a"})"));
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->case_);
  EXPECT_TRUE(std::holds_alternative<SearchScope::Manuscript>(q->scope.value));
  const auto docs = json::read<SearchScope>(parsed(R"({"kind":"docs","ids":["a","b"]})"));
  ASSERT_TRUE(docs);
  EXPECT_EQ(std::get<SearchScope::Docs>(docs->value).ids, (Texts{"a", "b"}));
  const auto no_ids = json::read<SearchScope>(parsed(R"({"kind":"docs"})"));
  ASSERT_FALSE(no_ids);
  EXPECT_EQ(no_ids.error().message, "missing field `ids`");
  EXPECT_FALSE(json::read<SearchScope>(parsed(R"({"ids":[]})")));
  // Offsets must fit in 32 bits and the field must be a known one. The order of start and end is
  // not checked while reading, so the last reference is accepted although it ends before it
  // starts.
  EXPECT_FALSE(json::read<HitRef>(parsed(R"({"doc":"a","field":"body","start":4294967296,"end":1})")));
  EXPECT_FALSE(json::read<HitRef>(parsed(R"({"doc":"a","field":"head","start":0,"end":1})")));
  EXPECT_TRUE(json::read<HitRef>(parsed(R"({"doc":"a","field":"title","start":4294967295,"end":1})")));
}

// Pins the exact key order of the reply. A hit from a plain search has no replacement and writes
// null there, so the key is present in both kinds of result.
TEST(SearchRecords, WriteResultsWithNullReplacements) {
  SearchResults r;
  r.docs.push_back({"a", "A", "manuscript/a.md", {SearchHit{TextScope::body, 0, 3, 1, "", "fox", " ran", {}}}});
  r.total = 1;
  EXPECT_EQ(json::to_json(r),
            R"({"docs":[{"id":"a","title":"A","path":"manuscript/a.md","hits":[{"field":"body","start":0,"end":3,)"
            R"("line":1,"before":"","text":"fox","after":" ran","replacement":null}]}],"total":1,"truncated":false})");
  EXPECT_EQ(json::to_json(SearchResults{}), R"({"docs":[],"total":0,"truncated":false})");
}

}  // namespace
}  // namespace zazuv
