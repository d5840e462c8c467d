// System information: the device object with its hardware, memory, disk, processor and network
// (sysinfo/MemoryMonitor.h).
#pragma once

#include <NRFoundation/sysinfo/MemoryMonitor.h>
