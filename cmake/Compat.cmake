# SPDX-License-Identifier: MIT
# The object model's headers moved from NRFoundation/platform/ to NRFoundation/object/. Hosts (and
# the library's higher folders, for now) that still include the old paths get forwarding headers,
# generated here into ${NRX_COMPAT_INCLUDE_DIR} and installed beside the others. They are generated
# rather than kept in the tree so that the move stays a plain rename in the history.
#
# Sets NRX_COMPAT_INCLUDE_DIR and NRX_COMPAT_HEADERS (their paths under it).
set(NRX_COMPAT_INCLUDE_DIR ${CMAKE_BINARY_DIR}/compat)
set(NRX_COMPAT_HEADERS)
foreach(name IN ITEMS Delegate Export Geometry NSArray NSData NSDate NSDictionary NSError NSException
                      NSHashTable NSNumber NSObject NSString NSValue Runtime)
  file(CONFIGURE OUTPUT ${NRX_COMPAT_INCLUDE_DIR}/NRFoundation/platform/${name}.h CONTENT
"// SPDX-License-Identifier: MIT
// The object model's header moved to <NRFoundation/object/${name}.h>; this path keeps code that
// includes it building.
#pragma once

#include <NRFoundation/object/${name}.h>
")
  list(APPEND NRX_COMPAT_HEADERS NRFoundation/platform/${name}.h)
endforeach()
