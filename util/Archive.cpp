// SPDX-License-Identifier: MIT
// Keyed archives in the platform's layout, written and read with libplist. See Archiving.h for the
// layout and the limits applied when reading.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/platform/NSDate.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/platform/NSValue.h>
#include <NRFoundation/platform/Runtime.h>
#include <NRFoundation/util/Archiving.h>

#include "object/Make.h"
#include "object/NeverDestroyed.h"
#include "object/ValueMemory.h"
#include "object/text/Utf.h"
#include "object/values/DictionaryInternal.h"
#include "util/BinaryPlist.h"
#include "util/BinaryPlistReader.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

using nrx::Failure;
using nrx::Result;

namespace {

// ---- Registered host classes
// -----------------------------------------------------------------------

struct Coding {
  // Called while archiving an object of the registered class. It must return a dictionary of plain
  // string keys to objects.
  nrx::ArchiveEncoder encoder;
  // Called with those values, rebuilt as an immutable dictionary, while unarchiving. It returns
  // the object, or null if the values do not fit.
  nrx::ArchiveDecoder decoder;
};

// Maps a class name to its coding for the whole process. Lookups take the shared lock and
// registration takes the exclusive one. Entries are shared_ptr, so a coding already found stays
// alive even if the name is registered again.
struct CodingRegistry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Coding>> byName;

  static CodingRegistry& shared() {
    static nrx::NeverDestroyed<CodingRegistry> registry;  // lives until the process ends
    return registry.get();
  }
  std::shared_ptr<const Coding> find(std::string_view name) {
    std::shared_lock lock(mutex);
    // The map's key type is std::string, so the name is copied to look it up.
    auto it = byName.find(std::string(name));
    return it == byName.end() ? nullptr : it->second;
  }
};

// ---- Encoding
// --------------------------------------------------------------------------------------

struct EncodeFailure {
  std::string reason;
};

// What the archiver makes of an object of a class; decided once per class and archive.
enum class Shape : std::uint8_t {
  kHost,  // a registered coding
  kDecimal,
  kNumber,
  kString,
  kMutableString,
  kData,
  kMutableData,
  kArray,
  kMutableArray,
  kDictionary,
  kMutableDictionary,
  kDate,
  kNull,
  kError,
  kValue,
  kOther,
};

using nrx::util::BinaryPlistBuilder;
using PlistObject = BinaryPlistBuilder::Object;

// Builds one archive. objects_ is indexed by UID, and the constructor puts "$null" at UID 0. Real
// objects and class records therefore start at UID 1, and UID 0 can stand for an absent object.
class Encoder {
 public:
  Encoder() { objects_.push_back(out_.string("$null")); }

  // The UID of `object` in "$objects", encoding it (once) when it is new.
  // A mutable array or dictionary may be reached again while its contents are being encoded (a
  // cycle, which the reader rebuilds by registering the container before filling it): it is then
  // referenced by its UID. A cycle through any other object cannot be read back and is refused.
  uint64_t encode(const NSObject* object, std::size_t depth) {
    // A null object is written as a reference to the "$null" slot.
    if (object == nullptr) return 0;
    // The object is registered as in progress, under the UID of the slot it is about to take,
    // before its children are encoded. A child that leads back to it is then seen as a revisit.
    const auto [it, added] = seen_.try_emplace(object, Seen{objects_.size(), true});
    Seen& seen = it->second;  // a node's element stays where it is while the table grows
    if (!added) {
      if (seen.inProgress) {
        const Shape shape = classOf(*object).shape;
        if (shape != Shape::kMutableArray && shape != Shape::kMutableDictionary)
          throw EncodeFailure{"the object graph holds a reference cycle"};
      }
      // An object already finished is referenced by its UID again, so an object reached from
      // several places is written only once.
      return seen.uid;
    }
    // Depth is checked only for objects seen for the first time, so revisits do not count against
    // the limit.
    if (depth > kNRXArchiveMaxDepth) throw EncodeFailure{"the object graph nests too deeply"};
    const uint64_t uid = seen.uid;
    objects_.emplace_back();  // the slot keeps parents before their children, as the platform does
    const PlistObject node = encodeValue(*object, depth + 1);
    // Assigned by index rather than through a reference taken earlier, because encoding the
    // children appends to objects_ and can move its storage.
    objects_[uid] = node;
    seen.inProgress = false;
    return uid;
  }

  // The whole archive around the root UID.
  std::vector<std::uint8_t> finish(uint64_t rootUid) {
    // The top-level dictionary holds the archiver name, every object by UID, and "$top" with the
    // root's UID.
    const PlistObject objects = out_.array(objects_);
    const PlistObject top =
        out_.dictionary(std::array{out_.key("root")}, std::array{out_.uid(rootUid)});
    const PlistObject archive = out_.dictionary(
        std::array{out_.key("$archiver"), out_.key("$objects"), out_.key("$top"),
                   out_.key("$version")},
        std::array{out_.string("NSKeyedArchiver"), objects, top, out_.integer(100000)});
    return out_.finish(archive);
  }

 private:
  // Per-object state: its UID, and whether its contents are still being encoded. The second is
  // what tells a cycle apart from a shared object.
  struct Seen {
    uint64_t uid;
    bool inProgress;
  };

  struct ClassInfo {
    Class cls;
    Shape shape;
    std::shared_ptr<const Coding> coding;
    // Class records are appended to objects_ after real objects, so UID 0 never names one and can
    // mean "not yet written".
    uint64_t recordUid;  // the UID of its class record; 0 until one is written
  };

  // The archiver's view of an object's class, looked up once per class and archive.
  ClassInfo& classOf(const NSObject& object) {
    const Class cls = object.getClass();
    // A linear scan of the classes met so far in this archive. The first object of a class appends
    // its ClassInfo.
    for (ClassInfo& info : classes_) {
      if (info.cls == cls) return info;
    }
    // A registered coding names the exact class and comes before the value classes, so that a
    // host subclass of a value class can keep its own state.
    auto coding = CodingRegistry::shared().find(object.className());
    // A registered host coding wins over every value shape.
    const Shape shape = coding ? Shape::kHost : shapeOf(object);
    return classes_.emplace_back(ClassInfo{cls, shape, std::move(coding), 0});
  }

  // Each more specific test comes before a test it would also pass. An object that is both mutable
  // and immutable, or both decimal and number, therefore gets the more specific shape.
  static Shape shapeOf(const NSObject& object) {
    const NSObject* o = &object;
    if (dynamic_cast<const NSDecimalNumber*>(o)) return Shape::kDecimal;
    if (dynamic_cast<const NSNumber*>(o)) return Shape::kNumber;
    if (dynamic_cast<const NSMutableString*>(o)) return Shape::kMutableString;
    if (dynamic_cast<const NSString*>(o)) return Shape::kString;
    if (dynamic_cast<const NSMutableData*>(o)) return Shape::kMutableData;
    if (dynamic_cast<const NSData*>(o)) return Shape::kData;
    if (dynamic_cast<const NSMutableArray*>(o)) return Shape::kMutableArray;
    if (dynamic_cast<const NSArray*>(o)) return Shape::kArray;
    if (dynamic_cast<const NSMutableDictionary*>(o)) return Shape::kMutableDictionary;
    if (dynamic_cast<const NSDictionary*>(o)) return Shape::kDictionary;
    if (dynamic_cast<const NSDate*>(o)) return Shape::kDate;
    if (dynamic_cast<const NSNull*>(o)) return Shape::kNull;
    if (dynamic_cast<const NSError*>(o)) return Shape::kError;
    if (dynamic_cast<const NSValue*>(o)) return Shape::kValue;
    return Shape::kOther;
  }

  // A classed object: "$class" and then `keys` with `values`.
  template <std::size_t N>
  PlistObject classed(const NSObject& object, const std::array<const char*, N>& keys,
                      const std::array<PlistObject, N>& values, std::string_view name = {}) {
    // "$class" always comes first, followed by the caller's keys in their given order.
    std::array<PlistObject, N + 1> keyObjects{}, valueObjects{};
    keyObjects[0] = out_.key("$class");
    // The class record is written the first time a class is met, after this object's slot, so the
    // record's UID is larger than the object's UID.
    valueObjects[0] = out_.uid(classRecord(object, name));
    for (std::size_t i = 0; i < N; ++i) {
      keyObjects[i + 1] = out_.key(keys[i]);
      valueObjects[i + 1] = values[i];
    }
    return out_.dictionary(keyObjects, valueObjects);
  }

  PlistObject encodeValue(const NSObject& object, std::size_t depth) {
    ClassInfo& info = classOf(object);
    switch (info.shape) {
      case Shape::kHost:
        return encodeHost(object, *info.coding, depth);
      case Shape::kDecimal:
        return encodeDecimal(static_cast<const NSDecimalNumber&>(object));
      case Shape::kNumber:
        return bareNumber(static_cast<const NSNumber&>(object));
      case Shape::kString:
      case Shape::kMutableString: {
        const auto& string = static_cast<const NSString&>(object);
        const bool hasNul = string.utf8().find('\0') != std::string_view::npos;
        // Text with lone surrogates has no UTF-8 form; generalized UTF-8 keeps its surrogates.
        std::string generalized;
        std::string_view text = string.utf8();
        // A null UTF8String means the text has no UTF-8 form. It is then rewritten from its UTF-16
        // units in generalized UTF-8.
        if (string.UTF8String() == nullptr) {
          generalized = nrx::platform::utf::generalizedFromUTF16(string.utf16());
          text = generalized;
        }
        if (hasNul) {
          // Text with a NUL byte travels as its UTF-8 bytes (lone surrogates kept in generalized
          // UTF-8), as readers that end strings at a NUL byte expect.
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
          return classed(object, std::array{"NS.bytes"},
                         std::array{out_.data({bytes, text.size()})});
        }
        // An immutable string without a NUL byte is stored as a bare plist string with no class
        // record. The reader turns a bare string back into an immutable NSString.
        if (info.shape == Shape::kString) return out_.string(text);
        return classed(object, std::array{"NS.string"}, std::array{out_.string(text)});
      }
      case Shape::kData:
      case Shape::kMutableData: {
        const auto& data = static_cast<const NSData&>(object);
        const PlistObject bytes = out_.data({static_cast<const std::uint8_t*>(data.bytes()),
                                             static_cast<std::size_t>(data.length())});
        // Immutable data is stored as bare plist data. Mutable data is wrapped with its class so
        // that the reader can restore the mutable kind.
        if (info.shape == Shape::kData) return bytes;
        return classed(object, std::array{"NS.data"}, std::array{bytes});
      }
      case Shape::kArray:
      case Shape::kMutableArray: {
        const auto& array = static_cast<const NSArray&>(object);
        std::vector<PlistObject> items;
        items.reserve(array.count());
        for (const Ref<NSObject>& item : array)
          items.push_back(out_.uid(encode(item.get(), depth)));
        return classed(object, std::array{"NS.objects"}, std::array{out_.array(items)});
      }
      case Shape::kDictionary:
      case Shape::kMutableDictionary: {
        const auto& dictionary = static_cast<const NSDictionary&>(object);
        std::vector<PlistObject> keys, values;
        keys.reserve(dictionary.count());
        values.reserve(dictionary.count());
        // Keys and values are encoded pairwise in the dictionary's iteration order. This keeps
        // "NS.keys" and "NS.objects" aligned by index, which the reader relies on.
        for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
          keys.push_back(out_.uid(encode(it->get(), depth)));
          values.push_back(out_.uid(encode(it.value().get(), depth)));
        }
        return classed(object, std::array{"NS.keys", "NS.objects"},
                       std::array{out_.array(keys), out_.array(values)});
      }
      case Shape::kDate:
        return classed(object, std::array{"NS.time"},
                       std::array{out_.real(
                           static_cast<const NSDate&>(object).timeIntervalSinceReferenceDate())});
      case Shape::kNull:
        // An NSNull has no fields: only its class record.
        return classed(object, std::array<const char*, 0>{}, std::array<PlistObject, 0>{});
      case Shape::kError: {
        const auto& error = static_cast<const NSError&>(object);
        // The domain and user info are separate objects referenced by UID. A null user info gives
        // UID 0.
        const uint64_t domain = encode(error.domain().get(), depth);
        const uint64_t userInfo = encode(error.userInfo().get(), depth);
        // The code goes through uint64_t, and the reader casts it back through int64_t, so a
        // negative code such as -1 round-trips.
        return classed(object, std::array{"NSCode", "NSDomain", "NSUserInfo"},
                       std::array{out_.integer(static_cast<uint64_t>(error.code())),
                                  out_.uid(domain), out_.uid(userInfo)});
      }
      case Shape::kValue:
        return encodeValueBox(static_cast<const NSValue&>(object));
      case Shape::kOther:
        break;
    }
    throw EncodeFailure{"cannot encode an object of class " + std::string(object.className())};
  }

  PlistObject encodeHost(const NSObject& object, const Coding& coding, std::size_t depth) {
    // A coding without an encoder, or an encoder that returns null, fails the whole archive.
    Ref<NSDictionary> values = coding.encoder ? coding.encoder(object.ref()) : nullptr;
    if (!values) {
      throw EncodeFailure{"the encoder of class " + std::string(object.className()) +
                          " gave no values"};
    }
    // Slot 0 of `uids` is a placeholder for "$class". It is filled in only after the values are
    // encoded, so the class record is written after the objects of those values.
    std::vector<PlistObject> keys{out_.key("$class")}, uids{0};
    for (auto it = values->begin(); it != values->end(); ++it) {
      const auto* key = dynamic_cast<const NSString*>(it->get());
      // Keys starting with '$' are refused because "$class" shares the same dictionary, and the
      // reader skips '$' keys. Empty keys and keys containing NUL are refused as well.
      if (key == nullptr || key->utf8().empty() || key->utf8().front() == '$' ||
          key->utf8().find('\0') != std::string_view::npos) {
        throw EncodeFailure{"the encoder of class " + std::string(object.className()) +
                            " gave a key that is not a plain string"};
      }
      const uint64_t uid = encode(it.value().get(), depth);
      keys.push_back(out_.key(key->utf8()));
      uids.push_back(out_.uid(uid));
    }
    uids[0] = out_.uid(classRecord(object, {}));
    return out_.dictionary(keys, uids);
  }

  PlistObject bareNumber(const NSNumber& number) {
    switch (number.kind()) {
      case NSNumber::Kind::kBool:
        return out_.boolean(number.boolValue());
      case NSNumber::Kind::kSigned:
      case NSNumber::Kind::kUnsigned:
        // Signed and unsigned integers are both written from their 64-bit pattern. The reader
        // takes integers as long long, so a negative value round-trips.
        return out_.integer(number.unsignedLongLongValue());
      case NSNumber::Kind::kFloat:
      case NSNumber::Kind::kDouble:
        break;
    }
    return out_.real(number.doubleValue());
  }

  // The platform's fields of a decimal number: the mantissa as little-endian 16-bit words.
  PlistObject encodeDecimal(const NSDecimalNumber& decimal) {
    // A NaN is written with mantissa 0 and the negative flag set. The reader maps zero words plus
    // negative back to notANumber, and zero words without negative to zero.
    unsigned __int128 mantissa = decimal.isNaN() ? 0 : decimal.mantissa();
    std::uint8_t bytes[16] = {};
    int words = 0;
    for (int i = 0; i < 16; ++i) {
      bytes[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
      // The word count is set by the highest non-zero byte. For example, 0x1234 gives words 1, and
      // 0x10000 (byte 2 set) gives words 2. All 16 bytes are still written.
      if (bytes[i] != 0) words = i / 2 + 1;
    }
    return classed(
        decimal,
        std::array{"NS.compact", "NS.exponent", "NS.length", "NS.mantissa", "NS.mantissa.bo",
                   "NS.negative"},
        std::array{out_.boolean(true),
                   out_.integer(static_cast<uint64_t>(static_cast<int64_t>(decimal.exponent()))),
                   out_.integer(static_cast<uint64_t>(words)), out_.data(bytes), out_.integer(1),
                   out_.boolean(decimal.isNaN() || decimal.isNegative())});
  }

  PlistObject encodeValueBox(const NSValue& value) {
    // The value's type encoding selects the layout. The special numbers 1 to 4 are the cases the
    // reader's decodeValueBox switches on.
    const std::string_view type = value.objCType();
    auto special = [&](uint64_t kind, const char* key, const Ref<NSString>& text) {
      // Passing the name "NSValue" writes a class record named NSValue, whose superclass chain is
      // just NSObject, whatever the runtime class of the value is.
      return classed(value, std::array{"NS.special", key},
                     std::array{out_.integer(kind), out_.string(text->utf8())}, "NSValue");
    };
    if (type.starts_with("{CGPoint")) {
      return special(1, "NS.pointval", NSStringFromCGPoint(value.CGPointValue()));
    }
    if (type.starts_with("{CGSize")) {
      return special(2, "NS.sizeval", NSStringFromCGSize(value.CGSizeValue()));
    }
    if (type.starts_with("{CGRect")) {
      return special(3, "NS.rectval", NSStringFromCGRect(value.CGRectValue()));
    }
    if (type.starts_with("{_NSRange")) {
      return classed(value, std::array{"NS.special", "NS.rangeval.location", "NS.rangeval.length"},
                     std::array{out_.integer(4), out_.integer(value.rangeValue().location),
                                out_.integer(value.rangeValue().length)},
                     "NSValue");
    }
    // Any other boxed type fails the whole archive.
    throw EncodeFailure{"cannot encode a value of type " + std::string(type)};
  }

  // The UID of the class record of the object's class (or of the class `name`), written once.
  uint64_t classRecord(const NSObject& object, std::string_view name) {
    uint64_t* uid = nullptr;
    if (name.empty()) {
      uid = &classOf(object).recordUid;
    } else {
      // Records written under an explicit name are cached by that name, apart from the per-class
      // records.
      uid = &namedRecords_[std::string(name)];
    }
    // A record is written only once per class, or per name, in each archive. Later objects of that
    // class reuse its UID.
    if (*uid != 0) return *uid;
    const std::string className(name.empty() ? object.className() : name);
    std::vector<PlistObject> classes;
    if (name.empty()) {
      // "$classes" lists the class and then each superclass up to the root.
      for (Class cls = object.getClass(); cls != nullptr;
           cls = nrx::platform::class_getSuperclass(cls)) {
        classes.push_back(out_.string(nrx::platform::class_getName(cls)));
      }
    } else {
      classes.push_back(out_.string(className));
      classes.push_back(out_.string("NSObject"));
    }
    *uid = objects_.size();
    objects_.push_back(out_.dictionary(std::array{out_.key("$classes"), out_.key("$classname")},
                                       std::array{out_.array(classes), out_.string(className)}));
    return *uid;
  }

  BinaryPlistBuilder out_;
  std::vector<PlistObject> objects_;  // by UID
  std::unordered_map<const NSObject*, Seen> seen_;
  // The elements of this vector can move when a new class is added, so a ClassInfo reference is
  // valid only until the next classOf call that meets a new class.
  std::vector<ClassInfo> classes_;
  std::unordered_map<std::string, uint64_t> namedRecords_;
};

// ---- Decoding
// --------------------------------------------------------------------------------------

struct DecodeFailure {
  std::string reason;
};

using nrx::util::BinaryPlistReader;
using PlistType = BinaryPlistReader::Type;

// Decodes the objects of "$objects" by UID, each once: an object referenced from several places
// is one shared object in the result, and the work and memory stay proportional to the archive.
// A mutable array or dictionary is made empty and registered before its contents are decoded, so
// that contents referring back to it (a cycle, as the platform's archiver writes one) find it; a
// cycle through any other object is refused.
class Decoder {
 public:
  // nodes_[uid] holds the plist reference of object `uid` in "$objects". The count is checked
  // against the limit before anything is reserved.
  Decoder(const BinaryPlistReader& plist, std::uint64_t objects) : plist_(plist) {
    if (plist.type(objects) != PlistType::kArray) throw DecodeFailure{"$objects is not an array"};
    const std::uint64_t count = plist.size(objects);
    if (count > kNRXArchiveMaxObjects) throw DecodeFailure{"the archive holds too many objects"};
    nodes_.reserve(count);
    const BinaryPlistReader::Items items = plist.items(objects);
    for (std::uint64_t i = 0; i < count; ++i) nodes_.push_back(plist.item(items, i));
    decoded_.resize(nodes_.size());
    state_.resize(nodes_.size(), State::kNew);
  }

  // A decode that fails may leave registered containers holding themselves (through their
  // contents); they are emptied, so that the partial graph is freed. A decode that succeeds hands
  // its graph, cycles included, to the caller (`finish`).
  ~Decoder() {
    // After a successful finish the graph belongs to the caller, cycles included, so nothing is
    // emptied.
    if (finished_) return;
    for (const std::uint64_t uid : registered_) {
      // Emptying breaks the cycle in which a container holds itself through its contents. Without
      // this, reference counting alone could not free a partial graph.
      if (auto array = nrx_cast<NSMutableArray>(decoded_[uid])) array->removeAllObjects();
      if (auto dictionary = nrx_cast<NSMutableDictionary>(decoded_[uid]))
        dictionary->removeAllObjects();
    }
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Ref<NSObject> finish(Ref<NSObject> root) {
    finished_ = true;
    return root;
  }

  // The object that the plist object `ref` (a UID) refers to; absent for UID 0.
  Ref<NSObject> objectAt(std::uint64_t ref, std::size_t depth, const char* what) {
    // A value that is not a UID is refused here, so a field that must reference an object cannot
    // smuggle in an inline value.
    const std::optional<std::uint64_t> uid = plist_.uidIfAny(ref);
    if (!uid) throw DecodeFailure{std::string(what) + " is not an object reference"};
    return object(*uid, depth);
  }

  Ref<NSObject> object(uint64_t uid, std::size_t depth) {
    // UID 0 is the "$null" slot and stands for an absent object.
    if (uid == 0) return nullptr;
    if (uid >= nodes_.size()) {
      throw DecodeFailure{"object reference " + std::to_string(uid) + " is beyond the " +
                          std::to_string(nodes_.size()) + " objects of the archive"};
    }
    switch (state_[uid]) {
      case State::kDone:
      case State::kFilling:
        // A container in kFilling has been registered and is still being filled. Returning it is
        // how a reference back into a mutable array or dictionary resolves.
        return decoded_[uid];
      case State::kInProgress:
        // Any other object met again before it is finished means a cycle the layout cannot
        // rebuild, so it is refused.
        throw DecodeFailure{"object " + std::to_string(uid) + " refers to itself"};
      case State::kNew:
        break;
    }
    if (depth > kNRXArchiveMaxDepth) throw DecodeFailure{"the object graph nests too deeply"};
    state_[uid] = State::kInProgress;
    Ref<NSObject> result = decodeNode(uid, nodes_[uid], depth + 1);
    // Every node type either produces an object or throws, so a null result here comes only from a
    // decoder that gave nothing.
    if (!result) throw DecodeFailure{"object " + std::to_string(uid) + " cannot be decoded"};
    decoded_[uid] = result;
    state_[uid] = State::kDone;
    return result;
  }

 private:
  // kFilling: a mutable container that is registered and still being filled.
  enum class State : uint8_t { kNew, kInProgress, kFilling, kDone };

  std::optional<std::uint64_t> item(std::uint64_t node, const char* key) const {
    return plist_.find(node, key);
  }

  Ref<NSString> stringValue(std::optional<std::uint64_t> node) const {
    // A missing or non-string node reads as empty text. A class record without a name is therefore
    // caught by the empty-name check in classEntry.
    if (!node || plist_.type(*node) != PlistType::kString) return NSString::make("");
    return plist_.string(*node);
  }

  Ref<NSObject> decodeNode(std::uint64_t uid, std::uint64_t node, std::size_t depth) {
    switch (plist_.type(node)) {
      case PlistType::kString:
        return plist_.string(node);
      case PlistType::kInteger:
        // Integers come back as signed long long, whatever kind of NSNumber was written.
        return NSNumber::numberWithLongLong(static_cast<long long>(plist_.integer(node)));
      case PlistType::kReal:
        return NSNumber::numberWithDouble(plist_.real(node));
      case PlistType::kBool:
        return NSNumber::numberWithBool(plist_.boolean(node));
      case PlistType::kData:
        // Bare data, without a class, always becomes immutable NSData.
        return NSData::dataWithBytes(plist_.data(node));
      case PlistType::kDict:
        return decodeClassed(uid, node, depth);
      default:
        throw DecodeFailure{"an object of the archive has an unexpected type"};
    }
  }

  Ref<NSObject> decodeClassed(std::uint64_t uid, std::uint64_t node, std::size_t depth) {
    const std::optional<std::uint64_t> classRef = item(node, "$class");
    // "$class" must be a UID, and it must be in range and non-zero.
    if (!classRef || plist_.type(*classRef) != PlistType::kUID) {
      throw DecodeFailure{"an object of the archive has no class"};
    }
    const uint64_t classUid = plist_.uid(*classRef);
    if (classUid == 0 || classUid >= nodes_.size()) {
      throw DecodeFailure{"class reference " + std::to_string(classUid) + " is out of range"};
    }
    const ClassEntry& entry = classEntry(classUid);
    const std::string_view name = entry.name;
    switch (entry.kind) {
      case ClassKind::kHost:
        // A registered coding for the name wins over the built-in classes, mirroring the encoder.
        return decodeHost(node, name, *entry.coding, depth);
      case ClassKind::kArray:
        // An immutable array is made only after all its elements are decoded. An element that
        // leads back to it finds it in progress and is refused.
        return nrx::make<NSArray>(objectList(node, "NS.objects", depth));
      case ClassKind::kMutableArray: {
        auto array = NSMutableArray::array();
        // The empty array becomes visible under its UID before its elements are decoded, so an
        // element that refers back gets this same array.
        register_(uid, array);
        for (Ref<NSObject>& object : objectList(node, "NS.objects", depth))
          array->addObject(object);
        return array;
      }
      case ClassKind::kDictionary:
      case ClassKind::kMutableDictionary:
        return decodeDictionary(uid, node, entry.kind == ClassKind::kMutableDictionary, depth);
      default:
        break;
    }
    if (name == "NSString" || name == "NSMutableString") {
      Ref<NSString> text;
      const auto string = item(node, "NS.string");
      const auto bytes = item(node, "NS.bytes");
      // When both fields are present, "NS.string" is used before "NS.bytes".
      if (string && plist_.type(*string) == PlistType::kString) {
        text = plist_.string(*string);
      } else if (bytes && plist_.type(*bytes) == PlistType::kData) {
        const auto data = plist_.data(*bytes);
        const std::string_view utf8(reinterpret_cast<const char*>(data.data()), data.size());
        // Text with lone surrogates comes back with them; other invalid UTF-8 is repaired.
        if (auto units = nrx::platform::utf::generalizedToUTF16(utf8)) {
          text = NSString::stringWithCharacters(units->data(), units->size());
        } else {
          text = NSString::make(utf8);
        }
      } else {
        throw DecodeFailure{"a string has no text"};
      }
      if (name == "NSString") return text;
      return NSMutableString::stringWithString(text);
    }
    if (name == "NSData" || name == "NSMutableData") {
      auto bytes = item(node, "NS.data");
      // Mutable data is written under "NS.data". "NS.bytes" is accepted as a second choice.
      if (!bytes) bytes = item(node, "NS.bytes");
      if (!bytes || plist_.type(*bytes) != PlistType::kData)
        throw DecodeFailure{"a byte buffer has no bytes"};
      const auto data = plist_.data(*bytes);
      if (name == "NSData") return NSData::dataWithBytes(data);
      return NSMutableData::dataWithBytes(data.data(), data.size());
    }
    if (name == "NSDate") {
      // The time may be stored as a real, a date or an integer, and real accepts all three.
      return NSDate::dateWithTimeIntervalSinceReferenceDate(real(node, "NS.time", "a date"));
    }
    if (name == "NSNull") return NSNull::null();
    if (name == "NSError") {
      const auto domainRef = item(node, "NSDomain");
      if (!domainRef) throw DecodeFailure{"an error has no domain"};
      // The domain must be a UID that decodes to a string. A missing domain or a non-string domain
      // gives the same failure.
      auto domain = nrx_cast<NSString>(objectAt(*domainRef, depth, "an error's domain"));
      if (!domain) throw DecodeFailure{"an error has no domain"};
      Ref<NSObject> info;
      if (const auto infoRef = item(node, "NSUserInfo"))
        info = objectAt(*infoRef, depth, "an error's information");
      // A missing user info is accepted. One that is present but not a dictionary is refused.
      if (info && !nrx_cast<NSDictionary>(info))
        throw DecodeFailure{"an error's information is not a dictionary"};
      return NSError::errorWithDomain(domain, integer(node, "NSCode", "an error"),
                                      nrx_cast<NSDictionary>(info));
    }
    if (name == "NSDecimalNumber") return decodeDecimal(node);
    if (name == "NSValue") return decodeValueBox(node);
    throw DecodeFailure{"cannot decode an object of class " + std::string(name)};
  }

  enum class ClassKind : std::uint8_t {
    kHost,
    kArray,
    kMutableArray,
    kDictionary,
    kMutableDictionary,
    kOther,  // told apart by name
  };
  struct ClassEntry {
    std::string name;
    ClassKind kind;
    std::shared_ptr<const Coding> coding;
  };

  // The class record under `classUid`, read once per archive.
  const ClassEntry& classEntry(std::uint64_t classUid) {
    // Class records are cached by UID, and unordered_map keeps element references valid across
    // inserts, so returning a reference is sound.
    if (auto it = classes_.find(classUid); it != classes_.end()) return it->second;
    const Ref<NSString> nameText = stringValue(item(nodes_[classUid], "$classname"));
    std::string name(nameText->utf8());
    if (name.empty()) throw DecodeFailure{"a class record has no class name"};
    auto coding = CodingRegistry::shared().find(name);
    const ClassKind kind = coding                          ? ClassKind::kHost
                           : name == "NSArray"             ? ClassKind::kArray
                           : name == "NSMutableArray"      ? ClassKind::kMutableArray
                           : name == "NSDictionary"        ? ClassKind::kDictionary
                           : name == "NSMutableDictionary" ? ClassKind::kMutableDictionary
                                                           : ClassKind::kOther;
    return classes_.emplace(classUid, ClassEntry{std::move(name), kind, std::move(coding)})
        .first->second;
  }

  Ref<NSObject> decodeDictionary(std::uint64_t uid, std::uint64_t node, bool mutableKind,
                                 std::size_t depth) {
    Ref<NSMutableDictionary> dictionary;
    if (mutableKind) {
      dictionary = NSMutableDictionary::dictionary();
      register_(uid, dictionary);
    }
    // All keys are decoded before any value. The objects they reference are decoded, and
    // registered if mutable, in that order.
    std::vector<Ref<NSObject>> keys = objectList(node, "NS.keys", depth);
    std::vector<Ref<NSObject>> values = objectList(node, "NS.objects", depth);
    if (keys.size() != values.size())
      throw DecodeFailure{"a dictionary has keys and values of different counts"};
    for (const Ref<NSObject>& key : keys) {
      // Keys are copied into the dictionary, so every key is checked first. A key that cannot be
      // copied fails the decode before any entry is stored.
      if (!key->isCopyable()) throw DecodeFailure{"a dictionary key cannot be copied"};
    }
    if (mutableKind) {
      // setObject in order, so with duplicate keys the later value wins.
      for (std::size_t i = 0; i < keys.size(); ++i) dictionary->setObject(values[i], keys[i]);
      return dictionary;
    }
    // An immutable dictionary is made over its table at once; as when set one by one, the last
    // of equal keys gives the value and the first keeps its place as the key.
    nrx::platform::DictionaryTable table;
    table.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      table.insert_or_assign(keys[i]->copy(), std::move(values[i]));
    }
    return NSDictionary::Internal::withTable(std::move(table));
  }

  // A value stored inside its object rather than under a UID of its own (a plain scalar, as a
  // host's coding stores one); the list's own references may nest such values, so depth counts.
  Ref<NSObject> inlineNode(std::uint64_t node, std::size_t depth) {
    if (depth > kNRXArchiveMaxDepth) throw DecodeFailure{"the object graph nests too deeply"};
    // UID 0 tells register_ that this value has no slot of its own and must not be registered.
    return decodeNode(0, node, depth);
  }

  // Makes a mutable container visible under its UID before its contents are decoded (UID 0 is an
  // inline value, which nothing can refer to).
  void register_(std::uint64_t uid, const Ref<NSObject>& container) {
    // An inline container has no UID that anything could refer back to, so it is not registered.
    if (uid == 0) return;
    decoded_[uid] = container;
    state_[uid] = State::kFilling;
    registered_.push_back(uid);
  }

  Ref<NSObject> decodeHost(std::uint64_t node, std::string_view name, const Coding& coding,
                           std::size_t depth) {
    auto values = NSMutableDictionary::dictionary();
    // Every entry of the host object's dictionary is read. The '$' keys, "$class" among them, are
    // skipped, and the rest become the decoder's values.
    const std::uint64_t entries = plist_.size(node);
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t keyRef = plist_.key(node, i);
      if (plist_.type(keyRef) != PlistType::kString)
        throw DecodeFailure{"an object of class " + std::string(name) +
                            " has a key that is not a string"};
      const Ref<NSString> key = plist_.string(keyRef);
      if (key->utf8().starts_with('$')) continue;
      const std::uint64_t item = plist_.value(node, i);
      const std::string keyText(key->utf8());
      Ref<NSObject> value = plist_.type(item) == PlistType::kUID
                                ? objectAt(item, depth, keyText.c_str())
                                : inlineNode(item, depth + 1);
      // A UID 0 value (an absent object) leaves its key out of the values altogether.
      if (value) values->setObject(value, key);
    }
    Ref<NSObject> result;
    try {
      // The decoder receives an immutable copy. A std::exception it throws becomes a decode
      // failure that names the class.
      result = coding.decoder ? coding.decoder(nrx_cast<NSDictionary>(values->copy())) : nullptr;
    } catch (const std::exception& exception) {
      throw DecodeFailure{"the decoder of class " + std::string(name) +
                          " failed: " + exception.what()};
    }
    if (!result)
      throw DecodeFailure{"the values of an object of class " + std::string(name) +
                          " do not fit it"};
    return result;
  }

  std::vector<Ref<NSObject>> objectList(std::uint64_t node, const char* key, std::size_t depth) {
    const auto array = item(node, key);
    if (!array || plist_.type(*array) != PlistType::kArray)
      throw DecodeFailure{std::string(key) + " is not an array"};
    const BinaryPlistReader::Items list = plist_.items(*array);
    const std::uint64_t count = list.count;
    std::vector<Ref<NSObject>> items;
    items.reserve(static_cast<std::size_t>(count));  // bounded by the bytes of the array
    for (std::uint64_t i = 0; i < count; ++i) {
      Ref<NSObject> object = objectAt(plist_.item(list, i), depth, key);
      // Arrays and dictionaries cannot hold an absent element, so UID 0 in a list fails the
      // decode.
      if (!object) throw DecodeFailure{std::string(key) + " holds an absent element"};
      items.push_back(std::move(object));
    }
    return items;
  }

  double real(std::uint64_t node, const char* key, const char* what) const {
    const auto item = this->item(node, key);
    if (item &&
        (plist_.type(*item) == PlistType::kReal || plist_.type(*item) == PlistType::kDate)) {
      return plist_.real(*item);
    }
    if (item && plist_.type(*item) == PlistType::kInteger) {
      // Cast through int64_t, so a negative integer keeps its sign as a double.
      return static_cast<double>(static_cast<int64_t>(plist_.integer(*item)));
    }
    throw DecodeFailure{std::string(what) + " has no number under " + key};
  }

  int64_t integer(std::uint64_t node, const char* key, const char* what) const {
    const auto item = this->item(node, key);
    if (!item || plist_.type(*item) != PlistType::kInteger) {
      throw DecodeFailure{std::string(what) + " has no integer under " + key};
    }
    return static_cast<int64_t>(plist_.integer(*item));
  }

  bool flag(std::uint64_t node, const char* key) const {
    const auto item = this->item(node, key);
    // A missing flag, or one that is not a boolean, reads as false.
    return item && plist_.type(*item) == PlistType::kBool && plist_.boolean(*item);
  }

  Ref<NSObject> decodeDecimal(std::uint64_t node) const {
    const int64_t exponent = integer(node, "NS.exponent", "a decimal number");
    const int64_t words = integer(node, "NS.length", "a decimal number");
    const bool negative = flag(node, "NS.negative");
    const auto mantissaNode = item(node, "NS.mantissa");
    if (!mantissaNode || plist_.type(*mantissaNode) != PlistType::kData)
      throw DecodeFailure{"a decimal number has no mantissa"};
    const auto bytes = plist_.data(*mantissaNode);
    // A 128-bit mantissa has at most eight 16-bit words, and the data must hold at least 2 × words
    // bytes. The exponent must fit the range -128 to 127.
    if (words < 0 || words > 8 || bytes.size() < static_cast<uint64_t>(2 * words) ||
        exponent < -128 || exponent > 127) {
      throw DecodeFailure{"a decimal number is out of range"};
    }
    // Zero words is how the encoder writes zero, and, with the negative flag, NaN.
    if (words == 0) return negative ? NSDecimalNumber::notANumber() : NSDecimalNumber::zero();
    unsigned __int128 mantissa = 0;
    // The bytes are little-endian, read here from the highest byte down. For example, bytes {0x34,
    // 0x12} with words 1 give 0x1234.
    for (int64_t i = 2 * words - 1; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
    return nrx::make<NSDecimalNumber>(mantissa, static_cast<int>(exponent), negative, false);
  }

  Ref<NSObject> decodeValueBox(std::uint64_t node) const {
    // The kinds match the special numbers the encoder writes. Any other number fails the decode.
    switch (integer(node, "NS.special", "a value")) {
      case 1:
        return NSValue::valueWithCGPoint(CGPointFromString(stringValue(item(node, "NS.pointval"))));
      case 2:
        return NSValue::valueWithCGSize(CGSizeFromString(stringValue(item(node, "NS.sizeval"))));
      case 3:
        return NSValue::valueWithCGRect(CGRectFromString(stringValue(item(node, "NS.rectval"))));
      case 4:
        return NSValue::valueWithRange(
            NSMakeRange(static_cast<std::size_t>(integer(node, "NS.rangeval.location", "a range")),
                        static_cast<std::size_t>(integer(node, "NS.rangeval.length", "a range"))));
      default:
        throw DecodeFailure{"a value holds a type that cannot be decoded"};
    }
  }

  // A reference to the reader, which must outlive the decoder. In unarchive both are locals, and
  // the reader is declared first.
  const BinaryPlistReader& plist_;
  std::vector<std::uint64_t> nodes_;
  std::vector<Ref<NSObject>> decoded_;
  std::vector<State> state_;
  std::vector<std::uint64_t> registered_;  // UIDs of the mutable containers made so far
  std::unordered_map<std::uint64_t, ClassEntry> classes_;
  bool finished_ = false;
};

// The error given when the bytes are not a keyed archive at all. Its description is fixed, and
// `why` goes under the debug description key.
Ref<NSError> notAnArchive(std::string_view why) {
  auto info = NSDictionary::dictionaryWithKeysAndObjects(
      {{NSLocalizedDescriptionKey,
        "The data couldn’t be read because it isn’t in the correct format."},
       {NSDebugDescriptionErrorKey, NSSTR(why)}});
  return NSError::errorWithDomain(NSCocoaErrorDomain, 4864, info);
}

// Stores `error` in the caller's optional place, as the platform-form operations do.
void store(Ref<NSError>* place, Ref<NSError> error) {
  if (place) *place = std::move(error);
}

// Weak failures of the two archive classes, with the error's description inserted as text.
void raiseArchiveError(const Ref<NSError>& error) {
  // Reports a failure only when a shared assertion handler is installed. The acquire load sees a
  // handler fully made by whoever published it.
  if (NRXAssertionHandler* handler = gNRXSharedAssertionHandler.load(std::memory_order_acquire)) {
    handler->weakAssertInMethod("+[NSKeyedArchiver(NRXExtension) _raiseError:]",
                                "NSKeyedArchiver+NRXExtension", __LINE__,
                                "Archive object failed with error: %@", error);
  }
}

void raiseUnarchiveError(const Ref<NSError>& error) {
  if (NRXAssertionHandler* handler = gNRXSharedAssertionHandler.load(std::memory_order_acquire)) {
    handler->weakAssertInMethod("+[NSKeyedUnarchiver(NRXExtension) _raiseError:]",
                                "NSKeyedUnarchiver+NRXExtension", __LINE__,
                                "Unarchive data failed with error: %@", error);
  }
}

// Reads an archive: the root object (an empty Ref when the archive has none) or the error. Empty
// input is code 1, which the unarchiving operations do not report (`isReported`).
Result<Ref<NSObject>> unarchive(const Ref<NSData>& data) {
  // Null data and zero-length data both give code 1, the one failure that isReported leaves
  // unreported.
  if (!data || data->length() == 0) {
    return Failure{nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 1, "data is empty")};
  }
  static constexpr char kMagic[] = "bplist00";
  // The first eight bytes must be the binary plist header. kMagic also holds a terminating NUL,
  // which the comparison leaves out.
  if (data->length() < 8 || std::memcmp(data->bytes(), kMagic, 8) != 0) {
    return Failure{notAnArchive("the bytes are not a binary property list")};
  }
  try {
    const nrx::util::BinaryPlistReader plist(data->span());
    const std::uint64_t root = plist.top();
    const auto objects = plist.find(root, "$objects");
    const auto top = plist.find(root, "$top");
    // The top level must be a dictionary with an "$objects" array and a "$top" dictionary, before
    // any object is decoded.
    if (!objects || plist.type(*objects) != PlistType::kArray || !top ||
        plist.type(*top) != PlistType::kDict) {
      return Failure{notAnArchive("the property list is not a keyed archive")};
    }
    // The graph's values come from one arena, freed at once when the last of them dies.
    const nrx::detail::ValueArenaScope arena;
    // Declared after the arena scope, so on a failure the decoder's destructor empties the partial
    // graph while the arena scope is still alive.
    Decoder decoder(plist, *objects);
    const auto rootRef = plist.find(*top, "root");
    if (!rootRef) return nullptr;  // an archive without a root object: a success with no object
    // finish marks success only after the root and everything it reaches have been decoded. A
    // throw on the way leaves the destructor to clean up.
    return decoder.finish(decoder.objectAt(*rootRef, 0, "the root"));
  } catch (const nrx::util::PlistFault& fault) {
    // A damaged plist is reported as not an archive. Structural failures, lack of memory and
    // exceptions thrown by decoders become code 2 of the unarchiver domain.
    return Failure{notAnArchive("the binary property list is damaged: " + fault.reason)};
  } catch (const DecodeFailure& failure) {
    return Failure{nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 2, failure.reason)};
  } catch (const std::bad_alloc&) {
    return Failure{nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 2, "out of memory")};
  } catch (const NSException& exception) {
    return Failure{nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 2, exception.reason())};
  }
}

// Whether the unarchiving operations report `error` as a weak failure: all but empty input.
bool isReported(const Ref<NSError>& error) {
  // Empty input, code 1 of the unarchiver domain, is not reported. Every other error is.
  return !(error->code() == 1 && error->domain()->isEqualToString(kNRXNSKeyedUnarchiverDomain));
}

}  // namespace

namespace nrx {

void registerArchiveCoding(std::string_view className, ArchiveEncoder encoder,
                           ArchiveDecoder decoder) {
  // A later registration under the same name replaces the earlier one. A coding already fetched by
  // an archive in progress stays alive through its shared_ptr.
  auto coding = std::make_shared<const Coding>(Coding{std::move(encoder), std::move(decoder)});
  CodingRegistry& registry = CodingRegistry::shared();
  std::unique_lock lock(registry.mutex);
  registry.byName[std::string(className)] = std::move(coding);
}

Result<Ref<NSData>> archivedDataWithRootObject(const Ref<NSObject>& object) {
  try {
    // A new encoder for each call, so UIDs, class records and the cycle check all belong to one
    // archive.
    Encoder encoder;
    const uint64_t root = encoder.encode(object.get(), 0);
    return NSData::dataWithVector(encoder.finish(root));
  } catch (const EncodeFailure& failure) {
    // Every encoding failure is code 0 of the archiver domain, whether the encoder refused an
    // object or an exception escaped.
    return Failure{nrx_errorWithDomain(kNRXNSKeyedArchiverDomain, 0, failure.reason)};
  } catch (const NSException& exception) {
    return Failure{nrx_errorWithDomain(kNRXNSKeyedArchiverDomain, 0, exception.reason())};
  } catch (const std::exception& exception) {
    return Failure{nrx_errorWithDomain(kNRXNSKeyedArchiverDomain, 0, exception.what())};
  }
}

Result<Ref<NSObject>> unarchivedObjectWithData(const Ref<NSData>& data) {
  return unarchive(data);
}

}  // namespace nrx

bool nrx_archiveRootObject(const Ref<NSObject>& object, NSStringArg path, Ref<NSError>* error) {
  Ref<NSError> failure;
  Result<Ref<NSData>> data = nrx::archivedDataWithRootObject(object);
  if (data) {
    if (nrx::platform::writeDataToFile(*data, path, true, &failure)) return true;
  } else {
    failure = data.error();
  }
  // The error is stored and reported the same way whether encoding failed or writing the file
  // failed.
  store(error, failure);
  raiseArchiveError(failure);
  return false;
}

Ref<NSObject> nrx_unarchiveObjectWithData(const Ref<NSData>& data, Ref<NSError>* error) {
  Result<Ref<NSObject>> object = unarchive(data);
  if (!object) {
    store(error, object.error());
    // Empty input is stored in `error` but not reported as a weak failure.
    if (isReported(object.error())) raiseUnarchiveError(object.error());
    return nullptr;
  }
  // A success can still be null, when the archive has no root object.
  return std::move(object).value();  // absent when the archive has no root object
}

Ref<NSObject> nrx_unarchiveObjectWithFile(NSStringArg path, Ref<NSError>* error) {
  // A file that cannot be read (missing, unreadable, longer than the read bound) is code 1, with
  // the file system's error as the underlying error.
  Ref<NSError> readError;
  Ref<NSData> data = nrx::platform::dataWithContentsOfFile(path, &readError);
  if (!data) {
    // A read failure is stored as code 1 and returns before any report, so it is never raised as a
    // weak failure.
    store(error, nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 1, "data is empty", readError));
    return nullptr;
  }
  return nrx_unarchiveObjectWithData(data, error);
}
