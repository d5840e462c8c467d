// SPDX-License-Identifier: MIT
#include <NRFoundation/crypto/Hash.h>

#include <bit>
#include <cstring>

extern "C" {

// The fixed 16-byte key that nrx_sipHash passes to siphash; load64 reads each eight-byte half
// little-endian.
const std::uint8_t kSipHashKey[16] = {0x6e, 0x72, 0x78, 0x2d, 0x73, 0x69, 0x70, 0x68,
                                      0x61, 0x73, 0x68, 0x2d, 0x6b, 0x65, 0x79, 0x31};

// 62 letters and digits plus the terminating zero, hence 63 entries and the modulo 62 in
// nrx_sipHashWithLength.
const char kAlphanumericCharacters[63] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
}

namespace {

// Gives the same little-endian word on any host; memcpy puts no alignment requirement on p.
inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  // One SipRound over the four state words; compress runs two per word and finalize four.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) {  // two compression rounds per word
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  std::uint64_t finalize() {  // four finalisation rounds
    round();
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace

extern "C" int siphash(const void* in, std::size_t inlen, const void* k, std::uint8_t* out,
                       std::size_t outlen) {
  // Only 8- or 16-byte outputs are made; any other outlen returns 0 without writing out, and k
  // must point at 16 key bytes.
  if (outlen != 8 && outlen != 16) return 0;
  const auto* key = static_cast<const unsigned char*>(k);
  const std::uint64_t k0 = load64(key);
  const std::uint64_t k1 = load64(key + 8);
  SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
             0x7465646279746573ULL ^ k1};
  // The 16-byte variant differs in three places: 0xee into v1 here, 0xee instead of 0xff into v2
  // before finalising, and 0xdd into v1 before the second word.
  if (outlen == 16) s.v1 ^= 0xee;

  const auto* bytes = static_cast<const unsigned char*>(in);
  // For inlen 13, whole is 8: one full word is compressed here, and the last word carries the 5
  // leftover bytes with 13 in its top byte.
  const std::size_t whole = inlen - inlen % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load64(bytes + i));

  // The last word: the remaining 0..7 bytes, little-endian, with the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(inlen) << 56;
  for (std::size_t i = 0; i < inlen % 8; ++i) {
    last |= static_cast<std::uint64_t>(bytes[whole + i]) << (8 * i);
  }
  s.compress(last);

  s.v2 ^= (outlen == 16) ? 0xee : 0xff;
  store64(out, s.finalize());
  if (outlen == 16) {
    s.v1 ^= 0xdd;
    store64(out + 8, s.finalize());
  }
  return 0;
}
