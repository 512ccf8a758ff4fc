#pragma once
// The records of a board file (JSON Canvas with two keys of our own) and of
// the board replies: cards, links, the whole file as read, what the list
// shows of a board, and a whole board.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"

namespace zazuv {

enum class BoardNodeKind { file, text, group, link };
enum class BoardEdgeKind { ally, secret, tension, custom };

// A position or size on the canvas. Read from any JSON number: rounded to
// the nearest integer (halves away from zero) and clamped to 32 bits; a
// number that is not finite is refused. Always written as an integer.
struct BoardCoord {
  std::int32_t value = 0;
  bool operator==(const BoardCoord&) const = default;
};

struct BoardNode {
  std::string id;
  BoardNodeKind type = BoardNodeKind::text;
  BoardCoord x, y, width, height;
  std::optional<std::string> color;
  std::optional<std::string> file;
  std::optional<std::string> text;
  std::optional<std::string> label;
  std::optional<std::string> url;
  std::optional<std::string> zazuv_id;
  bool operator==(const BoardNode&) const = default;
};

struct BoardEdge {
  std::string id;
  std::string from_node;
  std::string to_node;
  std::optional<std::string> from_side;
  std::optional<std::string> to_side;
  std::optional<std::string> from_end;
  std::optional<std::string> to_end;
  std::optional<std::string> color;
  std::optional<std::string> label;
  std::optional<BoardEdgeKind> zazuv_kind;
  bool operator==(const BoardEdge&) const = default;
};

// A board file as read; other top-level keys are skipped.
struct RawCanvas {
  std::vector<BoardNode> nodes;
  std::vector<BoardEdge> edges;
};

struct BoardInfo {
  std::string id;
  std::string name;  // the same text as the id
  std::string path;
  std::uint32_t node_count = 0;
  std::uint32_t edge_count = 0;
  std::string rev;  // the content hash of the file's bytes
  bool has_conflict = false;
  bool operator==(const BoardInfo&) const = default;
};

struct BoardData {
  BoardInfo info;
  std::vector<BoardNode> nodes;
  std::vector<BoardEdge> edges;
};

inline constexpr std::string_view kCoordinateNotFinite = "coordinate is not finite";

}  // namespace zazuv

namespace zazuv::json {

template <>
struct Codec<BoardCoord> {
  static void write(Writer& w, const BoardCoord& c) { w.integer(c.value); }
  static ReadStatus read(const Value& v, BoardCoord& out);
};

}  // namespace zazuv::json

namespace zazuv {

constexpr auto json_enum(std::type_identity<BoardNodeKind>) {
  return json::enumeration<BoardNodeKind>("BoardNodeKind", "file", "text", "group", "link");
}

constexpr auto json_enum(std::type_identity<BoardEdgeKind>) {
  return json::enumeration<BoardEdgeKind>("BoardEdgeKind", "ally", "secret", "tension", "custom");
}

// Optional keys are left out when absent and may be missing from the end
// of the array form.
constexpr auto json_record(std::type_identity<BoardNode>) {
  using N = BoardNode;
  return json::record<N>("BoardNode", json::field("id", &N::id), json::field("type", &N::type),
                         json::field("x", &N::x), json::field("y", &N::y), json::field("width", &N::width),
                         json::field("height", &N::height), json::field("color", &N::color).defaulted().omit_absent(),
                         json::field("file", &N::file).defaulted().omit_absent(),
                         json::field("text", &N::text).defaulted().omit_absent(),
                         json::field("label", &N::label).defaulted().omit_absent(),
                         json::field("url", &N::url).defaulted().omit_absent(),
                         json::field("zazuvId", &N::zazuv_id).defaulted().omit_absent());
}

constexpr auto json_record(std::type_identity<BoardEdge>) {
  using E = BoardEdge;
  return json::record<E>("BoardEdge", json::field("id", &E::id), json::field("fromNode", &E::from_node),
                         json::field("toNode", &E::to_node),
                         json::field("fromSide", &E::from_side).defaulted().omit_absent(),
                         json::field("toSide", &E::to_side).defaulted().omit_absent(),
                         json::field("fromEnd", &E::from_end).defaulted().omit_absent(),
                         json::field("toEnd", &E::to_end).defaulted().omit_absent(),
                         json::field("color", &E::color).defaulted().omit_absent(),
                         json::field("label", &E::label).defaulted().omit_absent(),
                         json::field("zazuvKind", &E::zazuv_kind).defaulted().omit_absent());
}

constexpr auto json_record(std::type_identity<RawCanvas>) {
  return json::record<RawCanvas>("RawCanvas", json::field("nodes", &RawCanvas::nodes).defaulted(),
                                 json::field("edges", &RawCanvas::edges).defaulted());
}

constexpr auto json_record(std::type_identity<BoardInfo>) {
  using I = BoardInfo;
  return json::record<I>("BoardInfo", json::field("id", &I::id), json::field("name", &I::name),
                         json::field("path", &I::path), json::field("node_count", &I::node_count),
                         json::field("edge_count", &I::edge_count), json::field("rev", &I::rev),
                         json::field("has_conflict", &I::has_conflict));
}

constexpr auto json_record(std::type_identity<BoardData>) {
  return json::record<BoardData>("BoardData", json::field("info", &BoardData::info),
                                 json::field("nodes", &BoardData::nodes), json::field("edges", &BoardData::edges));
}

}  // namespace zazuv
