#pragma once
// One field table per stored YAML record, and the reader and writer that
// follow it.
//
// A table lists the record's own keys in written order, each with the code
// that reads its value into the record and the code that appends its entry
// on writing (or leaves it out). Keys the table does not list go to the
// record's other keys and are written back, in ascending key order, at the
// table's chosen place. Messages name the key as a dotted path
// ("targets.unit: unknown variant `hours`, expected `words` or `chars` at
// line 4 column 9").

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/generic.hpp"
#include "base/yaml/value.hpp"

namespace zazuv::records {

using Status = std::expected<void, yaml::Error>;

// "parent.key", or "key" at the top.
std::string key_path(std::string_view parent, std::string_view key);

// "{path}: invalid type: {kind of v}, expected {expected}" at v's position.
yaml::Error invalid_type(std::string_view path, const yaml::Value& v, std::string_view expected);
// "{path}: invalid value: {v as written}, expected {expected}" at v's position.
yaml::Error invalid_value(std::string_view path, const yaml::Value& v, std::string_view expected);
// "{path}: unknown variant `{text}`, expected {spellings}".
yaml::Error unknown_variant(std::string_view path, const yaml::Value& v, std::span<const std::string_view> spellings);

// Typed readers of single values. A text is taken from any scalar as it is
// written (`1984`, `true` and `~` are the texts "1984", "true" and "~");
// lists and mappings are refused.
yaml::Expected<std::string> read_text(const yaml::Value& v, std::string_view path);
// Null is absent; any other scalar is its written text.
yaml::Expected<std::optional<std::string>> read_optional_text(const yaml::Value& v, std::string_view path);
// An integer from 0 to 4294967295; null is absent.
yaml::Expected<std::optional<std::uint32_t>> read_optional_u32(const yaml::Value& v, std::string_view path);
// A list of texts; null is the empty list.
yaml::Expected<std::vector<std::string>> read_text_list(const yaml::Value& v, std::string_view path);
// A mapping kept as loose values; null is the empty mapping.
yaml::Expected<yaml::Generic::Map> read_generic_map(const yaml::Value& v, std::string_view path);

// A scalar's value as a text: a text as it stands, a boolean as "true" or
// "false", an integer in decimal, a float as the shortest decimal that reads
// back to it, without exponent and without fraction when whole (2.0 is "2").
// None for null, lists and mappings.
std::optional<std::string> scalar_as_text(const yaml::Value& v);

// The text with Unicode white space trimmed from both ends.
std::string_view trim_white(std::string_view text);

// Writers of single values.
yaml::Value text_list_value(const std::vector<std::string>& items);
yaml::Value optional_u32_value(const std::optional<std::uint32_t>& v);  // none as null
// Appends the other keys to a mapping being written, in ascending order.
void append_other(yaml::Value& out, const yaml::Generic::Map& other);

template <typename R>
struct Field {
  std::string_view key;
  // Reads the value of the key (present, possibly null) into the record.
  Status (*read)(const yaml::Value& value, R& record, const std::string& path);
  // Appends the key's entry to the mapping being written, or nothing.
  void (*write)(const R& record, std::string_view key, yaml::Value& out);
};

template <typename R>
struct Table {
  std::span<const Field<R>> fields;
  yaml::Generic::Map R::*other;
  std::size_t other_before;                    // other keys go before fields[other_before]
  std::span<const std::string_view> required;  // keys that must be present
};

yaml::Error missing_field(std::string_view parent, std::string_view key, const yaml::Value& mapping);

// Reads a mapping (null reads as an empty one) into `record`, which holds
// the defaults of absent keys.
template <typename R>
yaml::Expected<R> read_record(const yaml::Value& v, const Table<R>& table, R record, std::string_view parent = {}) {
  if (!v.is_null() && !v.is_mapping()) {
    return std::unexpected(invalid_type(parent, v, "a mapping"));
  }
  std::vector<bool> seen(table.fields.size(), false);
  for (const yaml::Entry& e : v.entries) {
    const std::string& key = e.key.text;
    bool known = false;
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
      if (table.fields[i].key != key) continue;
      known = true;
      seen[i] = true;
      Status st = table.fields[i].read(e.value, record, key_path(parent, key));
      if (!st) return std::unexpected(std::move(st).error());
      break;
    }
    if (!known) (record.*table.other).insert_or_assign(key, yaml::to_generic(e.value));
  }
  for (std::string_view req : table.required) {
    bool present = false;
    for (std::size_t i = 0; i < table.fields.size(); ++i) present = present || (seen[i] && table.fields[i].key == req);
    if (!present) return std::unexpected(missing_field(parent, req, v));
  }
  return record;
}

// Writes a record as a mapping in the table's order.
template <typename R>
yaml::Value write_record(const R& record, const Table<R>& table) {
  yaml::Value out = yaml::Value::mapping();
  for (std::size_t i = 0; i <= table.fields.size(); ++i) {
    if (i == table.other_before) append_other(out, record.*table.other);
    if (i < table.fields.size()) table.fields[i].write(record, table.fields[i].key, out);
  }
  return out;
}

}  // namespace zazuv::records
