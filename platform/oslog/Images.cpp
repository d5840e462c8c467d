// SPDX-License-Identifier: MIT
// The loaded-image list and the image that contains an address.

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "object/NeverDestroyed.h"
#include "platform/oslog/OSLogInternal.h"

namespace nrx::platform {
namespace oslog {
namespace {

// The address where an image's ELF header is mapped: the start of its lowest loadable segment,
// moved back by that segment's file offset (the loader maps file offset 0 there).
const void* imageHeader(const dl_phdr_info& info) {
  const ElfW(Phdr)* lowest = nullptr;
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (!lowest || segment.p_vaddr < lowest->p_vaddr)) {
      lowest = &segment;
    }
  }
  if (!lowest) return nullptr;
  // The loader gives the image's address as an integer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<const void*>(info.dlpi_addr + lowest->p_vaddr - lowest->p_offset);
}

// A snapshot of the loaded images, rebuilt whenever the loader's load and unload counters move.
// Paths are interned for the life of the process so that the pointers handed out stay valid after
// an image is unloaded.
class ImageList {
 public:
  struct Image {
    const char* name;
    const void* header;
  };

  static ImageList& shared() {
    static nrx::NeverDestroyed<ImageList> list;
    return list.get();
  }

  std::uint32_t count() {
    std::lock_guard lock(mutex_);
    refresh();
    return static_cast<std::uint32_t>(images_.size());
  }

  Image at(std::uint32_t index) {
    std::lock_guard lock(mutex_);
    refresh();
    if (index >= images_.size()) return {nullptr, nullptr};
    return images_[index];
  }

 private:
  struct Counters {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool known = false;
  };

  static Counters currentCounters() {
    Counters counters;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* out) -> int {
          auto* c = static_cast<Counters*>(out);
          if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
            c->adds = info->dlpi_adds;
            c->subs = info->dlpi_subs;
            c->known = true;
          }
          return 1;  // the counters are the same in every entry
        },
        &counters);
    return counters;
  }

  void refresh() {
    const Counters now = currentCounters();
    if (now.known && seen_.known && now.adds == seen_.adds && now.subs == seen_.subs) return;
    struct Walk {
      ImageList* self;
      std::vector<Image> images;
    } walk{this, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
          auto* w = static_cast<Walk*>(out);
          const char* name = nullptr;
          if (w->images.empty()) {
            // The loader lists the executable first, without a name.
            name = w->self->intern(executablePath());
          } else if (info->dlpi_name && info->dlpi_name[0] != '\0') {
            name = w->self->intern(info->dlpi_name);
          }
          w->images.push_back({name, imageHeader(*info)});
          return 0;
        },
        &walk);
    images_ = std::move(walk.images);
    seen_ = now;
  }

  const char* intern(const std::string& path) {
    if (path.empty()) return nullptr;
    return names_.insert(path).first->c_str();
  }

  std::mutex mutex_;
  std::vector<Image> images_;
  Counters seen_;
  std::unordered_set<std::string> names_;
};

}  // namespace

const std::string& executablePath() {
  static const std::string* path = [] {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
      return new std::string(buffer, static_cast<std::size_t>(length));
    }
    return new std::string(program_invocation_name ? program_invocation_name : "");
  }();
  return *path;
}

}  // namespace oslog

std::string imagePathForAddress(const void* address) {
  if (!address) return {};
  const link_map* map = nullptr;
  const char* path = nullptr;
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35)
  // _dl_find_object is lock-free and takes nanoseconds; dladdr takes the loader lock and searches
  // symbol tables (microseconds), too slow for every record.
  dl_find_object found;
  if (_dl_find_object(const_cast<void*>(address), &found) == 0 && found.dlfo_link_map) {
    map = found.dlfo_link_map;
    path = map->l_name;
  }
#endif
  Dl_info info{};
  if (!map) {
    link_map* looked = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&looked), RTLD_DL_LINKMAP) == 0) return {};
    map = looked;
    path = info.dli_fname;
  }
  // The executable's link map has an empty name (dladdr would report argv[0] for it).
  if (map && (!map->l_name || map->l_name[0] == '\0')) return oslog::executablePath();
  return path ? path : "";
}

std::uint32_t _dyld_image_count() noexcept {
  try {
    return oslog::ImageList::shared().count();
  } catch (...) {
    return 0;
  }
}

const char* _dyld_get_image_name(std::uint32_t index) noexcept {
  try {
    return oslog::ImageList::shared().at(index).name;
  } catch (...) {
    return nullptr;
  }
}

const void* _dyld_get_image_header(std::uint32_t index) noexcept {
  try {
    return oslog::ImageList::shared().at(index).header;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace nrx::platform
