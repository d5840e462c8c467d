// SPDX-License-Identifier: MIT
// The GNU Objective-C runtime side of bench_runtime: the same method as the C++ side, sent through
// gcc's Objective-C front end and libobjc (objc_msg_lookup, then the implementation). The loop runs
// here, so each iteration is one send and nothing else.
#include <objc/Object.h>
#include <objc/runtime.h>

@interface NRXBenchBase : Object
- (long)add:(long)value;
@end

@implementation NRXBenchBase
- (long)add:(long)value {
  return value + 1;
}
@end

@interface NRXBenchDerived : NRXBenchBase
@end

@implementation NRXBenchDerived
- (long)add:(long)value {
  return value + 2;
}
@end

void* nrxBenchObjcMake(void) {
  Class cls = [NRXBenchDerived class];  // sends +initialize before the first instance exists
  return class_createInstance(cls, 0);
}

void nrxBenchObjcFree(void* object) {
  object_dispose((id)object);
}

long nrxBenchObjcSendLoop(void* object, long iterations, long sum) {
  id receiver = (id)object;
  for (long i = 0; i < iterations; ++i) sum = [receiver add:sum];
  return sum;
}
