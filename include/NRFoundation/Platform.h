// SPDX-License-Identifier: MIT
// The platform layer: the object model, the object runtime and the system facilities the library
// stands on, one header per facility.
#pragma once

#include <NRFoundation/platform/Export.h>

#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSBundle.h>
#include <NRFoundation/platform/NSData.h>
#include <NRFoundation/platform/NSDate.h>
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSError.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <NRFoundation/platform/NSHashTable.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>
#include <NRFoundation/platform/NSValue.h>
#include <NRFoundation/platform/Runtime.h>

#include <NRFoundation/platform/Dispatch.h>
#include <NRFoundation/platform/OSLog.h>
