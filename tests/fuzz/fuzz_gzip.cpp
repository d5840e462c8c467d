// SPDX-License-Identifier: MIT
// Gzip of outside bytes: nrx_gunzippedData and nrx_isGzippedData, and the round trip through
// nrx_gzippedDataWithCompressionLevel.
//
// Oracle: zlib itself. A buffer with the gzip magic inflates to exactly what zlib's inflate gives
// for a complete first member, and to absent when zlib finds the stream damaged or truncated; a
// buffer without the magic comes back as the same object. Compressed data inflates back to its
// input, both through the library and through zlib.
#include <NRFoundation/filelog/Gzip.h>

#include "FuzzSupport.h"

#include <zlib.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kOutputLimit = 64u << 20;

// zlib's answer for the first member of `input`: its content, absent when damaged or truncated, or
// kTooLarge when the content passes the limit (the comparison is skipped then).
enum class Outcome { kContent, kBroken, kTooLarge };
Outcome zlibInflate(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  z_stream s{};
  FUZZ_CHECK(inflateInit2(&s, 15 + 32) == Z_OK);
  s.next_in = const_cast<Bytef*>(input.data());
  s.avail_in = static_cast<uInt>(input.size());
  std::uint8_t chunk[65536];
  Outcome outcome = Outcome::kBroken;
  for (;;) {
    s.next_out = chunk;
    s.avail_out = sizeof chunk;
    int rc = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    if (rc == Z_STREAM_END) {
      outcome = Outcome::kContent;
      break;
    }
    if (out.size() > kOutputLimit) {
      outcome = Outcome::kTooLarge;
      break;
    }
    if (rc != Z_OK) break;  // Z_BUF_ERROR: no more input before the end; others: damaged
  }
  inflateEnd(&s);
  return outcome;
}

bool sameBytes(const Ref<NSData>& data, std::span<const std::uint8_t> bytes) {
  return data && data->length() == bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), data->span().begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t levelByte = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  Ref<NSData> input = NSData::dataWithBytes(bytes);

  const bool magic = bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
  FUZZ_CHECK_EQ(nrx_isGzippedData(input), magic);

  Ref<NSData> inflated = nrx_gunzippedData(input);
  if (!magic) {
    FUZZ_CHECK(inflated == input);
  } else {
    std::vector<std::uint8_t> expected;
    switch (zlibInflate(bytes, expected)) {
      case Outcome::kContent:
        FUZZ_CHECK(sameBytes(inflated, expected));
        break;
      case Outcome::kBroken:
        FUZZ_CHECK(inflated == nullptr);
        break;
      case Outcome::kTooLarge:
        break;
    }
  }

  // Compression: levels from -1 to about 1.27 in steps, and not-a-number; above 9.5 / 9 zlib
  // refuses.
  const float level =
      levelByte == 255 ? std::nanf("") : (static_cast<float>(levelByte) - 20.0f) / 185.0f;
  Ref<NSData> packed = nrx_gzippedDataWithCompressionLevel(input, level);
  if (bytes.empty() || magic) {
    FUZZ_CHECK(packed == input);
    return 0;
  }
  const bool refused =
      !std::isnan(level) && level >= 0 && std::lround(static_cast<double>(level) * 9.0) > 9;
  FUZZ_CHECK_EQ(packed == nullptr, refused);
  if (refused) return 0;
  FUZZ_CHECK(nrx_isGzippedData(packed));
  FUZZ_CHECK(sameBytes(nrx_gunzippedData(packed), bytes));
  std::vector<std::uint8_t> viaZlib;
  FUZZ_CHECK(zlibInflate(packed->span(), viaZlib) == Outcome::kContent);
  FUZZ_CHECK(viaZlib.size() == bytes.size() &&
             std::equal(bytes.begin(), bytes.end(), viaZlib.begin()));
  return 0;
}
