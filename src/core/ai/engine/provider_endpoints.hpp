#pragma once
// The provider addresses and the custom endpoint live in core/ai/endpoints.hpp.
#include "core/ai/endpoints.hpp"  // IWYU pragma: export
