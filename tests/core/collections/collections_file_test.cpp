/*
 * Tests reading collections.yaml into a document, writing collections back, and editing the file's
 * text in place. Each list item becomes either a stored collection or, if it cannot be used, its
 * raw YAML value, so its position and content survive a save. A stored collection holds what was
 * understood next to the keys and values that were not, and rendering draws on both. An in-place
 * edit replaces or adds the lines of one item and gives nothing when the text's items cannot be
 * matched to the document.
 */
#include "core/collections/collections_file.hpp"

#include <gtest/gtest.h>

#include "core/collections/collections.hpp"
#include "core/collections/project_fixture.hpp"

namespace zazuv {
namespace {

using collections::parse_document;

// Throws when the index is out of range or the item was kept as a raw value, so a wrongly read
// item fails the test.
const StoredCollection& stored(const CollectionsDocument& doc, std::size_t i) {
  return std::get<StoredCollection>(doc.entries.at(i));
}

TEST(CollectionsParse, TopLevelShapes) {
  struct Case {
    std::string_view text;
    std::optional<std::string> error;  // none: parses
    std::size_t entries = 0;
  };
  // An empty text, a lone comment and a YAML null all mean no collections; a mapping or a plain
  // word at the top is an error.
  const Case cases[] = {
      {"", std::nullopt, 0},
      {"# nothing yet\n", std::nullopt, 0},
      {"~\n", std::nullopt, 0},
      {"- {id: a, kind: manual}\n- {id: b, kind: smart}\n", std::nullopt, 2},
      {"id: a\nkind: manual\n", "not a list of collections", 0},
      {"just text\n", "not a list of collections", 0},
  };
  for (const Case& c : cases) {
    const auto doc = parse_document(c.text);
    if (c.error) {
      ASSERT_FALSE(doc) << c.text;
      EXPECT_EQ(doc.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(doc) << c.text << doc.error();
      EXPECT_EQ(doc->entries.size(), c.entries) << c.text;
    }
  }
  EXPECT_FALSE(parse_document("- [unclosed\n"));
}

TEST(CollectionsParse, UnusableItemsAreKeptVerbatimWithAWarning) {
  ::testing::internal::CaptureStderr();
  // Five of the six items are unusable: a plain word, a missing id, a blank id, a kind in the
  // wrong letter case and a missing kind.
  const auto doc = parse_document(
      "- just a word\n"
      "- {name: no id}\n"
      "- {id: '  ', kind: manual}\n"
      "- {id: m1, kind: Manual}\n"
      "- {id: m2}\n"
      "- {id: ok, kind: manual}\n");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(doc);
  // Unusable items keep their places, so the good one is still at index 5.
  ASSERT_EQ(doc->entries.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<yaml::Value>(doc->entries[i])) << i;
  EXPECT_EQ(stored(*doc, 5).current.id, "ok");
  EXPECT_NE(err.find("collections.yaml: an entry that is not a mapping was skipped"), std::string::npos) << err;
  EXPECT_NE(err.find("collections.yaml: an entry without an `id` was skipped"), std::string::npos) << err;
  EXPECT_NE(err.find("collections.yaml: `m1` has unknown kind Some(\"Manual\"), skipped"), std::string::npos) << err;
  EXPECT_NE(err.find("collections.yaml: `m2` has unknown kind None, skipped"), std::string::npos) << err;
}

TEST(CollectionsParse, RedactedKindWarningNamesNoValue) {
  ::testing::internal::CaptureStderr();
  // The second argument asks for redaction: the warning then names neither the id nor the kind,
  // unlike the one for `m1` above.
  EXPECT_TRUE(parse_document("- {id: secret, kind: Manual}\n", true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("collections.yaml: an entry of an unknown kind was skipped"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret"), std::string::npos) << err;
}

TEST(CollectionsParse, FieldsAreReadAsTexts) {
  const auto doc = parse_document(
      "- id: 7\n"
      "  name: 1984\n"
      "  kind: manual\n"
      "  color: ' koke '\n"
      "  items: [a, 12, true, [x], {k: v}]\n"
      "  zeta: 1\n"
      "  alpha: [2]\n"
      "- id: s\n"
      "  kind: smart\n"
      "  items: [ignored]\n"
      "  query:\n"
      "    text: moon\n"
      "    regex: 'true'\n"
      "    case: true\n"
      "    scope: [body, Title, title]\n"
      "    filters: {status: Draft, keywords: [a, b]}\n"
      "    extra: 1\n"
      "- {id: single, kind: manual, items: one, color: purple}\n"
      "- {id: noq, kind: smart, query: [not, a, mapping]}\n");
  ASSERT_TRUE(doc) << doc.error();
  const StoredCollection& m = stored(*doc, 0);
  EXPECT_EQ(m.current.id, "7");
  EXPECT_EQ(m.current.name, "1984");
  EXPECT_EQ(m.current.color, Ink::koke);
  // Number and boolean become texts; the nested list and the mapping are left out, so three of
  // five remain.
  EXPECT_EQ(m.current.items, (std::vector<std::string>{"a", "12", "true"}));
  EXPECT_FALSE(m.current.query);
  EXPECT_EQ(m.other_keys.size(), 2u);
  // Unknown keys are held in sorted order, so alpha comes first although zeta is written first.
  EXPECT_EQ(m.other_keys.begin()->first, "alpha");

  const StoredCollection& s = stored(*doc, 1);
  // Items count only for manual collections, as a query does only for smart ones.
  EXPECT_TRUE(s.current.items.empty());
  ASSERT_TRUE(s.current.query);
  EXPECT_EQ(s.current.query->text, "moon");
  EXPECT_FALSE(s.current.query->regex);  // only the boolean true counts
  EXPECT_TRUE(s.current.query->case_);
  // Scope names are matched by exact case. `Title` is set aside as unread, and the `title` after
  // it is accepted.
  EXPECT_EQ(s.current.query->scope, (std::vector{TextScope::body, TextScope::title}));
  ASSERT_EQ(s.unread_scope.size(), 1u);
  EXPECT_EQ(s.unread_scope[0].text, "Title");
  // A filter given as a single text becomes a list of one.
  EXPECT_EQ(s.current.query->filters.at("status"), std::vector<std::string>{"Draft"});
  EXPECT_EQ(s.current.query->filters.at("keywords"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.other_query_keys.count("extra"), 1u);
  // Right after reading, the copy of what was read equals the current values. Later edits touch
  // only current, so the two can be compared to see what changed.
  EXPECT_EQ(s.as_read, s.current);

  const StoredCollection& one = stored(*doc, 2);
  // A single text in place of the list is taken as its only item.
  EXPECT_EQ(one.current.items, std::vector<std::string>{"one"});
  // An unknown colour falls back to fuji, and the original word is kept beside it for writing
  // back.
  EXPECT_EQ(one.current.color, Ink::fuji);
  ASSERT_TRUE(one.unread_color);
  EXPECT_EQ(one.unread_color->text, "purple");

  // A query that is not a mapping gives the default query, not a missing one.
  EXPECT_EQ(stored(*doc, 3).current.query, SmartQuery{});
}

TEST(CollectionsRender, FlowFormWithOnlyTheKeysThatSaySomething) {
  StoredCollection sc;
  sc.current = {"c1", "One", CollectionKind::manual, Ink::fuji, {"a", "b"}, std::nullopt};
  sc.as_read = sc.current;
  // The colour is not written because fuji is the default.
  EXPECT_EQ(collections::render_collection(sc), "{ id: c1, name: One, kind: manual, items: [a, b] }");

  sc.current.kind = CollectionKind::smart;
  sc.current.query = SmartQuery{"  ", false, false, {}, {}};
  // The items are still set but are not written for a smart collection. A query with blank text
  // and otherwise default values says nothing, so its key is left out.
  EXPECT_EQ(collections::render_collection(sc), "{ id: c1, name: One, kind: smart }");
  sc.current.query = SmartQuery{"moon", true, true, {TextScope::title}, {{"status", {"Draft"}}}};
  sc.current.color = Ink::shu;
  EXPECT_EQ(collections::render_collection(sc),
            "{ id: c1, name: One, kind: smart, color: shu, query: { text: moon, regex: true, case: true, scope: "
            "[title], filters: { status: [Draft] } } }");
}

TEST(CollectionsRender, UnreadColourAndScopeKeptWhileUnchanged) {
  auto doc = parse_document("- {id: a, kind: smart, color: purple, query: {scope: [Body, title]}}\n");
  ASSERT_TRUE(doc);
  StoredCollection& sc = std::get<StoredCollection>(doc->entries[0]);
  // The missing name is written as an empty text. Scopes that were understood come first and
  // unread ones after them, so the order differs from the source.
  EXPECT_EQ(collections::render_collection(sc),
            "{ id: a, name: '', kind: smart, color: purple, query: { scope: [title, Body] } }");
  sc.current.color = Ink::ai;
  sc.current.query->text = "x";
  // The new colour displaces the unread `purple`. The unread `Body` goes too, although only the
  // query's text was changed and not its scope.
  EXPECT_EQ(collections::render_collection(sc), "{ id: a, name: '', kind: smart, color: ai, query: { text: x, scope: [title] } }");
}

TEST(CollectionsRender, AnApostropheInAPlainKeyDoesNotShiftTheBraceSpacing) {
  // The apostrophe in `it's` belongs to a plain key and opens no quotation, while the braces in
  // '1}' and '{x}' are inside real quotes. Mixing the two up would misjudge which braces belong to
  // the YAML. The second item has an unknown kind, so the raw form is covered as well.
  const auto doc = parse_document("- id: a\n  kind: smart\n  it's: x\n  note: '1}'\n- {id: c, kind: Manual, it's: '{x}'}\n");
  ASSERT_TRUE(doc);
  const std::string fresh = collections::render_items(*doc, "\n");
  const auto back = parse_document(fresh);
  ASSERT_TRUE(back) << fresh;
  // Checked by reading the result again and comparing entries, so the exact layout is left open.
  EXPECT_TRUE(collections::same_entries(*doc, *back)) << fresh;
}

TEST(CollectionsEdit, SpansDecideWhetherALineEditIsPossible) {
  auto doc = parse_document("- {id: a, kind: manual}\n- {id: b, kind: manual}\n");
  ASSERT_TRUE(doc);
  // Replaces the item at index 1, b, of a document with two entries; the text passed in stands for
  // the file.
  const auto edit = [&](std::string_view text) {
    return collections::edit_in_place(text, *doc, CollectionsChange::replace, 1, "\n");
  };
  // Only the lines of b change, from block form to one flow line. The comments, the blank line and
  // a's own spelling stay.
  EXPECT_EQ(edit("# top\n- {id: a, kind: manual}\n\n- id: b\n  kind: manual\n# end\n"),
            "# top\n- {id: a, kind: manual}\n\n- { id: b, name: '', kind: manual }\n# end\n");
  EXPECT_FALSE(edit("  - {id: a}\n- {id: b}\n"));          // indented line first
  EXPECT_FALSE(edit("---\n- {id: a}\n- {id: b}\n"));       // document marker
  EXPECT_FALSE(edit("- {id: a}\n"));                       // one span for two entries
  // When appending, the document already holds the new item and the text does not yet, so one span
  // for two entries is right here. The text lacks a final line break, which is added before the
  // new line.
  EXPECT_EQ(collections::edit_in_place("- {id: a}", *doc, CollectionsChange::append, 1, "\n"),
            "- {id: a}\n- { id: b, name: '', kind: manual }\n");
}

}  // namespace
}  // namespace zazuv
