/*
 * Turns YAML text into one tree of values, within limits on size, depth and count. A quick reader
 * gets the text first; when it gives no result, libyaml parses the text into events. The builder
 * keeps a stack of open containers, and each finished node is attached to the container on top or
 * becomes the root. Aliases are expanded by copying, with their cost charged before the copy is
 * made. The first error ends the reading, and no partial tree is returned.
 */
#include "base/yaml/reader.hpp"

#include <yaml.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/yaml/schema.hpp"
#include "base/yaml/simple_reader.hpp"

namespace zazuv::yaml {
namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// libyaml counts lines and columns from 0, while marks here start at 1.
Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

std::string_view view(const yaml_char_t* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}
// libyaml leaves the pointer null when a node has no anchor or tag; the code below tests for the
// empty string instead.
std::string str(const yaml_char_t* p) { return p ? std::string(reinterpret_cast<const char*>(p)) : std::string(); }

// The line and column of a byte offset, for errors that libyaml reports by
// offset only (bad encoding, control characters).
Mark mark_of_offset(std::string_view text, std::size_t offset) {
  Mark m{1, 1};
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++m.line;
      m.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++m.column;
    }
  }
  return m;
}

Style style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
    default: return Style::Plain;
  }
}

// Counts keys as well, as the events do: `{a: [1, 2]}` is 5, the mapping, its key, the sequence
// and two items.
std::size_t count_nodes(const Value& v) {
  std::size_t n = 1;
  for (const Value& item : v.items) n += count_nodes(item);
  for (const Entry& e : v.entries) n += count_nodes(e.key) + count_nodes(e.value);
  return n;
}

std::size_t bytes_of(const Value& v) {
  std::size_t n = v.text.size();
  for (const Value& item : v.items) n += bytes_of(item);
  for (const Entry& e : v.entries) n += bytes_of(e.key) + bytes_of(e.value);
  return n;
}

// Levels of containers: a scalar is 0, `[1]` is 1 and `[[1], 2]` is 2. Keys are left out because
// attach() admits only scalars as keys.
std::size_t height_of(const Value& v) {
  if (v.is_scalar()) return 0;
  std::size_t h = 0;
  for (const Value& item : v.items) h = std::max(h, height_of(item));
  for (const Entry& e : v.entries) h = std::max(h, height_of(e.value));
  return h + 1;
}

// A scalar event as a value: the core schema for untagged plain scalars,
// a text for quoted and block scalars, strict readings for the core tags.
Expected<Value> scalar_value(const yaml_event_t& ev) {
  const auto& sc = ev.data.scalar;
  std::string_view s = view(sc.value, sc.length);
  std::string tag = str(sc.tag);
  Style style = style_of(sc.style);
  Mark at = mark_of(ev.start_mark);
  std::optional<Value> v;
  // Style decides here: a plain `1` goes through the schema, while a quoted `"1"` stays text.
  auto untagged = [&]() { return style == Style::Plain ? resolve_plain(s) : Value::of_text(std::string(s)); };
  if (tag.empty()) {
    v = untagged();
  } else if (tag == "!" || tag == fmt::format("{}str", kCoreTag)) {
    v = Value::of_text(std::string(s));
  } else if (tag.starts_with(kCoreTag)) {
    std::string_view name = std::string_view(tag).substr(kCoreTag.size());
    if (name == "null") v = parse_null(s);
    else if (name == "bool") v = parse_bool(s);
    else if (name == "int") v = parse_int(s);
    else if (name == "float") v = parse_float(s);
    else if (name == "seq" || name == "map") return std::unexpected(error_at(fmt::format("a scalar cannot carry the tag `!!{}`", name), at));
    else v = untagged();
    // The strict parsers left v empty: `!!int abc` ends here instead of falling back to text.
    if (!v) return std::unexpected(error_at(fmt::format("`{}` is not a valid !!{}", s, name), at));
  } else {
    v = untagged();  // an application tag: the value reads as if untagged, the tag is kept
  }
  // Whatever the kind, the node keeps the scalar's text; attach() compares keys by it and
  // to_generic() takes it as the key.
  v->text = std::string(s);
  v->style = style;
  v->tag = std::move(tag);
  v->mark = at;
  return std::move(*v);
}

// A container whose end has not been read yet. For a mapping, `key` holds a key still waiting for
// its value, and `keys` the key texts seen so far, to find duplicates.
struct Frame {
  Value node;
  std::string anchor;
  std::optional<Value> key;
  std::unordered_set<std::string> keys;
};

// A finished node that aliases can copy, with its measures taken once so that each alias can be
// checked against the limits without walking the tree.
struct Anchor {
  Value value;
  std::size_t nodes = 0;
  std::size_t bytes = 0;
  std::size_t height = 0;
};

// Takes libyaml's events in order and assembles the tree. Scalars, closed containers and expanded
// aliases all end in attach(), the one place that puts a node into its parent. After an error the
// caller must stop sending events.
class Builder {
 public:
  explicit Builder(const Limits& limits) : limits_(limits) {}

  std::optional<Error> on_event(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents_ > 1) return error_at("the text holds more than one YAML document", mark_of(ev.start_mark));
        return std::nullopt;
      case YAML_SCALAR_EVENT: {
        if (auto e = count(1, ev.start_mark)) return e;
        auto v = scalar_value(ev);
        if (!v) return v.error();
        return finish(std::move(*v), str(ev.data.scalar.anchor));
      }
      case YAML_SEQUENCE_START_EVENT:
        return open(Value::sequence(), ev, ev.data.sequence_start.anchor, ev.data.sequence_start.tag,
                    ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
      case YAML_MAPPING_START_EVENT:
        return open(Value::mapping(), ev, ev.data.mapping_start.anchor, ev.data.mapping_start.tag,
                    ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // libyaml pairs each end event with a start, so the stack is not empty here.
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        return finish(std::move(f.node), std::move(f.anchor));
      }
      case YAML_ALIAS_EVENT: return alias(ev);
      default: return std::nullopt;
    }
  }

  // Moves the tree out, so it is to be called once, after the last event. Text without a document,
  // such as an empty one, gives null.
  Value take_root() { return root_ ? std::move(*root_) : Value::null(); }

 private:
  std::optional<Error> count(std::size_t n, const yaml_mark_t& m) {
    // Runs over the whole text and includes the nodes that aliases bring in.
    nodes_ += n;
    if (nodes_ > limits_.max_nodes) {
      return error_at(fmt::format("the text holds more than {} values", limits_.max_nodes), mark_of(m));
    }
    return std::nullopt;
  }

  std::optional<Error> open(Value node, const yaml_event_t& ev, const yaml_char_t* anchor, const yaml_char_t* tag,
                            bool flow) {
    if (auto e = count(1, ev.start_mark)) return e;
    // Depth is the number of open containers, this one included; scalars add no level.
    if (stack_.size() + 1 > limits_.max_depth) {
      return error_at(fmt::format("the text nests deeper than {} levels", limits_.max_depth), mark_of(ev.start_mark));
    }
    node.mark = mark_of(ev.start_mark);
    node.tag = str(tag);
    node.flow = flow;
    stack_.push_back(Frame{std::move(node), str(anchor), std::nullopt, {}});
    return std::nullopt;
  }

  std::optional<Error> alias(const yaml_event_t& ev) {
    std::string name = str(ev.data.alias.anchor);
    auto it = anchors_.find(name);
    Mark at = mark_of(ev.start_mark);
    if (it == anchors_.end()) return error_at(fmt::format("unknown alias `*{}`", name), at);
    const Anchor& a = it->second;
    // These totals are for all aliases of the text together. With `&a [1, 2]`, three nodes, the
    // list `[*a, *a]` adds 6; an alias to that list then adds 7, because nested copies count in
    // full.
    alias_nodes_ += a.nodes;
    alias_bytes_ += a.bytes;
    if (alias_nodes_ > limits_.max_alias_nodes) {
      return error_at(fmt::format("aliases expand to more than {} values", limits_.max_alias_nodes), at);
    }
    if (alias_bytes_ > limits_.max_alias_bytes) {
      return error_at(fmt::format("aliases expand to more than {} bytes", limits_.max_alias_bytes), at);
    }
    if (auto e = count(a.nodes, ev.start_mark)) return e;
    // The copy lands inside the open containers, so its own levels come on top. With two open and
    // a limit of 3, an alias to `[[1]]` would reach 4 and is refused.
    if (stack_.size() + a.height > limits_.max_depth) {
      return error_at(fmt::format("the text nests deeper than {} levels", limits_.max_depth), at);
    }
    // The anchor keeps its own value for later aliases; the copy is marked with the place of the
    // alias, so errors point there.
    Value copy = a.value;
    copy.mark = at;
    return attach(std::move(copy));
  }

  std::optional<Error> finish(Value v, std::string anchor) {
    // An anchor is known only once its node is complete, so the alias in `&a [*a]` cannot mean the
    // list around it. A name used again replaces the earlier one for the aliases that follow.
    if (!anchor.empty()) anchors_[anchor] = Anchor{v, count_nodes(v), bytes_of(v), height_of(v)};
    return attach(std::move(v));
  }

  std::optional<Error> attach(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return std::nullopt;
    }
    Frame& f = stack_.back();
    if (f.node.kind == Kind::Sequence) {
      f.node.items.push_back(std::move(v));
      return std::nullopt;
    }
    // A mapping receives keys and values in turn, so a waiting key means that this node is its
    // value.
    if (f.key) {
      f.node.entries.push_back(Entry{std::move(*f.key), std::move(v)});
      f.key.reset();
      return std::nullopt;
    }
    if (!v.is_scalar()) return error_at("a mapping key must be a scalar", v.mark);
    // Keys are the same when their texts are, whatever their kind: `1` and `"1"` in one mapping
    // are duplicates.
    if (!f.keys.insert(v.text).second) return error_at(fmt::format("duplicate key `{}`", v.text), v.mark);
    f.key = std::move(v);
    return std::nullopt;
  }

  // Held by reference, so the limits must outlive the builder.
  const Limits& limits_;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t nodes_ = 0;
  std::size_t alias_nodes_ = 0;
  std::size_t alias_bytes_ = 0;
  int documents_ = 0;
};

Error parser_error(const yaml_parser_t& p, std::string_view text) {
  Error e;
  e.message = p.problem ? p.problem : "the YAML text cannot be read";
  if (p.error == YAML_MEMORY_ERROR) {
    e.message = "out of memory while reading YAML";
  } else if (p.error == YAML_READER_ERROR) {
    // A reader error carries a byte offset and no mark, so the position is worked out from the
    // text.
    e.at = mark_of_offset(text, p.problem_offset);
  } else {
    e.at = mark_of(p.problem_mark);
    // The context says what libyaml was in the middle of and where that began, which may be far
    // above the problem itself.
    if (p.context) {
      Mark c = mark_of(p.context_mark);
      e.context = fmt::format("{} at line {} column {}", p.context, c.line, c.column);
    }
  }
  return e;
}

// Frees the parser on every way out of parse_full(), but only if it was set up. Copying is ruled
// out because two guards would free the same buffers.
struct ParserGuard {
  yaml_parser_t parser;
  bool ok;
  ParserGuard() : ok(yaml_parser_initialize(&parser) != 0) {}
  ~ParserGuard() {
    if (ok) yaml_parser_delete(&parser);
  }
  ParserGuard(const ParserGuard&) = delete;
  ParserGuard& operator=(const ParserGuard&) = delete;
};

}  // namespace

Expected<Value> parse(std::string_view text, const Limits& limits) {
  // Checked before either reader starts, so an oversized text costs no parsing.
  if (text.size() > limits.max_bytes) {
    return std::unexpected(Error{fmt::format("the text is larger than {} bytes", limits.max_bytes), std::nullopt, {}});
  }
  if (auto simple = read_simple(text, limits)) return std::move(*simple);
  return parse_full(text, limits);
}

Expected<Value> parse_full(std::string_view text, const Limits& limits) {
  // Repeated here because this function can also be called without parse().
  if (text.size() > limits.max_bytes) {
    return std::unexpected(Error{fmt::format("the text is larger than {} bytes", limits.max_bytes), std::nullopt, {}});
  }
  ParserGuard g;
  if (!g.ok) return std::unexpected(Error{"out of memory while reading YAML", std::nullopt, {}});
  // libyaml asserts on a null input pointer, which an empty view may carry.
  static const unsigned char kNothing = 0;
  const auto* input = text.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(text.data());
  // libyaml keeps the pointer and does not copy the text, so the bytes must stay in place until
  // the last event is read.
  yaml_parser_set_input_string(&g.parser, input, text.size());
  // Setting the encoding turns off libyaml's own detection, so a byte order mark cannot switch it
  // to UTF-16.
  yaml_parser_set_encoding(&g.parser, YAML_UTF8_ENCODING);
  Builder builder(limits);
  for (;;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&g.parser, &ev)) return std::unexpected(parser_error(g.parser, text));
    std::optional<Error> err = builder.on_event(ev);
    // The type is read before the delete, which clears the event. The delete comes before both
    // exits below, so an event refused by the builder is freed too.
    bool done = ev.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&ev);
    if (err) return std::unexpected(std::move(*err));
    if (done) break;
  }
  return builder.take_root();
}

}  // namespace zazuv::yaml
