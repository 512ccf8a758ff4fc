/*
 * Checks the BLAKE3 code against fixed vectors, the portable kernel, its own incremental hasher
 * and the b3sum program. Inputs come from a repeating pattern or a seeded generator, and results
 * are mostly compared as hex text so that a mismatch can be read. Tests that cover the kernels
 * loop over the levels this processor supports and hold a guard for each pass, because the chosen
 * level is state outside any hasher and would otherwise carry over into later tests. The
 * comparisons with b3sum write their inputs to a temporary folder and need that program to be
 * installed.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/blake3.hpp"
#include "base/hash/blake3_kernels.hpp"
#include "base/hash/hash_hex.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using hash::detail::SimdLevel;

// The input pattern of the published BLAKE3 test vectors: byte i is i % 251.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Since 251 does not divide the block or chunk size, neighbouring chunks differ: byte 1024 is
  // 1024 % 251 = 20, while byte 0 is 0. A kernel that mixed up two chunks would therefore change
  // the hash.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string hex(const hash::Digest& d) { return hash::to_hex(d); }

// Every kernel level this processor can run, the portable one first.
std::vector<SimdLevel> levels() {
  std::vector<SimdLevel> out;
  // Relies on the enumerators being ordered from the plainest level to the widest, and on a
  // processor with one level also running those below it. If avx2 is detected, the result is
  // portable, sse41, avx2.
  for (SimdLevel l : {SimdLevel::portable, SimdLevel::sse41, SimdLevel::avx2, SimdLevel::avx512})
    if (l <= hash::detail::detected_simd_level()) out.push_back(l);
  return out;
}

// Selects a kernel level for one scope. The destructor goes back to the detected level, not to the
// one in force before, so guards must follow one another and not nest: after an inner guard ends,
// the outer one's level is gone.
struct LevelGuard {
  explicit LevelGuard(SimdLevel l) { hash::detail::set_simd_level(l); }
  ~LevelGuard() { hash::detail::set_simd_level(hash::detail::detected_simd_level()); }
};

std::string level_name(SimdLevel l) {
  switch (l) {
    case SimdLevel::portable: return "portable";
    case SimdLevel::sse41: return "sse4.1";
    case SimdLevel::avx2: return "avx2";
    case SimdLevel::avx512: return "avx-512";
  }
  // Reached only by a value outside the four levels. Without a default case, compilers can warn
  // when a new level is missing above.
  return "?";
}

TEST(Blake3Test, MatchesThePublishedVectorsOnEveryKernel) {
  struct Vector {
    std::size_t length;
    std::string_view hash;
  };
  // Hash-mode values of the published test vectors (as b3sum prints them).
  const Vector vectors[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
      {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
      {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
      {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
      {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
      {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
      {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
      {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
      {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
      {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
      {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
      {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
      {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  // The lengths lie on chunk borders and one byte to either side or past them: 8192 is eight whole
  // chunks and 8193 adds a ninth of one byte. 31744 is 31 chunks, which split into subtrees of 16,
  // 8, 4, 2 and 1.
  for (SimdLevel level : levels()) {
    LevelGuard guard(level);
    for (const auto& v : vectors)
      EXPECT_EQ(hex(hash::blake3(pattern(v.length))), v.hash) << level_name(level) << " length " << v.length;
  }
}

// Pieces of every size, cut at and around block and chunk borders, and
// finalize between pieces: the hasher must give the one-shot result.
TEST(Blake3Test, SplittingTheInputDoesNotChangeTheHash) {
  // One generator serves all levels, so each level meets different cuts, yet a rerun on the same
  // processor repeats them.
  std::mt19937 gen(7);
  for (SimdLevel level : levels()) {
    LevelGuard guard(level);
    for (std::size_t length : {0u, 63u, 64u, 65u, 1024u, 5000u, 70'000u, 600'001u}) {
      // Seeding with the length gives each level the same input for that length.
      const std::string input = random_bytes(length, static_cast<unsigned>(length));
      const std::string whole = hex(hash::blake3(input));
      for (int round = 0; round < 8; ++round) {
        hash::Blake3 h;
        std::size_t at = 0;
        while (at < input.size()) {
          const std::size_t sizes[] = {1, 63, 64, 65, 1023, 1024, 1025, 4096, 40'000};
          // The clip to what is left keeps a piece inside the input: with 5 bytes remaining and
          // 4096 drawn, the piece is 5. A piece is never empty, so the loop ends.
          std::size_t n = std::min(sizes[gen() % std::size(sizes)], input.size() - at);
          h.update(std::string_view(input).substr(at, n));
          at += n;
          // About one piece in four is followed by a finalize. It must leave the hasher's state as
          // it was, since later updates carry on from there.
          if (gen() % 4 == 0) {
            EXPECT_EQ(hex(h.finalize()), hex(hash::blake3(input.substr(0, at))));
          }
        }
        EXPECT_EQ(hex(h.finalize()), whole) << level_name(level) << " length " << length;
      }
    }
  }
}

// Every kernel hashes `job` to what the portable one gives.
void expect_every_kernel_agrees(const hash::detail::ManyJob& job, const std::string& what) {
  std::vector<std::uint8_t> expected(32 * job.count);
  {
    // The block ends this guard before the loop below sets up its own; an overlap would reset the
    // level at the wrong time.
    LevelGuard guard(SimdLevel::portable);
    // The callers leave the output pointer null, so each run copies the job and points the copy at
    // a buffer of its own, 32 bytes per input.
    hash::detail::ManyJob j = job;
    j.out = expected.data();
    hash::detail::hash_many(j);
  }
  for (SimdLevel level : levels()) {
    LevelGuard guard(level);
    std::vector<std::uint8_t> out(32 * job.count);
    hash::detail::ManyJob j = job;
    j.out = out.data();
    hash::detail::hash_many(j);
    EXPECT_EQ(hash::to_hex(out), hash::to_hex(expected)) << level_name(level) << " " << what;
  }
}

// The kernels on what whole-input hashing never reaches: keys other than
// the IV, counters past 2^32 and a shared counter, group sizes around the
// widest kernel's eight, a short last input. Each must give what the
// portable path gives.
TEST(Blake3Test, EveryKernelAgreesOnAnyKeyCounterAndCount) {
  using hash::detail::ManyJob;
  // Room for the largest job below: 17 inputs of 16 blocks of 64 bytes.
  const std::string input = random_bytes(17 * hash::detail::kChunkLen, 3);
  const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
  const std::uint32_t key[8] = {1, 0x80000000u, 3, 0xFFFFFFFFu, 5, 6, 7, 0xDEADBEEFu};
  for (std::size_t blocks : {1u, 16u})
    for (std::size_t count : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 16u, 17u})
      for (bool increment : {false, true})
        for (std::size_t last_size : {std::size_t{0}, std::size_t{1}, std::size_t{65}, blocks * 64 - 1}) {
          // With one block an input has only 64 bytes, so a last size of 65 would not fit in it.
          if (last_size == 65 && blocks == 1) continue;
          // The counter starts four short of 2^32. When it increments, inputs 0 to 3 stay below
          // and input 4 gets 2^32, so the carry into the high word falls inside a group of eight.
          const ManyJob job{in, count, blocks, key, 0xFFFFFFFCull, increment, hash::detail::kParent,
                            hash::detail::kChunkStart, hash::detail::kChunkEnd, nullptr, last_size};
          expect_every_kernel_agrees(job, fmt::format("blocks {} count {} increment {} last size {}", blocks, count,
                                                      increment, last_size));
        }
}

// Groups around the sixteen-lane kernel's: one group, two (the second
// read ahead), and a short input after them, over chunks and parents.
TEST(Blake3Test, EveryKernelAgreesAroundSixteenInputs) {
  using hash::detail::ManyJob;
  // Covers the largest count, 49, which is three groups of sixteen and one over.
  const std::string input = random_bytes(50 * hash::detail::kChunkLen, 5);
  const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
  for (std::size_t blocks : {1u, 16u})
    for (std::size_t count : {15u, 16u, 31u, 32u, 33u, 48u, 49u})
      for (std::size_t last_size : {std::size_t{0}, blocks * 64 - 1}) {
        const ManyJob job{in, count, blocks, hash::detail::kIv, 7, true, 0, hash::detail::kChunkStart,
                          hash::detail::kChunkEnd, nullptr, last_size};
        expect_every_kernel_agrees(job, fmt::format("blocks {} count {} last size {}", blocks, count, last_size));
      }
}

// A whole input of a few chunks is hashed level by level rather than by the
// incremental hasher; both must build the same tree at every chunk count,
// with the last chunk full, one byte, one block and a byte, or a byte short.
TEST(Blake3Test, WholeInputsHashAsTheHasherDoesAtEveryChunkCount) {
  const std::string input = random_bytes(70 * hash::detail::kChunkLen, 11);
  for (SimdLevel level : levels()) {
    LevelGuard guard(level);
    for (std::size_t chunks = 1; chunks <= 66; ++chunks)
      for (std::size_t last : {1024u, 1u, 65u, 1023u}) {
        // The last chunk has at least one byte, so the chunk count holds: chunks 3 with last 65
        // gives 2113 bytes, two full chunks and a third of 65. Going up to 66 passes the full tree
        // of 64.
        const std::string_view bytes = std::string_view(input).substr(0, (chunks - 1) * 1024 + last);
        EXPECT_EQ(hex(hash::blake3(bytes)), hex(hash::Blake3().update(bytes).finalize()))
            << level_name(level) << " chunks " << chunks << " last " << last;
      }
  }
}

TEST(Blake3Test, ResetStartsOver) {
  hash::Blake3 h;
  // 5000 bytes are four full chunks and 904 bytes of a fifth, so the reset has to drop finished
  // chunks as well as a partly filled one.
  h.update(pattern(5000));
  h.reset();
  h.update("abc");
  EXPECT_EQ(hex(h.finalize()), hex(hash::blake3("abc")));
}

TEST(Blake3Test, ExtendedOutputStartsWithTheHash) {
  for (std::size_t length : {0u, 1025u, 70'000u}) {
    hash::Blake3 h;
    h.update(pattern(length));
    // 200 bytes run past three 64-byte output blocks. Only the first 32 are compared here, the
    // length of the digest.
    std::vector<std::uint8_t> out(200);
    h.finalize(out);
    const hash::Digest d = h.finalize();
    EXPECT_TRUE(std::equal(d.begin(), d.end(), out.begin()));
  }
}


// Runs a shell command and returns its standard output split at newlines, keeping a last line that
// has none. If the command cannot be started the list is empty, which the callers' size checks
// catch.
std::vector<std::string> run_lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return lines;
  std::string line;
  // The character is held as an int so that a byte of 0xFF stays distinct from EOF.
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  // A failing exit status marks the test as failed but still hands back the lines. An ASSERT could
  // not stand here, as it returns no value.
  EXPECT_EQ(pclose(p), 0) << command;
  return lines;
}


// b3sum is the reference implementation's own tool: every length below, on
// the test pattern and on random bytes, must hash to what it prints.
TEST(Blake3Test, AgreesWithB3sum) {
  testing::TempDir dir;
  std::vector<std::string> inputs;
  for (std::size_t n : {0u, 1u, 2u, 63u, 64u, 65u, 127u, 128u, 1023u, 1024u, 1025u, 2047u, 2048u, 2049u,
                        3071u, 7169u, 8191u, 8192u, 16385u, 31744u, 65535u, 100'000u, 262'143u, 262'144u,
                        262'145u, 1u << 20, (1u << 20) + 1, 3u * (1 << 20) + 12'345})
    inputs.push_back(pattern(n));
  for (std::size_t n : {1u, 1000u, 1024u, 4097u, 33'000u, 524'289u, 5u * (1 << 20) + 7})
    inputs.push_back(random_bytes(n, static_cast<unsigned>(n)));
  // Without names b3sum prints just the hash, one line per file in argument order, so line i
  // belongs to inputs[i].
  std::string command = "b3sum --no-names";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto file = dir / ("in" + std::to_string(i));
    testing::put_file(file, inputs[i]);
    command += " '" + file.string() + "'";
  }
  // Error text is merged into the output, so a missing program gives a line or so instead of one
  // per file. The size check then stops the test before expected is indexed.
  const std::vector<std::string> expected = run_lines(command + " 2>&1");
  ASSERT_EQ(expected.size(), inputs.size()) << "b3sum (scripts/setup installs it) did not hash every file";
  for (SimdLevel level : levels()) {
    LevelGuard guard(level);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      EXPECT_EQ(hex(hash::blake3(inputs[i])), expected[i]) << level_name(level) << " length " << inputs[i].size();
  }
}

TEST(Blake3Test, ExtendedOutputAgreesWithB3sum) {
  testing::TempDir dir;
  for (std::size_t n : {0u, 3000u}) {
    const auto file = dir / "in";
    testing::put_file(file, pattern(n));
    const auto lines = run_lines("b3sum --no-names --length 300 '" + file.string() + "' 2>&1");
    ASSERT_EQ(lines.size(), 1u);
    // 300 bytes are four 64-byte output blocks and 44 bytes of a fifth, so the output also has to
    // end inside a block.
    std::vector<std::uint8_t> out(300);
    hash::Blake3().update(pattern(n)).finalize(out);
    EXPECT_EQ(hash::to_hex(out), lines[0]) << "length " << n;
  }
}

TEST(HashHexTest, IsSixtyFourLowerHexDigitsThatFollowEveryByte) {
  const std::string text = "The storm broke over the harbour.\n";
  const std::string h = project::hash_hex(text);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(project::hash_hex(std::string(text)), h);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    // Flips the lowest bit of a single byte, turning the leading 'T' into 'U', so a byte left out
    // of the hash would show.
    changed[i] = static_cast<char>(changed[i] ^ 1);
    EXPECT_NE(project::hash_hex(changed), h) << "byte " << i;
  }
  EXPECT_EQ(project::hash_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace zazuv
