// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSBundle.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "object/NeverDestroyed.h"

namespace {

constexpr std::size_t kOutputStep = 16384;
constexpr int kGzipWindowBits = 31;        // 32 KiB window + gzip wrapper
constexpr int kAutoDetectWindowBits = 47;  // 32 KiB window + gzip or zlib header detection
constexpr uInt kMaxChunk = UINT_MAX;       // zlib counts in 32-bit units

// Owns a deflate or inflate stream so that every path out ends it.
class ZStream {
 public:
  enum class Kind { kDeflate, kInflate };
  explicit ZStream(Kind kind) : kind_(kind) {}
  ~ZStream() {
    if (!open_) return;
    if (kind_ == Kind::kDeflate)
      deflateEnd(&stream_);
    else
      inflateEnd(&stream_);
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  bool initDeflate(int level) {
    open_ =
        deflateInit2(&stream_, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return open_;
  }
  bool initInflate() {
    open_ = inflateInit2(&stream_, kAutoDetectWindowBits) == Z_OK;
    return open_;
  }
  z_stream* operator->() { return &stream_; }
  z_stream* get() { return &stream_; }

 private:
  Kind kind_;
  bool open_ = false;
  z_stream stream_{};
};

int zlibLevel(float level) {
  if (std::isnan(level)) return 0;
  if (level < 0) return Z_DEFAULT_COMPRESSION;
  double scaled = static_cast<double>(level) * 9.0;
  if (scaled >= 1000.0) return 1000;  // beyond any level zlib takes; keeps the rounding defined
  return static_cast<int>(std::lround(scaled));
}

// Feeds the next piece of `input` to the stream when it has consumed the previous one.
void refill(z_stream* s, const std::uint8_t* input, std::size_t length, std::size_t* offered) {
  if (s->avail_in == 0 && *offered < length) {
    std::size_t chunk = std::min<std::size_t>(length - *offered, kMaxChunk);
    s->next_in = const_cast<Bytef*>(input + *offered);
    s->avail_in = static_cast<uInt>(chunk);
    *offered += chunk;
  }
}

std::atomic<std::size_t> gGunzipLimit{nrx::kDefaultGunzipLimit};

}  // namespace

std::size_t nrx::gunzipLimit() {
  return gGunzipLimit.load(std::memory_order_relaxed);
}

void nrx::setGunzipLimit(std::size_t bytes) {
  gGunzipLimit.store(bytes, std::memory_order_relaxed);
}

bool nrx_isGzippedData(const Ref<NSData>& data) {
  if (!data || data->length() < 2) return false;
  auto bytes = data->span();
  return bytes[0] == 0x1F && bytes[1] == 0x8B;
}

namespace {

Ref<NSData> gzipped(const Ref<NSData>& data, float level) {
  ZStream stream(ZStream::Kind::kDeflate);
  if (!stream.initDeflate(zlibLevel(level))) return nullptr;

  const std::uint8_t* input = data->span().data();
  const std::size_t length = data->length();
  std::size_t offered = 0;
  std::vector<std::uint8_t> output(kOutputStep);
  std::size_t produced = 0;
  for (;;) {
    if (produced == output.size()) output.resize(output.size() + kOutputStep);
    refill(stream.get(), input, length, &offered);
    stream->next_out = output.data() + produced;
    stream->avail_out =
        static_cast<uInt>(std::min<std::size_t>(output.size() - produced, kMaxChunk));
    uInt before = stream->avail_out;
    int flush = offered == length ? Z_FINISH : Z_NO_FLUSH;
    int rc = deflate(stream.get(), flush);
    produced += before - stream->avail_out;
    if (rc == Z_STREAM_END) break;
    // Anything but progress is a failure: an incomplete stream must not pass as a compressed
    // buffer.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return nullptr;
  }
  output.resize(produced);
  return NSData::dataWithVector(std::move(output));
}

}  // namespace

Ref<NSData> nrx_gzippedDataWithCompressionLevel(const Ref<NSData>& data, float level) {
  if (!data) return nullptr;
  if (data->length() == 0 || nrx_isGzippedData(data)) return data;
  try {
    return gzipped(data, level);
  } catch (const std::bad_alloc&) {
    NRX_WEAK_ASSERT(false, "Gzipping %zu bytes failed: out of memory", data->length());
    return nullptr;
  }
}

Ref<NSData> nrx_gzippedData(const Ref<NSData>& data) {
  return nrx_gzippedDataWithCompressionLevel(data, -1.0f);
}

namespace {

// Inflates the first member of `data` into at most `limit` bytes; absent when the stream is
// damaged or truncated, and `*tooLarge` set when it inflates to more than `limit`.
Ref<NSData> gunzipped(const Ref<NSData>& data, std::size_t limit, bool* tooLarge) {
  ZStream stream(ZStream::Kind::kInflate);
  if (!stream.initInflate()) return nullptr;

  const std::uint8_t* input = data->span().data();
  const std::size_t length = data->length();
  // Room for twice the input at first, then growth by half the input (at least one output step, so
  // that small inputs with large contents do not grow a few bytes at a time). The buffer never
  // grows past one byte more than the limit: that byte tells that the content is larger.
  const std::size_t capacity = limit == SIZE_MAX ? limit : limit + 1;
  const std::size_t growth = std::max(length / 2, kOutputStep);
  std::vector<std::uint8_t> output(
      std::min(length > SIZE_MAX / 2 ? SIZE_MAX : length * 2, capacity));
  std::size_t produced = 0;
  std::size_t offered = 0;
  for (;;) {
    if (produced == output.size()) {
      if (output.size() == capacity) break;
      output.resize(output.size() + std::min(growth, capacity - output.size()));
    }
    refill(stream.get(), input, length, &offered);
    stream->next_out = output.data() + produced;
    stream->avail_out =
        static_cast<uInt>(std::min<std::size_t>(output.size() - produced, kMaxChunk));
    uInt before = stream->avail_out;
    int rc = inflate(stream.get(), Z_SYNC_FLUSH);
    produced += before - stream->avail_out;
    if (rc == Z_STREAM_END) break;  // the end of the first member; what follows is not inflated
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && stream->avail_in == 0 && offered < length) continue;
    // Damaged (Z_DATA_ERROR, Z_NEED_DICT) or truncated (no input left before the end): absent.
    return nullptr;
  }
  if (produced > limit) {
    *tooLarge = true;
    return nullptr;
  }
  output.resize(produced);
  return NSData::dataWithVector(std::move(output));
}

}  // namespace

Ref<NSData> nrx_gunzippedData(const Ref<NSData>& data) {
  if (!data) return nullptr;
  if (data->length() == 0 || !nrx_isGzippedData(data)) return data;
  const std::size_t limit = nrx::gunzipLimit();
  bool tooLarge = false;
  try {
    auto result = gunzipped(data, limit, &tooLarge);
    NRX_WEAK_ASSERT(!tooLarge, "Gunzipped data would exceed %zu bytes (nrx::gunzipLimit); refused",
                    limit);
    return result;
  } catch (const std::bad_alloc&) {
    NRX_WEAK_ASSERT(false, "Gunzipping %zu bytes failed: out of memory", data->length());
    return nullptr;
  }
}

bool nrx_createDirectoryAtPath(const Ref<NSFileManager>& fileManager, NSStringArg path) {
  if (!fileManager || path.isAbsent()) return false;
  if (fileManager->fileExistsAtPath(path)) return true;
  return fileManager->createDirectoryAtPath(path, true, nullptr, nullptr);
}

bool nrx_removeItemAtPathIfExisted(const Ref<NSFileManager>& fileManager, NSStringArg path,
                                   Ref<NSError>* error) {
  if (!fileManager || path.isAbsent()) return false;
  if (!fileManager->fileExistsAtPath(path)) return true;
  return fileManager->removeItemAtPath(path, error);
}

Ref<NSString> nrx_getDocumentsPath() {
  static const nrx::NeverDestroyed<Ref<NSString>> path([] {
    Ref<NSArray> paths =
        NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
    Ref<NSString> first = paths ? nrx_cast<NSString>(paths->firstObject()) : nullptr;
    return first ? first : nrx::platform::documentsDirectory();
  }());
  return path.get();
}
