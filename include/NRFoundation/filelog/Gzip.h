// SPDX-License-Identifier: MIT
// Gzip compression of whole byte buffers, and two small file-system helpers.
//
// Compression writes one gzip member (RFC 1952, zlib's default header: no file name, no time stamp)
// holding the whole buffer. Decompression inflates the first gzip member of a buffer and gives
// absent for a damaged or truncated stream, never a partial or zero-padded result. A buffer that is
// empty, or that already is (compression) or is not (decompression) gzip by its two magic bytes, is
// handed back unchanged, the same object.
//
// Decompression is bounded: a buffer that would inflate to more than `nrx::gunzipLimit()` bytes
// (a setting, 256 MiB unless the host changes it) is refused before the memory is taken, and the
// refusal is reported as a weak check; so is an allocation that fails below the bound. Neither
// throws.
//
// Thread safety: every function here may be called from any thread; each call uses a zlib stream of
// its own, and the documents path is computed once per process.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSData.h>
#include <NRFoundation/object/NSError.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/platform/NSFileManager.h>

#include <cstddef>

namespace nrx {
/// The bound on what `nrx_gunzippedData` inflates one buffer to, unless the host sets another.
inline constexpr std::size_t kDefaultGunzipLimit = std::size_t{256} << 20;
/// The most bytes `nrx_gunzippedData` inflates one buffer to; more gives absent and the weak check
/// "Gunzipped data would exceed %zu bytes (nrx::gunzipLimit); refused".
NRX_EXPORT std::size_t gunzipLimit();
/// Sets that bound for the whole process (SIZE_MAX: no bound but memory). Any thread.
NRX_EXPORT void setGunzipLimit(std::size_t bytes);
}  // namespace nrx

/// Compresses `data` at `level`: below 0 zlib's default level; otherwise level × 9 rounded to the
/// nearest integer, halves away from zero (0.0 stores, 1.0 is zlib's level 9); not a number is 0.
/// Absent when zlib refuses the level (level × 9 of 9.5 or more) or fails, for absent `data`, and
/// when memory runs out (reported as a weak check; never throws).
NRX_EXPORT nrx::Ref<NSData> nrx_gzippedDataWithCompressionLevel(const nrx::Ref<NSData>& data,
                                                                float level);
/// Compresses `data` at zlib's default level.
NRX_EXPORT nrx::Ref<NSData> nrx_gzippedData(const nrx::Ref<NSData>& data);
/// Inflates the first gzip member of `data`; absent when the stream is damaged or truncated, when
/// it inflates to more than `nrx::gunzipLimit()` bytes, or when memory runs out (the last two
/// reported as weak checks). Never throws.
NRX_EXPORT nrx::Ref<NSData> nrx_gunzippedData(const nrx::Ref<NSData>& data);
/// Whether `data` starts with the gzip magic number 0x1F 0x8B.
NRX_EXPORT bool nrx_isGzippedData(const nrx::Ref<NSData>& data);

/// True at once when anything exists at `path`; otherwise creates the folder with its missing
/// parents and answers whether that worked.
NRX_EXPORT bool nrx_createDirectoryAtPath(const nrx::Ref<NSFileManager>& fileManager,
                                          nrx::NSStringArg path);
/// Removes what exists at `path` (a folder with its content) and answers whether that worked, with
/// the error in `error` when given. Nothing at `path`: true, and `error` is left untouched.
NRX_EXPORT bool nrx_removeItemAtPathIfExisted(const nrx::Ref<NSFileManager>& fileManager,
                                              nrx::NSStringArg path, nrx::Ref<NSError>* error);
/// The user's documents folder, computed on the first call and the same string for the whole
/// process.
NRX_EXPORT nrx::Ref<NSString> nrx_getDocumentsPath();
