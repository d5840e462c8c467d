// Keyed unarchiving of outside bytes (nrx::unarchivedObjectWithData).
//
// Oracles: any bytes give an object, an absent root, or an error with a domain, never a crash or a
// hang; what is read archives again, and that archive reads back as an equal object (the bytes may
// differ: a dictionary's entries have no fixed order).
#include <NRFoundation/util/Archiving.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  Ref<NSError> error;
  Ref<NSObject> object = nrx::unarchivedObjectWithData(NSData::dataWithBytes(data, size), &error);
  if (!object) {
    if (error) FUZZ_CHECK(error->domain() != nullptr);
    return 0;
  }
  FUZZ_CHECK(error == nullptr);
  Ref<NSError> writeError;
  Ref<NSData> archive = nrx::archivedDataWithRootObject(object, &writeError);
  FUZZ_CHECK(archive != nullptr);
  Ref<NSError> readError;
  Ref<NSObject> back = nrx::unarchivedObjectWithData(archive, &readError);
  FUZZ_CHECK(back != nullptr);
  FUZZ_CHECK(back->isEqual(object));
  return 0;
}
