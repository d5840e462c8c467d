// SPDX-License-Identifier: MIT
// Error values in the library's form, and keyed archives of object graphs.
//
// Errors: `nrx_errorWithDomain` makes an NSError with a message under NSLocalizedDescriptionKey and
// an optional underlying error; `nrx_errorWithError` copies an error with another underlying error.
//
// Keyed archives use the platform's keyed-archive layout, so archives made on the device read here
// and ours read there: a binary property list holding "$archiver" = "NSKeyedArchiver", "$version" =
// 100000, "$top" with the root object under "root" as a UID, and "$objects", whose first element is
// "$null" (UID 0 stands for absent). Strings, numbers and byte buffers are stored bare; every other
// object is a dictionary whose "$class" UID points at a {"$classname", "$classes"} record, with the
// platform's keys ("NS.objects", "NS.keys", "NS.string", "NS.data", "NS.time", ...). An object that
// appears several times in the graph is written once and referenced. Every value class is covered,
// the mutable kinds included (they read back mutable); a host class takes part by registering an
// encoder and a decoder under its runtime class name (`nrx::registerArchiveCoding`). Integers are
// stored in 64 bits as the format's signed integers, so an unsigned number above INT64_MAX reads
// back as the signed number with the same bits.
//
// Reading treats the bytes as untrusted. The binary property list is read in place, object by
// object, and each archived object is decoded once: an object referenced from many places is one
// shared object in the result, so time and memory stay proportional to the archive's size however
// its references fan out. The graph may hold at most `kNRXArchiveMaxObjects` objects and nest at
// most `kNRXArchiveMaxDepth` deep. A cycle that passes through a mutable array or dictionary (as
// the platform's archiver writes one) is read: the container is made and registered before it is
// filled, and writing such a graph stores the container once and refers to it. The caller then
// owns a reference cycle, which it must break (for instance by emptying a container) for the
// objects to be freed. A cycle through any other object, a UID beyond "$objects", a value of the
// wrong type under a key and a class without a decoder are errors in `kNRXNSKeyedUnarchiverDomain`
// with code 2 and the reason, never a crash or a hang. Bytes that are not a keyed archive at all,
// or a damaged property list, give NSCocoaErrorDomain code 4864 (the data is not in the format).
//
// Failures of the `nrx_` operations are reported through the shared assertion handler as weak
// failures ("Archive object failed with error: %@", "Unarchive data failed with error: %@") besides
// the error stored in the caller's place; an empty or unreadable input gives code 1, "data is
// empty", without a report. Those operations keep the platform's form (absent on failure, an
// optional place for the error), so an archive without a root object and a failure both answer
// absent there; the `nrx::` functions return an `nrx::Result`, which tells them apart, and report
// nothing.
//
// Thread safety: every operation may be called from any thread at the same time; registering a
// coding may happen at any time and is seen by archives started after it.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSData.h>
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSError.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/object/Result.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

/// "NRXNSKeyedArchiverDomain": code 0, an object could not be encoded (the message says why).
NRX_EXPORT extern const char* const kNRXNSKeyedArchiverDomain;
/// "NRXNSKeyedUnarchiverDomain": code 1, "data is empty"; code 2, the archive could not be read
/// (the message says why).
NRX_EXPORT extern const char* const kNRXNSKeyedUnarchiverDomain;

/// The most objects an archive may hold, and the deepest nesting it may have, when read.
///@{
inline constexpr std::size_t kNRXArchiveMaxObjects = std::size_t{1} << 22;
inline constexpr std::size_t kNRXArchiveMaxDepth = 512;
///@}

// ---- Error values -------------------------------------------------------------------------------

/// An error with `domain` and `code`. With a message, its information dictionary holds the message
/// under NSLocalizedDescriptionKey and `underlyingError`, when given, under NSUnderlyingErrorKey;
/// without a message it has no information dictionary at all (the underlying error is dropped).
NRX_EXPORT nrx::Ref<NSError> nrx_errorWithDomain(
    nrx::NSStringArg domain, std::int64_t code, nrx::NSStringArg message,
    const nrx::Ref<NSError>& underlyingError = nullptr);
/// A new error with the domain, code and information of `error`, with `underlyingError` (when
/// given) under NSUnderlyingErrorKey in place of any there. An absent `error` is a weak failure
/// ("[NRX] `error` is false.") and gives absent. `error` itself is not changed.
NRX_EXPORT nrx::Ref<NSError> nrx_errorWithError(const nrx::Ref<NSError>& error,
                                                const nrx::Ref<NSError>& underlyingError);

// ---- Keyed archives -----------------------------------------------------------------------------

/// Writes `object` as the root of a keyed archive to `path`, atomically (a temporary file renamed
/// over the target). False on failure, with the error stored in `error` when it is not null: code 0
/// of kNRXNSKeyedArchiverDomain when the graph cannot be encoded (nothing is written), or the file
/// system's error.
NRX_EXPORT bool nrx_archiveRootObject(const nrx::Ref<NSObject>& object, nrx::NSStringArg path,
                                      nrx::Ref<NSError>* error = nullptr);
/// The root object of the archive in `data` (absent when the archive's root is absent). On failure
/// absent, with the error in `error` when it is not null; see the top of this header.
NRX_EXPORT nrx::Ref<NSObject> nrx_unarchiveObjectWithData(const nrx::Ref<NSData>& data,
                                                          nrx::Ref<NSError>* error = nullptr);
/// `nrx_unarchiveObjectWithData` of the whole file; a missing or unreadable file, or one longer
/// than `nrx::platform::maxFileReadLength()`, gives code 1 with the file system's error under
/// NSUnderlyingErrorKey.
NRX_EXPORT nrx::Ref<NSObject> nrx_unarchiveObjectWithFile(nrx::NSStringArg path,
                                                          nrx::Ref<NSError>* error = nullptr);

namespace nrx {

/// The bytes of a keyed archive with `object` as its root. A failure, with code 0 of
/// kNRXNSKeyedArchiverDomain, when the graph cannot be encoded (an object of a class that is
/// neither a value class nor registered, a cycle that does not pass through a mutable array or
/// dictionary, nesting deeper than kNRXArchiveMaxDepth). No report is made. A success always holds
/// bytes.
NRX_EXPORT Result<Ref<NSData>> archivedDataWithRootObject(const Ref<NSObject>& object);
/// The root object of a keyed archive. A success holds the root object, or no object at all when
/// the archive has no root (its "$top" has no "root", or the root is UID 0); a failure holds the
/// error that nrx_unarchiveObjectWithData would store (see the top of this header), without any
/// report.
NRX_EXPORT Result<Ref<NSObject>> unarchivedObjectWithData(const Ref<NSData>& data);

/// Gives an object's keyed values to store: string keys (not starting with "$") to archivable
/// objects. Absent means the object cannot be archived.
using ArchiveEncoder = std::function<Ref<NSDictionary>(const Ref<NSObject>& object)>;
/// Makes an object from its keyed values as they were read back; absent when they do not fit (the
/// archive is then refused with code 2). It should check the type of every value it reads.
using ArchiveDecoder = std::function<Ref<NSObject>(const Ref<NSDictionary>& values)>;

/// Registers how objects of the runtime class `className` are archived, replacing an earlier
/// registration of that name. The class's superclass chain is recorded in "$classes".
NRX_EXPORT void registerArchiveCoding(std::string_view className, ArchiveEncoder encoder,
                                      ArchiveDecoder decoder);

}  // namespace nrx
