#pragma once
// What loading, the folder watch and document writes ask of the conflict
// subsystem: copies taken in and recognised, and the conflict list rescanned
// with its events.

#include "core/project/conflicts/conflict_rescan.hpp"
#include "core/project/conflicts/copy_store.hpp"
