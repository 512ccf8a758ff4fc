#pragma once
// A document's metadata and a document as read, for the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"
#include "base/yaml/generic.hpp"

namespace zazuv {

struct DocMeta {
  std::string id;
  std::string title;
  std::optional<std::string> label;
  std::optional<std::string> status;
  std::optional<std::string> synopsis;
  std::vector<std::string> keywords;
  std::optional<std::uint32_t> target;
  yaml::Generic::Map meta;  // every other front-matter key with its value
  std::optional<std::string> trashed_from;
  bool operator==(const DocMeta&) const = default;
};

// Every key is always written: absent values as null, no keywords as [],
// no other keys as {}.
constexpr auto json_record(std::type_identity<DocMeta>) {
  return json::record<DocMeta>("DocMeta", json::field("id", &DocMeta::id), json::field("title", &DocMeta::title),
                               json::field("label", &DocMeta::label), json::field("status", &DocMeta::status),
                               json::field("synopsis", &DocMeta::synopsis),
                               json::field("keywords", &DocMeta::keywords), json::field("target", &DocMeta::target),
                               json::field("meta", &DocMeta::meta),
                               json::field("trashed_from", &DocMeta::trashed_from));
}

// The reply of `doc_read`.
struct DocRead {
  DocMeta meta;
  std::string body;  // the text after the front matter
  // The content hash of the body as read: BLAKE3 of the body only (not of
  // the whole file), 64 lower-case hexadecimal digits, so that a change of
  // the front matter alone leaves it as it was. The interface hands it back
  // as the `baseHash` of its next write.
  std::string hash;
  bool operator==(const DocRead&) const = default;
};

constexpr auto json_record(std::type_identity<DocRead>) {
  return json::record<DocRead>("DocRead", json::field("meta", &DocRead::meta), json::field("body", &DocRead::body),
                               json::field("hash", &DocRead::hash));
}

}  // namespace zazuv
