// SPDX-License-Identifier: MIT
// System information: the device object with its hardware, memory, disk, processor and network
// facts, model names and platform string (sysinfo/Device.h), and the memory-pressure monitor
// (sysinfo/MemoryMonitor.h).
#pragma once

#include <NRFoundation/sysinfo/Device.h>
#include <NRFoundation/sysinfo/MemoryMonitor.h>
