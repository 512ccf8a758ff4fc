#pragma once
// JSON for the whole program: the value model, the strict parser, the
// streaming writer and records by field table. Command arguments are read
// with base/json/args.hpp; the error record's form is in
// base/json/ipc_error_json.hpp.

#include "base/json/parse.hpp"   // IWYU pragma: export
#include "base/json/value.hpp"   // IWYU pragma: export
#include "base/json/writer.hpp"  // IWYU pragma: export
#include "base/json/record.hpp"  // IWYU pragma: export
