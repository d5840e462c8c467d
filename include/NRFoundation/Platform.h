// The platform layer: the object model, the object runtime and the system facilities the library
// stands on, one header per facility.
#pragma once

#include <NRFoundation/platform/Export.h>
