#pragma once
// JSON for the whole program: the value model, the strict parser and the
// streaming writer. Record reading and writing by field tables is in
// base/json/record.hpp.

#include "base/json/parse.hpp"   // IWYU pragma: export
#include "base/json/value.hpp"   // IWYU pragma: export
#include "base/json/writer.hpp"  // IWYU pragma: export
#include "base/json/record.hpp"  // IWYU pragma: export
