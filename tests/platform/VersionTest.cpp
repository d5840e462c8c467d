// SPDX-License-Identifier: MIT
#include <NRFoundation/NRFoundation.h>
#include <gtest/gtest.h>

#include <cstring>

// Checks the library's published constants: the version number and string, the name text of the
// scene notification constant, the all-zero affine transform, and the unit and zero vectors. The
// transform is read as six consecutive doubles starting at its first field.
TEST(Constants, ValuesAreThoseTheLibraryPublishes) {
  EXPECT_EQ(NRFoundationVersionNumber, 1.0);
  EXPECT_STREQ(reinterpret_cast<const char*>(NRFoundationVersionString),
               "@(#)PROGRAM:NRFoundation  PROJECT:NRFoundation-1\n");
  EXPECT_STREQ(kNRSceneDidFinishConnectingNotification, "NRSceneDidFinishConnectingNotification");
  const double* zero = &CGAffineTransformZero.a;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(zero[i], 0.0);
  EXPECT_EQ(CGVectorXAxis.dx, 1.0);
  EXPECT_EQ(CGVectorXAxis.dy, 0.0);
  EXPECT_EQ(CGVectorYAxis.dx, 0.0);
  EXPECT_EQ(CGVectorYAxis.dy, 1.0);
  EXPECT_EQ(CGVectorZero.dx, 0.0);
  EXPECT_EQ(CGVectorZero.dy, 0.0);
}
