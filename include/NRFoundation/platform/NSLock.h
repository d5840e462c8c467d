// NSLock lives with the other locks, in concurrency/NSLock.h; this name is kept so that code that
// includes it here keeps compiling.
//
// Thread safety: see concurrency/NSLock.h.
#pragma once

#include <NRFoundation/concurrency/NSLock.h>
