// SPDX-License-Identifier: MIT
#include "platform/security/Digest.h"

#include <openssl/evp.h>

#include <memory>

namespace nrx::platform {
namespace {

// A fetched algorithm, kept for the process: it is one of the process-wide objects that are never
// released, so that no call pays for the provider lookup and no exit-time order matters.
const EVP_MD* fetched(const char* name) {
  return EVP_MD_fetch(nullptr, name, nullptr);
}

struct MDCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Each thread keeps one digest context and re-initialises it per call, which saves the allocation
// that a one-shot EVP_Digest makes every time; it is freed when the thread ends.
bool digest(const EVP_MD* md, const void* data, std::size_t length, unsigned char* out) {
  if (md == nullptr) return false;
  thread_local std::unique_ptr<EVP_MD_CTX, MDCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return EVP_Digest(data, length, out, nullptr, md, nullptr) == 1;
  return EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data, length) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

}  // namespace

bool CC_MD5(const void* data, std::size_t length, unsigned char* md) {
  static const EVP_MD* const kMD5 = fetched("MD5");
  return digest(kMD5, data, length, md);
}

bool CC_SHA1(const void* data, std::size_t length, unsigned char* md) {
  static const EVP_MD* const kSHA1 = fetched("SHA1");
  return digest(kSHA1, data, length, md);
}

bool CC_SHA256(const void* data, std::size_t length, unsigned char* md) {
  static const EVP_MD* const kSHA256 = fetched("SHA256");
  return digest(kSHA256, data, length, md);
}

}  // namespace nrx::platform
