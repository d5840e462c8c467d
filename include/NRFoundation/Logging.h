// SPDX-License-Identifier: MIT
// Logging and tracing: loggers over the unified log with prefixes, call-site context and delegates,
// signposts and timed intervals, runtime warnings, preset loggers and activities.
#pragma once

#include <NRFoundation/logging/Activity.h>
#include <NRFoundation/logging/LogMacros.h>
#include <NRFoundation/logging/OSLogger.h>
