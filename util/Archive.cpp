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
#include <plist/plist.h>

#include "util/BinaryPlist.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

using nrx::util::forEachArrayItem;
using nrx::util::forEachDictItem;

namespace {

// ---- libplist handles
// ----------------------------------------------------------------------------------

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
// Owns a node and everything under it until it is attached to a parent (release()).
using PlistPtr = std::unique_ptr<void, PlistFree>;

plist_t dictItem(plist_t dict, const char* key) {
  return plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
}

std::string_view stringValue(plist_t node) {
  if (plist_get_node_type(node) != PLIST_STRING) return {};
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string_view(text, length) : std::string_view();
}

// ---- Registered host classes
// -----------------------------------------------------------------------

struct Coding {
  nrx::ArchiveEncoder encoder;
  nrx::ArchiveDecoder decoder;
};

struct CodingRegistry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Coding>> byName;

  static CodingRegistry& shared() {
    static CodingRegistry* registry = new CodingRegistry();  // lives until the process ends
    return *registry;
  }
  std::shared_ptr<const Coding> find(std::string_view name) {
    std::shared_lock lock(mutex);
    auto it = byName.find(std::string(name));
    return it == byName.end() ? nullptr : it->second;
  }
};

// ---- Encoding
// --------------------------------------------------------------------------------------

struct EncodeFailure {
  std::string reason;
};

class Encoder {
 public:
  Encoder() { objects_.emplace_back(plist_new_string("$null")); }

  // The UID of `object` in "$objects", encoding it (once) when it is new.
  uint64_t encode(const NSObject* object, std::size_t depth) {
    if (object == nullptr) return 0;
    if (auto it = uids_.find(object); it != uids_.end()) {
      if (it->second == kInProgress)
        throw EncodeFailure{"the object graph holds a reference cycle"};
      return it->second;
    }
    if (depth > kNRXArchiveMaxDepth) throw EncodeFailure{"the object graph nests too deeply"};
    uids_[object] = kInProgress;
    const uint64_t uid = objects_.size();
    objects_.emplace_back();  // the slot keeps parents before their children, as the platform does
    PlistPtr node = encodeValue(*object, depth + 1);
    objects_[uid] = std::move(node);
    uids_[object] = uid;
    return uid;
  }

  // The whole archive around the root UID.
  PlistPtr finish(uint64_t rootUid) {
    PlistPtr archive(plist_new_dict());
    plist_t objects = plist_new_array();
    for (PlistPtr& node : objects_) plist_array_append_item(objects, node.release());
    plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(archive.get(), "$objects", objects);
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(rootUid));
    plist_dict_set_item(archive.get(), "$top", top);
    plist_dict_set_item(archive.get(), "$version", plist_new_uint(100000));
    return archive;
  }

 private:
  static constexpr uint64_t kInProgress = std::numeric_limits<uint64_t>::max();

  PlistPtr encodeValue(const NSObject& object, std::size_t depth) {
    // A registered coding names the exact class and comes before the value classes, so that a host
    // subclass of a value class can keep its own state.
    if (auto coding = CodingRegistry::shared().find(object.className())) {
      return encodeHost(object, *coding, depth);
    }
    if (const auto* decimal = dynamic_cast<const NSDecimalNumber*>(&object)) {
      return encodeDecimal(*decimal);
    }
    if (const auto* number = dynamic_cast<const NSNumber*>(&object)) return bareNumber(*number);
    if (const auto* string = dynamic_cast<const NSString*>(&object)) {
      const bool hasNul = string->utf8().find('\0') != std::string_view::npos;
      if (!dynamic_cast<const NSMutableString*>(&object) && !hasNul) {
        return PlistPtr(plist_new_string(std::string(string->utf8()).c_str()));
      }
      if (hasNul) {
        // libplist strings end at a NUL byte: such text travels as its UTF-8 bytes.
        PlistPtr node = classed(object);
        plist_dict_set_item(node.get(), "NS.bytes",
                            plist_new_data(string->utf8().data(), string->utf8().size()));
        return node;
      }
      PlistPtr node = classed(object);
      plist_dict_set_item(node.get(), "NS.string",
                          plist_new_string(std::string(string->utf8()).c_str()));
      return node;
    }
    if (const auto* data = dynamic_cast<const NSData*>(&object)) {
      const char* bytes = static_cast<const char*>(data->bytes());
      if (!dynamic_cast<const NSMutableData*>(&object)) {
        return PlistPtr(plist_new_data(bytes, data->length()));
      }
      PlistPtr node = classed(object);
      plist_dict_set_item(node.get(), "NS.data", plist_new_data(bytes, data->length()));
      return node;
    }
    if (const auto* array = dynamic_cast<const NSArray*>(&object)) {
      std::vector<uint64_t> items;
      items.reserve(array->count());
      for (const Ref<NSObject>& item : *array) items.push_back(encode(item.get(), depth));
      PlistPtr node = classed(object);
      plist_dict_set_item(node.get(), "NS.objects", uidArray(items));
      return node;
    }
    if (const auto* dictionary = dynamic_cast<const NSDictionary*>(&object)) {
      std::vector<uint64_t> keys, values;
      keys.reserve(dictionary->count());
      values.reserve(dictionary->count());
      for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
        keys.push_back(encode(it->get(), depth));
        values.push_back(encode(it.value().get(), depth));
      }
      PlistPtr node = classed(object);
      plist_dict_set_item(node.get(), "NS.keys", uidArray(keys));
      plist_dict_set_item(node.get(), "NS.objects", uidArray(values));
      return node;
    }
    if (const auto* date = dynamic_cast<const NSDate*>(&object)) {
      PlistPtr node = classed(object);
      plist_dict_set_item(node.get(), "NS.time",
                          plist_new_real(date->timeIntervalSinceReferenceDate()));
      return node;
    }
    if (dynamic_cast<const NSNull*>(&object)) return classed(object);
    if (const auto* error = dynamic_cast<const NSError*>(&object)) {
      const uint64_t domain = encode(error->domain().get(), depth);
      const uint64_t info = encode(error->userInfo().get(), depth);
      PlistPtr node = classed(object);
      plist_dict_set_item(node.get(), "NSCode",
                          plist_new_uint(static_cast<uint64_t>(error->code())));
      plist_dict_set_item(node.get(), "NSDomain", plist_new_uid(domain));
      plist_dict_set_item(node.get(), "NSUserInfo", plist_new_uid(info));
      return node;
    }
    if (const auto* value = dynamic_cast<const NSValue*>(&object)) return encodeValueBox(*value);
    throw EncodeFailure{"cannot encode an object of class " + std::string(object.className())};
  }

  PlistPtr encodeHost(const NSObject& object, const Coding& coding, std::size_t depth) {
    Ref<NSDictionary> values = coding.encoder ? coding.encoder(object.ref()) : nullptr;
    if (!values) {
      throw EncodeFailure{"the encoder of class " + std::string(object.className()) +
                          " gave no values"};
    }
    std::vector<std::pair<std::string, uint64_t>> entries;
    for (auto it = values->begin(); it != values->end(); ++it) {
      const auto* key = dynamic_cast<const NSString*>(it->get());
      if (key == nullptr || key->utf8().empty() || key->utf8().front() == '$' ||
          key->utf8().find('\0') != std::string_view::npos) {
        throw EncodeFailure{"the encoder of class " + std::string(object.className()) +
                            " gave a key that is not a plain string"};
      }
      entries.emplace_back(std::string(key->utf8()), encode(it.value().get(), depth));
    }
    PlistPtr node = classed(object);
    for (const auto& [key, uid] : entries)
      plist_dict_set_item(node.get(), key.c_str(), plist_new_uid(uid));
    return node;
  }

  static PlistPtr bareNumber(const NSNumber& number) {
    switch (number.kind()) {
      case NSNumber::Kind::kBool:
        return PlistPtr(plist_new_bool(number.boolValue()));
      case NSNumber::Kind::kSigned:
      case NSNumber::Kind::kUnsigned:
        return PlistPtr(plist_new_uint(number.unsignedLongLongValue()));
      case NSNumber::Kind::kFloat:
      case NSNumber::Kind::kDouble:
        break;
    }
    return PlistPtr(plist_new_real(number.doubleValue()));
  }

  // The platform's fields of a decimal number: the mantissa as little-endian 16-bit words.
  PlistPtr encodeDecimal(const NSDecimalNumber& decimal) {
    unsigned __int128 mantissa = decimal.isNaN() ? 0 : decimal.mantissa();
    unsigned char bytes[16] = {};
    int words = 0;
    for (int i = 0; i < 16; ++i) {
      bytes[i] = static_cast<unsigned char>(mantissa >> (8 * i));
      if (bytes[i] != 0) words = i / 2 + 1;
    }
    PlistPtr node = classed(decimal);
    plist_dict_set_item(node.get(), "NS.compact", plist_new_bool(1));
    plist_dict_set_item(
        node.get(), "NS.exponent",
        plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(decimal.exponent()))));
    plist_dict_set_item(node.get(), "NS.length", plist_new_uint(words));
    plist_dict_set_item(node.get(), "NS.mantissa",
                        plist_new_data(reinterpret_cast<char*>(bytes), 16));
    plist_dict_set_item(node.get(), "NS.mantissa.bo", plist_new_uint(1));
    plist_dict_set_item(node.get(), "NS.negative",
                        plist_new_bool(decimal.isNaN() || decimal.isNegative()));
    return node;
  }

  PlistPtr encodeValueBox(const NSValue& value) {
    const std::string_view type = value.objCType();
    PlistPtr node = classed(value, "NSValue");
    auto set = [&](uint64_t special, const char* key, const Ref<NSString>& text) {
      plist_dict_set_item(node.get(), "NS.special", plist_new_uint(special));
      plist_dict_set_item(node.get(), key, plist_new_string(std::string(text->utf8()).c_str()));
    };
    if (type.starts_with("{CGPoint")) {
      set(1, "NS.pointval", NSStringFromCGPoint(value.CGPointValue()));
    } else if (type.starts_with("{CGSize")) {
      set(2, "NS.sizeval", NSStringFromCGSize(value.CGSizeValue()));
    } else if (type.starts_with("{CGRect")) {
      set(3, "NS.rectval", NSStringFromCGRect(value.CGRectValue()));
    } else if (type.starts_with("{_NSRange")) {
      plist_dict_set_item(node.get(), "NS.special", plist_new_uint(4));
      plist_dict_set_item(node.get(), "NS.rangeval.location",
                          plist_new_uint(value.rangeValue().location));
      plist_dict_set_item(node.get(), "NS.rangeval.length",
                          plist_new_uint(value.rangeValue().length));
    } else {
      throw EncodeFailure{"cannot encode a value of type " + std::string(type)};
    }
    return node;
  }

  static PlistPtr uidArrayPtr(const std::vector<uint64_t>& uids) {
    PlistPtr array(plist_new_array());
    for (uint64_t uid : uids) plist_array_append_item(array.get(), plist_new_uid(uid));
    return array;
  }
  static plist_t uidArray(const std::vector<uint64_t>& uids) { return uidArrayPtr(uids).release(); }

  // A dictionary node whose "$class" names the object's class (or `name`).
  PlistPtr classed(const NSObject& object, std::string_view name = {}) {
    const std::string className(name.empty() ? object.className() : name);
    uint64_t& uid = classUids_[className];
    if (uid == 0) {
      PlistPtr record(plist_new_dict());
      plist_t classes = plist_new_array();
      if (name.empty()) {
        for (Class cls = object.getClass(); cls != nullptr;
             cls = nrx::platform::class_getSuperclass(cls)) {
          plist_array_append_item(classes, plist_new_string(nrx::platform::class_getName(cls)));
        }
      } else {
        plist_array_append_item(classes, plist_new_string(className.c_str()));
        plist_array_append_item(classes, plist_new_string("NSObject"));
      }
      plist_dict_set_item(record.get(), "$classes", classes);
      plist_dict_set_item(record.get(), "$classname", plist_new_string(className.c_str()));
      uid = objects_.size();
      objects_.push_back(std::move(record));
    }
    PlistPtr node(plist_new_dict());
    plist_dict_set_item(node.get(), "$class", plist_new_uid(uid));
    return node;
  }

  std::vector<PlistPtr> objects_;
  std::unordered_map<const NSObject*, uint64_t> uids_;
  std::unordered_map<std::string, uint64_t> classUids_;
};

// ---- Decoding
// --------------------------------------------------------------------------------------

struct DecodeFailure {
  std::string reason;
};

class Decoder {
 public:
  explicit Decoder(plist_t objects) {
    const uint32_t count = plist_array_get_size(objects);
    if (count > kNRXArchiveMaxObjects) throw DecodeFailure{"the archive holds too many objects"};
    nodes_.reserve(count);
    forEachArrayItem(objects, [&](plist_t item) { nodes_.push_back(item); });
    decoded_.resize(nodes_.size());
    state_.resize(nodes_.size(), State::kNew);
  }

  // The object that `uidNode` (a UID) refers to; absent for UID 0.
  Ref<NSObject> object(plist_t uidNode, std::size_t depth, const char* what) {
    if (plist_get_node_type(uidNode) != PLIST_UID) {
      throw DecodeFailure{std::string(what) + " is not an object reference"};
    }
    uint64_t uid = 0;
    plist_get_uid_val(uidNode, &uid);
    return object(uid, depth);
  }

  Ref<NSObject> object(uint64_t uid, std::size_t depth) {
    if (uid == 0) return nullptr;
    if (uid >= nodes_.size()) {
      throw DecodeFailure{"object reference " + std::to_string(uid) + " is beyond the " +
                          std::to_string(nodes_.size()) + " objects of the archive"};
    }
    switch (state_[uid]) {
      case State::kDone:
        return decoded_[uid];
      case State::kInProgress:
        throw DecodeFailure{"object " + std::to_string(uid) + " refers to itself"};
      case State::kNew:
        break;
    }
    if (depth > kNRXArchiveMaxDepth) throw DecodeFailure{"the object graph nests too deeply"};
    state_[uid] = State::kInProgress;
    Ref<NSObject> result = decodeNode(nodes_[uid], depth + 1);
    if (!result) throw DecodeFailure{"object " + std::to_string(uid) + " cannot be decoded"};
    decoded_[uid] = result;
    state_[uid] = State::kDone;
    return result;
  }

 private:
  enum class State : uint8_t { kNew, kInProgress, kDone };

  Ref<NSObject> decodeNode(plist_t node, std::size_t depth) {
    switch (plist_get_node_type(node)) {
      case PLIST_STRING:
        return NSString::make(stringValue(node));
      case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return NSNumber::numberWithLongLong(static_cast<long long>(value));
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return NSNumber::numberWithDouble(value);
      }
      case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return NSNumber::numberWithBool(value != 0);
      }
      case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return NSData::dataWithBytes(bytes, length);
      }
      case PLIST_DICT:
        return decodeClassed(node, depth);
      default:
        throw DecodeFailure{"an object of the archive has an unexpected type"};
    }
  }

  Ref<NSObject> decodeClassed(plist_t node, std::size_t depth) {
    plist_t classRef = dictItem(node, "$class");
    if (plist_get_node_type(classRef) != PLIST_UID) {
      throw DecodeFailure{"an object of the archive has no class"};
    }
    uint64_t classUid = 0;
    plist_get_uid_val(classRef, &classUid);
    if (classUid == 0 || classUid >= nodes_.size()) {
      throw DecodeFailure{"class reference " + std::to_string(classUid) + " is out of range"};
    }
    const std::string_view name = stringValue(dictItem(nodes_[classUid], "$classname"));
    if (name.empty()) throw DecodeFailure{"a class record has no class name"};

    if (auto coding = CodingRegistry::shared().find(name))
      return decodeHost(node, name, *coding, depth);
    if (name == "NSArray" || name == "NSMutableArray") {
      std::vector<Ref<NSObject>> items = objectList(node, "NS.objects", depth);
      if (name == "NSArray") return std::make_shared<NSArray>(std::move(items));
      return NSMutableArray::arrayWithVector(std::move(items));
    }
    if (name == "NSDictionary" || name == "NSMutableDictionary") {
      std::vector<Ref<NSObject>> keys = objectList(node, "NS.keys", depth);
      std::vector<Ref<NSObject>> values = objectList(node, "NS.objects", depth);
      if (keys.size() != values.size())
        throw DecodeFailure{"a dictionary has keys and values of different counts"};
      auto dictionary = NSMutableDictionary::dictionaryWithCapacity(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i]->isCopyable()) throw DecodeFailure{"a dictionary key cannot be copied"};
        dictionary->setObject(values[i], keys[i]);
      }
      if (name == "NSMutableDictionary") return dictionary;
      return dictionary->copy();
    }
    if (name == "NSString" || name == "NSMutableString") {
      Ref<NSString> text;
      if (plist_t string = dictItem(node, "NS.string");
          plist_get_node_type(string) == PLIST_STRING) {
        text = NSString::make(stringValue(string));
      } else if (plist_t bytes = dictItem(node, "NS.bytes");
                 plist_get_node_type(bytes) == PLIST_DATA) {
        uint64_t length = 0;
        const char* data = plist_get_data_ptr(bytes, &length);
        text = NSString::make(std::string_view(data, length));
      } else {
        throw DecodeFailure{"a string has no text"};
      }
      if (name == "NSString") return text;
      return NSMutableString::stringWithString(text);
    }
    if (name == "NSData" || name == "NSMutableData") {
      plist_t bytes = dictItem(node, "NS.data");
      if (!bytes) bytes = dictItem(node, "NS.bytes");
      if (plist_get_node_type(bytes) != PLIST_DATA)
        throw DecodeFailure{"a byte buffer has no bytes"};
      uint64_t length = 0;
      const char* data = plist_get_data_ptr(bytes, &length);
      if (name == "NSData") return NSData::dataWithBytes(data, length);
      return NSMutableData::dataWithBytes(data, length);
    }
    if (name == "NSDate") {
      return NSDate::dateWithTimeIntervalSinceReferenceDate(real(node, "NS.time", "a date"));
    }
    if (name == "NSNull") return NSNull::null();
    if (name == "NSError") {
      auto domain =
          nrx_cast<NSString>(object(dictItem(node, "NSDomain"), depth, "an error's domain"));
      if (!domain) throw DecodeFailure{"an error has no domain"};
      Ref<NSObject> info;
      if (plist_t infoRef = dictItem(node, "NSUserInfo"))
        info = object(infoRef, depth, "an error's information");
      if (info && !nrx_cast<NSDictionary>(info))
        throw DecodeFailure{"an error's information is not a dictionary"};
      return NSError::errorWithDomain(domain, integer(node, "NSCode", "an error"),
                                      nrx_cast<NSDictionary>(info));
    }
    if (name == "NSDecimalNumber") return decodeDecimal(node);
    if (name == "NSValue") return decodeValueBox(node);
    throw DecodeFailure{"cannot decode an object of class " + std::string(name)};
  }

  Ref<NSObject> decodeHost(plist_t node, std::string_view name, const Coding& coding,
                           std::size_t depth) {
    auto values = NSMutableDictionary::dictionary();
    forEachDictItem(node, [&](const char* key, plist_t item) {
      if (key[0] == '$') return;
      Ref<NSObject> value = plist_get_node_type(item) == PLIST_UID ? object(item, depth, key)
                                                                   : decodeNode(item, depth);
      if (value) values->setObject(value, std::string_view(key));
    });
    Ref<NSObject> result;
    try {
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

  std::vector<Ref<NSObject>> objectList(plist_t node, const char* key, std::size_t depth) {
    plist_t array = dictItem(node, key);
    if (plist_get_node_type(array) != PLIST_ARRAY)
      throw DecodeFailure{std::string(key) + " is not an array"};
    const uint32_t count = plist_array_get_size(array);
    std::vector<Ref<NSObject>> items;
    items.reserve(std::min<uint32_t>(count, nodes_.size()));
    forEachArrayItem(array, [&](plist_t item) {
      Ref<NSObject> object = this->object(item, depth, key);
      if (!object) throw DecodeFailure{std::string(key) + " holds an absent element"};
      items.push_back(std::move(object));
    });
    return items;
  }

  static double real(plist_t node, const char* key, const char* what) {
    plist_t item = dictItem(node, key);
    double value = 0;
    if (plist_get_node_type(item) == PLIST_REAL) {
      plist_get_real_val(item, &value);
    } else if (plist_get_node_type(item) == PLIST_UINT) {
      uint64_t integer = 0;
      plist_get_uint_val(item, &integer);
      value = static_cast<double>(static_cast<int64_t>(integer));
    } else {
      throw DecodeFailure{std::string(what) + " has no number under " + key};
    }
    return value;
  }

  static int64_t integer(plist_t node, const char* key, const char* what) {
    plist_t item = dictItem(node, key);
    if (plist_get_node_type(item) != PLIST_UINT) {
      throw DecodeFailure{std::string(what) + " has no integer under " + key};
    }
    uint64_t value = 0;
    plist_get_uint_val(item, &value);
    return static_cast<int64_t>(value);
  }

  static bool flag(plist_t node, const char* key) {
    plist_t item = dictItem(node, key);
    uint8_t value = 0;
    if (plist_get_node_type(item) == PLIST_BOOLEAN) plist_get_bool_val(item, &value);
    return value != 0;
  }

  static Ref<NSObject> decodeDecimal(plist_t node) {
    const int64_t exponent = integer(node, "NS.exponent", "a decimal number");
    const int64_t words = integer(node, "NS.length", "a decimal number");
    const bool negative = flag(node, "NS.negative");
    plist_t mantissaNode = dictItem(node, "NS.mantissa");
    if (plist_get_node_type(mantissaNode) != PLIST_DATA)
      throw DecodeFailure{"a decimal number has no mantissa"};
    uint64_t length = 0;
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(plist_get_data_ptr(mantissaNode, &length));
    if (words < 0 || words > 8 || length < static_cast<uint64_t>(2 * words) || exponent < -128 ||
        exponent > 127) {
      throw DecodeFailure{"a decimal number is out of range"};
    }
    if (words == 0) return negative ? NSDecimalNumber::notANumber() : NSDecimalNumber::zero();
    unsigned __int128 mantissa = 0;
    for (int64_t i = 2 * words - 1; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
    return std::make_shared<NSDecimalNumber>(mantissa, static_cast<int>(exponent), negative, false);
  }

  static Ref<NSObject> decodeValueBox(plist_t node) {
    switch (integer(node, "NS.special", "a value")) {
      case 1:
        return NSValue::valueWithCGPoint(
            CGPointFromString(stringValue(dictItem(node, "NS.pointval"))));
      case 2:
        return NSValue::valueWithCGSize(
            CGSizeFromString(stringValue(dictItem(node, "NS.sizeval"))));
      case 3:
        return NSValue::valueWithCGRect(
            CGRectFromString(stringValue(dictItem(node, "NS.rectval"))));
      case 4:
        return NSValue::valueWithRange(
            NSMakeRange(static_cast<std::size_t>(integer(node, "NS.rangeval.location", "a range")),
                        static_cast<std::size_t>(integer(node, "NS.rangeval.length", "a range"))));
      default:
        throw DecodeFailure{"a value holds a type that cannot be decoded"};
    }
  }

  std::vector<plist_t> nodes_;
  std::vector<Ref<NSObject>> decoded_;
  std::vector<State> state_;
};

Ref<NSError> notAnArchive(std::string_view why) {
  auto info = NSDictionary::dictionaryWithKeysAndObjects(
      {{NSLocalizedDescriptionKey,
        "The data couldn’t be read because it isn’t in the correct format."},
       {NSDebugDescriptionErrorKey, NSSTR(why)}});
  return NSError::errorWithDomain(NSCocoaErrorDomain, 4864, info);
}

void store(Ref<NSError>* place, Ref<NSError> error) {
  if (place) *place = std::move(error);
}

// Weak failures of the two archive classes, with the error's description inserted as text.
void raiseArchiveError(const Ref<NSError>& error) {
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

// Reads an archive. `reported` says whether a failure is one that the unarchiving operations report
// (everything but empty input).
Ref<NSObject> unarchive(const Ref<NSData>& data, Ref<NSError>* error, bool* reported) {
  *reported = false;
  if (!data || data->length() == 0) {
    store(error, nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 1, "data is empty"));
    return nullptr;
  }
  *reported = true;
  static constexpr char kMagic[] = "bplist00";
  if (data->length() < 8 || std::memcmp(data->bytes(), kMagic, 8) != 0) {
    store(error, notAnArchive("the bytes are not a binary property list"));
    return nullptr;
  }
  if (data->length() > std::numeric_limits<uint32_t>::max()) {
    store(error, notAnArchive("the archive is too large"));
    return nullptr;
  }
  plist_t rootNode = nullptr;
  plist_from_bin(static_cast<const char*>(data->bytes()), static_cast<uint32_t>(data->length()),
                 &rootNode);
  const PlistPtr root(rootNode);
  if (!root) {
    store(error, notAnArchive("the binary property list is damaged"));
    return nullptr;
  }
  plist_t objects = dictItem(root.get(), "$objects");
  plist_t top = dictItem(root.get(), "$top");
  if (plist_get_node_type(objects) != PLIST_ARRAY || plist_get_node_type(top) != PLIST_DICT) {
    store(error, notAnArchive("the property list is not a keyed archive"));
    return nullptr;
  }
  try {
    Decoder decoder(objects);
    plist_t rootRef = dictItem(top, "root");
    if (!rootRef) return nullptr;  // an archive without root object
    return decoder.object(rootRef, 0, "the root");
  } catch (const DecodeFailure& failure) {
    store(error, nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 2, failure.reason));
  } catch (const std::bad_alloc&) {
    store(error, nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 2, "out of memory"));
  } catch (const NSException& exception) {
    store(error, nrx_errorWithDomain(kNRXNSKeyedUnarchiverDomain, 2, exception.reason()));
  }
  return nullptr;
}

}  // namespace

namespace nrx {

void registerArchiveCoding(std::string_view className, ArchiveEncoder encoder,
                           ArchiveDecoder decoder) {
  auto coding = std::make_shared<const Coding>(Coding{std::move(encoder), std::move(decoder)});
  CodingRegistry& registry = CodingRegistry::shared();
  std::unique_lock lock(registry.mutex);
  registry.byName[std::string(className)] = std::move(coding);
}

Ref<NSData> archivedDataWithRootObject(const Ref<NSObject>& object, Ref<NSError>* error) {
  try {
    Encoder encoder;
    const uint64_t root = encoder.encode(object.get(), 0);
    PlistPtr archive = encoder.finish(root);
    Ref<NSData> data = NSData::dataWithVector(nrx::util::writeBinaryPlist(archive.get()));
    return data;
  } catch (const EncodeFailure& failure) {
    store(error, nrx_errorWithDomain(kNRXNSKeyedArchiverDomain, 0, failure.reason));
  } catch (const NSException& exception) {
    store(error, nrx_errorWithDomain(kNRXNSKeyedArchiverDomain, 0, exception.reason()));
  } catch (const std::exception& exception) {
    store(error, nrx_errorWithDomain(kNRXNSKeyedArchiverDomain, 0, exception.what()));
  }
  return nullptr;
}

Ref<NSObject> unarchivedObjectWithData(const Ref<NSData>& data, Ref<NSError>* error) {
  bool reported = false;
  return unarchive(data, error, &reported);
}

}  // namespace nrx

bool nrx_archiveRootObject(const Ref<NSObject>& object, NSStringArg path, Ref<NSError>* error) {
  Ref<NSError> failure;
  Ref<NSData> data = nrx::archivedDataWithRootObject(object, &failure);
  if (data && nrx::platform::writeDataToFile(data, path, true, &failure)) return true;
  store(error, failure);
  raiseArchiveError(failure);
  return false;
}

Ref<NSObject> nrx_unarchiveObjectWithData(const Ref<NSData>& data, Ref<NSError>* error) {
  Ref<NSError> failure;
  bool reported = false;
  Ref<NSObject> object = unarchive(data, &failure, &reported);
  if (failure) {
    store(error, failure);
    if (reported) raiseUnarchiveError(failure);
    return nullptr;
  }
  return object;
}

Ref<NSObject> nrx_unarchiveObjectWithFile(NSStringArg path, Ref<NSError>* error) {
  return nrx_unarchiveObjectWithData(nrx::platform::dataWithContentsOfFile(path), error);
}
