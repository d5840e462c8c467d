// SPDX-License-Identifier: MIT
// The platform layer: the object model, the object runtime and the system facilities the library
// stands on, one header per facility.
#pragma once

#include <NRFoundation/object/Export.h>

#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSData.h>
#include <NRFoundation/object/NSDate.h>
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSError.h>
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/NSHashTable.h>
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/object/NSValue.h>
#include <NRFoundation/object/Runtime.h>
#include <NRFoundation/platform/NSBundle.h>
#include <NRFoundation/platform/NSFileManager.h>

#include <NRFoundation/platform/Dispatch.h>
#include <NRFoundation/platform/OSLog.h>
