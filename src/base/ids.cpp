/*
 * Makes item ids in two ways: at random, from a generator kept per thread, or for a folder by
 * hashing its path, which gives the same id on each run. For a folder, folder_id_where takes the
 * key once from folder_key, then calls folder_id_from_key with rising attempts until an id is
 * free. Both ways use the same alphabets, so the results look alike.
 */
#include "base/ids.hpp"

#include <random>

#include "base/hash/blake3.hpp"
#include "base/unicode.hpp"

namespace zazuv::ids {
namespace {

// The folder id depends on this text: changing it changes every derived id.
constexpr std::string_view kFolderIdPrefix = "zazuv folder id 1\n";

std::mt19937_64& generator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device os;
    std::seed_seq seed{os(), os(), os(), os(), os(), os(), os(), os()};
    return std::mt19937_64(seed);
  }();
  return gen;
}

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string new_free_id() {
  auto& gen = generator();
  // Both bounds are inclusive, hence the size minus one.
  std::uniform_int_distribution<std::size_t> first(0, kFirstAlphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> rest(0, kRestAlphabet.size() - 1);
  std::string id(kIdLength, '\0');
  id[0] = kFirstAlphabet[first(gen)];
  for (std::size_t i = 1; i < kIdLength; ++i) id[i] = kRestAlphabet[rest(gen)];
  return id;
}

std::string new_id_other_than(std::string_view other) {
  return new_id_where([&](const std::string& id) { return id == other; });
}

bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!is_id_byte(c)) return false;
  return true;
}

namespace detail {

std::string folder_key(std::string_view rel_path) { return unicode::to_lower(unicode::nfc(rel_path)); }

std::string folder_id_from_key(std::string_view key, std::uint32_t attempt) {
  hash::Blake3 h;
  h.update(kFolderIdPrefix);
  h.update(key);
  if (attempt > 0) {
    // Spelled out byte by byte so that the id does not depend on the machine's byte order: attempt
    // 258 gives 0a 02 01 00 00.
    const std::uint8_t tail[5] = {
        '\n',
        static_cast<std::uint8_t>(attempt),
        static_cast<std::uint8_t>(attempt >> 8),
        static_cast<std::uint8_t>(attempt >> 16),
        static_cast<std::uint8_t>(attempt >> 24),
    };
    h.update(tail, sizeof tail);
  }
  const hash::Digest d = h.finalize();
  std::string id(kIdLength, '\0');
  // With 22 letters a remainder is needed: byte 200 gives 200 % 22 = 2, the letter 'c'.
  id[0] = kFirstAlphabet[d[0] % kFirstAlphabet.size()];
  // The mask fits because kRestAlphabet has exactly 32 characters; another size would need another
  // reduction.
  for (std::size_t k = 1; k < kIdLength; ++k) id[k] = kRestAlphabet[d[k] & 31];
  return id;
}

}  // namespace detail
}  // namespace zazuv::ids
