/*
 * Defines the library's exported C constants: its version number and string, zero and unit-axis
 * geometry values, and a notification name.
 */
#include <NRFoundation/Version.h>

extern "C" {
const double NRFoundationVersionNumber = 1.0;
const unsigned char NRFoundationVersionString[] = "@(#)PROGRAM:NRFoundation  PROJECT:NRFoundation-1\n";

const CGAffineTransform CGAffineTransformZero = {0, 0, 0, 0, 0, 0};
const CGVector CGVectorXAxis = {1, 0};
const CGVector CGVectorYAxis = {0, 1};
const CGVector CGVectorZero = {0, 0};

const char* const kNRSceneDidFinishConnectingNotification = "NRSceneDidFinishConnectingNotification";
}
