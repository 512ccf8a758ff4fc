#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdio>

#include "core/minisign/minisign.hpp"
#include "core/packs/grammar.hpp"
#include "packs_fixture.hpp"
#include "support/net/fake_server.hpp"
#include "support/fault_file_access.hpp"

namespace zazuv::packs {
namespace {

using namespace testing;
using thesaurus::derive_index;
using zazuv::testing::put_file;
using zazuv::testing::slurp;

const PackInfo& info(const PacksStatus& st, PackId id) { return st.packs[index_of(id)]; }

std::string b3sum(const std::filesystem::path& p) {
  std::string cmd = "b3sum --no-names " + zazuv::testing::shell_quote(p.string());
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[128];
  while (f && fgets(buf, sizeof buf, f)) out += buf;
  if (f) pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(PackState, StartsFromWhatIsOnDisk) {
  {
    ServiceFixture f;
    auto s = f.make();
    auto st = status(*s);
    ASSERT_EQ(st.packs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(st.packs[i].id, kPackIds[i]);
      EXPECT_EQ(st.packs[i].state, PackState::not_installed);
    }
    EXPECT_FALSE(std::filesystem::exists(f.folder()));
  }
  {
    ServiceFixture f;
    put_file(f.folder() / "packs.json", "{}");
    auto s = f.make();
    EXPECT_FALSE(std::filesystem::exists(f.folder() / "packs.json.corrupt"));
  }
  {
    // An entry without its archive is forgotten; an archive without an entry
    // does not count as installed.
    ServiceFixture f;
    const std::string meta = R"({"version":"1","bytes":1,"blake3":"x","installed_at":"t"})";
    put_file(f.folder() / "packs.json", R"({"installed":{"en-grammar":)" + meta + R"(,"id-grammar":)" + meta +
                                            R"(},"custom_words":["Kata"]})");
    put_file(f.folder() / "en-grammar.zip", "z");
    put_file(f.folder() / "en-thesaurus.zip", "z");
    auto s = f.make();
    auto st = status(*s);
    EXPECT_EQ(info(st, PackId::en_grammar).state, PackState::installed);
    EXPECT_EQ(info(st, PackId::en_grammar).version, "1");
    EXPECT_EQ(info(st, PackId::id_grammar).state, PackState::not_installed);
    EXPECT_EQ(info(st, PackId::en_thesaurus).state, PackState::not_installed);
    EXPECT_EQ(st.custom_words, (std::vector<std::string>{"Kata"}));
    ASSERT_TRUE(remove_pack(*s, PackId::en_thesaurus).has_value());
    EXPECT_EQ(slurp(f.folder() / "packs.json"),
              "{\n  \"installed\": {\n    \"en-grammar\": {\n      \"version\": \"1\",\n      \"bytes\": 1,\n"
              "      \"blake3\": \"x\",\n      \"installed_at\": \"t\"\n    }\n  },\n  \"custom_words\": [\n"
              "    \"Kata\"\n  ],\n  \"ignored_rules\": []\n}\n");
  }
}

TEST(PackState, UnreadableFileIsSetAside) {
  for (std::string bad : {std::string(R"({"installed":{"en-grammar":{"version":"1","bytes":1,"installed_at":"t"}}})"),
                          std::string(R"({"installed":{"fr-grammar":{}}})"),
                          std::string(R"({"custom_words":[],"custom_words":[]})"), std::string("[")}) {
    ServiceFixture f;
    put_file(f.folder() / "packs.json", bad);
    ::testing::internal::CaptureStderr();
    auto s = f.make();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("packs: packs.json unreadable, backed up to packs.json.corrupt"), std::string::npos) << bad;
    EXPECT_EQ(slurp(f.folder() / "packs.json.corrupt"), bad);
    EXPECT_TRUE(status(*s).custom_words.empty());
  }
}

TEST(Dictionary, WordsAndTheirLimits) {
  ServiceFixture f;
  auto s = f.make();
  ASSERT_TRUE(add_dict_word(*s, "  Colour ").has_value());
  const auto events_after_first = f.events->count();
  EXPECT_EQ(add_dict_word(*s, "colour")->custom_words, (std::vector<std::string>{"Colour"}));
  EXPECT_EQ(f.events->count(), events_after_first);  // nothing changed, nothing told
  ASSERT_TRUE(add_dict_word(*s, "banana").has_value());
  ASSERT_TRUE(add_dict_word(*s, "Apple").has_value());
  EXPECT_EQ(status(*s).custom_words, (std::vector<std::string>{"Apple", "banana", "Colour"}));
  EXPECT_EQ(remove_dict_word(*s, "COLOUR")->custom_words, (std::vector<std::string>{"Apple", "banana"}));

  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";  // two bytes each
  EXPECT_TRUE(add_dict_word(*s, eighty).has_value());
  for (std::string bad : {eighty + "x", std::string("   ")})
    EXPECT_EQ(add_dict_word(*s, bad).error(), CoreError::Invalid("invalid dictionary word"));

  auto& words = s->state.file.custom_words;
  while (words.size() < kMaxDictWords) words.push_back("w" + std::to_string(words.size()));
  EXPECT_EQ(add_dict_word(*s, "one-more").error(), CoreError::Invalid("personal dictionary is full"));
  EXPECT_TRUE(add_dict_word(*s, "APPLE").has_value());  // already there: no limit applies
  words.pop_back();
  EXPECT_TRUE(add_dict_word(*s, "one-more").has_value());
  EXPECT_EQ(words.size(), kMaxDictWords);
  // What was saved reads back.
  auto saved = parse_state(slurp(f.folder() / "packs.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->custom_words.size(), kMaxDictWords);
}

TEST(Dictionary, IgnoredRulesAndTheirLimits) {
  ServiceFixture f;
  auto s = f.make();
  ASSERT_TRUE(ignore_rule(*s, "apple").has_value());
  ASSERT_TRUE(ignore_rule(*s, "Zed").has_value());
  ASSERT_TRUE(ignore_rule(*s, "Foo").has_value());
  const auto before = f.events->count();
  ASSERT_TRUE(ignore_rule(*s, "Foo").has_value());
  EXPECT_EQ(f.events->count(), before);
  EXPECT_EQ(status(*s).ignored_rules, (std::vector<std::string>{"Foo", "Zed", "apple"}));
  EXPECT_EQ(restore_rule(*s, "FOO")->ignored_rules.size(), 3u);
  EXPECT_EQ(f.events->count(), before);

  EXPECT_TRUE(ignore_rule(*s, std::string(80, 'r')).has_value());
  std::string two_byte;
  for (int i = 0; i < 41; ++i) two_byte += "\u00e9";
  for (std::string bad : {std::string(81, 'r'), two_byte, std::string(" \t ")})
    EXPECT_EQ(ignore_rule(*s, bad).error(), CoreError::Invalid("invalid rule name"));

  auto& rules = s->state.file.ignored_rules;
  while (rules.size() < kMaxIgnoredRules) rules.push_back("rule" + std::to_string(rules.size()));
  EXPECT_EQ(ignore_rule(*s, "new").error(), CoreError::Invalid("ignored rules limit reached"));
  EXPECT_TRUE(ignore_rule(*s, "Zed").has_value());
  rules.pop_back();
  EXPECT_TRUE(ignore_rule(*s, "new").has_value());
}

TEST(Dictionary, FailedSaveKeepsTheChangeInMemory) {
  ServiceFixture f;
  put_file(f.dir / "packs", "a file where the folder should be");
  auto s = f.make();
  EXPECT_FALSE(add_dict_word(*s, "kata").has_value());
  EXPECT_EQ(status(*s).custom_words, (std::vector<std::string>{"kata"}));
  EXPECT_EQ(f.events->count(), 0u);
}

TEST(Verify, SignatureRules) {
  const std::string bytes = "archive bytes";
  const std::string key = signing_key().public_text();
  const std::string good = signature(bytes, "en-grammar_3.2.0.zip", "3.2.0");
  auto b64 = [](std::string_view s) {
    std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  };
  EXPECT_EQ(verify_signature(key, good, bytes, PackId::en_grammar, std::nullopt), "3.2.0");
  EXPECT_EQ(verify_signature(b64(key), b64(good), bytes, PackId::en_grammar, "3.2.0"), "3.2.0");

  MinisignKey other;
  struct Case {
    const char* name;
    std::string key;
    std::string sig;
    PackId id;
    std::optional<std::string_view> expected;
  } cases[] = {
      {"legacy", key, signature(bytes, "en-grammar_3.2.0.zip", "3.2.0", true), PackId::en_grammar, std::nullopt},
      {"foreign key", other.public_text(), good, PackId::en_grammar, std::nullopt},
      {"empty key", "", good, PackId::en_grammar, std::nullopt},
      {"other pack", key, good, PackId::id_grammar, std::nullopt},
      {"not a zip name", key, signature(bytes, "en-grammar_3.2.0.tar", "3.2.0"), PackId::en_grammar, std::nullopt},
      {"below lowest", key, signature(bytes, "en-grammar_3.1.zip", "3.1.9"), PackId::en_grammar, std::nullopt},
      {"empty version", key, signature(bytes, "en-grammar_3.2.zip", " "), PackId::en_grammar, std::nullopt},
      {"not the manifest's", key, signature(bytes, "en-grammar_3.3.zip", "3.3"), PackId::en_grammar, "3.2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verify_signature(c.key, c.sig, bytes, c.id, c.expected), std::unexpected(PackFailure::bad_signature))
        << c.name;
  // Of repeated fields the last counts.
  auto repeated = signing_key().sign(bytes, "file:x.zip\tversion:1\tfile:en-grammar_4.zip\tversion:4");
  EXPECT_EQ(verify_signature(key, repeated, bytes, PackId::en_grammar, std::nullopt), "4");
}

TEST(Verify, VersionsAndAddresses) {
  EXPECT_TRUE(version_at_least("2025.1.0", "2025.1"));
  EXPECT_TRUE(version_at_least(" 2025 ", "2025.0"));
  EXPECT_TRUE(version_at_least("2025.10", "2025.9"));
  EXPECT_FALSE(version_at_least("2025.0", "2025.1"));
  EXPECT_FALSE(version_at_least("2025.x", "2025"));
  EXPECT_FALSE(version_at_least("", "0"));
  EXPECT_FALSE(version_at_least("1..2", "1"));

  const std::string https = "https://updates.zazuv.invalid/packs.json";
  EXPECT_TRUE(url_allowed("https://updates.zazuv.invalid/a.zip", https));
  EXPECT_TRUE(url_allowed("https://cdn.updates.zazuv.invalid/a.zip", https));
  EXPECT_TRUE(url_allowed("https://updates.zazuv.invalid:443/a.zip", https));
  EXPECT_FALSE(url_allowed("https://updates.zazuv.invalid:8443/a.zip", https));
  EXPECT_FALSE(url_allowed("http://updates.zazuv.invalid/a.zip", https));
  EXPECT_FALSE(url_allowed("https://evilupdates.zazuv.invalid/a.zip", https));
  EXPECT_FALSE(url_allowed("https://example.com/a.zip", https));
  const std::string local = "http://127.0.0.1:4567/packs.json";
  EXPECT_TRUE(url_allowed("http://127.0.0.1:4567/files/a.zip", local));
  EXPECT_FALSE(url_allowed("http://127.0.0.1:4568/a.zip", local));
  EXPECT_FALSE(url_allowed("https://127.0.0.1:4567/a.zip", local));
}

TEST(Grammar, WasmModuleChecks) {
  EXPECT_EQ(grammar::extract_wasm(wasm_archive()), std::string("\0asm\x01\0\0\0", 8));
  struct Case {
    std::string archive;
    const char* message;
  } cases[] = {
      {wasm_archive(std::string("\0asm\x02\0\0\0", 8)), "invalid wasm binary in grammar pack"},
      {wasm_archive(std::string("\0asm\x01\0\0", 7)), "invalid wasm binary in grammar pack"},
      {zazuv::testing::make_zip({{"other.wasm", "x"}}), "grammar pack is missing radav_idorov.wasm"},
      {"not a zip", "invalid grammar pack archive"},
  };
  for (const auto& c : cases) EXPECT_EQ(grammar::extract_wasm(c.archive).error(), CoreError::Invalid(c.message));
}

// The archive with its first member's uncompressed size rewritten to
// `declared`, in the local and the central header alike.
std::string with_declared_size(std::string zip, std::uint32_t declared) {
  auto put = [&](std::size_t at) {
    for (int k = 0; k < 4; ++k) zip[at + k] = static_cast<char>((declared >> (8 * k)) & 0xff);
  };
  put(22);
  put(zip.rfind(std::string_view("PK\x01\x02", 4)) + 24);
  return zip;
}

TEST(Grammar, MemberSizesAreCheckedDeclaredAndRead) {
  const std::string over_json(grammar::kMaxIdGrammarBytes + 1, ' ');
  const std::string over_wasm = std::string("\0asm\x01\0\0\0", 8) + std::string(grammar::kMaxWasmBytes, '\0');
  const auto json_zip = [](const std::string& b) { return zazuv::testing::make_zip({{"id_grammar.json", b}}); };
  struct Case {
    const char* name;
    Result<std::string> got;
    const char* message;
  } cases[] = {
      {"json declared over", grammar::load_id_grammar(json_zip(over_json)), "Indonesian grammar pack exceeds size limit"},
      {"json declared small, read over", grammar::load_id_grammar(with_declared_size(json_zip(over_json), 2)),
       "Indonesian grammar pack exceeds size limit"},
      {"wasm declared over", grammar::extract_wasm(wasm_archive(over_wasm)), "grammar pack wasm exceeds size limit"},
      {"wasm declared small, read over", grammar::extract_wasm(with_declared_size(wasm_archive(over_wasm), 8)),
       "invalid wasm binary in grammar pack"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.error(), CoreError::Invalid(c.message)) << c.name;
}

std::string id_grammar(std::string_view stopwords = R"(["yang"])", std::string_view v = "1",
                       std::string_view phrases = "{}") {
  return R"({"v":)" + std::string(v) + R"(,"kata_baku":{"zat":"z","apotik":"apotek"},"kata_baku_phrases":)" +
         std::string(phrases) +
         R"(,"di_locations":["rumah"],"di_valid_words":["dia"],"di_verbs":["makan"],)"
         R"("pleonasms":[["naik ke atas","naik"]],"plural_quantifiers":["para"],"lexical_reduplications":["kupu-kupu"],)"
         R"("dialogue_tags":["kata"],"crutch_words":["sangat"],"extra":true,"stopwords":)" +
         std::string(stopwords) + "}";
}

TEST(Grammar, IndonesianDataIsCheckedAndWrittenAgain) {
  auto out = grammar::normalise_id_grammar(id_grammar());
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out,
            R"({"v":1,"kata_baku":{"apotik":"apotek","zat":"z"},"kata_baku_phrases":{},"di_locations":["rumah"],)"
            R"("di_valid_words":["dia"],"di_verbs":["makan"],"pleonasms":[["naik ke atas","naik"]],)"
            R"("plural_quantifiers":["para"],"lexical_reduplications":["kupu-kupu"],"dialogue_tags":["kata"],)"
            R"("crutch_words":["sangat"],"stopwords":["yang"]})");
  const char* schema = "Indonesian grammar pack schema or bounds check failed";
  const char* shape = "Indonesian grammar pack JSON is invalid";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {id_grammar(R"(["yang"])", "2"), schema},
      {id_grammar("[]"), schema},
      {id_grammar(R"(["yang "])"), schema},
      {id_grammar("[\"" + std::string(129, 'a') + "\"]"), schema},
      {id_grammar(R"(["a\u0085b"])"), schema},
      {id_grammar(R"([1])"), shape},
      {id_grammar(R"(["yang"])", "1", R"({"a b":"c","a b":"d"})"), shape},
      {id_grammar().replace(id_grammar().find("[\"naik ke atas\",\"naik\"]"), 22, "[\"naik\"]"), shape},
      {"\xff", "Indonesian grammar pack is not valid UTF-8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(grammar::normalise_id_grammar(c.text).error(), CoreError::Invalid(c.message)) << c.text;
  EXPECT_TRUE(grammar::normalise_id_grammar(id_grammar("[\"" + std::string(128, 'a') + "\"]")).has_value());
}

TEST(Install, ImportVerifiesInstallsAndChecksBeforeEachUse) {
  ServiceFixture f;
  auto s = f.make();
  const auto archive = wasm_archive();
  put_file(f.dir / "in" / "en-grammar_3.2.0.zip", archive);
  put_file(f.dir / "in" / "en-grammar_3.2.0.zip.sig", signature(archive, "en-grammar_3.2.0.zip", "3.2.0"));

  auto st = import_pack(*s, PackId::en_grammar, f.dir / "in" / "en-grammar_3.2.0.zip", std::nullopt);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(info(*st, PackId::en_grammar).state, PackState::installed);
  EXPECT_EQ(info(*st, PackId::en_grammar).version, "3.2.0");
  EXPECT_EQ(info(*st, PackId::en_grammar).installed_bytes, archive.size());
  auto saved = parse_state(slurp(f.folder() / "packs.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->installed.at(PackId::en_grammar).blake3, b3sum(f.folder() / "en-grammar.zip"));
  EXPECT_EQ(grammar_wasm(*s, PackId::en_grammar), "AGFzbQEAAAA=");
  EXPECT_EQ(grammar_wasm(*s, PackId::id_grammar).error(), CoreError::Invalid("only the grammar pack provides wasm"));
  EXPECT_EQ(grammar_json(*s, PackId::id_grammar).error(), CoreError::NotFound("Indonesian grammar pack is not installed"));

  // The same size, other bytes: refused before it is read as a pack.
  auto altered = archive;
  altered[altered.size() - 1] = static_cast<char>(altered.back() ^ 1);
  put_file(f.folder() / "en-grammar.zip", altered);
  EXPECT_EQ(grammar_wasm(*s, PackId::en_grammar).error(),
            CoreError::Invalid("installed grammar pack failed integrity check"));

  // A restart reads the record back.
  auto again = f.make();
  EXPECT_EQ(info(status(*again), PackId::en_grammar).version, "3.2.0");
}

TEST(Install, ImportRefusalsChangeNothing) {
  ServiceFixture f;
  auto s = f.make();
  const auto thes = thesaurus_archive();
  const auto in = f.dir / "in";
  put_file(in / "en.zip", thes);
  put_file(in / "en.zip.sig", signature(thes, "en-thesaurus_2025.1.zip", "2025.1"));
  put_file(in / "legacy.sig", signature(thes, "en-thesaurus_2025.1.zip", "2025.1", true));
  put_file(in / "bad.sig", "\xff\xfe");
  {
    // A valid signature behind a long untrusted comment: only the first
    // 16,384 bytes are read, and they do not verify.
    auto sig = signature(thes, "en-thesaurus_2025.1.zip", "2025.1");
    sig.insert(sig.find('\n'), std::string(20000, 'x'));
    put_file(in / "long.sig", sig);
  }
  const auto broken = zazuv::testing::make_zip({{"thesaurus.json", R"({"v":3,"s":[],"i":{}})"}});
  put_file(in / "broken.zip", broken);
  put_file(in / "broken.zip.sig", signature(broken, "en-thesaurus_2025.1.zip", "2025.1"));

  struct Case {
    PackId id;
    std::string archive;
    std::optional<std::string> sig;
    CoreError error;
  } cases[] = {
      {PackId::id_thesaurus, "en.zip", std::nullopt, CoreError::Invalid("pack signature could not be verified")},
      {PackId::en_thesaurus, "en.zip", "legacy.sig", CoreError::Invalid("pack signature could not be verified")},
      {PackId::en_thesaurus, "en.zip", "missing.sig",
       CoreError::Invalid("missing signature file (.sig) beside the pack")},
      {PackId::en_thesaurus, "en.zip", "bad.sig", CoreError::Invalid("signature file is not valid UTF-8")},
      {PackId::en_thesaurus, "en.zip", "long.sig", CoreError::Invalid("pack signature could not be verified")},
      {PackId::en_thesaurus, "broken.zip", std::nullopt,
       CoreError::Invalid("pack archive is damaged or incompatible")},
  };
  for (const auto& c : cases) {
    std::optional<std::filesystem::path> sig;
    if (c.sig) sig = in / *c.sig;
    auto r = import_pack(*s, c.id, in / c.archive, sig);
    ASSERT_FALSE(r.has_value()) << c.archive;
    EXPECT_EQ(r.error(), c.error) << c.archive << " " << r.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(f.folder()));
  EXPECT_EQ(f.events->count(), 0u);

  ServiceFixture keyless;
  auto k = keyless.make("");
  EXPECT_EQ(import_pack(*k, PackId::en_thesaurus, in / "en.zip", std::nullopt).error(),
            CoreError::Invalid("pack signature could not be verified"));
}

PackManifestEntry entry_for(const std::string& archive, std::string file, std::string version) {
  PackManifestEntry e;
  e.version = version;
  e.url = "https://updates.zazuv.invalid/files/" + file;
  e.signature = signature(archive, file, version);
  e.bytes = archive.size();
  return e;
}

TEST(Download, InstallsFromTheManifestAndLooksUp) {
  ServiceFixture f;
  auto s = f.make();
  auto src = std::make_shared<MemorySource>();
  src->archive = thesaurus_archive("cheerful");
  src->manifest["en-thesaurus"] = entry_for(src->archive, "en-thesaurus_2025.2.zip", "2025.2");
  auto started = start_download(s, PackId::en_thesaurus, src);
  EXPECT_EQ(info(started, PackId::en_thesaurus).state, PackState::downloading);
  auto st = settled(*s, PackId::en_thesaurus);
  EXPECT_EQ(info(st, PackId::en_thesaurus).state, PackState::installed);
  EXPECT_EQ(info(st, PackId::en_thesaurus).version, "2025.2");
  EXPECT_EQ(info(st, PackId::en_thesaurus).available_version, "2025.2");
  EXPECT_EQ(info(st, PackId::en_thesaurus).progress, std::nullopt);

  auto r = lookup_thesaurus(*s, "Cheerful", "id");  // Indonesian asked, only English installed
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lang, "en");
  EXPECT_EQ(r->lemma, "cheerful");
  ASSERT_EQ(r->senses.size(), 1u);
  EXPECT_EQ(r->senses[0].synonyms, (std::vector<std::string>{"glad"}));

  // Removed: the cached thesaurus goes with it.
  ASSERT_TRUE(remove_pack(*s, PackId::en_thesaurus).has_value());
  auto gone = lookup_thesaurus(*s, "cheerful", "fr");
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->installed);
  EXPECT_EQ(gone->lang, std::nullopt);
}

// The index made at install answers the first look-up of a later start; one
// that was changed, removed or made from another archive is made again from
// the verified archive, and a changed archive is still refused.
TEST(Install, ThesaurusIndexIsMadeAtInstallAndRemadeWhenItDoesNotHold) {
  ServiceFixture f;
  const std::string archive = thesaurus_archive("cheerful");
  ASSERT_TRUE(install(*f.make(), PackId::en_thesaurus, "2025.2", archive, nullptr).has_value());
  const auto index_file = f.folder() / "en-thesaurus.index";
  ASSERT_TRUE(std::filesystem::exists(index_file));
  const std::string made = slurp(index_file);
  const auto senses_after_start = [&] {
    auto r = lookup_thesaurus(*f.make(), "cheerful", "en");
    EXPECT_TRUE(r.has_value());
    return r ? r->senses : std::vector<ThesaurusSense>{};
  };
  const auto want = senses_after_start();
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(want[0].synonyms, (std::vector<std::string>{"glad"}));

  std::string changed = made;
  changed[changed.size() - 2] ^= 0x01;
  std::string other = derive_index(*thesaurus::load(thesaurus_archive("merry")).value(), std::string(64, 'a'));
  for (const std::optional<std::string>& left : {std::optional<std::string>(changed), std::optional<std::string>(other),
                                                  std::optional<std::string>()}) {
    if (left) put_file(index_file, *left);
    else std::filesystem::remove(index_file);
    EXPECT_EQ(senses_after_start(), want);
    EXPECT_EQ(slurp(index_file), made);  // made again for the next start
  }

  // The archive itself changed under a good index: refused as before.
  std::string bad = archive;
  bad[bad.size() / 2] ^= 0x01;
  put_file(f.folder() / "en-thesaurus.zip", bad);
  EXPECT_EQ(lookup_thesaurus(*f.make(), "cheerful", "en").error(),
            CoreError::Invalid("installed thesaurus pack failed integrity check"));

  ASSERT_TRUE(remove_pack(*f.make(), PackId::en_thesaurus).has_value());
  EXPECT_FALSE(std::filesystem::exists(index_file));
}

TEST(Download, CancelKeepsTheEarlierVersion) {
  ServiceFixture f;
  auto s = f.make();
  const auto old_archive = wasm_archive();
  put_file(f.dir / "old.zip", old_archive);
  put_file(f.dir / "old.zip.sig", signature(old_archive, "en-grammar_3.2.0.zip", "3.2.0"));
  ASSERT_TRUE(import_pack(*s, PackId::en_grammar, f.dir / "old.zip", std::nullopt).has_value());

  auto src = std::make_shared<MemorySource>();
  src->archive = wasm_archive(std::string("\0asm\x01\0\0\0newer", 13));
  src->manifest["en-grammar"] = entry_for(src->archive, "en-grammar_3.3.0.zip", "3.3.0");
  src->hold = true;
  start_download(s, PackId::en_grammar, src);
  EXPECT_EQ(info(start_download(s, PackId::en_grammar, src), PackId::en_grammar).state,
            PackState::downloading);  // a second start is no second download
  src->wait_started();
  auto during = cancel_download(*s, PackId::en_grammar);
  EXPECT_EQ(info(during, PackId::en_grammar).state, PackState::downloading);
  auto st = settled(*s, PackId::en_grammar);
  EXPECT_EQ(info(st, PackId::en_grammar).state, PackState::installed);
  EXPECT_EQ(info(st, PackId::en_grammar).failure, std::nullopt);
  EXPECT_EQ(info(st, PackId::en_grammar).version, "3.2.0");
  EXPECT_EQ(slurp(f.folder() / "en-grammar.zip"), old_archive);
  EXPECT_EQ(grammar_wasm(*s, PackId::en_grammar), "AGFzbQEAAAA=");
}

// A manifest server that takes the connection and never answers: the
// cancel (also the one at exit) stops the manifest fetch as it stops the
// archive's, and the pack is back where it was.
TEST(Download, ACancelStopsAManifestFetchThatGetsNoAnswer) {
  zazuv::testing::net::FakeServer fake;
  fake.silent("/manifest.json");
  fake.start();
  ServiceFixture f;
  auto s = f.make();
  start_download(s, PackId::en_grammar, http_source(fake.url("/manifest.json")));
  for (int i = 0; i < 2500 && fake.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(info(cancel_download(*s, PackId::en_grammar), PackId::en_grammar).state, PackState::downloading);
  auto st = settled(*s, PackId::en_grammar);
  EXPECT_EQ(info(st, PackId::en_grammar).state, PackState::not_installed);
  EXPECT_EQ(info(st, PackId::en_grammar).failure, std::nullopt);
}

// An answer cut at the manifest cap fails by its status first: a long
// error page is the server's failure, a long manifest a bad one.
TEST(Download, AManifestCutAtTheCapFailsByItsStatus) {
  const std::string long_body(600'000, 'x');
  for (const auto& [status, failure] : {std::pair{503, PackFailure::server}, std::pair{200, PackFailure::bad_manifest}}) {
    zazuv::testing::net::FakeServer fake;
    fake.answer("/manifest.json", status, long_body);
    fake.start();
    ServiceFixture f;
    auto s = f.make();
    start_download(s, PackId::en_grammar, http_source(fake.url("/manifest.json")));
    auto st = settled(*s, PackId::en_grammar);
    EXPECT_EQ(info(st, PackId::en_grammar).state, PackState::failed) << status;
    EXPECT_EQ(info(st, PackId::en_grammar).failure, failure) << status;
  }
}

TEST(Download, FailuresEndInTheirStates) {
  const auto archive = wasm_archive();
  auto good = entry_for(archive, "en-grammar_3.2.0.zip", "3.2.0");
  struct Case {
    const char* name;
    std::function<void(PackManifestEntry&)> edit;
    PackFailure failure;
  } cases[] = {
      {"other domain", [](auto& e) { e.url = "https://example.com/en-grammar_3.2.0.zip"; }, PackFailure::bad_manifest},
      {"plain http", [](auto& e) { e.url = "http://updates.zazuv.invalid/en-grammar_3.2.0.zip"; },
       PackFailure::bad_manifest},
      {"file name", [](auto& e) { e.url = "https://updates.zazuv.invalid/grammar_3.2.0.zip"; },
       PackFailure::bad_manifest},
      {"low version", [](auto& e) { e.version = "3.1"; }, PackFailure::bad_manifest},
      {"no signature", [](auto& e) { e.signature = "  "; }, PackFailure::bad_manifest},
      {"signed for another version", [](auto& e) { e.version = "3.2.1"; }, PackFailure::bad_signature},
  };
  for (const auto& c : cases) {
    ServiceFixture f;
    auto s = f.make();
    auto src = std::make_shared<MemorySource>();
    src->archive = archive;
    auto e = good;
    c.edit(e);
    src->manifest["en-grammar"] = e;
    start_download(s, PackId::en_grammar, src);
    auto st = settled(*s, PackId::en_grammar);
    EXPECT_EQ(info(st, PackId::en_grammar).state, PackState::failed) << c.name;
    EXPECT_EQ(info(st, PackId::en_grammar).failure, c.failure) << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.folder() / "en-grammar.zip")) << c.name;
  }
  ServiceFixture f;
  auto s = f.make();
  auto src = std::make_shared<MemorySource>();
  start_download(s, PackId::id_grammar, src);  // the manifest lacks the pack
  EXPECT_EQ(info(settled(*s, PackId::id_grammar), PackId::id_grammar).failure, PackFailure::bad_manifest);
  EXPECT_TRUE(remove_pack(*s, PackId::id_grammar).has_value());
  EXPECT_EQ(info(status(*s), PackId::id_grammar).state, PackState::not_installed);
  EXPECT_EQ(info(status(*s), PackId::id_grammar).failure, std::nullopt);
}

TEST(Download, ManifestReading) {
  // Packs this program does not know are skipped whatever their shape; the
  // known ones are read as before.
  auto read = parse_manifest(R"({"packs":{"xx":{"version":"1","url":"u","signature":"s"},)"
                             R"("fr-thesaurus":{"version":2,"mirrors":["u"]},"de-grammar":[],)"
                             R"("en-grammar":{"version":"1","url":"u","signature":"s","bytes":5,"later":1}},"other":1})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (std::map<std::string, PackManifestEntry>{{"en-grammar", {"1", "u", "s", 5}}}));
  for (std::string bad : {std::string(R"({"packs":{"en-grammar":{"version":"1","url":"u"}}})"),
                          std::string(R"({"packs":{"en-grammar":{"version":"1","url":"u","signature":"s","url":"v"}}})"),
                          std::string(R"({"packs":{"id-grammar":{"version":"1","url":"u","signature":"s"},)"
                                      R"("id-grammar":{"version":"1","url":"u","signature":"s"}}})"),
                          std::string(R"({"packs":{"id-thesaurus":{"version":"1","url":"u","signature":"s","bytes":-1}}})"),
                          std::string(R"({"packs":{"en-thesaurus":"v1"}})"), std::string(R"({"packs":[]})"),
                          std::string(R"({"other":1})"), std::string("{")})
    EXPECT_EQ(parse_manifest(bad), std::unexpected(PackFailure::bad_manifest)) << bad;
}


// A download that waits until the test lets it go (or it is cancelled).
class GateSource final : public PackSource {
 public:
  std::map<std::string, PackManifestEntry> manifest;
  std::string archive;
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::expected<std::map<std::string, PackManifestEntry>, PackFailure> fetch_manifest(const net::CancelFlag&) override { return manifest; }
  std::expected<std::string, PackFailure> download(const std::string&, const ProgressReporter&,
                                                   const net::CancelFlag& cancel) override {
    started = true;
    while (!release && !cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (cancel->load()) return std::unexpected(PackFailure::download);
    return archive;
  }
  std::string manifest_url() const override { return "https://updates.zazuv.invalid/packs.json"; }
};

TEST(Install, ImportMeetingADownloadThatStartedMeanwhileIsRefused) {
  TempDir dir;
  const auto archive = wasm_archive();
  put_file(dir / "in.zip", archive);
  put_file(dir / "in.zip.sig", signature(archive, "en-grammar_3.2.0.zip", "3.2.0"));
  auto files = std::make_shared<zazuv::testing::FaultFileAccess>();
  ServiceConfig c;
  c.folder = dir / "packs";
  c.pubkey = signing_key().public_text();
  c.files = files;
  auto s = new_service(std::move(c));

  auto src = std::make_shared<GateSource>();
  src->archive = wasm_archive(std::string("\0asm\x01\0\0\0newer", 13));
  src->manifest["en-grammar"] = entry_for(src->archive, "en-grammar_3.3.0.zip", "3.3.0");
  // The download starts after the import's first check, while it reads.
  files->before(zazuv::testing::FaultOp::ReadCapped, [&](const std::filesystem::path& p) {
    if (p.extension() != ".sig") return;
    start_download(s, PackId::en_grammar, src);
    while (!src->started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto r = import_pack(*s, PackId::en_grammar, dir / "in.zip", std::nullopt);
  files->clear(zazuv::testing::FaultOp::ReadCapped);
  EXPECT_EQ(r.error(), CoreError::Invalid("pack download is in progress"));
  EXPECT_FALSE(std::filesystem::exists(dir / "packs" / "en-grammar.zip"));
  // The running download can still be cancelled, and ends as a first install.
  EXPECT_EQ(info(status(*s), PackId::en_grammar).state, PackState::downloading);
  cancel_download(*s, PackId::en_grammar);
  src->release = true;  // never left waiting, even if the cancel was lost
  auto st = settled(*s, PackId::en_grammar);
  EXPECT_EQ(info(st, PackId::en_grammar).state, PackState::not_installed);
  EXPECT_FALSE(std::filesystem::exists(dir / "packs" / "en-grammar.zip"));
}

}  // namespace
}  // namespace zazuv::packs
