/*
 * Checks that minisign signatures are verified, and that public keys and base64 text are parsed
 * strictly. The fixture makes two keys for the suite; the tests sign bytes in memory with them,
 * then pass the signature text to verify, whole or altered. A good signature gives back its
 * trusted comment, and a bad one gives an Invalid error whose message tells the reason.
 */
#include "core/minisign/minisign.hpp"

#include <gtest/gtest.h>

#include "support/minisign_cli.hpp"

namespace zazuv::minisign {
namespace {

using zazuv::testing::MinisignKey;

// The keys are made once before the first test and deleted after the last. The tests share them,
// so none may change them.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  // Goes through the text form of the key, so the verify tests depend on parse_public_key as well.
  static PublicKey pub(const MinisignKey& k) {
    auto p = parse_public_key(k.public_text());
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return *p;
  }
  static MinisignKey* key_;
  static MinisignKey* other_;
};
// Null until SetUpTestSuite has run, so the keys can't be used while tests are being registered.
MinisignKey* MinisignTest::key_ = nullptr;
MinisignKey* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, PrehashedSignatureVerifiesAndGivesTheTrustedComment) {
  const std::string bytes = "PK\x03\x04 some archive bytes\n";
  auto sig = key_->sign(bytes, "timestamp:1\tfile:en-thesaurus_2025.1.zip\tversion:2025.1");
  auto v = verify(pub(*key_), bytes, sig);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->trusted_comment, "timestamp:1\tfile:en-thesaurus_2025.1.zip\tversion:2025.1");
  // The prefix is given with its colon, and the value ends at the next tab or at the end of the
  // comment. A field that isn't there gives nullopt, not an empty string.
  EXPECT_EQ(comment_field(v->trusted_comment, "file:"), "en-thesaurus_2025.1.zip");
  EXPECT_EQ(comment_field(v->trusted_comment, "version:"), "2025.1");
  EXPECT_EQ(comment_field(v->trusted_comment, "name:"), std::nullopt);

  // Windows line ends and the bare key line are read the same way.
  std::string crlf;
  // Puts "\r" before each line end and copies the other characters unchanged.
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(pub(*key_), bytes, crlf).has_value());
  auto text = key_->public_text();
  // Cutting after the first line end drops the comment line and leaves the key line alone.
  auto bare = parse_public_key(text.substr(text.find('\n') + 1));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->key, pub(*key_).key);
}

TEST_F(MinisignTest, EmptyFileSigns) {
  // A file of no bytes is still a valid message and must not be taken for missing input.
  auto sig = key_->sign("", "version:1");
  EXPECT_TRUE(verify(pub(*key_), "", sig).has_value());
}

TEST_F(MinisignTest, RefusesWhatDoesNotHold) {
  const std::string bytes = "the signed bytes";
  const auto good = key_->sign(bytes, "file:a.zip\tversion:1");
  const auto legacy = key_->sign(bytes, "file:a.zip\tversion:1", /*legacy=*/true);
  const auto foreign = other_->sign(bytes, "file:a.zip\tversion:1");

  // A trusted comment changed after signing: the global signature fails.
  std::string edited = good;
  // Both texts are 9 characters long, so just the digit changes and the layout of the signature
  // stays intact.
  edited.replace(edited.find("version:1"), 9, "version:9");
  // The global signature line of another signature over the same file.
  std::string swapped_global = good;
  {
    // Same key and same bytes, so the signature over the file would hold. Only the trusted comment
    // differs, and with it the global signature.
    auto other_sig = key_->sign(bytes, "file:b.zip\tversion:1");
    // Drops the line ends at the end of the text, then takes what follows the last one left, which
    // is the global signature line.
    auto last = [](const std::string& s) {
      auto t = s.substr(0, s.find_last_not_of('\n') + 1);
      return t.substr(t.rfind('\n') + 1);
    };
    swapped_global.replace(swapped_global.find(last(good)), last(good).size(), last(other_sig));
  }

  // The reason is a piece of the expected message. It shows that a signature was refused by the
  // intended check and not by some other one: the legacy case has the right key and the right
  // bytes, so its format alone is at fault.
  struct Case {
    const char* name;
    std::string bytes;
    std::string sig;
    const char* reason;
  } cases[] = {
      {"legacy", bytes, legacy, "legacy"},
      {"foreign key", bytes, foreign, "another key"},
      {"changed file", bytes + "!", good, "does not match the file"},
      {"edited comment", bytes, edited, "trusted comment"},
      {"swapped global signature", bytes, swapped_global, "trusted comment"},
      {"truncated", bytes, good.substr(0, good.size() / 2), "signature:"},
      {"not base64", bytes, "untrusted comment: x\n!!!!\ntrusted comment: y\nAAAA\n", "signature:"},
      {"empty", bytes, "", "signature:"},
  };
  for (const auto& c : cases) {
    auto v = verify(pub(*key_), c.bytes, c.sig);
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_EQ(v.error().kind(), CoreError::Kind::Invalid) << c.name;
    EXPECT_NE(v.error().message().find(c.reason), std::string::npos) << c.name << ": " << v.error().message();
  }
}

TEST_F(MinisignTest, RefusesBrokenPublicKeys) {
  auto text = key_->public_text();
  auto key_line = text.substr(text.find('\n') + 1);
  // In turn: no text, a comment without a key, a key line cut to 20 characters, a first line that
  // lacks the "untrusted comment:" start, and a complete key text given twice.
  for (std::string bad : {std::string(""), std::string("untrusted comment: x\n"), key_line.substr(0, 20),
                          std::string("comment\n") + key_line, text + text}) {
    EXPECT_FALSE(parse_public_key(bad).has_value()) << bad;
  }
}

TEST(Base64, DecodesStandardAlphabetOnly) {
  EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
  // Empty input is valid and decodes to an empty string, unlike the failures below, which give
  // nullopt.
  EXPECT_EQ(base64_decode(""), "");
  EXPECT_EQ(base64_decode("aGVsbG8"), std::nullopt);  // padding required
  EXPECT_EQ(base64_decode("a-_="), std::nullopt);     // URL alphabet
  // Blanks inside the text are refused, not skipped.
  EXPECT_EQ(base64_decode("aGVs bG8="), std::nullopt);
}

}  // namespace
}  // namespace zazuv::minisign
