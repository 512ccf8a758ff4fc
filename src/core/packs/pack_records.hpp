/*
 * Describes pack data as plain structs and pairs each with a constexpr json_record or json_enum
 * overload, selected by its std::type_identity tag, that names its JSON fields or texts.
 * PacksStateFile is what persists between runs; PacksStatus is assembled from it plus live
 * download state and is not itself stored. PackManifest holds the downloadable side: version,
 * address and signature for each pack. The map of installed packs has a hand-written Codec because
 * its keys are enumerators, and the record that contains this map is described after that Codec.
 */
#pragma once
// The language packs' records: their identifiers and states, the pack state
// file packs.json, the pack server's manifest, and the status the interface
// is shown.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"

namespace zazuv {

// The values run from 0 without gaps because index_of uses them directly as positions in the
// traits table and the runtime array. Reordering them or adding one means changing those arrays,
// kPackIds and the JSON names together.
enum class PackId : std::uint8_t { en_thesaurus = 0, en_grammar = 1, id_thesaurus = 2, id_grammar = 3 };
// Loops over this array set the order in which packs appear in PacksStatus.
inline constexpr std::array<PackId, 4> kPackIds = {PackId::en_thesaurus, PackId::en_grammar, PackId::id_thesaurus,
                                                   PackId::id_grammar};

enum class PackState : std::uint8_t { not_installed, downloading, installed, failed };
enum class PackFailure : std::uint8_t { offline, server, bad_manifest, bad_signature, download, invalid_pack, io };

struct PackProgress {
  std::uint64_t downloaded = 0;
  // Empty while the full size is unknown, so a percentage can only be worked out when this is set.
  std::optional<std::uint64_t> total;
  bool operator==(const PackProgress&) const = default;
};

// Merges two sources: version and installed_bytes come from the installed record, the other
// optional fields from live state. A pack can therefore be downloading and still report the
// version already installed.
struct PackInfo {
  PackId id = PackId::en_thesaurus;
  PackState state = PackState::not_installed;
  std::optional<std::string> version;
  std::optional<std::string> available_version;
  std::optional<std::uint64_t> installed_bytes;
  std::optional<std::uint64_t> download_bytes;
  std::optional<PackProgress> progress;
  std::optional<PackFailure> failure;
  bool operator==(const PackInfo&) const = default;
};

struct PacksStatus {
  std::vector<PackInfo> packs;
  std::vector<std::string> custom_words;
  std::vector<std::string> ignored_rules;
  bool operator==(const PacksStatus&) const = default;
};

// Written for a pack that is installed; a record whose archive is no longer on disk is dropped
// when the service starts.
struct InstalledPackMeta {
  std::string version;
  std::uint64_t bytes = 0;
  std::string blake3;
  std::string installed_at;
  bool operator==(const InstalledPackMeta&) const = default;
};

// Ordered by PackId, as the file writes it.
using InstalledPacks = std::map<PackId, InstalledPackMeta>;

struct PacksStateFile {
  InstalledPacks installed;
  std::vector<std::string> custom_words;
  std::vector<std::string> ignored_rules;
  bool operator==(const PacksStateFile&) const = default;
};

struct PackManifestEntry {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> bytes;
  bool operator==(const PackManifestEntry&) const = default;
};

// Keys are plain text rather than PackId, so this type can hold a pack name the enumeration lacks,
// where the installed map refuses one.
struct PackManifest {
  std::map<std::string, PackManifestEntry> packs;
};

// Names are listed without their values, so they must stay in enumerator order. These texts are
// also spelled in the service's traits table, and the two must agree.
constexpr auto json_enum(std::type_identity<PackId>) {
  return json::enumeration<PackId>("PackId", "en-thesaurus", "en-grammar", "id-thesaurus", "id-grammar");
}
constexpr auto json_enum(std::type_identity<PackState>) {
  return json::enumeration<PackState>("PackState", "not_installed", "downloading", "installed", "failed");
}
constexpr auto json_enum(std::type_identity<PackFailure>) {
  return json::enumeration<PackFailure>("PackFailure", "offline", "server", "bad_manifest", "bad_signature",
                                        "download", "invalid_pack", "io");
}
constexpr auto json_record(std::type_identity<PackProgress>) {
  using T = PackProgress;
  return json::record<T>("PackProgress", json::field("downloaded", &T::downloaded), json::field("total", &T::total));
}
constexpr auto json_record(std::type_identity<PackInfo>) {
  using T = PackInfo;
  return json::record<T>("PackInfo", json::field("id", &T::id), json::field("state", &T::state),
                         json::field("version", &T::version), json::field("available_version", &T::available_version),
                         json::field("installed_bytes", &T::installed_bytes),
                         json::field("download_bytes", &T::download_bytes), json::field("progress", &T::progress),
                         json::field("failure", &T::failure));
}
constexpr auto json_record(std::type_identity<PacksStatus>) {
  using T = PacksStatus;
  return json::record<T>("PacksStatus", json::field("packs", &T::packs), json::field("custom_words", &T::custom_words),
                         json::field("ignored_rules", &T::ignored_rules));
}
constexpr auto json_record(std::type_identity<InstalledPackMeta>) {
  using T = InstalledPackMeta;
  return json::record<T>("InstalledPackMeta", json::field("version", &T::version), json::field("bytes", &T::bytes),
                         json::field("blake3", &T::blake3), json::field("installed_at", &T::installed_at));
}
constexpr auto json_record(std::type_identity<PackManifestEntry>) {
  using T = PackManifestEntry;
  return json::record<T>("PackManifestEntry", json::field("version", &T::version), json::field("url", &T::url),
                         json::field("signature", &T::signature), json::field("bytes", &T::bytes));
}
constexpr auto json_record(std::type_identity<PackManifest>) {
  using T = PackManifest;
  return json::record<T>("PackManifest", json::field("packs", &T::packs));
}

}  // namespace zazuv

namespace zazuv::json {

// The installed packs as packs.json holds them: an object keyed by PackId
// text in PackId order; an unknown or repeated key makes the file unreadable.
template <>
struct Codec<InstalledPacks> {
  // std::map iterates in key order, so equal maps give the same text whatever order packs were
  // installed in.
  static void write(Writer& w, const InstalledPacks& map) {
    w.begin_object();
    for (const auto& [id, meta] : map) {
      w.key(enum_text(id));
      Codec<InstalledPackMeta>::write(w, meta);
    }
    w.end_object();
  }
  // Stops at the first error, leaving in out the entries read before it; callers must use out only
  // on success.
  static ReadStatus read(const Value& v, InstalledPacks& out) {
    if (!v.is_object()) return read_fail(msg::invalid_type(msg::unexpected(v), "a map"), v.pos);
    static constexpr auto t = enum_table<PackId>();
    out.clear();
    for (const auto& m : v.as_object()) {
      auto id = enum_from_text<PackId>(m.key);
      // The error carries the key's own position and the list of accepted names, so the message
      // points at the bad key and not at its value.
      if (!id) return read_fail(msg::unknown_variant(m.key, t.names), m.key_pos);
      // A JSON object can repeat a key, and emplace would silently keep the first entry; checking
      // first turns the repeat into an error.
      if (out.contains(*id)) return read_fail(msg::duplicate_field(m.key), m.key_pos);
      InstalledPackMeta meta;
      auto r = Codec<InstalledPackMeta>::read(m.value, meta);
      if (!r) return r;
      out.emplace(*id, std::move(meta));
    }
    return {};
  }
};

}  // namespace zazuv::json

namespace zazuv {

// Must stay below Codec<InstalledPacks>: a specialization has to be declared before any use that
// would instantiate the primary template for that type.
constexpr auto json_record(std::type_identity<PacksStateFile>) {
  using T = PacksStateFile;
  return json::record<T>("PacksStateFile", json::field("installed", &T::installed).defaulted(),
                         json::field("custom_words", &T::custom_words).defaulted(),
                         json::field("ignored_rules", &T::ignored_rules).defaulted());
}

}  // namespace zazuv
