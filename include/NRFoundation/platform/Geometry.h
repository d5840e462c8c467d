// SPDX-License-Identifier: MIT
// Geometry values of the platform that the library publishes constants for: the affine transform
// and the two-dimensional vector, with their zero and unit values.
//
// The constants never change and are safe to read from any thread.
#pragma once

#include <NRFoundation/platform/Export.h>

#ifdef __cplusplus
extern "C" {
#endif

/// An affine transform: [a b 0; c d 0; tx ty 1].
typedef struct CGAffineTransform {
  /// The six components of the matrix above.
  ///@{
  double a, b, c, d, tx, ty;
  ///@}
} CGAffineTransform;

/// A two-dimensional vector.
typedef struct CGVector {
  /// The components along x and y.
  ///@{
  double dx, dy;
  ///@}
} CGVector;

/// The transform whose six components are all zero.
NRX_EXPORT extern const CGAffineTransform CGAffineTransformZero;
/// The unit vectors along x and y, and the zero vector.
///@{
NRX_EXPORT extern const CGVector CGVectorXAxis;
NRX_EXPORT extern const CGVector CGVectorYAxis;
NRX_EXPORT extern const CGVector CGVectorZero;
///@}

#ifdef __cplusplus
}
#endif
