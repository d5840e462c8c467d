// SPDX-License-Identifier: MIT
// Digests and RSA: hex digests of text and of bytes, SipHash, and RSA encryption with a key pair
// made by OpenSSL.
//
//   openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out private.pem
//   openssl pkey -in private.pem -pubout -out public.pem
//   example_digests_and_rsa public.pem private.pem
//
// Without arguments the example makes such a pair itself in a scratch folder with the `openssl`
// program ($OPENSSL, else the one on the PATH).
#include <NRFoundation/NRFoundation.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The base64 body of a PEM file: the library takes keys as base64 DER text (SubjectPublicKeyInfo
// for public keys, PKCS#8 for private ones), so the "-----BEGIN/END" lines are left out.
std::string pemBody(const std::string& path) {
  std::ifstream in(path);
  std::string line, body;
  while (std::getline(in, line)) {
    if (line.rfind("-----", 0) != 0) body += line;
  }
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("sha256(\"abc\") = %s\n", nrx_sha256HexDigest("abc")->UTF8String());
  std::printf("md5(\"abc\")    = %s\n", nrx_md5HexDigest("abc")->UTF8String());
  const unsigned char bytes[] = {0x00, 0xff, 0x10};
  std::printf("sha1(00 ff 10) = %s\n",
              nrx_sha1HexDigest(NSData::dataWithBytes(bytes, sizeof bytes))->UTF8String());
  std::printf("siphash code   = %s\n", nrx_sipHashWithLength("user@example.org", 8)->UTF8String());

  std::string publicPath, privatePath, scratch;
  if (argc == 3) {
    publicPath = argv[1];
    privatePath = argv[2];
  } else {
    char folder[] = "/tmp/nrx-example-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    scratch = folder;
    const char* openssl = std::getenv("OPENSSL") ? std::getenv("OPENSSL") : "openssl";
    privatePath = scratch + "/private.pem";
    publicPath = scratch + "/public.pem";
    const std::string make = std::string(openssl) +
                             " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                             privatePath + " 2>/dev/null && " + openssl + " pkey -in " +
                             privatePath + " -pubout -out " + publicPath;
    if (std::system(make.c_str()) != 0) return 1;
  }

  // Encrypt with the public key (PKCS#1 v1.5, base64 out), decrypt with the private one.
  auto cipher = NRRSA::encryptString("meet at noon", pemBody(publicPath));
  auto plain = cipher ? NRRSA::decryptString(cipher, pemBody(privatePath)) : nullptr;
  std::printf("ciphertext: %.40s...\nplaintext:  %s\n", cipher ? cipher->UTF8String() : "(failed)",
              plain ? plain->UTF8String() : "(failed)");
  // A wrong key gives absent, never garbage.
  auto wrong = cipher ? NRRSA::decryptString(cipher, pemBody(publicPath)) : nullptr;

  if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
  return plain && plain->isEqualToString("meet at noon") && !wrong ? 0 : 1;
}
