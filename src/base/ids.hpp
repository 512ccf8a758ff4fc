#pragma once
// Item ids: short random texts that never change, and the stable id derived
// for a folder that has none stored.
//
// A drawn id is 8 ASCII characters: a letter from kFirstAlphabet, then seven
// from kRestAlphabet (both leave out i, l, o and u). Stored ids are accepted
// more leniently (is_valid_id).

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace zazuv::ids {

inline constexpr std::string_view kFirstAlphabet = "abcdefghjkmnpqrstvwxyz";
inline constexpr std::string_view kRestAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
inline constexpr std::size_t kIdLength = 8;

// Anything that can say whether it holds an id: std::set, std::unordered_set,
// maps keyed by id.
template <typename S>
concept IdSet = requires(const S& s, const std::string& id) {
  { s.contains(id) } -> std::convertible_to<bool>;
};

// One draw, taken by nothing: the project's id and the device id. The
// source is a per-thread generator seeded from the operating system.
std::string new_free_id();

// Draws until `taken(id)` is false; there is no limit on draws. This is the
// form for every other taken-test (ids of the binder index, the project's
// known ids, existing collections or timeline events).
template <std::predicate<const std::string&> Taken>
std::string new_id_where(Taken&& taken) {
  for (;;) {
    std::string id = new_free_id();
    if (!taken(id)) return id;
  }
}

// An id in neither of two sets (families, plot structure items, ids given
// while reconciling).
template <IdSet A, IdSet B>
std::string new_id(const A& a, const B& b) {
  return new_id_where([&](const std::string& id) { return a.contains(id) || b.contains(id); });
}

// An id not in one set (items made by the import).
template <IdSet A>
std::string new_id_not_in(const A& a) {
  return new_id_where([&](const std::string& id) { return a.contains(id); });
}

// An id that differs from `other` (the second id made with the project id).
std::string new_id_other_than(std::string_view other);

// 1 to 64 bytes, each an ASCII letter, digit, '-' or '_'.
bool is_valid_id(std::string_view id);

// The stable id of a folder without a stored one: the first candidate, for
// attempts 0, 1, 2, ..., that `taken` says is free. A candidate is BLAKE3
// over a fixed prefix, the key (the path in NFC, fully lower-cased) and, from
// attempt 1 on, a line feed and the attempt as a 32-bit little-endian number;
// so paths differing only in case share their candidates.
template <std::predicate<const std::string&> Taken>
std::string folder_id_where(std::string_view rel_path, Taken&& taken);

template <IdSet A, IdSet B>
std::string folder_id(std::string_view rel_path, const A& a, const B& b) {
  return folder_id_where(rel_path, [&](const std::string& id) { return a.contains(id) || b.contains(id); });
}

namespace detail {
// The key of a folder path: NFC, then full lower-casing.
std::string folder_key(std::string_view rel_path);
std::string folder_id_from_key(std::string_view key, std::uint32_t attempt);
}  // namespace detail

template <std::predicate<const std::string&> Taken>
std::string folder_id_where(std::string_view rel_path, Taken&& taken) {
  const std::string key = detail::folder_key(rel_path);
  for (std::uint32_t attempt = 0;; ++attempt) {
    std::string id = detail::folder_id_from_key(key, attempt);
    if (!taken(id)) return id;
  }
}

}  // namespace zazuv::ids
