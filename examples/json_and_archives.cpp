// SPDX-License-Identifier: MIT
// JSON, typed accessors and keyed archives: read a document, take typed values out of loosely
// typed dictionaries, write JSON back, and keep the object graph in a keyed archive.
#include <NRFoundation/NRFoundation.h>

#include <cstdio>

int main() {
  auto text = NSSTR(R"({"user": {"name": "Ada", "age": "36", "admin": true}, "tags": ["a", "b"]})");
  auto document = NRXJSON::parseDictionary(text);
  if (!document) return 1;

  // Typed accessors convert what they can and give the fallback for what is missing or unfit.
  auto user = nrx_dictionaryForKey(document, "user");
  auto name = nrx_stringForKey(user, "name");
  const auto age = nrx_integerForKey(user, "age", 0);  // "36" reads as 36
  const bool admin = nrx_boolForKey(user, "admin", false);
  auto missing = nrx_stringForKey(user, "email");  // absent, not a crash
  std::printf("name %s, age %lld, admin %d, email %s\n", name->UTF8String(),
              static_cast<long long>(age), admin, missing ? missing->UTF8String() : "(absent)");

  // Writing: pretty-printed with sorted keys.
  auto pretty =
      NRXJSON::stringify(document, NRXJSONWritingPrettyPrinted | NRXJSONWritingSortedKeys);
  std::printf("%s\n", pretty->UTF8String());

  // A keyed archive (a binary property list) of the same graph, and back. The nrx:: functions
  // return an nrx::Result: the value, or the NSError that says why there is none.
  nrx::Result<Ref<NSData>> archive = nrx::archivedDataWithRootObject(document);
  Ref<NSObject> restored;
  if (archive) restored = nrx::unarchivedObjectWithData(*archive).valueOr(nullptr);
  std::printf("archive: %zu bytes, restored equal: %s\n", archive ? (*archive)->length() : 0,
              restored && restored->isEqual(document) ? "yes" : "no");

  // Bad input is an error value with a message, not an exception.
  auto broken = nrx::unarchivedObjectWithData(NSData::dataWithBytes("nope", 4));
  std::printf("damaged archive: %s\n",
              broken ? "read" : broken.error()->localizedDescription()->UTF8String());

  return age == 36 && admin && !missing && restored && restored->isEqual(document) && !broken ? 0
                                                                                              : 1;
}
