/*
 * Checks the stored memory of a scene: the fingerprint taken from its title and body, the state
 * found by comparing a record with the present text, and the written file. record_of builds a
 * record that matches its text, and the tests then alter the text, the record or the written JSON.
 * An exact hash match gives fresh, while the looser fingerprint decides between changed and stale.
 * The file tests write a record and read it back by id.
 */
#include "core/ai/memory.hpp"

#include <gtest/gtest.h>

#include "base/fs/read_only_file_access.hpp"
#include "core/ai/memfile.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::memory {
namespace {

using memfile::fingerprint;
using memfile::fingerprint_words;

constexpr std::string_view kScene =
    "The ferry came in low and late, its deck slick with the grey spray of the strait. Tobin Vale "
    "stood at the rail with his collar up and watched the island rise out of the mist: first the "
    "black rocks, then the white tower, then the huddle of roofs below it.";

TEST(Fingerprint, TextWithoutWordsHashesTheSingleValueZero) {
  // Neither the empty title nor the dots hold a word. Word 0 of the result is a count, here 1, and
  // the 64 words after it are the low halves of 64-bit hashes. As text that makes "v1:" plus 65
  // words of 8 hex digits, 3 + 520 characters.
  auto fp = fingerprint_words("", "  ...  ");
  EXPECT_EQ(fp[0], 1u);
  for (std::uint64_t i = 0; i < 64; ++i)
    EXPECT_EQ(fp[i + 1], static_cast<std::uint32_t>(memfile::splitmix64(memfile::splitmix64(i)))) << i;
  std::string text = fingerprint("", "");
  EXPECT_EQ(text.size(), 3u + 520u);
  EXPECT_TRUE(text.starts_with("v1:00000001"));
}

TEST(Fingerprint, SplitMix64MatchesThePublishedSequence) {
  // The first outputs of the reference generator seeded with 0.
  EXPECT_EQ(memfile::splitmix64(0), 0xE220A8397B1DCDAFull);
  // SplitMix64 adds its increment before mixing, so passing the increment itself as the state
  // gives the second output for the seed 0.
  EXPECT_EQ(memfile::splitmix64(0x9E3779B97F4A7C15ull), 0x6E789E6AA1B965F4ull);
}

TEST(Fingerprint, ParsesOnlyItsOwnForm) {
  std::string good = fingerprint("Title", std::string(kScene));
  auto parsed = memfile::parse_fingerprint(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, fingerprint_words("Title", std::string(kScene)));
  EXPECT_FALSE(memfile::parse_fingerprint("v2:" + good.substr(3)));
  EXPECT_FALSE(memfile::parse_fingerprint(good.substr(0, good.size() - 1)));
  std::string bad = good;
  // Index 10 is the last digit of the first word, after the 3 characters of the prefix. The length
  // stays right, so the bad digit alone must cause the refusal.
  bad[10] = 'g';
  EXPECT_FALSE(memfile::parse_fingerprint(bad));
}

TEST(Fingerprint, CaseAndPunctuationDoNotMatterButWordsDo) {
  EXPECT_EQ(fingerprint("T", "Storm, at SEA!"), fingerprint("t", "storm at sea"));
  EXPECT_NE(fingerprint("T", "storm at sea"), fingerprint("T", "storm at see"));
}

SceneMemory record_of(std::string_view title, std::string_view body) {
  SceneMemory m;
  m.id = "sd2k8m4q";
  // Hash and shape come from the same title and body, so the record counts as fresh until one side
  // is altered.
  m.hash = content_hash(title, body);
  m.shape = fingerprint(title, body);
  m.summary = "s";
  return m;
}

TEST(SceneState, FreshChangedStaleMissing) {
  const std::string body(kScene);
  SceneMemory m = record_of("Ferry", body);
  EXPECT_EQ(scene_state(nullptr, "Ferry", body), SceneState::missing);
  EXPECT_EQ(scene_state(&m, "Ferry", body), SceneState::fresh);

  std::string retyped = body;
  // One word of many differs: the hash no longer matches, but enough of the fingerprint does for
  // the record to stay usable.
  retyped.replace(retyped.find("grey"), 4, "gray");
  EXPECT_EQ(scene_state(&m, "Ferry", retyped), SceneState::changed);
  EXPECT_TRUE(is_current(SceneState::changed));

  EXPECT_EQ(scene_state(&m, "Ferry", "Something else entirely happens here now."), SceneState::stale);
  EXPECT_FALSE(is_current(SceneState::stale));

  SceneMemory no_shape = m;
  // Without a shape there is no way to measure nearness, so the one-word change that was "changed"
  // above is now stale.
  no_shape.shape.reset();
  EXPECT_EQ(scene_state(&no_shape, "Ferry", retyped), SceneState::stale);

  // A very short scene is never near: any change makes it stale.
  SceneMemory tiny = record_of("A", "b c");
  EXPECT_EQ(scene_state(&tiny, "A", "b d"), SceneState::stale);
}

TEST(SceneMemoryFile, ReadingRules) {
  SceneMemory m = record_of("Ferry", std::string(kScene));
  m.who = {AiMemoryRef{"ct4v9z2c", std::nullopt}, AiMemoryRef{std::nullopt, "Harrow"}};
  m.changes = {"a", "b"};
  std::string text = write_scene_memory(m);
  EXPECT_TRUE(text.ends_with("}\n"));
  // An unset "when" is written as null, whereas an unset shape is left out altogether, as checked
  // below.
  EXPECT_NE(text.find("\n  \"when\": null,\n"), std::string::npos);
  auto back = parse_scene_memory(text, "sd2k8m4q");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->who.size(), 2u);
  EXPECT_EQ(back->who[1].name, "Harrow");
  EXPECT_EQ(back->shape, m.shape);

  m.shape.reset();
  std::string without_shape = write_scene_memory(m);
  EXPECT_EQ(without_shape.find("shape"), std::string::npos);
  EXPECT_TRUE(parse_scene_memory(without_shape, "sd2k8m4q"));

  EXPECT_FALSE(parse_scene_memory(text, "other000"));
  std::string v2 = text;
  v2.replace(v2.find("\"v\": 1"), 6, "\"v\": 2");
  EXPECT_FALSE(parse_scene_memory(v2, "sd2k8m4q"));
  std::string no_hash = text;
  // The new key has the same length and leaves the JSON well formed, so the refusal comes from the
  // missing hash and not from a syntax error.
  no_hash.replace(no_hash.find("\"hash\""), 6, "\"hush\"");
  EXPECT_FALSE(parse_scene_memory(no_hash, "sd2k8m4q"));
  std::string bad_provider = text;
  // record_of sets no provider, so this leans on the default that gets written. If that default
  // changes, find returns npos and replace throws std::out_of_range.
  bad_provider.replace(bad_provider.find("\"anthropic\""), 11, "\"someone\"");
  EXPECT_FALSE(parse_scene_memory(bad_provider, "sd2k8m4q"));
  EXPECT_FALSE(parse_scene_memory("{\"v\":1,\"v\":1}", "sd2k8m4q"));
  EXPECT_FALSE(parse_scene_memory("not json", "sd2k8m4q"));
}

TEST(SceneMemoryFile, LoadsFromTheProjectFolderOnly) {
  testing::TempDir dir;
  ReadOnlyFileAccess files;
  SceneMemory m = record_of("Ferry", std::string(kScene));
  m.hash = "0000";  // out of date: still loads
  testing::put_file(scene_file(dir.path(), "sd2k8m4q"), write_scene_memory(m));
  auto loaded = load_scene_memory(files, dir.path(), "sd2k8m4q");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->hash, "0000");
  EXPECT_FALSE(load_scene_memory(files, dir.path(), "missing1"));
  EXPECT_FALSE(load_scene_memory(files, dir.path(), "../sd2k8m4q"));

  std::filesystem::create_symlink(scene_file(dir.path(), "sd2k8m4q"), scene_file(dir.path(), "linked01"));
  EXPECT_FALSE(load_scene_memory(files, dir.path(), "linked01"));
}

}  // namespace
}  // namespace zazuv::memory
