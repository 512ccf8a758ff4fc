#pragma once
// The binder as the interface draws it: the manuscript tree and the trash.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"
#include "base/yaml/generic.hpp"
#include "core/text/counts_json.hpp"

namespace zazuv {

enum class NodeKind { folder, doc };

constexpr auto json_enum(std::type_identity<NodeKind>) {
  return json::enumeration<NodeKind>("NodeKind", "folder", "doc");
}

struct BinderNode {
  std::string id;
  NodeKind kind = NodeKind::doc;
  std::string title;  // the display title
  std::string path;   // project-relative, "/"-separated, NFC
  std::optional<std::string> label;
  std::optional<std::string> status;
  std::optional<std::string> trashed_from;
  Counts counts;  // a folder's are the sums over its children
  std::optional<std::string> synopsis;
  std::vector<std::string> keywords;
  // The node's free `meta` mapping; a loose map keeps its keys in byte
  // order at every level, which is the order the interface receives.
  yaml::Generic::Map meta;
  std::optional<std::string> doc_type;  // always none for a folder
  bool compile = true;
  std::vector<BinderNode> children;  // empty for a document
  bool operator==(const BinderNode&) const = default;
};

constexpr auto json_record(std::type_identity<BinderNode>) {
  using N = BinderNode;
  return json::record<N>("BinderNode", json::field("id", &N::id), json::field("kind", &N::kind),
                         json::field("title", &N::title), json::field("path", &N::path),
                         json::field("label", &N::label), json::field("status", &N::status),
                         json::field("trashed_from", &N::trashed_from), json::field("counts", &N::counts),
                         json::field("synopsis", &N::synopsis), json::field("keywords", &N::keywords),
                         json::field("meta", &N::meta), json::field("doc_type", &N::doc_type),
                         json::field("compile", &N::compile), json::field("children", &N::children));
}

struct BinderTree {
  BinderNode manuscript;
  std::vector<BinderNode> trash;  // trashed top-level items, in index order
  bool operator==(const BinderTree&) const = default;
};

constexpr auto json_record(std::type_identity<BinderTree>) {
  return json::record<BinderTree>("BinderTree", json::field("manuscript", &BinderTree::manuscript),
                                  json::field("trash", &BinderTree::trash));
}

// The reply of `node_create`.
struct CreatedNode {
  std::string id;
  BinderTree tree;
  bool operator==(const CreatedNode&) const = default;
};

constexpr auto json_record(std::type_identity<CreatedNode>) {
  return json::record<CreatedNode>("CreatedNode", json::field("id", &CreatedNode::id),
                                   json::field("tree", &CreatedNode::tree));
}

}  // namespace zazuv
