// SPDX-License-Identifier: MIT
// `nrx tour`: socket logs, device facts, crypto, JSON and archives. Each result is printed beside
// the line of code that made it (the SHOW macro prints the expression's own text).
#include <NRFoundation/NRFoundation.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>

#include "tours.h"

namespace {

// Turns a SHOW result into text: a null object prints as "(absent)", and an object whose
// description has no UTF-8 text prints as "(no text)".
std::string shown(const Ref<NSObject>& value) {
  if (!value) return "(absent)";
  auto text = value->description();
  return text && text->UTF8String() ? text->UTF8String() : "(no text)";
}
// A null C string prints as "(null)" instead of being handed to std::string.
std::string shown(const char* value) {
  return value ? value : "(null)";
}
std::string shown(const std::string& value) {
  return value;
}
// A plain overload, so an exact bool argument picks it over the arithmetic template and prints
// "true" or "false" instead of "1" or "0".
std::string shown(bool value) {
  return value ? "true" : "false";
}
template <class T>
requires std::is_arithmetic_v<T> std::string shown(T value) {
  return std::to_string(value);
}

// One line of the tour: the code, then what it gave, cut to one line.
void line(const char* code, std::string result) {
  // Newlines become spaces so that each result stays on one output line.
  for (auto& c : result) {
    if (c == '\n') c = ' ';
  }
  // A result longer than 70 characters keeps 67 and gains "...", so the result stays at 70. For
  // example, a 100-character result prints as 67 characters plus "...".
  if (result.size() > 70) result = result.substr(0, 67) + "...";
  // The code text is left-aligned in 62 columns, so the arrows of most lines line up.
  std::printf("  %-62s -> %s\n", code, result.c_str());
}

// `#expr` turns the argument into its own source text, so each line shows the code that produced
// the result printed beside it.
#define SHOW(expr) line(#expr, shown(expr))

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drops every line that begins with "-----" (the PEM armour lines) and joins the rest without line
// breaks. That leaves only the base64 body of the key, which is what NRRSA is given.
std::string pemBody(const std::string& path) {
  std::string body, text = readText(path), row;
  std::istringstream lines(text);
  while (std::getline(lines, row)) {
    if (row.rfind("-----", 0) != 0) body += row;
  }
  return body;
}

}  // namespace

void tourFileLogs() {
  std::printf("\nSocket logs\n-----------\n");
  char scratch[] = "/tmp/nrx-tour-XXXXXX";
  // mkdtemp replaces the XXXXXX in `scratch` in place. If no folder can be made, this section
  // prints only its heading.
  if (mkdtemp(scratch) == nullptr) return;
  // A scratch manager in its own folder; hosts use the shared one (NRXSocketLog::writeToFile).
  auto manager = NRXSocketLogManager::initWithFolderPath(std::string(scratch) + "/logs");
  SHOW(manager->folderPath());
  auto file = NRXLogFile::initWithPath(std::string(scratch) + "/logs/tour.txt", nullptr);
  if (file) {
    file->write("first line\n");
    file->write("second line\n");
    // Flushes both writes before readText opens the same file, so the read-back shows both lines.
    file->synchronize();
    SHOW(readText(std::string(scratch) + "/logs/tour.txt"));
  }
  // 23 is the byte length of the literal, without its terminating NUL.
  auto gz = nrx_gzippedData(NSData::dataWithBytes("hello hello hello hello", 23));
  SHOW(gz ? gz->length() : 0);
  SHOW(nrx_gunzippedData(gz) ? nrx_gunzippedData(gz)->length() : 0);
  // The single quotes keep the scratch path one word for the shell.
  std::system((std::string("rm -rf '") + scratch + "'").c_str());
}

void tourDevice() {
  std::printf("\nDevice facts\n------------\n");
  auto device = UIDevice::currentDevice();
  SHOW(device->nrx_modelName());
  SHOW(device->nrx_nerioPlatformString());
  // Shifting right by 20 bits turns bytes into whole mebibytes.
  SHOW(device->totalMemory() >> 20);
  SHOW(device->nrx_usedMemory() >> 20);
  SHOW(device->freeDiskSpace());
  SHOW(NRXMemoryMonitor::sharedMonitor()->osCurrentState());
}

void tourCrypto() {
  std::printf("\nDigests and RSA\n---------------\n");
  SHOW(nrx_sha256HexDigest("abc"));
  // The length of 3 keeps the embedded NUL and the "b" after it, which a C-string reading of the
  // literal would stop short of.
  SHOW(nrx_md5HexDigest(NSData::dataWithBytes("a\0b", 3)));
  SHOW(nrx_sipHashWithLength("user@example.org", 8));
  SHOW(nrx_encryptWithKey("HAL", 1));
  char scratch[] = "/tmp/nrx-tour-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return;
  const std::string dir = scratch;
  // Makes a 2048-bit private key and then derives its public key. `&&` runs the second step only
  // if the first succeeded, and both steps discard their error output.
  const std::string make = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                           dir + "/private.pem 2>/dev/null && openssl pkey -in " + dir +
                           "/private.pem -pubout -out " + dir + "/public.pem 2>/dev/null";
  // std::system gives 0 only when the whole shell command, and therefore both openssl steps,
  // succeeded.
  if (std::system(make.c_str()) == 0) {
    const std::string publicKey = pemBody(dir + "/public.pem");
    const std::string privateKey = pemBody(dir + "/private.pem");
    auto cipher = NRRSA::encryptString("meet at noon", publicKey);
    SHOW(cipher);
    SHOW(NRRSA::decryptString(cipher, privateKey));
    // Shows what decryptString gives when it is handed the public key instead of the private one.
    SHOW(NRRSA::decryptString(cipher, publicKey));
  } else {
    std::printf("  (RSA left out: the openssl program, which makes the tour's key pair, failed)\n");
  }
  SHOW(NRRSA::generateRandomData(16)->base64EncodedString());
  std::system(("rm -rf '" + dir + "'").c_str());
}

void tourData() {
  std::printf("\nJSON, accessors and archives\n----------------------------\n");
  // "age" holds the text "36", not a number. nrx_integerForKey still reads it as 36, because the
  // accessors parse a string value as a plain number.
  auto document = NRXJSON::parseDictionary(NSSTR(R"({"name": "Ada", "age": "36", "tags": ["x"]})"));
  SHOW(nrx_stringForKey(document, "name"));
  SHOW(nrx_integerForKey(document, "age", 0));
  SHOW(nrx_stringForKey(document, "missing"));
  SHOW(nrx_arrayForKey(document, "tags")->count());
  SHOW(NRXJSON::stringify(document, NRXJSONWritingSortedKeys));
  // An unterminated array, to show what parse gives for broken JSON. A null result prints as
  // "(absent)".
  SHOW(NRXJSON::parse(NSSTR("[1, 2,")));
  // `.value()` takes the success value directly, so the tour relies on this document being
  // archivable.
  auto archive = nrx::archivedDataWithRootObject(document).value();
  SHOW(archive->length());
  SHOW(nrx::unarchivedObjectWithData(archive).value()->isEqual(document));
  // Four bytes are fewer than the eight of the binary plist header, so unarchiving fails before
  // any parsing and the result holds the error.
  auto damaged = nrx::unarchivedObjectWithData(NSData::dataWithBytes("nope", 4));
  SHOW(damaged.ok());
  SHOW(damaged.error()->localizedDescription());
}
