// SPDX-License-Identifier: MIT
// NRFoundation: the foundation library of the host application. Including this header brings in
// the whole public interface; each subsystem also has a header of its own.
#pragma once

#include <NRFoundation/Constants.h>
#include <NRFoundation/Platform.h>
#include <NRFoundation/Settings.h>
#include <NRFoundation/Version.h>
#include <NRFoundation/object/Geometry.h>

#include <NRFoundation/Concurrency.h>
#include <NRFoundation/Containers.h>
#include <NRFoundation/Contracts.h>
#include <NRFoundation/Crypto.h>
#include <NRFoundation/FileLog.h>
#include <NRFoundation/Logging.h>
#include <NRFoundation/SystemInfo.h>
#include <NRFoundation/Util.h>
