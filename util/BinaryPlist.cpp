// SPDX-License-Identifier: MIT
#include "util/BinaryPlist.h"

#include "object/text/Utf.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nrx::util {

namespace {

// The number of bytes (1, 2, 4 or 8) that hold `value`.
unsigned widthOf(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

class Writer {
 public:
  std::vector<std::uint8_t> write(plist_t root) {
    add(root);
    const unsigned refSize = widthOf(objects_.size());
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
    for (const Object& object : objects_) {
      offsets.push_back(out_.size());
      writeObject(object, refSize);
    }
    const std::uint64_t tableOffset = out_.size();
    const unsigned offsetSize = widthOf(tableOffset);
    for (std::uint64_t offset : offsets) bigEndian(offset, offsetSize);
    out_.insert(out_.end(), 6, 0);
    out_.push_back(static_cast<std::uint8_t>(offsetSize));
    out_.push_back(static_cast<std::uint8_t>(refSize));
    bigEndian(objects_.size(), 8);
    bigEndian(0, 8);  // the root is the first object
    bigEndian(tableOffset, 8);
    return std::move(out_);
  }

 private:
  struct Object {
    plist_t node = nullptr;  // null for a dictionary key
    std::string key;
    std::vector<std::uint64_t> refs;  // arrays: items; dictionaries: keys, then values
  };

  // Equal integers, booleans and UIDs are written once: an archive repeats them everywhere.
  std::uint64_t addShared(plist_t node, plist_type type) {
    uint64_t value = 0;
    if (type == PLIST_BOOLEAN) {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      value = flag;
    } else if (type == PLIST_UINT) {
      plist_get_uint_val(node, &value);
    } else {
      plist_get_uid_val(node, &value);
    }
    auto [it, added] = scalars_.try_emplace({type, value}, objects_.size());
    if (added) objects_.push_back(Object{node, {}, {}});
    return it->second;
  }

  std::uint64_t add(plist_t node) {
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_BOOLEAN || type == PLIST_UINT || type == PLIST_UID)
      return addShared(node, type);
    const std::uint64_t index = objects_.size();
    objects_.push_back(Object{node, {}, {}});
    std::vector<std::uint64_t> refs;
    switch (type) {
      case PLIST_ARRAY:
        refs.reserve(plist_array_get_size(node));
        forEachArrayItem(node, [&](plist_t item) { refs.push_back(add(item)); });
        break;
      case PLIST_DICT: {
        std::vector<std::uint64_t> values;
        forEachDictItem(node, [&](const char* key, plist_t item) {
          refs.push_back(addKey(key));
          values.push_back(add(item));
        });
        refs.insert(refs.end(), values.begin(), values.end());
        break;
      }
      default:
        break;
    }
    objects_[index].refs = std::move(refs);
    return index;
  }

  std::uint64_t addKey(std::string_view key) {
    auto it = keys_.find(std::string(key));
    if (it != keys_.end()) return it->second;
    const std::uint64_t index = objects_.size();
    objects_.push_back(Object{nullptr, std::string(key), {}});
    keys_.emplace(std::string(key), index);
    return index;
  }

  void bigEndian(std::uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  // A marker with a count: in its low four bits when below 15, else 0xF and an integer object.
  void marker(std::uint8_t type, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(type | count));
      return;
    }
    out_.push_back(static_cast<std::uint8_t>(type | 0xF));
    const unsigned width = widthOf(count);
    out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
    bigEndian(count, width);
  }

  void writeString(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      marker(0x50, text.size());
      out_.insert(out_.end(), text.begin(), text.end());
      return;
    }
    // Text with lone surrogates comes in generalized UTF-8 (see the header).
    auto units = nrx::platform::utf::generalizedToUTF16(text);
    if (!units) units = nrx::platform::utf::toUTF16(text);
    marker(0x60, units->size());
    for (char16_t unit : *units) bigEndian(unit, 2);
  }

  void writeObject(const Object& object, unsigned refSize) {
    if (object.node == nullptr) {
      writeString(object.key);
      return;
    }
    plist_t node = object.node;
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out_.push_back(value ? 0x09 : 0x08);
        return;
      }
      case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // One, two and four bytes are unsigned; eight bytes are signed, as every reader takes them.
        const unsigned width = static_cast<std::int64_t>(value) < 0 ? 8 : widthOf(value);
        out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
        bigEndian(value, width);
        return;
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out_.push_back(0x23);
        bigEndian(std::bit_cast<std::uint64_t>(value), 8);
        return;
      }
      case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        marker(0x40, length);
        out_.insert(out_.end(), bytes, bytes + length);
        return;
      }
      case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        writeString(std::string_view(text ? text : "", text ? length : 0));
        return;
      }
      case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        const unsigned width = widthOf(value);
        out_.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
        bigEndian(value, width);
        return;
      }
      case PLIST_ARRAY:
        marker(0xA0, object.refs.size());
        break;
      case PLIST_DICT:
        marker(0xD0, object.refs.size() / 2);
        break;
      default:
        throw std::invalid_argument("a property-list node of a type the writer does not take");
    }
    for (std::uint64_t ref : object.refs) bigEndian(ref, refSize);
  }

  struct ScalarHash {
    std::size_t operator()(const std::pair<plist_type, std::uint64_t>& key) const {
      return std::hash<std::uint64_t>()(key.second * 31 + static_cast<std::uint64_t>(key.first));
    }
  };

  std::vector<Object> objects_;
  std::unordered_map<std::string, std::uint64_t> keys_;
  std::unordered_map<std::pair<plist_type, std::uint64_t>, std::uint64_t, ScalarHash> scalars_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::vector<std::uint8_t> writeBinaryPlist(plist_t root) {
  return Writer().write(root);
}

}  // namespace nrx::util
