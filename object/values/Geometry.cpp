// SPDX-License-Identifier: MIT
#include <NRFoundation/object/Geometry.h>

extern "C" {
// Every coefficient is zero, so this transform maps every point to the origin.
const CGAffineTransform CGAffineTransformZero = {0, 0, 0, 0, 0, 0};
const CGVector CGVectorXAxis = {1, 0};
const CGVector CGVectorYAxis = {0, 1};
const CGVector CGVectorZero = {0, 0};
}
