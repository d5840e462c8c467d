// The library's version and its process-wide constants that belong to no subsystem.
//
// All values are constant for the life of the process and safe to read from any thread.
#pragma once

#include <NRFoundation/platform/Export.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The library's version number (1.0).
NRX_EXPORT extern const double NRFoundationVersionNumber;
/// The library's version text, "@(#)PROGRAM:NRFoundation  PROJECT:NRFoundation-1\n".
NRX_EXPORT extern const unsigned char NRFoundationVersionString[];

/// An affine transform: [a b 0; c d 0; tx ty 1].
typedef struct CGAffineTransform {
  double a, b, c, d, tx, ty;
} CGAffineTransform;

/// A two-dimensional vector.
typedef struct CGVector {
  double dx, dy;
} CGVector;

/// The transform whose six components are all zero.
NRX_EXPORT extern const CGAffineTransform CGAffineTransformZero;
/// The unit vectors along x and y, and the zero vector.
NRX_EXPORT extern const CGVector CGVectorXAxis;
NRX_EXPORT extern const CGVector CGVectorYAxis;
NRX_EXPORT extern const CGVector CGVectorZero;

/// "NRSceneDidFinishConnectingNotification". The library itself never posts or observes it; hosts
/// share the name through this constant.
NRX_EXPORT extern const char* const kNRSceneDidFinishConnectingNotification;

#ifdef __cplusplus
}
#endif
