// Conversions of single loosely typed values: plain functions that turn any value, possibly absent,
// into an integer, a time interval, a float, a string, a point, a rectangle or a number object,
// each with a fixed fallback, so that reading a value a producer put in the wrong shape never
// fails.
//
// The values handled are those of the object model: strings, numbers (decimal numbers included),
// the null marker, boxed geometry values and everything else, which gives the fallback. Two names
// are spelled as the host application has always called them: `objectToInterger` and
// `nullObjectToEmtpyString`.
//
// Thread safety: every function may be called from any thread at the same time; none keeps state.
#pragma once

#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>
#include <NRFoundation/platform/NSValue.h>

#include <cstdint>

/// The empty string for absent and the null marker; a string itself; a number's stringValue; the
/// empty string for every other value.
NRX_EXPORT nrx::Ref<NSString> nullObjectToEmtpyString(const nrx::Ref<NSObject>& object);

/// A string of one blank for absent and the null marker; a string itself; a number's stringValue;
/// every other value is returned unchanged.
NRX_EXPORT nrx::Ref<NSObject> nullObjectToSpaceString(const nrx::Ref<NSObject>& object);
