/*
 * Tests applying a replacement to chosen search hits in a project on disk. Each test runs a
 * search, turns its hits into references, thins or repeats them as a user ticking boxes might, and
 * hands them to replace_apply with the same query. The results are checked in the files, in the
 * reply and, after a successful replacement, through a new search on the same handle.
 */
#include "core/search/replace_apply.hpp"

#include <gtest/gtest.h>

#include "base/json/args.hpp"

#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/search/search.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::put_file;
using testing::slurp;

// Mixes a CRLF and an LF line end, which must both survive. "Moonlight" must not match as a whole
// word, and the synopsis has a "moon" that must stay because no test searches that field.
constexpr std::string_view kA = "---\nid: aaaa1111\ntitle: Moon Rise\nsynopsis: the moon comes up\n---\nThe moon rose.\r\nMoonlight, moon.\n";
constexpr std::string_view kB = "---\nid: bbbb2222\ntitle: B\n---\n# moon\n\nNo change for the moon here.\n";

class ReplaceApply : public ::testing::Test {
 protected:
  // The documents are written before the project is opened, so that opening it puts them in the
  // index and id_of can find them.
  void SetUp() override {
    ASSERT_TRUE(project::create(tmp_ / "book", "Book"));
    put_file(tmp_ / "book/manuscript/a.md", kA);
    put_file(tmp_ / "book/manuscript/b.md", kB);
    auto loaded = project::open(tmp_ / "book");
    ASSERT_TRUE(loaded) << loaded.error().message();
    handle_ = loaded->handle;
    a_ = id_of("manuscript/a.md");
    b_ = id_of("manuscript/b.md");
  }

  // Holds the store lock only for the lookup. An unknown path gives an empty id.
  std::string id_of(std::string_view path) {
    StoreGuard store = project::lock_store_via_handle(*handle_);
    return store::id_by_path(store->index, path).value_or("");
  }

  // Searches one document for whole words, ignoring case. With no fields given, only the body is
  // searched.
  SearchQuery query(std::string text, std::string_view doc, std::vector<TextScope> fields = {}) {
    SearchQuery q;
    q.text = std::move(text);
    q.whole_word = true;
    q.fields = std::move(fields);
    q.scope.value = SearchScope::Docs{{std::string(doc)}};
    return q;
  }

  // Ticks each hit of the query, in the order the search returns them; the tests then edit this
  // list.
  std::vector<HitRef> refs(const SearchQuery& q) {
    std::vector<HitRef> out;
    const auto found = search::run_search(*handle_, q);
    EXPECT_TRUE(found);
    if (!found) return out;
    for (const SearchDoc& d : found->docs) {
      for (const SearchHit& h : d.hits) out.push_back({d.id, h.field, h.start, h.end});
    }
    return out;
  }

  testing::TempDir tmp_;
  HandlePtr handle_;
  std::string a_, b_;
};

TEST_F(ReplaceApply, WritesTheTickedHitsAndLeavesTheRestByteForByte) {
  const SearchQuery q = query("moon", a_, {TextScope::body, TextScope::title});
  std::vector<HitRef> ticked = refs(q);
  ASSERT_EQ(ticked.size(), 3u);  // "Moon" of the title, "moon" twice in the body
  ticked.erase(ticked.begin() + 1);  // the first body hit stays
  ticked.push_back(ticked.back());   // a repeat counts once
  const auto r = search::replace_apply(*handle_, q, "sun", ticked);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->replaced, 2u);
  EXPECT_EQ(r->skipped, 0u);
  EXPECT_FALSE(r->checkpoint);  // no open history
  EXPECT_FALSE(r->version);
  ASSERT_EQ(r->changed.size(), 1u);
  EXPECT_EQ(r->changed[0].id, a_);
  EXPECT_EQ(slurp(tmp_ / "book/manuscript/a.md"),
            "---\nid: aaaa1111\ntitle: sun Rise\nsynopsis: the moon comes up\n---\nThe moon rose.\r\nMoonlight, sun.\n");
  EXPECT_EQ(slurp(tmp_ / "book/manuscript/b.md"), kB);
  // The store holds what the disk holds.
  const SearchResults after = *search::run_search(*handle_, query("sun", a_, {TextScope::title, TextScope::body}));
  EXPECT_EQ(after.total, 2u);
  EXPECT_EQ(after.docs[0].title, "sun Rise");
  // The new body has five words, and 12 + 14 = 26 characters without blanks and line ends.
  EXPECT_EQ(r->changed[0].counts, (Counts{5, 26}));
  const std::string reply = json::to_json(*r);
  EXPECT_TRUE(reply.starts_with(R"({"replaced":2,"skipped":0,"checkpoint":null,"version":null,"changed":[{"id":")"))
      << reply;
  EXPECT_NE(reply.find(R"(,"tree":{"manuscript":)"), std::string::npos);
}

TEST_F(ReplaceApply, RegexGroupsAndHitsThatNoLongerMatch) {
  SearchQuery q = query("(\\w+) (moon)", b_);
  q.regex = true;
  q.whole_word = false;
  const std::vector<HitRef> ticked = refs(q);
  ASSERT_EQ(ticked.size(), 1u);  // "the moon"; "# moon" has no word before the blank
  const auto r = search::replace_apply(*handle_, q, "$2 of $1", ticked);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(slurp(tmp_ / "book/manuscript/b.md"), "---\nid: bbbb2222\ntitle: B\n---\n# moon\n\nNo change for moon of the here.\n");
  // Ticked before an edit made outside: the hit is gone and nothing is written.
  const SearchQuery plain = query("moon", a_);
  const std::vector<HitRef> stale = refs(plain);
  // The second blank moves "moon" from 4 to 5, so the reference 4 to 8 no longer fits a match, and
  // the second hit's line is gone. Both count as skipped, which shows that the file is read again
  // before replacing.
  put_file(tmp_ / "book/manuscript/a.md", "---\nid: aaaa1111\ntitle: Moon Rise\n---\nThe  moon rose.\n");
  const auto none = search::replace_apply(*handle_, plain, "sun", stale);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->replaced, 0u);
  EXPECT_EQ(none->skipped, 2u);
  EXPECT_TRUE(none->changed.empty());
  EXPECT_EQ(slurp(tmp_ / "book/manuscript/a.md"), "---\nid: aaaa1111\ntitle: Moon Rise\n---\nThe  moon rose.\n");
  // The reply carries the tree even when nothing was written.
  EXPECT_FALSE(none->tree.manuscript.children.empty());
}

// A missing file is an error and not a skipped hit, although the references were valid when they
// were made.
TEST_F(ReplaceApply, AMissingFileEndsTheStepWithItsError) {
  const SearchQuery q = query("moon", a_);
  const std::vector<HitRef> ticked = refs(q);
  std::filesystem::remove(tmp_ / "book/manuscript/a.md");
  const auto r = search::replace_apply(*handle_, q, "sun", ticked);
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(tmp_ / "book/manuscript/b.md"), kB);
}

}  // namespace
}  // namespace zazuv
