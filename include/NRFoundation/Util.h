// SPDX-License-Identifier: MIT
// Data utilities: typed reading of loosely typed dictionaries and values, JSON, keyed archives,
// error values in the library's own domains, array mapping and method swizzling.
//
// Thread safety: each header states its own rules; the conversions and JSON operations keep no
// state and may be called from any thread.
#pragma once

#include <NRFoundation/util/Accessors.h>
#include <NRFoundation/util/Archiving.h>
#include <NRFoundation/util/Conversions.h>
#include <NRFoundation/util/Functional.h>
#include <NRFoundation/util/JSON.h>
